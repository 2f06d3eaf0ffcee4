/*
 * Holds a form's fields by key, with the current value, last message and callbacks of each, apart
 * from a snapshot of values taken by save(). Controls push values in through setValue();
 * validation runs the checks on those values and pushes messages and focus back through the
 * callbacks. Fields stay in order of registration, which decides where validation puts the focus.
 */
#include "forms/form_state.h"

#include <algorithm>

FormState::FormState(QObject* parent) : QObject(parent) {}

void FormState::registerField(const QString& key, QObject* control, const FieldValue& initialValue,
                              FieldBinding binding) {
    Q_ASSERT(control);
    // A key belongs to one field: a new control replaces the old one, moves to the end of the
    // order and starts without a saved value.
    std::erase_if(m_fields, [&key](const Field& field) { return field.key == key; });
    m_saved.remove(key);
    m_fields.push_back(Field{key, control, initialValue, std::nullopt, std::move(binding)});
    // The address is captured for comparison only and is never followed. With the form as context,
    // the connection ends when the form goes.
    connect(control, &QObject::destroyed, this, [this, key, control] { unregisterField(key, control); });
}

void FormState::unregisterField(const QString& key, const QObject* control) {
    const auto removed = std::erase_if(m_fields, [&](const Field& field) {
        // A destroyed control's pointer has already been cleared; compare the raw address it had.
        return field.key == key && (field.control == control || field.control.isNull());
    });
    if (removed > 0)
        m_saved.remove(key);
}

bool FormState::contains(const QString& key) const {
    return find(key) != nullptr;
}

QStringList FormState::keys() const {
    QStringList keys;
    keys.reserve(static_cast<qsizetype>(m_fields.size()));
    for (const Field& field : m_fields)
        keys.append(field.key);
    return keys;
}

void FormState::setValue(const QString& key, const FieldValue& value) {
    Field* field = find(key);
    // Unknown keys are ignored and an equal value sends no signal. Absent and empty text count as
    // different. The message stays as it was until the next validation.
    if (!field || field->value == value)
        return;
    field->value = value;
    Q_EMIT valueChanged(key);
}

FieldValue FormState::value(const QString& key) const {
    const Field* field = find(key);
    // An unknown key and an absent value give the same answer; contains() tells them apart.
    return field ? field->value : std::nullopt;
}

FormValues FormState::values() const {
    FormValues values;
    for (const Field& field : m_fields)
        values.insert(field.key, field.value);
    return values;
}

// Later edits do not reach the snapshot until the next save. Absent values are in it too.
void FormState::save() {
    m_saved = values();
}

FieldValue FormState::savedValue(const QString& key) const {
    return m_saved.value(key);
}

FormValues FormState::savedValues() const {
    return m_saved;
}

// Checks all fields rather than stopping at the first failure. If the second and third of three
// fail, both show messages, the second takes the focus and the answer is false. `focused`
// therefore also serves as the result, even where a field has no focus callback.
bool FormState::validate() {
    // The callbacks reach into widgets; walk a copy of the keys so nothing they do can upset the walk.
    bool focused = false;
    for (const QString& key : keys()) {
        // Looked up afresh for each key, since an earlier callback may have removed the field.
        Field* field = find(key);
        if (!field)
            continue;
        field->message = firstMessage(field->binding.validator, field->value);
        const FieldMessage message = field->message;
        // Copied out because a callback may remove the field, and the function being run with it.
        const auto showMessage = field->binding.showMessage;
        const auto takeFocus = field->binding.takeFocus;
        if (showMessage)
            showMessage(message);
        if (message && !focused) {
            focused = true;
            if (takeFocus)
                takeFocus();
        }
    }
    return !focused;
}

bool FormState::saveAndValidate() {
    // Saving comes first, so the snapshot is taken even when validation fails.
    save();
    return validate();
}

bool FormState::validateField(const QString& key) {
    Field* field = find(key);
    // An unknown key counts as valid.
    if (!field)
        return true;
    field->message = firstMessage(field->binding.validator, field->value);
    // As in validate(): what the callbacks do to the widgets cannot upset the field they came from.
    const FieldMessage message = field->message;
    const auto showMessage = field->binding.showMessage;
    const auto takeFocus = field->binding.takeFocus;
    if (showMessage)
        showMessage(message);
    if (message && takeFocus)
        takeFocus();
    return !message;
}

// Sets or clears a message without running any check; a control's reset() relies on this.
void FormState::showMessage(const QString& key, const FieldMessage& message) {
    Field* field = find(key);
    if (!field)
        return;
    field->message = message;
    if (const auto show = field->binding.showMessage)
        show(message);
}

FieldMessage FormState::message(const QString& key) const {
    const Field* field = find(key);
    return field ? field->message : std::nullopt;
}

// The pointer leads into m_fields, so do not keep it across a call that may register or remove a
// field.
FormState::Field* FormState::find(const QString& key) {
    const auto it = std::find_if(m_fields.begin(), m_fields.end(), [&key](const Field& f) { return f.key == key; });
    return it == m_fields.end() ? nullptr : &*it;
}

const FormState::Field* FormState::find(const QString& key) const {
    const auto it = std::find_if(m_fields.begin(), m_fields.end(), [&key](const Field& f) { return f.key == key; });
    return it == m_fields.end() ? nullptr : &*it;
}
