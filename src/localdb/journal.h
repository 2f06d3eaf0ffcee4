#pragma once

#include "localdb/journal_mark.h"
#include "localdb/local_database.h"
#include "parts/json.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>

class QThread;

// The journal's failures are those of the local database it lives in (a key that cannot be made among them).
using JournalError = LocalDatabaseError;

// One row of the journal as stored.
struct JournalEntry {
    qint64 seq = 0;
    QString localTime; // ISO 8601 with the terminal's offset from UTC, to the millisecond
    QString utcTime;   // ISO 8601 in UTC ("…Z"), the same instant
    QString operatorName;
    QString kind;
    QString details; // JSON text
    QByteArray previousTag;
    QByteArray tag;
    // The vehicle's plate as the row names it (or its receipt's confirmation did); outside the tag, kept for
    // looking rows up.
    QString plate;
};

// Which rows a reader asks for: those of one plate (matched as PlateKey matches; empty: every plate) and of the
// local dates from `from` to `to`, both included (a null date leaves that end open).
// A receipt's confirmation that no outcome (kept, delivered, refused) followed: the terminal stopped while the
// receipt was on its way to the server.
struct UnansweredConfirmation {
    qint64 seq = 0;
    QString receiptKey;
    QString operatorName;
    QByteArray receipt; // the body as it was sent, JSON text
};

// A receipt confirmed under a receipt number and stored or kept: its key and its body as sent (JSON text).
struct TakenReceipt {
    QString receiptKey;
    QByteArray receipt;
};

struct JournalFilter {
    QString plate{};
    QDate from{};
    QDate to{};

    bool operator==(const JournalFilter&) const = default;
};

// What a verification of the journal found: every row verifies, or the number of the first one that does not
// and why.
struct JournalCheck {
    enum class Problem {
        none,
        tagMismatch, // the row's content is not what its tag was made over (changed, or another key)
        gap,         // the row of that number is missing
        brokenChain, // the row does not follow the one before it (rows removed, moved or put in)
        noKey,       // there are rows but no key to verify them with
    };

    Problem problem = Problem::none;
    // Rows that verified: all of them when the journal is whole.
    qint64 entries = 0;
    // The number of the first row that does not verify; 0 when every row does.
    qint64 firstBad = 0;

    bool ok() const { return problem == Problem::none; }
    // Why the first bad row does not verify, in English; empty when every row does.
    QString reason() const;
    // "journal ok: N entries", or "journal broken at entry N: <reason>".
    QString summary() const;
};

// The weighing journal in the terminal's local database: one row per event (a weight captured, a first weighing
// kept, a vehicle removed from the site, a receipt confirmed, kept, delivered, refused, deleted or sent again, a
// ticket printed or reprinted), numbered 1, 2, 3… without gaps, so that a weighing's record can be found again
// and a change to a stored row is detected. Rows are only ever added: no code path changes or deletes one, and
// the table's triggers refuse it.
//
// Each row holds its number, the local and UTC time, the operator, the event's kind, its details (JSON text), the
// tag of the row before it (32 zero bytes for row 1) and its own tag: HMAC-SHA256, under the installation's
// journal key (JournalKey), over the canonical bytes
//
//     seq as 8 bytes, big-endian
//     local time, UTC time, operator, kind, details: each as its UTF-8 length in 4 bytes, big-endian, then its
//                                                    UTF-8 bytes
//     the previous row's tag, 32 bytes
//
// A changed row fails its own tag; a removed row leaves a gap in the numbering; rows swapped, removed and
// renumbered, or copied in from elsewhere fail their tag or the chain. Rows removed from the end of the journal
// leave nothing behind to find: the newest row's number is what a ticket carries.
//
// After a break, new rows follow the last row as stored: the terminal goes on weighing and verification names
// the first bad row. Beside the tagged columns each row keeps its plate, its plate's key and its receipt's key
// (the idempotency key), filled as it is added and indexed, so that a plate's or a receipt's rows are found
// without reading the journal through. Used on the database's thread; verifyInBackground() reads on a thread of its own
// through a connection of its own. Failures throw JournalError.
class Journal final : public QObject {
    Q_OBJECT

public:
    enum class Event {
        weightCaptured,
        firstWeighingKept,
        vehicleRemoved,
        receiptConfirmed,
        receiptKept,
        delivered,
        refused,
        deleted,
        requeued,
        ticketPrinted,
        ticketReprinted,
        laneTransition, // the lane's stage changed (LaneJournal owns the details)
        laneEvent,      // what the lane watches for, and the operator's overrides of it
    };

    static constexpr int tagSize = 32;

    // The kind column's text of an event: "weight_captured", "first_weighing_kept", "vehicle_removed",
    // "receipt_confirmed", "receipt_kept", "delivered", "refused", "deleted", "requeued", "ticket_printed",
    // "ticket_reprinted",
    // "lane_transition", "lane_event".
    static QString kindName(Event kind);
    // What the operator reads for a kind column's text ("Баримт баталгаажсан"); an unknown kind as it is.
    static QString eventTitle(const QString& kind);
    // The canonical bytes a row's tag is made over (see above).
    static QByteArray canonicalBytes(const JournalEntry& entry);

    // The journal in `database`, its tags keyed with the key in `keyFile` (made on the first append when there
    // is none).
    Journal(LocalDatabase& database, QString keyFile, QObject* parent = nullptr);
    ~Journal() override;
    Q_DISABLE_COPY_MOVE(Journal)

    LocalDatabase& database() const { return m_database; }
    const QString& keyFile() const { return m_keyFile; }

    // Adds one row at the current time and gives its number. Inside a transaction of the database the row is
    // kept exactly when that transaction is.
    qint64 append(Event kind, const QString& operatorName, const Json& details);
    // The same at `at` (tests and tools).
    qint64 append(Event kind, const QString& operatorName, const Json& details, const QDateTime& at);

    // The newest row's number; 0 while the journal is empty.
    qint64 lastSeq() const;
    // Up to `count` rows from number `from` on, in order.
    QList<JournalEntry> entries(qint64 from, int count) const;
    // Up to `count` of the rows `filter` lets through, newest first, after skipping `offset` of them.
    QList<JournalEntry> newestFirst(const JournalFilter& filter, qint64 offset, int count) const;
    // How many rows `filter` lets through.
    qint64 count(const JournalFilter& filter) const;
    // The same in `database`, for a reader on a connection of its own: up to `count` rows after number
    // `afterSeq`, in order.
    static QList<JournalEntry> entriesIn(LocalDatabase& database, const JournalFilter& filter, qint64 afterSeq,
                                         int count);
    static qint64 countIn(LocalDatabase& database, const JournalFilter& filter);
    static QList<JournalEntry> newestFirstIn(LocalDatabase& database, const JournalFilter& filter, qint64 offset,
                                             int count);

    // The number and tag of row `seq`; none when there is no such row.
    std::optional<JournalMark> markOf(qint64 seq) const;
    // The newest confirmation of the receipt sent under `receiptKey`.
    std::optional<JournalMark> confirmationOf(const QString& receiptKey) const;
    // The same row whole: its time, operator and details (the body as sent, each weight with its source).
    std::optional<JournalEntry> confirmationEntryOf(const QString& receiptKey) const;
    // The receipt key and confirmation of the receipt the server stored as `serverId` (from its delivery row).
    std::optional<std::pair<QString, JournalMark>> confirmationOfServerReceipt(const QString& serverId) const;
    // The newest receipt confirmed on the local date `day` under the receipt number `receiptNo` that was then
    // stored or kept; none when there is none (a refused one does not count).
    std::optional<TakenReceipt> receiptNumberTaken(const QString& receiptNo, const QDate& day) const;
    // Every confirmation no outcome of its receipt followed, oldest first.
    QList<UnansweredConfirmation> unansweredConfirmations() const;

    // Fills the looked-up columns of rows stored before they existed (a step of the database's migration, inside
    // its transaction). The tagged columns are left as they are.
    static void indexStoredRows(LocalDatabase& database);

    // The rows as CSV text (RFC 4180, UTF-8, CRLF line ends) with a header line: seq, local_time, utc_time,
    // operator, kind, details, tag (hexadecimal). A field that holds a comma, a quote or a line break is quoted,
    // its quotes doubled; nothing else is changed, so the export can be checked against the journal.
    static QByteArray csv(const QList<JournalEntry>& rows);
    // One CSV line (CRLF at its end) of `fields` divided by `separator`: a field that holds the separator, a
    // quote or a line break is quoted, its quotes doubled (RFC 4180).
    static QByteArray csvLine(const QStringList& fields, char separator);

    // From this many rows on, a verification reads the journal in two halves side by side, the later one on a
    // thread and a connection of its own, and finds the same first bad row as one read through.
    static constexpr qint64 rowsReadInHalves = 20000;

    // Reads every row and checks its tag, its number and its link to the row before it.
    JournalCheck verify() const;
    // The same for the journal in the database file `databaseFile` with the key in `keyFile`, through a
    // connection of its own; a file that is not there holds an empty journal, and nothing is written. Stops
    // early, with what it has, once `stop` is set. `halvesFrom`: see rowsReadInHalves.
    static JournalCheck verifyFile(const QString& databaseFile, const QString& keyFile,
                                   const std::atomic<bool>* stop = nullptr, qint64 halvesFrom = rowsReadInHalves);

    // Verifies the journal on a thread of its own; `verified` follows on this object's thread, and a broken
    // journal is logged. A verification under way is not started again. The destructor stops and waits for it.
    void verifyInBackground();
    // What the last verification in the background found; none before one ended.
    const std::optional<JournalCheck>& lastCheck() const { return m_lastCheck; }

Q_SIGNALS:
    void verified(const JournalCheck& check);

private:
    static JournalCheck verifyIn(LocalDatabase& database, const QString& keyFile, const std::atomic<bool>* stop,
                                 qint64 halvesFrom);

    LocalDatabase& m_database;
    QString m_keyFile;
    QByteArray m_key;
    std::unique_ptr<QThread> m_verifier;
    std::atomic<bool> m_stopVerifying{false};
    std::optional<JournalCheck> m_lastCheck;
};
