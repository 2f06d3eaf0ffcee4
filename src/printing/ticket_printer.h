#pragma once

#include "printing/ticket.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <optional>

class Journal;
class PreferenceStore;

// Prints weighing tickets on the printer the operator chose in the settings (the preference `printer`: a
// printer's name, or `pdf` for PDF files in the folder it was made with, "ticket-<receipt number>-<server id>.pdf",
// or "… (2).pdf" and on when that name is taken: a file is never overwritten). Nothing chosen:
// nothing prints. Tickets are drawn and handed to the printer on one long-lived worker thread, one after
// another in the order asked for, so the page, the send and the live weight never wait for them; each
// outcome comes back as a signal on the UI thread.
class TicketPrinter final : public QObject {
    Q_OBJECT

public:
    // The preference value for PDF files, and the selector's entry for it.
    static inline const QString pdfChoice = QStringLiteral("pdf");
    static inline const QString pdfEntry = QStringLiteral("PDF файл");
    static inline const QString failureTitle = QStringLiteral("Хэвлэж чадсангүй");

    // The choice is kept in `preferences`; PDF tickets go to `pdfFolder`.
    TicketPrinter(PreferenceStore& preferences, QString pdfFolder, QObject* parent = nullptr);
    ~TicketPrinter() override;
    Q_DISABLE_COPY_MOVE(TicketPrinter)

    // The system's printers, by name.
    static QStringList systemPrinters();
    // The saved choice; none when nothing is chosen (or the preferences cannot be read).
    std::optional<QString> chosenPrinter() const;
    // Throws PreferenceError when the choice cannot be saved.
    void choosePrinter(const std::optional<QString>& choice);
    // Where PDF tickets go.
    const QString& pdfFolder() const { return m_pdfFolder; }
    // Each ticket that reached its printer or file is recorded in `journal` (printed or reprinted, with the
    // receipt's key and the number of its confirmation); none: nothing is recorded.
    void setJournal(Journal* journal) { m_journal = journal; }

    // Prints the ticket on the chosen printer; false (and nothing happens) when none is chosen.
    bool print(const Ticket::Content& content);
    // Tickets handed to a worker and not yet reported.
    int pending() const { return m_pending; }

Q_SIGNALS:
    // The ticket reached the printer (its name) or the file (its path).
    void printed(const QString& where);
    // It did not; `reason` is for the operator.
    void failed(const QString& reason);

private:
    PreferenceStore& m_preferences;
    const QString m_pdfFolder;
    void report(bool ok, const QString& whereOrWhy, qint64 milliseconds, const Ticket::Content& content);
    void record(const QString& where, const Ticket::Content& content);

    Journal* m_journal = nullptr;

    int m_pending = 0;
    // The PDF files of tickets asked for and not yet written.
    QSet<QString> m_pdfPathsAsked;
    // The printing thread, started with the first ticket, and the object on it that takes the tickets.
    QThread m_worker;
    QObject m_inbox;
};
