#pragma once

#include "localdb/journal.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QThread;

// Writes the journal's rows that a filter lets through, all of them in journal order, to a CSV file for the
// operator: "journal-<from>-<to>.csv" (local dates, yyyy-MM-dd; an open end of the filter takes the date of the
// first or last row written, an empty export today's) in the folder it was made with, which is made when it is
// missing. The file is UTF-8 with a byte-order mark, its fields divided by ";" (Journal::csvLine): number, local
// time, UTC time, operator, event (its Mongolian title), plate, the unladed, full and net weights each with its
// source where the row holds them, the details (JSON text) and the tag in hexadecimal. The file is readable by its
// owner only. A text cell that begins with "=", "+", "-", "@", a tab or a carriage return is written with a leading
// apostrophe, so that a spreadsheet shows it as text and never runs it as a formula; the number and the weights
// stay numbers. An export never overwrites a file: a name already taken becomes "… (2).csv", "… (3).csv" and so on.
//
// The rows are read on a thread of its own through a connection of its own, a chunk at a time, and written to a
// temporary file that takes its name only once it is complete: a failed or stopped export leaves no half file.
// Its progress, its end and its failure come back as signals on the object's thread. The destructor stops and
// waits for an export under way.
class JournalExport final : public QObject {
    Q_OBJECT

public:
    // Rows read and written at a time.
    static constexpr int chunkRows = 500;

    // Exports from the local database in `databaseFile` into `folder`.
    JournalExport(QString databaseFile, QString folder, QObject* parent = nullptr);
    ~JournalExport() override;
    Q_DISABLE_COPY_MOVE(JournalExport)

    const QString& folder() const { return m_folder; }
    bool isRunning() const;

    // Starts an export of the rows `filter` lets through; false (and nothing starts) while one is under way.
    bool start(const JournalFilter& filter);

    // The file's name for rows of local dates `from` to `to`.
    static QString fileName(const QDate& from, const QDate& to);
    // The header line and one row's line, as the file has them (no byte-order mark).
    static QByteArray headerLine();
    static QByteArray rowLine(const JournalEntry& row);

Q_SIGNALS:
    void progressed(qint64 written, qint64 total);
    // The file is complete at `path`.
    void finished(const QString& path);
    // Nothing was written; `reason` in English, for the log and the banner's detail.
    void failed(const QString& reason);

private:
    QString m_databaseFile;
    QString m_folder;
    std::unique_ptr<QThread> m_worker;
    std::atomic<bool> m_stop{false};
};
