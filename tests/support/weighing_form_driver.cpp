#include "support/weighing_form_driver.h"

#include "components/info/scale_info.h"
#include "components/ui/button.h"
#include "components/ui/form_date_field.h"
#include "components/ui/form_field_frame.h"
#include "models/scale_body.h"
#include "pages/scale/scale_page.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <nlohmann/json.hpp>

namespace WeighingFormDriver {

// The weights agree with each other: 68400 - 15200 = 53200. A test that changes one of them may
// need to change the others.
QMap<QString, QString> validEntries() {
    return {
        {"contractNo", "ГЭ-2024/001"},   {"receiptNo", "000117"},       {"supplierName", "Уурхай ХХК"},
        {"buyerName", "Худалдан авагч"}, {"productName", "Коксжих"},    {"routeName", "Уурхай - Боомт"},
        {"transportName", "Тээвэр ХХК"}, {"vehiclePlateNo", "1234УБА"}, {"unladedWeight", "15200"},
        {"fullWeight", "68400"},         {"totalWeight", "53200"},      {"driverRegisterNo", "УБ90010112"},
        {"driverName", "Bat"},           {"driverPdlNumber", "40123"},  {"driverPhone", "99112233"},
    };
}

Json bodyOf(const QMap<QString, QString>& entries, const QDate& date) {
    FormValues values;
    for (const auto& [key, value] : entries.asKeyValueRange())
        values.insert(key, value);
    values.insert(QStringLiteral("receiptDate"), date.toString(Qt::ISODate));
    return ScaleBody::fromForm(values).toJson();
}

// Key clicks as a keyboard gives them: QTest::keyClicks for the Latin-1 runs, and for every other
// character (Cyrillic) a key press and release that carries the character as its text.
static void typeInto(QLineEdit* input, const QString& text) {
    QString run;
    for (const QChar ch : text) {
        if (ch.unicode() < 0x80) {
            run.append(ch);
            continue;
        }
        QTest::keyClicks(input, run);
        run.clear();
        QTest::sendKeyEvent(QTest::Click, input, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    QTest::keyClicks(input, run);
}

// Null when the page has no field of that name; the callers report it.
static QLineEdit* inputOf(const ScalePage& page, const QString& key) {
    auto* field = page.findChild<FormFieldFrame*>(key);
    return field ? field->input() : nullptr;
}

void type(ScalePage& page, const QString& key, const QString& text) {
    QLineEdit* input = inputOf(page, key);
    if (!input)
        QTest::qFail(qPrintable("no field " + key), __FILE__, __LINE__);
    else
        typeInto(input, text);
}

void clear(ScalePage& page, const QString& key) {
    QLineEdit* input = inputOf(page, key);
    if (!input) {
        QTest::qFail(qPrintable("no field " + key), __FILE__, __LINE__);
        return;
    }
    QTest::keyClick(input, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(input, Qt::Key_Backspace);
}

bool pickDate(ScalePage& page, const QDate& date) {
    auto* field = page.findChild<FormDateField*>(QStringLiteral("receiptDate"));
    if (!field)
        return false;
    QTest::mouseClick(field->input(), Qt::LeftButton);
    // A QPointer, because the dialog may be deleted while this function still refers to it.
    const QPointer<DatePickerDialog> picker = field->openPicker();
    if (!picker)
        return false;
    picker->calendar()->setSelectedDate(date);
    picker->accept();
    // Waits for the picker to go, then also requires the field to show the ISO date, such as
    // 2024-03-05, so true means that the date arrived.
    return QTest::qWaitFor([field] { return !field->openPicker(); }) && field->text() == date.toString(Qt::ISODate);
}

void typeEach(ScalePage& page, const QMap<QString, QString>& entries) {
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
        type(page, it.key(), it.value());
}

bool fill(ScalePage& page, const QMap<QString, QString>& entries, const QDate& date) {
    typeEach(page, entries);
    return pickDate(page, date);
}

static const QStringList& commercialKeys() {
    static const QStringList keys = {"contractNo",  "receiptDate", "supplierName", "buyerName",
                                     "productName", "routeName",   "transportName"};
    return keys;
}

QMap<QString, QString> forTheNextTruck(const QMap<QString, QString>& shown) {
    QMap<QString, QString> next;
    for (auto it = shown.constBegin(); it != shown.constEnd(); ++it)
        next.insert(it.key(), commercialKeys().contains(it.key()) ? it.value() : QString());
    return next;
}

QMap<QString, QString> truckEntries(const QMap<QString, QString>& entries) {
    QMap<QString, QString> truck = entries;
    for (const QString& key : commercialKeys())
        truck.remove(key);
    return truck;
}

void confirm(ScalePage& page) {
    // Found by type alone; the page must hold one.
    auto* info = page.findChild<ScaleInfo*>();
    QTest::mouseClick(info->confirmButton(), Qt::LeftButton);
}

QMap<QString, QString> shownTexts(const ScalePage& page) {
    QMap<QString, QString> texts;
    for (const FormFieldFrame* field : page.findChildren<FormFieldFrame*>())
        texts.insert(field->name(), field->input()->text());
    return texts;
}

QMap<QString, QString> shownErrors(const ScalePage& page) {
    QMap<QString, QString> errors;
    for (const FormFieldFrame* field : page.findChildren<FormFieldFrame*>()) {
        // Fields without a message are left out, so a page without errors gives an empty map.
        if (!field->errorText().isEmpty())
            errors.insert(field->name(), field->errorText());
    }
    return errors;
}

} // namespace WeighingFormDriver
