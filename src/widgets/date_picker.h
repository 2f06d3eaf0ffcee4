#pragma once

#include <QDate>
#include <QDialog>
#include <functional>
#include <optional>

class QCalendarWidget;
class QDialogButtonBox;

// The toolkit's modal date picker: a calendar in English (United States) with "OK" and "Cancel".
// Choosing a day by double click or Enter also picks it.
class DatePickerDialog final : public QDialog {
    Q_OBJECT

public:
    DatePickerDialog(QDate initialDate, QDate firstDate, QDate lastDate, QWidget* parent = nullptr);

    QCalendarWidget* calendar() const { return m_calendar; }
    QDate selectedDate() const;

private:
    QCalendarWidget* m_calendar;
    QDialogButtonBox* m_buttons;
};

using DatePicked = std::function<void(const std::optional<QDate>& date)>;

// Opens the picker modal over `parent`'s window without blocking: `picked` receives the chosen date, or
// nothing when the picker is dismissed. It is not called if `parent` is destroyed first.
DatePickerDialog* showDatePicker(QWidget* parent, QDate initialDate, QDate firstDate, QDate lastDate,
                                 DatePicked picked);
