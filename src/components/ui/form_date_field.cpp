/*
 * Turns a click on a read-only box into a modal date choice and writes the answer back as text.
 * The event filter calls pickDate(), which gives the picker a callback to onPicked(); that updates
 * both the box and the form. The shown text is the field's only memory of the date, so it is
 * parsed again at the next opening.
 */
#include "components/ui/form_date_field.h"

#include "platform/log.h"
#include "widgets/date_picker.h"

#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>

const QDate FormDateField::firstDate{2000, 1, 1};
const QDate FormDateField::lastDate{2101, 1, 1};
const QString FormDateField::dateFormat = QStringLiteral("yyyy-MM-dd");

FormDateField::FormDateField(FormState& form, Params params, QWidget* parent)
    : FormFieldFrame(form, params.name, params.label, Look{params.labelColor, params.textColor, params.fillColor},
                     std::move(params.validator), QString(), parent) {
    input()->setReadOnly(true);
    input()->setCursor(Qt::PointingHandCursor);
    input()->installEventFilter(this);
}

QString FormDateField::text() const {
    return input()->text();
}

bool FormDateField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input() && event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A press that is dragged out of the box before its release opens nothing.
        if (mouse->button() == Qt::LeftButton && input()->rect().contains(mouse->position().toPoint()))
            pickDate();
    }
    return FormFieldFrame::eventFilter(watched, event);
}

void FormDateField::pickDate() {
    // A second click while a picker is open must not open another.
    if (m_picker)
        return;
    const QString shown = text();
    const QDate initial = shown.isEmpty() ? QDate::currentDate() : QDate::fromString(shown, dateFormat);
    m_picker = showDatePicker(this, initial, firstDate, lastDate,
                              [this](const std::optional<QDate>& date) { onPicked(date); });
}

void FormDateField::onPicked(const std::optional<QDate>& date) {
    m_picker = nullptr;
    if (!date) {
        logLine(QStringLiteral("Date is not selected"));
        return;
    }
    // The C locale writes ASCII digits whatever the operator's locale.
    const QString picked = QLocale::c().toString(*date, dateFormat);
    // Nothing here listens to the box's text changes, so the form has to be told separately.
    input()->setText(picked);
    storeValue(picked);
}
