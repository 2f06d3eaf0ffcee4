/*
 * Builds the caption, box and error label of a form control and ties them to the form-state
 * holder. Values go from the control to the form through storeValue(); messages come back through
 * the callback given at registration, which ends in showMessage(). The form is held by a weak
 * pointer, so a control that outlives its form still works on screen but no longer stores
 * anything.
 */
#include "components/ui/form_field_frame.h"

#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "forms/form_state.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <limits>

namespace {
constexpr int kErrorPixelSize = 12;
constexpr int kErrorGap = 6;
// The bullet that stands for every hidden character of a password.
constexpr int kBulletCodePoint = 0x2022;
} // namespace

FormFieldFrame::FormFieldFrame(FormState& form, const QString& name, const QString& label, const Look& look,
                               FieldValidator validator, const FieldValue& initialValue, QWidget* parent)
    : QWidget(parent)
    , m_form(&form)
    , m_look(look)
    , m_initialValue(initialValue)
    , m_caption(makeStyledLabel(label, captionPixelSize, QFont::Medium, look.labelColor, this))
    , m_input(new QLineEdit(this))
    , m_error(makeStyledLabel(QString(), kErrorPixelSize, QFont::Normal, ToolkitColors::error, this)) {
    // name() reads this back, and the form entry is looked up by it. Changing the object name
    // later would cut the control off from its value.
    setObjectName(name);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_caption->setObjectName(QStringLiteral("label"));
    m_input->setObjectName(QStringLiteral("input"));
    m_input->setAccessibleName(label);
    // No length limit of our own (the box's default stops at 32767 characters).
    m_input->setMaxLength(std::numeric_limits<int>::max());
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setContentsMargins(boxPaddingHorizontal, kErrorGap, 0, 0);
    m_error->hide();
    styleInput(0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_caption);
    layout->addSpacing(captionGap);
    layout->addWidget(m_input);
    layout->addWidget(m_error);

    // Registration comes last because the callbacks use m_input and m_error. They capture a bare
    // `this`, which holds up because the form drops the entry when the control is destroyed.
    form.registerField(name, this, initialValue,
                       FormState::FieldBinding{
                           std::move(validator),
                           [this](const FieldMessage& message) { showMessage(message); },
                           [this] { m_input->setFocus(Qt::OtherFocusReason); },
                       });
}

QString FormFieldFrame::label() const {
    return m_caption->text();
}

QString FormFieldFrame::errorText() const {
    // isHidden() tells the label's own state; isVisible() would also be false while the window is
    // not shown yet.
    return m_error->isHidden() ? QString() : m_error->text();
}

void FormFieldFrame::fill(const FieldValue& value) {
    // The box's own handler may store the shown text first; the value given is what stays.
    m_input->setText(value.value_or(QString()));
    // Filling an absent value over "abc" empties the box, and a text field's handler then stores
    // the empty text. This later store turns it back into absent.
    storeValue(value);
}

void FormFieldFrame::reset() {
    // The value goes back first and the message second. Going through the form clears the message
    // it remembers as well as the label, since the form calls showMessage() in turn.
    fill(m_initialValue);
    if (m_form)
        m_form->showMessage(name(), std::nullopt);
    else
        showMessage(std::nullopt);
}

// The paddings run top, right, bottom, left, so only the right one grows: an extra 36 gives 10 +
// 36 = 46 there and leaves 10 on the left. Each call replaces the whole style sheet.
void FormFieldFrame::styleInput(int extraRightPadding) {
    m_input->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: %2; border: none;"
                                          " border-radius: %3px; padding: %4px %5px %4px %6px;"
                                          " lineedit-password-character: %7; }")
                               .arg(m_look.fillColor.name(), m_look.textColor.name())
                               .arg(boxRadius)
                               .arg(boxPaddingVertical)
                               .arg(boxPaddingHorizontal + extraRightPadding)
                               .arg(boxPaddingHorizontal)
                               .arg(kBulletCodePoint));
}

void FormFieldFrame::storeValue(const FieldValue& value) {
    if (m_form)
        m_form->setValue(name(), value);
}

FieldValue FormFieldFrame::storedValue() const {
    return m_form ? m_form->value(name()) : std::nullopt;
}

void FormFieldFrame::showMessage(const FieldMessage& message) {
    m_error->setText(message.value_or(QString()));
    // Equality means the label is out of step: hidden with a message to show, or shown without
    // one. A change of wording alone skips this block.
    if (m_error->isHidden() == message.has_value()) {
        m_error->setVisible(message.has_value());
        // The parent's layout caches this control's size; a message appearing or going changes it even
        // while the window is not shown yet.
        updateGeometry();
    }
}
