#pragma once

#include "forms/form_field.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <vector>

using FormValues = QMap<QString, FieldValue>;

// The form-state holder: the input controls of one form register here under their keys; the page that
// owns the form saves, validates and reads the values back by key. It holds a current and a saved value
// per field; the saved values change only on `save`.
class FormState final : public QObject {
    Q_OBJECT

public:
    // How the holder reaches the control of a field.
    struct FieldBinding {
        FieldValidator validator;
        // Shows the validator's message under the field, or removes it (nothing).
        std::function<void(const FieldMessage& message)> showMessage;
        // Moves the keyboard focus into the field.
        std::function<void()> takeFocus;
    };

    explicit FormState(QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(FormState)

    // Registers `key` for `control` with its initial value. The field is removed when `control` is
    // destroyed. A key registered again belongs to its newest control and moves to the end of the order.
    void registerField(const QString& key, QObject* control, const FieldValue& initialValue, FieldBinding binding);
    // Removes `key` if `control` is the one it is registered for (an older control cannot remove a newer one).
    void unregisterField(const QString& key, const QObject* control);

    bool contains(const QString& key) const;
    // The registered keys in registration order.
    QStringList keys() const;

    // Stores a field's new current value; a key that is not registered is ignored.
    void setValue(const QString& key, const FieldValue& value);
    FieldValue value(const QString& key) const;
    FormValues values() const;

    // Copies every current value into the saved values.
    void save();
    FieldValue savedValue(const QString& key) const;
    // The values of the last `save`, by key; empty before the first.
    FormValues savedValues() const;

    // Runs every field's validator on its current value, shows each message under its field, moves the
    // focus to the first failing field in registration order; true only when every field passed.
    bool validate();
    bool saveAndValidate();
    // Runs one field's validator on its current value, shows its message and, when it fails, moves the focus
    // into it; true when it passed (and for a key that is not registered).
    bool validateField(const QString& key);
    // Shows `message` under the field as a validation would, or removes it (nothing), for a check that
    // belongs to no single field's validator.
    void showMessage(const QString& key, const FieldMessage& message);
    // The message the last validation showed for `key`, or nothing.
    FieldMessage message(const QString& key) const;

Q_SIGNALS:
    void valueChanged(const QString& key);

private:
    struct Field {
        QString key;
        QPointer<QObject> control;
        FieldValue value;
        FieldMessage message;
        FieldBinding binding;
    };

    Field* find(const QString& key);
    const Field* find(const QString& key) const;

    std::vector<Field> m_fields;
    FormValues m_saved;
};
