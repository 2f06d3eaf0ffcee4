#pragma once

#include "forms/form_field.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

class FormState;
class QLabel;
class QLineEdit;

// What the two input controls share: the caption, a gap of 5, the filled input box with rounded corners
// and, once the form was validated, the validator's message beneath the box. The control registers with
// the form-state holder under its key when it is made and leaves it when it goes; its objectName is the key.
class FormFieldFrame : public QWidget {
    Q_OBJECT

public:
    struct Look {
        QColor labelColor;
        QColor textColor;
        QColor fillColor;
    };

    QString name() const { return objectName(); }
    QString label() const;
    QLineEdit* input() const { return m_input; }
    // The message shown beneath the box, or empty.
    QString errorText() const;

    // Shows `value` in the box and stores it as the field's value, absent included.
    void fill(const FieldValue& value);
    // Back to the value the field was made with, with no message beneath the box.
    void reset();

    static constexpr int captionPixelSize = 13;
    static constexpr int captionGap = 5;
    static constexpr int boxPaddingHorizontal = 10;
    static constexpr int boxPaddingVertical = 12;
    static constexpr int boxRadius = 10;

protected:
    FormFieldFrame(FormState& form, const QString& name, const QString& label, const Look& look,
                   FieldValidator validator, const FieldValue& initialValue, QWidget* parent);

    // Styles the input box; `extraRightPadding` leaves room for a button inside the box.
    void styleInput(int extraRightPadding);
    void storeValue(const FieldValue& value);
    FieldValue storedValue() const;

private:
    void showMessage(const FieldMessage& message);

    QPointer<FormState> m_form;
    Look m_look;
    FieldValue m_initialValue;
    QLabel* m_caption;
    QLineEdit* m_input;
    QLabel* m_error;
};
