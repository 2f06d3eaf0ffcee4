/*
 * Drives the form fields, buttons, icons and busy spinner as real widgets under Qt Test. Input
 * goes in as synthetic clicks, key presses or direct setter calls, and the outcome is read back
 * from FormState, from widget geometry and from grabbed pixels. Fields register with a FormState
 * under a name, and that name is also the key by which the tests fetch values. Tests that click
 * with the mouse first show the window and wait until it is exposed. The spinners share one static
 * clock and count across the whole process, so a spinner still animating after its test would
 * upset the later clock checks.
 */
#include "components/ui/button.h"
#include "components/ui/button_circle.h"
#include "components/ui/form_date_field.h"
#include "components/ui/form_text_field.h"
#include "components/ui/icons/settings_icon.h"
#include "components/ui/icons/user_icon.h"
#include "constants/colors.h"
#include "forms/form_state.h"
#include "platform/asset_files.h"
#include "platform/log.h"
#include "widgets/busy_spinner.h"

#include <QCalendarWidget>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// What the password box must show for each hidden character; six typed characters give this string
// repeated six times.
const QString kBullet = QStringLiteral("\u2022");

// Renders the widget with its children and fixes the format, so that pixelColor() reads plain
// 8-bit channels. The image holds device pixels while callers index it with widget coordinates;
// the two agree at a device pixel ratio of 1.
QImage imageOf(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Opens the picker the way the operator does: a click on the box.
DatePickerDialog* tapToPick(FormDateField* field) {
    // The click is delivered before mouseClick() returns, so the picker has to open without
    // blocking in its own event loop; otherwise the next line would not be reached while it is
    // open.
    QTest::mouseClick(field->input(), Qt::LeftButton, {}, field->input()->rect().center());
    return field->openPicker();
}

// Numbers a window's repaints (each update request it takes) and notes in which repaint each watched widget
// painted.
class RepaintLog final : public QObject {
public:
    // Update requests go to the top-level window, so it has to be the window itself that is
    // filtered, not a child.
    explicit RepaintLog(QWidget* window) { window->installEventFilter(this); }
    // Paint events go to the widget being painted, so each watched widget needs the filter
    // installed on it as well.
    void watch(QWidget* widget) { widget->installEventFilter(this); }
    // The repaints in which `widget` painted, in order.
    QList<int> repaintsOf(const QWidget* widget) const { return m_paints.value(widget); }

protected:
    // The filter runs before the window handles its update request, so the number is already
    // raised when the resulting paints arrive. If the third request repaints two watched widgets,
    // both lists gain a 3, and a shared number therefore means a shared repaint.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest)
            ++m_repaint;
        else if (event->type() == QEvent::Paint)
            m_paints[watched].append(m_repaint);
        // Returning true would swallow the event: the window would stop repainting and the watched
        // widgets would stay undrawn.
        return false;
    }

private:
    // Stays 0 until the first update request, so a paint that comes earlier is logged under 0.
    int m_repaint = 0;
    // The pointers serve only as keys and are not dereferenced. A widget that has not painted
    // yields an empty list.
    QHash<const QObject*, QList<int>> m_paints;
};

} // namespace

// Qt Test runs the private slots one after another in declaration order. A slot ending in _data is
// not a test itself: it fills the table whose rows the slot of the same name runs through, once
// per row.
class TestFormControls final : public QObject {
    Q_OBJECT

private Q_SLOTS:

    // The rows separate a field that was never changed from one that was emptied. Setting empty
    // text on an empty QLineEdit changes nothing, so the form still has no value, whereas "abc"
    // followed by "" leaves a value that is present and empty.
    void textFieldValue_data() {
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("never typed") << QStringList() << false << QString();
        QTest::newRow("set to empty only") << QStringList({""}) << false << QString();
        QTest::newRow("typed") << QStringList({"abc"}) << true << "abc";
        QTest::newRow("typed then cleared") << QStringList({"abc", ""}) << true << "";
        // Neither this row nor the next is trimmed: surrounding blanks reach the form exactly as
        // entered.
        QTest::newRow("blanks kept") << QStringList({"  a  "}) << true << "  a  ";
        QTest::newRow("only blanks") << QStringList({"   "}) << true << "   ";
    }
    void textFieldValue() {
        QFETCH(QStringList, edits);
        QFETCH(bool, present);
        QFETCH(QString, expected);
        FormState form;
        FormTextField field(form, {.name = QStringLiteral("receiptNo"), .label = QStringLiteral("Баримт")});
        QCOMPARE(field.objectName(), QStringLiteral("receiptNo"));
        for (const QString& text : edits)
            field.input()->setText(text);
        const FieldValue value = form.value(QStringLiteral("receiptNo"));
        // Presence is checked before the text, because an absent value must not be dereferenced
        // and would otherwise be easy to confuse with an empty one.
        QCOMPARE(value.has_value(), present);
        if (present)
            QCOMPARE(*value, expected);
    }

    // Error texts change in saveAndValidate() and not on edits. The required field may become
    // empty again without a message, and a message once shown outlives the correction until the
    // form is validated again.
    void typingDoesNotValidateAndMessagesStayUntilTheNextValidation() {
        FormState form;
        FormTextField field(
            form, {.name = QStringLiteral("weight"), .label = QStringLiteral("Жин"), .validator = {requiredCheck}});
        // Two characters and two backspaces leave the field edited but empty, the state in which
        // validating on each key press would already have raised the message.
        QTest::keyClicks(field.input(), QStringLiteral("12"));
        QTest::keyClick(field.input(), Qt::Key_Backspace);
        QTest::keyClick(field.input(), Qt::Key_Backspace);
        QCOMPARE(field.errorText(), QString());

        QVERIFY(!form.saveAndValidate());
        QCOMPARE(field.errorText(), QStringLiteral("Заавал бөглөнө үү."));
        QTest::keyClicks(field.input(), QStringLiteral("35000"));
        QCOMPARE(field.errorText(), QStringLiteral("Заавал бөглөнө үү."));
        // The passing run both clears the old message and makes the text available through
        // savedValue().
        QVERIFY(form.saveAndValidate());
        QCOMPARE(field.errorText(), QString());
        QCOMPARE(form.savedValue(QStringLiteral("weight")), FieldValue(QStringLiteral("35000")));
    }

    void validationFocusesTheFirstFailingFieldInRegistrationOrder() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        FormState form;
        const QStringList keys = {"first", "second", "third"};
        // The constructor registers the field, so the loop order is the validation order.
        // addWidget() hands each field to the window, which later deletes it.
        for (const QString& key : keys)
            layout->addWidget(new FormTextField(form, {.name = key, .label = key, .validator = {requiredCheck}}));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Works because a field takes its name as its object name, so the form key also finds the
        // widget.
        auto field = [&window](const QString& key) { return window.findChild<FormTextField*>(key); };

        field("first")->input()->setText(QStringLiteral("ok"));
        // Focus starts on the field that will pass, so finding it on the second one afterwards
        // proves that validation moved it.
        field("first")->input()->setFocus();
        QVERIFY(!form.saveAndValidate());
        // Asks the window for its own focus child, which does not require the window to be the
        // active one on the desktop.
        QCOMPARE(window.focusWidget(), field("second")->input());
        QCOMPARE(field("first")->errorText(), QString());
        // The third field has its message too: validation goes on past the first failure, and only
        // the focus stops there.
        QCOMPARE(field("third")->errorText(), QStringLiteral("Заавал бөглөнө үү."));

        field("second")->input()->setText(QStringLiteral("ok"));
        QVERIFY(!form.saveAndValidate());
        QCOMPARE(window.focusWidget(), field("third")->input());
    }

    void passwordShowsBulletsUntilRevealed() {
        FormState form;
        FormTextField password(
            form,
            {.name = QStringLiteral("password"), .label = QStringLiteral("Нууц үг"), .width = 300, .isPassword = true});
        password.show();
        QVERIFY(QTest::qWaitForWindowExposed(&password));
        QTest::keyClicks(password.input(), QStringLiteral("s3cret"));
        QCOMPARE(form.value(QStringLiteral("password")), FieldValue(QStringLiteral("s3cret")));

        QToolButton* toggle = password.revealToggle();
        QVERIFY(toggle);
        // QIcon has no equality operator, so the icons are compared as pixels, both rendered at
        // the size the toggle uses.
        const auto iconIs = [toggle](bool textHidden) {
            const QSize size(FormTextField::toggleIconSize, FormTextField::toggleIconSize);
            return toggle->icon().pixmap(size).toImage() ==
                   FormTextField::revealIcon(textHidden).pixmap(size).toImage();
        };
        // Guards the helper above: if both states had the same picture, iconIs() would hold for
        // either argument and the checks below would prove nothing.
        QVERIFY(FormTextField::revealIcon(true).pixmap(24).toImage() !=
                FormTextField::revealIcon(false).pixmap(24).toImage());

        QCOMPARE(password.input()->displayText(), kBullet.repeated(6));
        QVERIFY(iconIs(true));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(password.input()->displayText(), QStringLiteral("s3cret"));
        QVERIFY(iconIs(false));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(password.input()->displayText(), kBullet.repeated(6));
        QVERIFY(iconIs(true));
        // Revealing changes only what is shown.
        QCOMPARE(form.value(QStringLiteral("password")), FieldValue(QStringLiteral("s3cret")));

        // The toggle sits inside the box, at its right end, clear of the text.
        QVERIFY(toggle->isVisible());
        // geometry() is relative to the parent, so comparing it with the input's rect relies on
        // the toggle being a child of the input.
        QVERIFY(password.input()->rect().contains(toggle->geometry()));
        QVERIFY(toggle->geometry().left() > password.input()->width() / 2);
        QCOMPARE(password.width(), 300);
    }

    // Looks for a tool button at any depth as well as through the accessor, so a toggle that was
    // created and merely hidden would fail too.
    void plainFieldHasNoToggle() {
        FormState form;
        FormTextField field(form, {.name = QStringLiteral("username"), .label = QStringLiteral("Нэвтрэх нэр")});
        QTest::keyClicks(field.input(), QStringLiteral("bat"));
        QCOMPARE(field.input()->displayText(), QStringLiteral("bat"));
        QVERIFY(!field.revealToggle());
        QVERIFY(!field.findChild<QToolButton*>());
        QVERIFY(!field.isTextHidden());
    }

    void fieldLook() {
        FormState form;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new FormTextField(form, {.name = QStringLiteral("plate"),
                                               .label = QStringLiteral("Улсын дугаар"),
                                               .width = 160,
                                               .labelColor = AppColors::white,
                                               .textColor = AppColors::black,
                                               .fillColor = AppColors::gray102});
        layout->addWidget(field);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto* caption = field->findChild<QLabel*>(QStringLiteral("label"));
        QCOMPARE(caption->text(), QStringLiteral("Улсын дугаар"));
        QCOMPARE(caption->font().pixelSize(), 13);
        QCOMPARE(caption->font().weight(), QFont::Medium);
        QCOMPARE(caption->palette().color(caption->foregroundRole()), AppColors::white);
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A caption at y
        // 0 with height 16 has bottom 15; an input at y 21 then gives 21 - 15 - 1 = 5.
        QCOMPARE(field->input()->y() - caption->geometry().bottom() - 1, 5);
        QCOMPARE(field->width(), 160);
        QCOMPARE(field->input()->width(), 160);

        // The box is filled, without an outline, its corners rounded.
        const QImage drawn = imageOf(&window);
        // The image shows the whole window, so the box has to be mapped from the input's
        // coordinates into the window's.
        const QRect box(field->input()->mapTo(&window, QPoint(0, 0)), field->input()->size());
        // The middles of the edges must already have the fill colour, where an outline would show
        // up. The outermost corner pixels must not have it, because the rounding cuts them off.
        QCOMPARE(drawn.pixelColor(box.center().x(), box.top()), AppColors::gray102);
        QCOMPARE(drawn.pixelColor(box.left(), box.center().y()), AppColors::gray102);
        QCOMPARE(drawn.pixelColor(box.right(), box.center().y()), AppColors::gray102);
        QVERIFY(drawn.pixelColor(box.topLeft()) != AppColors::gray102);
        QVERIFY(drawn.pixelColor(box.bottomRight()) != AppColors::gray102);
        QVERIFY(field->input()->height() >= field->input()->fontMetrics().height() + 24);
        QVERIFY(field->input()->isEnabled() && !field->input()->isReadOnly());
        QCOMPARE(field->input()->placeholderText(), QString());
        // QLineEdit cuts text at 32767 characters by default, so 40000 arrive whole only if the
        // field raises that limit.
        const QString longText(40000, QLatin1Char('7'));
        field->input()->setText(longText);
        QCOMPARE(form.value(QStringLiteral("plate")), FieldValue(longText));
    }

    // The rows cover zero padding, a leap day and both ends of the allowed range, which are
    // themselves valid picks.
    void datePickWritesIsoDates_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("expected");
        QTest::newRow("leap day") << QDate(2024, 2, 29) << "2024-02-29";
        QTest::newRow("first day") << QDate(2000, 1, 1) << "2000-01-01";
        QTest::newRow("last day") << QDate(2101, 1, 1) << "2101-01-01";
        QTest::newRow("two-digit month and day") << QDate(2023, 11, 30) << "2023-11-30";
    }
    void datePickWritesIsoDates() {
        QFETCH(QDate, date);
        QFETCH(QString, expected);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        FormState form;
        auto* field = new FormDateField(
            form,
            {.name = QStringLiteral("receiptDate"), .label = QStringLiteral("Огноо"), .validator = {requiredCheck}});
        layout->addWidget(field);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Unlike an untouched text field, a date field has a value from the start: the empty
        // string.
        QCOMPARE(form.value(QStringLiteral("receiptDate")), FieldValue(QString()));

        DatePickerDialog* picker = tapToPick(field);
        QVERIFY(picker);
        QVERIFY(picker->isModal());
        // With no date picked yet, the calendar opens on today.
        QCOMPARE(picker->calendar()->selectedDate(), QDate::currentDate());
        QCOMPARE(picker->calendar()->locale(), QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(picker->calendar()->minimumDate(), QDate(2000, 1, 1));
        QCOMPARE(picker->calendar()->maximumDate(), QDate(2101, 1, 1));
        // Selecting a day alone writes nothing; the field and the form take the date over when the
        // dialog is accepted.
        picker->calendar()->setSelectedDate(date);
        picker->accept();

        QCOMPARE(field->text(), expected);
        QCOMPARE(form.value(QStringLiteral("receiptDate")), FieldValue(expected));
        QVERIFY(form.saveAndValidate());
        QCOMPARE(form.savedValue(QStringLiteral("receiptDate")), FieldValue(expected));

        // The next tap opens at the shown date.
        QTRY_VERIFY(!field->openPicker());
        // The poll above lets the event loop finish with the accepted dialog first; otherwise this
        // tap could be handed the old picker instead of a new one.
        picker = tapToPick(field);
        QVERIFY(picker);
        QCOMPARE(picker->calendar()->selectedDate(), date);
        picker->reject();
    }

    // Tries the day just before the first allowed one and the day just after the last. Whether the
    // calendar ignores such a date or moves it to the limit is left open; only staying within the
    // range is required.
    void pickerOffersNoDayOutsideTheRange() {
        FormState form;
        FormDateField field(form, {.name = QStringLiteral("d"), .label = QStringLiteral("Огноо")});
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        DatePickerDialog* picker = tapToPick(&field);
        QVERIFY(picker);
        picker->calendar()->setSelectedDate(QDate(1999, 12, 31));
        QVERIFY(picker->calendar()->selectedDate() >= QDate(2000, 1, 1));
        picker->calendar()->setSelectedDate(QDate(2101, 1, 2));
        QVERIFY(picker->calendar()->selectedDate() <= QDate(2101, 1, 1));
        picker->reject();
    }

    void dismissedPickerChangesNothing() {
        FormState form;
        FormDateField field(
            form,
            {.name = QStringLiteral("receiptDate"), .label = QStringLiteral("Огноо"), .validator = {requiredCheck}});
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        // Exists before the first tap and lives for the whole test, so the count at the end covers
        // both dismissals, and an unexpected line from the first one would fail the exact
        // comparison.
        LogCapture log;

        DatePickerDialog* picker = tapToPick(&field);
        QVERIFY(picker);
        picker->calendar()->setSelectedDate(QDate(2020, 5, 5));
        // QDialog turns Escape into reject(), so this takes the same way out as the explicit
        // reject() further down.
        QTest::keyClick(picker, Qt::Key_Escape);
        QCOMPARE(log.lines(), QStringList({"Date is not selected"}));
        QCOMPARE(field.text(), QString());
        QCOMPARE(form.value(QStringLiteral("receiptDate")), FieldValue(QString()));
        // The day highlighted in the dismissed calendar does not count: the form still holds an
        // empty string, and the required check fails.
        QVERIFY(!form.saveAndValidate());
        QCOMPARE(field.errorText(), QStringLiteral("Заавал бөглөнө үү."));

        // A picked date survives a later dismissal.
        QTRY_VERIFY(!field.openPicker());
        picker = tapToPick(&field);
        picker->calendar()->setSelectedDate(QDate(2021, 6, 7));
        picker->accept();
        QTRY_VERIFY(!field.openPicker());
        picker = tapToPick(&field);
        picker->calendar()->setSelectedDate(QDate(2022, 8, 9));
        picker->reject();
        QCOMPARE(field.text(), QStringLiteral("2021-06-07"));
        QCOMPARE(form.value(QStringLiteral("receiptDate")), FieldValue(QStringLiteral("2021-06-07")));
        // Two dismissals give two lines; the accepted pick between them must not add a third.
        QCOMPARE(log.lines().count(QStringLiteral("Date is not selected")), 2);
    }

    // The typed text would be a valid date, so it is the box that refuses the keys, not a failed
    // parse. Typing must not open the picker either.
    void dateBoxIgnoresTyping() {
        FormState form;
        FormDateField field(form, {.name = QStringLiteral("d"), .label = QStringLiteral("Огноо")});
        QTest::keyClicks(field.input(), QStringLiteral("2020-01-01"));
        QCOMPARE(field.text(), QString());
        QCOMPARE(form.value(QStringLiteral("d")), FieldValue(QString()));
        QVERIFY(!field.openPicker());
    }

    // The loading state only shows the spinner and does not block presses: one press before and
    // two during it make 3. An action that must not run twice at once has to guard itself.
    void buttonRunsOnEveryPressAlsoWhileBusy() {
        // Captured by reference in the callback, so it is declared before the button and outlives
        // it.
        int presses = 0;
        Button button(
            {.label = QStringLiteral("Нэвтрэх"), .color = AppColors::white, .onPressed = [&presses] { ++presses; }});
        button.resize(250, button.sizeHint().height());
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        QVERIFY(!button.isLoading());
        QVERIFY(button.spinner()->isHidden());
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 1);

        button.setLoading(true);
        QVERIFY(button.spinner()->isVisible());
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(presses, 3);
    }

    void buttonLook() {
        Button button({.label = QStringLiteral("Баталгаажуулах"), .color = AppColors::white, .isLoading = true});
        button.resize(400, button.sizeHint().height());
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        auto* caption = button.findChild<QLabel*>(QStringLiteral("caption"));
        QCOMPARE(caption->text(), QStringLiteral("Баталгаажуулах"));
        QCOMPARE(caption->font().pixelSize(), 16);
        QCOMPARE(caption->font().weight(), QFont::DemiBold);
        QCOMPARE(caption->palette().color(caption->foregroundRole()), AppColors::white);

        BusySpinner* spinner = button.spinner();
        QCOMPARE(spinner->size(), QSize(20, 20));
        QCOMPARE(spinner->strokeWidth(), 2.5);
        QCOMPARE(spinner->color(), AppColors::white);
        // right() is the last column inside the spinner, so the 1 is taken off to get the true gap
        // between spinner and caption.
        QCOMPARE(caption->x() - spinner->geometry().right() - 1, 15);
        // The row is centred and has 20 above it.
        const int rowLeft = spinner->x();
        const int rowRight = caption->geometry().right();
        // Compares the middle of spinner and caption together with the middle of the button: at a
        // width of 400 anything from 198 to 202 passes, which leaves room for integer rounding.
        QVERIFY(qAbs((rowLeft + rowRight) / 2 - button.width() / 2) <= 2);
        QVERIFY(std::min(spinner->y(), caption->y()) >= 20);
        // Clears a hover look in case the mouse pointer happens to rest over the button, since
        // that could tint the pixel read below. At y 5 the pixel lies above the row, so only the
        // background is there.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
        QCOMPARE(imageOf(&button).pixelColor(button.width() / 2, 5), AppColors::primary);

        button.setLoading(false);
        QVERIFY(spinner->isHidden());
        // Polled because the layout moves the caption back to the middle only when it next runs,
        // not within setLoading().
        QTRY_VERIFY(qAbs(caption->geometry().center().x() - button.width() / 2) <= 2);
    }

    void buttonCircleRunsItsActionAroundItsIcon() {
        int presses = 0;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* circle = new ButtonCircle(new SettingsIcon(24, AppColors::white), [&presses] { ++presses; });
        layout->addWidget(circle);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ButtonCircle& button = *circle;
        // The icon's 24 plus 18 on either side gives 60 by 60.
        QCOMPARE(button.size(), QSize(24 + 2 * 18, 24 + 2 * 18));
        QCOMPARE(button.icon()->geometry(), QRect(18, 18, 24, 24));
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::mouseClick(&button, Qt::LeftButton, {}, button.icon()->geometry().center());
        QCOMPARE(presses, 2);
        // Round: the corners are not painted.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
        const QImage image = imageOf(&window);
        // pos() is relative to the parent, here the window that was grabbed, so it serves directly
        // as an offset into the image.
        const QPoint origin = button.pos();
        QVERIFY(image.pixelColor(origin) != ToolkitColors::accent);
        // With a side of 60 the circle has its centre at (30, 30) and radius 30. The corner is
        // about 42 away and stays unpainted; (30, 4) is 26 away, so inside the circle but still
        // outside the icon, which starts at 18.
        QCOMPARE(image.pixelColor(origin + QPoint(30, 4)), ToolkitColors::accent);
        QCOMPARE(image.pixelColor(origin + QPoint(4, 30)), ToolkitColors::accent);
    }

    void iconsPaintEveryShapeInTheirColour_data() {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("size");
        QTest::newRow("settings white") << "settings" << AppColors::white << 24;
        QTest::newRow("user white") << "user" << AppColors::white << 24;
        QTest::newRow("settings red, larger") << "settings" << AppColors::colorRed << 48;
        QTest::newRow("user green") << "user" << AppColors::colorGreen << 24;
    }
    void iconsPaintEveryShapeInTheirColour() {
        QFETCH(QString, icon);
        QFETCH(QColor, color);
        QFETCH(int, size);
        std::unique_ptr<SvgIcon> view;
        if (icon == QLatin1String("settings"))
            view = std::make_unique<SettingsIcon>(size, color);
        else
            view = std::make_unique<UserIcon>(size, color);
        QCOMPARE(view->size(), QSize(size, size));
        // Rendered at scale 1.0, so one image pixel corresponds to one unit of the requested size.
        const QImage image = SvgIcon::render(QStringLiteral("svg/%1.svg").arg(icon), size, color, 1.0)
                                 .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(size, size));
        int strong = 0;
        int clear = 0;
        // Sorts the pixels by opacity and checks the colour from alpha 64 upwards. Where colours
        // are stored premultiplied, a channel at alpha 64 moves in steps of about 255 / 64 = 4, so
        // restoring it can be off by 2, the tolerance used here; fainter pixels would be off by
        // more.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // A fully transparent pixel has no colour worth comparing, so it is only counted.
                if (pixel.alpha() == 0) {
                    ++clear;
                    continue;
                }
                if (pixel.alpha() >= 128)
                    ++strong;
                // Antialiased edges keep their coverage but not their own colour.
                if (pixel.alpha() >= 64)
                    QVERIFY2(qAbs(pixel.red() - color.red()) <= 2 && qAbs(pixel.green() - color.green()) <= 2 &&
                                 qAbs(pixel.blue() - color.blue()) <= 2,
                             qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(pixel.name())));
            }
        }
        // Together the two counts rule out an empty image and a filled square. At size 24 more
        // than 24 pixels must be at least half opaque, and more than 576 / 3 = 192 fully clear.
        QVERIFY(strong > size);
        QVERIFY(clear > size * size / 3);
    }

    void spinnersAnimateOnlyWhileOnScreen() {
        QWidget window;
        window.resize(300, 200);
        auto* layout = new QVBoxLayout(&window);
        auto* first = new BusySpinner(36, 4, ToolkitColors::accent);
        auto* second = new BusySpinner(36, 4, ToolkitColors::accent);
        layout->addWidget(first);
        layout->addWidget(second);
        // Creating spinners must not start the clock; they join it once they are on screen.
        QVERIFY(!BusySpinner::clockRunning());

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(BusySpinner::animatingCount(), 2);
        QVERIFY(BusySpinner::clockRunning());

        second->hide();
        // Checked at once, without polling: hiding has to take the spinner off the clock within
        // the call itself. Showing, by contrast, is polled.
        QCOMPARE(BusySpinner::animatingCount(), 1);
        QVERIFY(first->isAnimating() && !second->isAnimating());
        second->show();
        QTRY_COMPARE(BusySpinner::animatingCount(), 2);

        window.hide();
        QCOMPARE(BusySpinner::animatingCount(), 0);
        QVERIFY(!BusySpinner::clockRunning());

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(BusySpinner::animatingCount(), 2);
        // Deletes a spinner while it is animating, so its destruction has to take it out of the
        // count. Qt also removes it from its parent, so the window does not delete it again.
        delete second;
        QCOMPARE(BusySpinner::animatingCount(), 1);
    }

    void aSpinnerScrolledOutOfViewLeavesTheClock() {
        QScrollArea area;
        area.resize(200, 120);
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        auto* spinner = new BusySpinner(36, 4, ToolkitColors::accent);
        layout->addWidget(spinner);
        layout->addSpacing(2000);
        // The scroll area sizes the content from its size hint at this point and takes ownership
        // of it, so the layout has to be filled beforehand. The 2000 of spacing makes the content
        // far taller than the 120 high area.
        area.setWidget(content);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QTRY_VERIFY(spinner->isAnimating());

        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        // Scrolling away sends no hide event and the spinner still counts as visible to Qt, so it
        // has to notice by itself that nothing of it shows; hence the polling.
        QTRY_VERIFY(!spinner->isAnimating());
        QVERIFY(!BusySpinner::clockRunning());

        area.verticalScrollBar()->setValue(0);
        // No show event arrives on the way back either, yet the spinner must start again.
        QTRY_VERIFY(spinner->isAnimating());
    }

    // A turning spinner beside a number that changes 25 times a second draws its frames in the number's repaints
    // and asks its window for (almost) none of its own.
    void spinnerFramesJoinTheWindowsOtherRepaints() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* number = new QLabel(QStringLiteral("0"));
        auto* spinner = new BusySpinner(36, 4, ToolkitColors::accent);
        layout->addWidget(number);
        layout->addWidget(spinner);
        // Declared after the window, so it is destroyed first and its filter is gone before the
        // window goes down.
        RepaintLog log(&window);
        log.watch(number);
        log.watch(spinner);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(spinner->isAnimating());

        // As the weighing page does: the next number 40 ms after the last one was shown.
        QTimer next;
        next.setSingleShot(true);
        // A coarse timer may shift its timeouts by a few percent to line up with others, which
        // would blur the 40 ms rhythm.
        next.setTimerType(Qt::PreciseTimer);
        int shown = 0;
        // Slots run in the order they were connected: the label changes first, then the timer
        // restarts, so the 40 ms count from after the change. The growing number makes every text
        // differ from the last, so each one needs a repaint.
        QObject::connect(&next, &QTimer::timeout, number, [&] { number->setText(QString::number(++shown)); });
        QObject::connect(&next, &QTimer::timeout, &next, [&] { next.start(40); });
        // Taken so that the frames drawn while the window was opening can be dropped from the
        // spinner's list afterwards.
        const QList<int> before = log.repaintsOf(spinner);
        next.start(40);
        QTest::qWait(1200);
        next.stop();

        const QList<int> numberRepaints = log.repaintsOf(number);
        const QList<int> spinnerRepaints = log.repaintsOf(spinner).mid(before.size());
        // 1200 ms at 40 ms each allow 30 changes at best; asking for 15 leaves room for a slow
        // machine while still giving enough repaints to judge by.
        QVERIFY2(numberRepaints.size() >= 15, qPrintable(QString::number(numberRepaints.size())));
        // The spinner keeps turning ...
        QVERIFY2(spinnerRepaints.size() >= numberRepaints.size() / 2,
                 qPrintable(QString::number(spinnerRepaints.size())));
        // ... in the number's repaints: a loaded machine may let a few come apart, not the 40 % of repaints that
        // separate clocks give.
        const auto own = std::count_if(spinnerRepaints.begin(), spinnerRepaints.end(),
                                       [&](int repaint) { return !numberRepaints.contains(repaint); });
        // Allows at most one frame in five outside the number's repaints, in whole numbers: of 30
        // frames, 6 pass (30 <= 30) and 7 fail (35 > 30).
        QVERIFY2(own * 5 <= spinnerRepaints.size(),
                 qPrintable(QStringLiteral("%1 of %2 spinner frames in repaints of their own")
                                .arg(own)
                                .arg(spinnerRepaints.size())));
    }

    void idleButtonSpinnerCostsNothing() {
        Button button({.label = QStringLiteral("Нэвтрэх")});
        button.show();
        QVERIFY(QTest::qWaitForWindowExposed(&button));
        // Gives a wrongly started animation the chance to show itself before the checks.
        QCoreApplication::processEvents();
        QVERIFY(!button.spinner()->isAnimating());
        QVERIFY(!BusySpinner::clockRunning());
        button.setLoading(true);
        QTRY_VERIFY(button.spinner()->isAnimating());
        button.setLoading(false);
        // Not polled: switching loading off has to stop the clock before setLoading() returns.
        QVERIFY(!BusySpinner::clockRunning());
    }
};

// Creates the application object that widgets need before running the slots. The include below
// brings in the moc output, needed because the Q_OBJECT class is defined in a source file and not
// in a header.
QTEST_MAIN(TestFormControls)
#include "test_form_controls.moc"
