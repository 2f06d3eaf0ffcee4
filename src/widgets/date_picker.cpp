/*
 * Shows a calendar limited to a range of days and hands the outcome to a callback. showDatePicker
 * builds the dialog, opens it and returns at once. The buttons and the calendar's activated signal
 * all end in QDialog's accept or reject, and the finished signal that follows calls the callback
 * with a date or with nothing.
 */
#include "widgets/date_picker.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>

DatePickerDialog::DatePickerDialog(QDate initialDate, QDate firstDate, QDate lastDate, QWidget* parent)
    : QDialog(parent)
    , m_calendar(new QCalendarWidget(this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, this)) {
    setObjectName(QStringLiteral("datePicker"));
    const QLocale englishUs(QLocale::English, QLocale::UnitedStates);
    setLocale(englishUs);
    setWindowTitle(QStringLiteral("Select date"));

    m_calendar->setObjectName(QStringLiteral("calendar"));
    m_calendar->setLocale(englishUs);
    m_calendar->setFirstDayOfWeek(englishUs.firstDayOfWeek());
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setDateRange(firstDate, lastDate);
    // The range must not be reversed, as std::clamp is undefined then. With a range of 5 to 20
    // March, an initial 1 March starts on 5 March.
    m_calendar->setSelectedDate(std::clamp(initialDate, firstDate, lastDate));

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_calendar);
    layout->addWidget(m_buttons);
}

QDate DatePickerDialog::selectedDate() const {
    return m_calendar->selectedDate();
}

DatePickerDialog* showDatePicker(QWidget* parent, QDate initialDate, QDate firstDate, QDate lastDate,
                                 DatePicked picked) {
    auto* dialog = new DatePickerDialog(initialDate, firstDate, lastDate, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // `parent` is the connection's context object, so it must not be null. The dialog can still be
    // read here, since Qt::WA_DeleteOnClose deletes it later, from the event loop.
    QObject::connect(dialog, &QDialog::finished, parent, [dialog, picked = std::move(picked)](int result) {
        if (result == QDialog::Accepted && dialog->selectedDate().isValid())
            picked(dialog->selectedDate());
        else
            picked(std::nullopt);
    });
    dialog->open();
    return dialog;
}
