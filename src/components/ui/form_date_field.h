#pragma once

#include "components/ui/form_field_frame.h"
#include "constants/colors.h"
#include "widgets/date_picker.h"

#include <QDate>
#include <QPointer>

// A captioned, read-only date input. A tap on its box opens the modal date picker at the shown date (or
// today); a picked date is shown and stored as "yyyy-MM-dd". Its value is the shown text, the empty text
// until a date is picked. A dismissed picker logs "Date is not selected" and changes nothing.
class FormDateField final : public FormFieldFrame {
    Q_OBJECT

public:
    struct Params {
        QString name{};
        QString label{};
        QColor labelColor = AppColors::black;
        QColor textColor = AppColors::black;
        QColor fillColor = AppColors::gray102;
        FieldValidator validator{};
    };

    static const QDate firstDate;
    static const QDate lastDate;
    static const QString dateFormat;

    FormDateField(FormState& form, Params params, QWidget* parent = nullptr);

    QString text() const;
    // The picker while it is open, or null.
    DatePickerDialog* openPicker() const { return m_picker; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void pickDate();
    void onPicked(const std::optional<QDate>& date);

    QPointer<DatePickerDialog> m_picker;
};
