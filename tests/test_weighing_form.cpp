/*
 * Checks the weighing form's sections and cards with Qt Test: which keys they register and in what
 * order, how input validates, and how the widgets are laid out and painted. The form widgets take
 * a FormState by reference and register their fields while they are constructed, so construction
 * order fixes the order of the keys and decides which failing field gets the focus. Tests type
 * into the inputs, call saveAndValidate, and then read the outcome both from the FormState and
 * from the field widgets. Fields are looked up by object name, which is the same string as the
 * form key. Two tests cover the camera card, which takes no FormState, and depend on real window
 * exposure and a running event loop.
 */
#include "components/info/driver_info.h"
#include "components/info/receipt_info.h"
#include "components/info/vehicle_info.h"
#include "components/scale_item/camera_card.h"
#include "components/scale_item/container_card.h"
#include "components/scale_item/trailer_card.h"
#include "components/ui/button.h"
#include "components/ui/form_date_field.h"
#include "components/ui/form_text_field.h"
#include "constants/colors.h"
#include "forms/form_state.h"
#include "widgets/busy_spinner.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The expected error texts. An untouched receipt field reports the first; an untouched vehicle or
// driver field, or a card field with the wrong number of characters, reports the second.
const QString kRequired = QStringLiteral("Заавал бөглөнө үү.");
const QString kInvalid = QStringLiteral("Алдаа!");

// Indexed by container index, 0 to 3. The loops that build or test containers run to 4, so the
// array must keep at least that many entries.
const QColor kTagColors[] = {AppColors::colorBlue, AppColors::colorRed, AppColors::colorGreen, AppColors::colorYellow};

// Renders the widget with its children into an image and reads one pixel. The point is in the
// widget's own coordinates and is used directly as an image pixel, so the two agree at a device
// pixel ratio of 1.
QColor pixelAt(QWidget* widget, QPoint point) {
    return widget->grab().toImage().pixelColor(point);
}

// The search is recursive and follows the order of the child tree, so comparing the result with a
// key list checks the order of the fields as well as their presence.
QStringList fieldNames(const QWidget* parent) {
    QStringList names;
    for (const FormFieldFrame* field : parent->findChildren<FormFieldFrame*>())
        names.append(field->name());
    return names;
}

// The weighing form as the weighing page lays it out, in its order: cameras, containers, trailers, the
// vehicle and driver sections, then the receipt.
class WeighingForm final : public QWidget {
public:
    // The form member is already constructed when this body runs, so the cards can register with
    // it. The keys come out as 8 container keys, 2 trailer keys, then vehicle, driver and receipt.
    // Moving a section here changes both that order and the field that is focused after a failed
    // save.
    WeighingForm() {
        auto* list = new QVBoxLayout(this);
        auto* cameras = new QHBoxLayout;
        for (int i = 0; i < 4; ++i)
            cameras->addWidget(new CameraCard(0, {}, QThread::IdlePriority, this));
        list->addLayout(cameras);
        auto* containers = new QHBoxLayout;
        for (int i = 0; i < 4; ++i)
            containers->addWidget(new ContainerCard(form, i, kTagColors[i], this));
        list->addLayout(containers);
        auto* trailers = new QHBoxLayout;
        trailers->addWidget(new TrailerCard(form, 0, this));
        trailers->addWidget(new TrailerCard(form, 1, this));
        list->addLayout(trailers);
        auto* middle = new QHBoxLayout;
        middle->addWidget(new VehicleInfo(form, this));
        middle->addWidget(new DriverInfo(form, this));
        list->addLayout(middle);
        list->addWidget(new ReceiptInfo(form, this));
    }

    // Both lookups go by object name and return null when no child of that type carries the key.
    // The receipt date is a FormDateField, so tests reach it through field() or by its own type.
    FormTextField* text(const QString& key) const { return findChild<FormTextField*>(key); }
    FormFieldFrame* field(const QString& key) const { return findChild<FormFieldFrame*>(key); }

    FormState form;
};

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
public:
    // The filter sees events sent to this one widget, not those of its children, which is what
    // lets a test count a card and its spinner separately.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++m_count;
        // False passes the event on, so the widget still paints itself while it is being counted.
        return false;
    }

private:
    int m_count = 0;
};

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row and reads the columns with
// QFETCH.
class TestWeighingForm final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void untouchedFormFailsInEveryRequiredField() {
        WeighingForm page;
        page.resize(1920, 1080);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        // This call both saves the values and sets the errors, so it has to come before the
        // message, errorText, focus and savedValues checks below.
        QVERIFY(!page.form.saveAndValidate());
        const QStringList receipt = {"receiptNo", "supplierName", "transportName", "contractNo",
                                     "buyerName", "routeName",    "receiptDate",   "productName"};
        const QStringList vehicleAndDriver = {"vehiclePlateNo",   "unladedWeight", "fullWeight",      "totalWeight",
                                              "driverRegisterNo", "driverName",    "driverPdlNumber", "driverPhone"};
        for (const QString& key : receipt) {
            QVERIFY2(page.field(key), qPrintable(key));
            // The error is checked in two places: the text the field widget shows and the message
            // held by the form state.
            QCOMPARE(page.field(key)->errorText(), kRequired);
            QCOMPARE(page.form.message(key), FieldMessage(kRequired));
        }
        for (const QString& key : vehicleAndDriver) {
            QVERIFY2(page.field(key), qPrintable(key));
            QCOMPARE(page.field(key)->errorText(), kInvalid);
        }
        // Walks the whole form so that a key outside the two lists cannot fail unnoticed. A key
        // without a message must belong to a container or trailer card, since those fields may
        // stay empty.
        int failing = 0;
        for (const QString& key : page.form.keys()) {
            if (page.form.message(key))
                ++failing;
            else
                QVERIFY2(key.startsWith(QLatin1String("containerNumber_")) ||
                             key.startsWith(QLatin1String("trailerPlateNumber_")),
                         qPrintable(key));
        }
        // 8 receipt fields plus 4 vehicle and 4 driver fields fail. The passing rest is 4
        // containers with 2 keys each and 2 trailers with 1 key each, so the form holds 10 + 16 =
        // 26 keys.
        QCOMPARE(failing, 16);
        QCOMPARE(page.form.keys().size(), 8 + 2 + 16);
        // The cards come first but pass; the first failing field in registration order takes the focus.
        QCOMPARE(page.focusWidget(), page.field(QStringLiteral("vehiclePlateNo"))->input());

        // Saved values: never-typed text fields are absent, the date field is the empty text.
        const FormValues saved = page.form.savedValues();
        // The size equals the number of keys, so a never-typed field still has its entry, holding
        // a default FieldValue. That differs from the date's entry, which holds an empty string.
        QCOMPARE(saved.size(), 26);
        QCOMPARE(saved.value(QStringLiteral("receiptNo")), FieldValue());
        QCOMPARE(saved.value(QStringLiteral("receiptDate")), FieldValue(QString()));
    }

    void filledFormPasses() {
        WeighingForm page;
        // Leaves out the receipt date, which is set through its picker later, and most card
        // fields, which pass untouched. One container and one trailer are filled to show that
        // typed card values are saved too. The weights agree: 50000 - 15000 = 35000.
        const QMap<QString, QString> typed = {{"receiptNo", "R-1"},
                                              {"supplierName", "Supplier"},
                                              {"transportName", "Carrier"},
                                              {"contractNo", "C-9"},
                                              {"buyerName", "Buyer"},
                                              {"routeName", "North"},
                                              {"productName", "Coking coal"},
                                              {"vehiclePlateNo", "1234УБА"},
                                              {"unladedWeight", "15000"},
                                              {"fullWeight", "50000"},
                                              {"totalWeight", "35000"},
                                              {"driverRegisterNo", "УБ99112233"},
                                              {"driverName", "Bat"},
                                              {"driverPdlNumber", "12345"},
                                              {"driverPhone", "99112233"},
                                              {"containerNumber_2_4", "ABCD"},
                                              {"containerNumber_2_7", "1234567"},
                                              {"trailerPlateNumber_1", "12АБВГ"}};
        // QMap iterates in key order, so typing starts with containerNumber_2_4 and not with the
        // first field on the page. The lookup result is used unchecked, so each key in the map
        // must name a FormTextField.
        for (auto it = typed.begin(); it != typed.end(); ++it)
            page.text(it.key())->input()->setText(it.value());
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // With the rest filled in, the missing date still blocks the form and shows the required
        // text.
        QVERIFY(!page.form.saveAndValidate());
        QCOMPARE(page.field(QStringLiteral("receiptDate"))->errorText(), kRequired);

        auto* date = page.findChild<FormDateField*>(QStringLiteral("receiptDate"));
        // The click on the input opens the picker. It must come first, because the next lines use
        // the pointer that openPicker returns.
        QTest::mouseClick(date->input(), Qt::LeftButton);
        QVERIFY(date->openPicker());
        // A leap day, which is a valid date in 2024. After accept it is expected in the saved
        // values as 2024-02-29, year first with two-digit month and day.
        date->openPicker()->calendar()->setSelectedDate(QDate(2024, 2, 29));
        date->openPicker()->accept();
        QVERIFY(page.form.saveAndValidate());
        for (auto it = typed.begin(); it != typed.end(); ++it)
            QCOMPARE(page.form.savedValue(it.key()), FieldValue(it.value()));
        QCOMPARE(page.form.savedValue(QStringLiteral("receiptDate")), FieldValue(QStringLiteral("2024-02-29")));
        // Covers the untouched card fields too, and shows that the second save cleared the error
        // the first one left on the date.
        for (const QString& key : page.form.keys())
            QCOMPARE(page.field(key)->errorText(), QString());
    }

    void sectionFieldsInOrder_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("labels");
        // The receipt keys run column by column: three, three, then two. The layout checks rely on
        // the first key being the top of the first column, and labels must stay in step with keys
        // because both are read by the same index.
        QTest::newRow("receipt") << "receipt"
                                 << "Баримт" << QStringList{"receiptNo", "supplierName", "transportName", "contractNo",
                                                            "buyerName", "routeName",    "receiptDate",   "productName"}
                                 << QStringList{"Баримтны дугаар", "Худалдаалагч", "Тээвэрлэгч", "Гэрээний дугаар",
                                                "Худалдан авагч",  "Чиглэл",       "Огноо",      "Нүүрсний төрөл"};
        QTest::newRow("vehicle") << "vehicle"
                                 << "Автомашин"
                                 << QStringList{"vehiclePlateNo", "unladedWeight", "fullWeight", "totalWeight"}
                                 << QStringList{"Улсын дугаар", "Ачаагүй жин", "Ачаатай жин", "Цэвэр жин"};
        QTest::newRow("driver") << "driver"
                                << "Жолооч"
                                << QStringList{"driverRegisterNo", "driverName", "driverPdlNumber", "driverPhone"}
                                << QStringList{"Регистрийн дугаар", "Овог нэр", "Үнэмлэх (PDL)", "Утас"};
    }
    void sectionFieldsInOrder() {
        QFETCH(QString, section);
        QFETCH(QString, title);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, labels);
        // Declared before the widget so that it is destroyed after it; the section holds fields
        // registered with this form.
        FormState form;
        std::unique_ptr<QWidget> widget;
        if (section == QLatin1String("receipt"))
            widget = std::make_unique<ReceiptInfo>(form);
        else if (section == QLatin1String("vehicle"))
            widget = std::make_unique<VehicleInfo>(form);
        else
            widget = std::make_unique<DriverInfo>(form);
        // For the receipt, two gaps of 20 leave 1100 for three columns, about 366.67 each. Columns
        // therefore differ by a pixel, which is why some checks below allow 1 or 2.
        widget->resize(1140, 600);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget.get()));

        // Compares the registration order in the form and the child order in the widget with the
        // same list, so the two cannot drift apart.
        QCOMPARE(form.keys(), keys);
        QCOMPARE(fieldNames(widget.get()), keys);
        auto* heading = widget->findChild<QLabel*>(QStringLiteral("title"));
        QCOMPARE(heading->text(), title);
        QCOMPARE(heading->font().pixelSize(), 16);
        QCOMPARE(heading->font().weight(), QFont::DemiBold);
        QCOMPARE(heading->palette().color(heading->foregroundRole()), AppColors::black);
        for (int i = 0; i < keys.size(); ++i) {
            auto* field = widget->findChild<FormFieldFrame*>(keys[i]);
            QCOMPARE(field->label(), labels[i]);
            QCOMPARE(field->input()->palette().color(QPalette::Text), AppColors::black);
            // Sampled at half width and 3 pixels below the top edge, away from the vertical centre
            // where the text is drawn, to get the input's fill.
            QCOMPARE(pixelAt(field->input(), {field->input()->width() / 2, 3}), AppColors::gray102);
            QVERIFY(!field->findChild<QToolButton*>());
        }
        // Positions are mapped to the section widget because a field may sit inside a nested
        // widget, where its own y would be relative to that parent.
        const auto top = [&widget](const QString& key) {
            QWidget* field = widget->findChild<QWidget*>(key);
            return field->mapTo(widget.get(), QPoint(0, 0));
        };
        // Gives the first row below the field, since it adds the full height. A field at y 50 with
        // height 60 yields 110, and a next field at 125 is then exactly 15 away.
        const auto bottom = [&widget](const QString& key) {
            QWidget* field = widget->findChild<QWidget*>(key);
            return field->mapTo(widget.get(), QPoint(0, field->height()));
        };
        // QRect::bottom() is the last row inside the rectangle, so 1 is added before measuring the
        // gap.
        QCOMPARE(top(keys[0]).y() - (heading->geometry().bottom() + 1), 20);
        // Vehicle and driver are single columns spanning the section, so they are checked here and
        // return before the three-column checks.
        if (section != QLatin1String("receipt")) {
            for (int i = 1; i < keys.size(); ++i) {
                // A weight's source stands under it, the gap below that.
                const auto* source = widget->findChild<QWidget*>(keys[i - 1] + QStringLiteral("Source"));
                // The lookup gives null for a field with no source line, and the gap is then
                // measured from the field itself.
                const int above =
                    source ? source->mapTo(widget.get(), QPoint(0, source->height())).y() : bottom(keys[i - 1]).y();
                QCOMPARE(top(keys[i]).y() - above, 15);
                QCOMPARE(top(keys[i]).x(), 0);
                // A weight that can be taken from the scale shares its row with "Жин авах".
                int rowWidth = widget->findChild<QWidget*>(keys[i])->width();
                // The cast is null for the driver section and captureButton is null for a field
                // without a button, so in both cases the field alone must fill the row. Otherwise
                // field, gap and button together must.
                if (auto* vehicle = qobject_cast<VehicleInfo*>(widget.get())) {
                    if (Button* capture = vehicle->captureButton(keys[i]))
                        rowWidth += VehicleInfo::captureGap + capture->width();
                }
                QCOMPARE(rowWidth, widget->width());
            }
            return;
        }
        // Three columns of equal width, 20 apart; fields 15 apart within a column.
        const int columnWidth = widget->findChild<QWidget*>(keys[0])->width();
        for (const QString& key : keys)
            QVERIFY(qAbs(widget->findChild<QWidget*>(key)->width() - columnWidth) <= 1);
        QCOMPARE(top(QStringLiteral("contractNo")).x() - (top(QStringLiteral("receiptNo")).x() + columnWidth), 20);
        QVERIFY(qAbs(top(QStringLiteral("receiptDate")).x() - 2 * (columnWidth + 20)) <= 1);
        // With a first column of 367 the sum is 3 * 367 + 40 = 1141, and with 366 it is 1138. Both
        // lie within 2 of the 1140 set above.
        QVERIFY(qAbs(3 * columnWidth + 40 - widget->width()) <= 2);
        for (const QStringList& column :
             {QStringList{"receiptNo", "supplierName", "transportName"},
              QStringList{"contractNo", "buyerName", "routeName"}, QStringList{"receiptDate", "productName"}}) {
            for (int i = 1; i < column.size(); ++i) {
                QCOMPARE(top(column[i]).x(), top(column[0]).x());
                QCOMPARE(top(column[i]).y() - bottom(column[i - 1]).y(), 15);
            }
            // The three columns start on the same row, although the last one holds fewer fields.
            QCOMPARE(top(column[0]).y(), top(QStringLiteral("receiptNo")).y());
        }
        // The date cannot be typed, so a user's value comes through the picker.
        QVERIFY(widget->findChild<FormDateField*>(QStringLiteral("receiptDate"))->input()->isReadOnly());
    }

    void containerCardRegistersExactlyItsTwoKeys_data() {
        QTest::addColumn<int>("index");
        for (int index = 0; index < 4; ++index)
            QTest::addRow("index %d", index) << index;
    }
    void containerCardRegistersExactlyItsTwoKeys() {
        QFETCH(int, index);
        FormState form;
        ContainerCard card(form, index, kTagColors[index]);
        // The key joins the container index with 4 or 7, the number of characters that part
        // accepts, as in containerNumber_2_7.
        const QStringList keys = {QStringLiteral("containerNumber_%1_4").arg(index),
                                  QStringLiteral("containerNumber_%1_7").arg(index)};
        QCOMPARE(form.keys(), keys);
        QCOMPARE(fieldNames(&card), keys);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));

        auto* first = card.findChild<FormTextField*>(keys[0]);
        auto* second = card.findChild<FormTextField*>(keys[1]);
        QCOMPARE(first->label(), QStringLiteral("AAAA"));
        QCOMPARE(second->label(), QStringLiteral("0000000"));
        QCOMPARE(first->input()->placeholderText(), QString());
        auto* tagText = card.findChild<QLabel*>(QStringLiteral("tagText"));
        // The text is "1" for each of the four indices; what varies with the index is the tag's
        // colour.
        QCOMPARE(tagText->text(), QStringLiteral("1"));
        QCOMPARE(tagText->font().pixelSize(), 16);
        QCOMPARE(tagText->font().weight(), QFont::Medium);
        QCOMPARE(tagText->palette().color(tagText->foregroundRole()), AppColors::white);

        // 280 wide with 15 inside; the parts 100 wide and 5 apart; the tag fills the rest, 5 from the
        // parts, 20 below the row's top, 36 high.
        QCOMPARE(card.width(), 280);
        // Adding up across the card: 15 + 100 + 5 puts the second part at 120, 120 + 100 + 5 puts
        // the tag at 225, and its 40 plus the right margin of 15 reach 280.
        QCOMPARE(first->geometry(), QRect(15, first->y(), 100, first->height()));
        QCOMPARE(second->x(), 120);
        QCOMPARE(second->y(), first->y());
        auto* tag = card.findChild<QWidget*>(QStringLiteral("tag"));
        const QRect tagRect(tag->mapTo(&card, QPoint(0, 0)), tag->size());
        QCOMPARE(tagRect, QRect(225, first->y() + 20, 40, 36));
        // 4 pixels in from the left and at half of the 36 height, which keeps clear of the digit
        // and of the tag's corners.
        QCOMPARE(pixelAt(&card, tagRect.topLeft() + QPoint(4, 18)), kTagColors[index]);
        QCOMPARE(pixelAt(&card, QPoint(140, 5)), AppColors::gray101);
        // Takes the first label in child order, so the heading must stay ahead of the field
        // captions and the tag text among the card's labels.
        auto* heading = card.findChildren<QLabel*>().constFirst();
        QCOMPARE(heading->text(), QStringLiteral("Чингэлэг"));
        QCOMPARE(heading->pos(), QPoint(15, 15));
        QCOMPARE(first->y() - (heading->geometry().bottom() + 1), 15);
    }

    void trailerCard_data() {
        QTest::addColumn<int>("index");
        QTest::newRow("first") << 0;
        QTest::newRow("second") << 1;
    }
    // Run for both indices. The index shows up in the key, while the number painted on the card is
    // "3" either way.
    void trailerCard() {
        QFETCH(int, index);
        FormState form;
        TrailerCard card(form, index);
        const QString key = QStringLiteral("trailerPlateNumber_%1").arg(index);
        QCOMPARE(form.keys(), QStringList{key});
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));

        auto* field = card.findChild<FormTextField*>(key);
        QCOMPARE(field->label(), QStringLiteral("Улсын дугаар"));
        QCOMPARE(field->width(), 160);
        QCOMPARE(field->x(), 15);
        auto* caption = field->findChild<QLabel*>(QStringLiteral("label"));
        QCOMPARE(caption->palette().color(caption->foregroundRole()), AppColors::white);
        // 80 is half of the field's width of 160, and 3 is just under the top edge, clear of the
        // text line.
        QCOMPARE(pixelAt(field->input(), {80, 3}), AppColors::white);
        auto* number = card.findChild<QLabel*>(QStringLiteral("number"));
        QCOMPARE(number->text(), QStringLiteral("3"));
        QCOMPARE(number->font().pixelSize(), 28);
        QCOMPARE(number->font().weight(), QFont::Medium);
        QCOMPARE(number->contentsMargins(), QMargins(20, 0, 20, 0));
        // QRect::right() is the last column inside the rectangle, so a label ending 15 before the
        // card's edge at 580 has its right at 564.
        QCOMPARE(number->geometry().right(), 580 - 15 - 1);
        QCOMPARE(card.width(), 580);
        QCOMPARE(pixelAt(&card, QPoint(300, 5)), AppColors::primary);
    }

    // Edits are applied one after another, and an empty list means the field is never touched. An
    // empty expected text means the field passes.
    void cardChecksCountCharactersOnly_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first part untouched") << "containerNumber_1_4" << QStringList() << "";
        QTest::newRow("first part 4 digits") << "containerNumber_1_4" << QStringList{"1234"} << "";
        QTest::newRow("first part 3") << "containerNumber_1_4" << QStringList{"ABC"} << kInvalid;
        QTest::newRow("first part 5") << "containerNumber_1_4" << QStringList{"ABCDE"} << kInvalid;
        QTest::newRow("second part 7 letters") << "containerNumber_1_7" << QStringList{"ABCDEFG"} << "";
        QTest::newRow("second part 6") << "containerNumber_1_7" << QStringList{"123456"} << kInvalid;
        QTest::newRow("second part 8") << "containerNumber_1_7" << QStringList{"12345678"} << kInvalid;
        // A field that was typed in and then emptied counts as empty and passes, just like an
        // untouched one.
        QTest::newRow("second part typed and cleared") << "containerNumber_1_7" << QStringList{"12", ""} << "";
        QTest::newRow("trailer 6") << "trailerPlateNumber_0" << QStringList{"1234AB"} << "";
        // Six Cyrillic letters take 12 bytes in UTF-8 but must pass, so the length is counted in
        // characters.
        QTest::newRow("trailer 6 cyrillic") << "trailerPlateNumber_0" << QStringList{"АБВГДЕ"} << "";
        QTest::newRow("trailer 5") << "trailerPlateNumber_0" << QStringList{"1234A"} << kInvalid;
        QTest::newRow("trailer 7") << "trailerPlateNumber_0" << QStringList{"1234ABC"} << kInvalid;
        // The blank counts as a character: 2 + 1 + 3 = 6.
        QTest::newRow("trailer 6 with blank") << "trailerPlateNumber_0" << QStringList{"12 4AB"} << "";
    }
    void cardChecksCountCharactersOnly() {
        QFETCH(QString, key);
        QFETCH(QStringList, edits);
        QFETCH(QString, expected);
        FormState form;
        ContainerCard container(form, 1, AppColors::colorRed);
        TrailerCard trailer(form, 0);
        // The key may belong to either card, so the container is searched first and the trailer
        // second. Both share one form, which lets the test see whether an edit in one affects the
        // other.
        auto* field = container.findChild<FormTextField*>(key);
        if (!field)
            field = trailer.findChild<FormTextField*>(key);
        QVERIFY(field);
        for (const QString& text : edits)
            field->input()->setText(text);
        // Only this field is touched; every other card field stays valid.
        QCOMPARE(form.saveAndValidate(), expected.isEmpty());
        QCOMPARE(field->errorText(), expected);
        for (const QString& other : form.keys()) {
            if (other != key)
                QCOMPARE(form.message(other), FieldMessage());
        }
    }

    // The card takes a quarter of the window's width and 0.56 of its own width as height: 1600
    // gives 400 by 224, and 2000 gives 500 by 280. The stretch beside it absorbs the remaining
    // width.
    void cameraCardFollowsTheWindowWidth() {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* card = new CameraCard;
        layout->addWidget(card);
        layout->addStretch();
        window.resize(1600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(card->size(), QSize(400, 224));
        window.resize(2000, 400);
        // Retries while the event loop runs, since the card's new size may not be in place as soon
        // as resize returns.
        QTRY_COMPARE(card->size(), QSize(500, 280));

        BusySpinner* spinner = card->spinner();
        QCOMPARE(spinner->geometry().center(), card->rect().center());
        QCOMPARE(spinner->strokeWidth(), 4.0);
        // The spinner and the line that the camera library is missing, hidden while nothing says so.
        QCOMPARE(card->findChildren<QWidget*>(), (QList<QWidget*>{spinner, card->notice()}));
        QVERIFY(card->notice()->isHidden());
        QTRY_VERIFY(spinner->isAnimating());
        // A point well inside shows the fill, while the outermost corner pixel must not, so the
        // fill does not reach into the corner.
        QCOMPARE(pixelAt(card, QPoint(40, 40)), AppColors::gray102);
        QVERIFY(pixelAt(card, QPoint(0, 0)) != AppColors::gray102);
    }

    // Four cards turn their spinners on the weighing page all the time: a frame repaints the spinner's
    // square, on the card's own fill, and not the card behind it.
    void cameraSpinnerFrameRepaintsOnlyItsSquare() {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* card = new CameraCard;
        layout->addWidget(card);
        window.resize(1600, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        BusySpinner* spinner = card->spinner();
        // The counters are installed after the window is exposed and the spinner is running, so
        // the card's first paint on show is not counted.
        QTRY_VERIFY(spinner->isAnimating());
        PaintCounter cardPaints(card);
        PaintCounter spinnerPaints(spinner);
        // Waits for at least three spinner paints before looking at the card, as a card count of
        // zero proves nothing until frames have been drawn.
        QTRY_VERIFY(spinnerPaints.count() >= 3);
        QCOMPARE(cardPaints.count(), 0);
        // The square's corner lies off the arc: the card's fill shows there.
        QCOMPARE(pixelAt(card, spinner->geometry().topLeft()), card->fill());
    }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestWeighingForm)
#include "test_weighing_form.moc"
