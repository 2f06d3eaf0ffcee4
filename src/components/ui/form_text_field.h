#pragma once

#include "components/ui/form_field_frame.h"
#include "constants/colors.h"

#include <QIcon>
#include <optional>

class QToolButton;

// A captioned one-line text input that belongs to a form. Its value is absent until the text first
// differs from the empty text, and from then on the whole text as typed (the empty text again once
// cleared). A password field shows bullets and a toggle at the right end of the box that reveals the text.
class FormTextField final : public FormFieldFrame {
    Q_OBJECT

public:
    struct Params {
        QString name{};
        QString label{};
        // Width of the whole control; absent: the width the parent offers.
        std::optional<qreal> width{};
        QColor labelColor = AppColors::black;
        QColor textColor = AppColors::black;
        QColor fillColor = AppColors::gray102;
        FieldValidator validator{};
        bool isPassword = false;
    };

    FormTextField(FormState& form, Params params, QWidget* parent = nullptr);

    bool isPassword() const { return m_isPassword; }
    bool isTextHidden() const { return m_isPassword && !m_revealed; }
    // The toggle of a password field, or null.
    QToolButton* revealToggle() const { return m_toggle; }
    // The toggle's eye: crossed out while the text is hidden, open while it shows.
    static QIcon revealIcon(bool textHidden);

    static constexpr int toggleIconSize = 24;

private:
    void onTextChanged(const QString& text);
    void applyReveal();

    bool m_isPassword;
    bool m_revealed = false;
    QToolButton* m_toggle = nullptr;
};
