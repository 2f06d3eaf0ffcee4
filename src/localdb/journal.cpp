#include "localdb/journal.h"

#include "platform/journal_key.h"
#include "platform/log.h"

#include <QFileInfo>
#include <QPointer>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <QtEndian>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace {

const QString kJournalColumns = QStringLiteral("seq, local_time, utc_time, operator, kind, details, previous_tag, tag");

static_assert(Journal::tagSize == crypto_auth_hmacsha256_BYTES);
static_assert(JournalKey::size == crypto_auth_hmacsha256_KEYBYTES);

JournalEntry journalEntryFrom(const QSqlQuery& row) {
    JournalEntry entry;
    entry.seq = row.value(0).toLongLong();
    entry.localTime = row.value(1).toString();
    entry.utcTime = row.value(2).toString();
    entry.operatorName = row.value(3).toString();
    entry.kind = row.value(4).toString();
    entry.details = row.value(5).toString();
    entry.previousTag = row.value(6).toByteArray();
    entry.tag = row.value(7).toByteArray();
    return entry;
}

void appendSized(QByteArray& bytes, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    char length[4];
    qToBigEndian(static_cast<quint32>(utf8.size()), length);
    bytes.append(length, sizeof length);
    bytes.append(utf8);
}

QByteArray tagOf(const JournalEntry& entry, const QByteArray& key) {
    const QByteArray bytes = Journal::canonicalBytes(entry);
    QByteArray tag(Journal::tagSize, Qt::Uninitialized);
    crypto_auth_hmacsha256(
        reinterpret_cast<unsigned char*>(tag.data()), reinterpret_cast<const unsigned char*>(bytes.constData()),
        static_cast<unsigned long long>(bytes.size()), reinterpret_cast<const unsigned char*>(key.constData()));
    return tag;
}

bool tagHolds(const JournalEntry& entry, const QByteArray& key) {
    if (entry.tag.size() != Journal::tagSize)
        return false;
    const QByteArray bytes = Journal::canonicalBytes(entry);
    return crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char*>(entry.tag.constData()),
                                         reinterpret_cast<const unsigned char*>(bytes.constData()),
                                         static_cast<unsigned long long>(bytes.size()),
                                         reinterpret_cast<const unsigned char*>(key.constData())) == 0;
}

// The local time with its offset written out, "+00:00" included: a reader sees which time was the terminal's.
QString localTimeText(const QDateTime& at) {
    const QDateTime local = at.toLocalTime();
    const int offsetMinutes = local.offsetFromUtc() / 60;
    const int hours = std::abs(offsetMinutes) / 60;
    const int minutes = std::abs(offsetMinutes) % 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offsetMinutes < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2").arg(hours, 2, 10, QLatin1Char('0')).arg(minutes, 2, 10, QLatin1Char('0'));
}

QByteArray firstPreviousTag() {
    return QByteArray(Journal::tagSize, '\0');
}

QByteArray csvField(const QString& text) {
    QByteArray field = text.toUtf8();
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') && !field.contains('\r'))
        return field;
    field.replace("\"", "\"\"");
    return '"' + field + '"';
}

} // namespace

QString JournalCheck::reason() const {
    switch (problem) {
    case Problem::none:
        return {};
    case Problem::tagMismatch:
        return QStringLiteral("its tag does not match its content");
    case Problem::gap:
        return QStringLiteral("it is missing (a gap in the numbering)");
    case Problem::brokenChain:
        return QStringLiteral("it does not follow the entry before it (a broken chain)");
    case Problem::noKey:
        return QStringLiteral("the journal's key is missing or unreadable");
    }
    return {};
}

QString JournalCheck::summary() const {
    if (ok())
        return QStringLiteral("journal ok: %1 entries").arg(entries);
    return QStringLiteral("journal broken at entry %1: %2").arg(firstBad).arg(reason());
}

QString Journal::kindName(Event kind) {
    switch (kind) {
    case Event::weightCaptured:
        return QStringLiteral("weight_captured");
    case Event::firstWeighingKept:
        return QStringLiteral("first_weighing_kept");
    case Event::vehicleRemoved:
        return QStringLiteral("vehicle_removed");
    case Event::receiptConfirmed:
        return QStringLiteral("receipt_confirmed");
    case Event::receiptKept:
        return QStringLiteral("receipt_kept");
    case Event::delivered:
        return QStringLiteral("delivered");
    case Event::refused:
        return QStringLiteral("refused");
    case Event::deleted:
        return QStringLiteral("deleted");
    case Event::requeued:
        return QStringLiteral("requeued");
    case Event::ticketPrinted:
        return QStringLiteral("ticket_printed");
    case Event::ticketReprinted:
        return QStringLiteral("ticket_reprinted");
    }
    Q_UNREACHABLE();
}

QByteArray Journal::canonicalBytes(const JournalEntry& entry) {
    QByteArray bytes;
    char seq[8];
    qToBigEndian(static_cast<quint64>(entry.seq), seq);
    bytes.append(seq, sizeof seq);
    appendSized(bytes, entry.localTime);
    appendSized(bytes, entry.utcTime);
    appendSized(bytes, entry.operatorName);
    appendSized(bytes, entry.kind);
    appendSized(bytes, entry.details);
    bytes.append(entry.previousTag);
    return bytes;
}

Journal::Journal(LocalDatabase& database, QString keyFile, QObject* parent)
    : QObject(parent), m_database(database), m_keyFile(std::move(keyFile)) {}

Journal::~Journal() {
    if (m_verifier) {
        m_stopVerifying = true;
        m_verifier->wait();
    }
    if (!m_key.isEmpty())
        sodium_memzero(m_key.data(), static_cast<size_t>(m_key.size()));
}

qint64 Journal::append(Event kind, const QString& operatorName, const Json& details) {
    return append(kind, operatorName, details, QDateTime::currentDateTime());
}

qint64 Journal::append(Event kind, const QString& operatorName, const Json& details, const QDateTime& at) {
    if (m_key.isEmpty()) {
        try {
            m_key = JournalKey::loadOrCreate(m_keyFile).bytes();
        } catch (const JournalKeyError& error) {
            throw JournalError(std::string("the journal's key: ") + error.what());
        }
    }
    JournalEntry entry;
    entry.localTime = localTimeText(at);
    entry.utcTime = at.toUTC().toString(Qt::ISODateWithMs);
    entry.operatorName = LocalDatabase::notNull(operatorName);
    entry.kind = kindName(kind);
    entry.details = LocalDatabase::notNull(JsonText::dump(details));
    return m_database.transaction([&] {
        // The write lock is held from here to the commit: no other connection numbers a row meanwhile.
        QSqlQuery last = m_database.run(QStringLiteral("SELECT seq, tag FROM journal ORDER BY seq DESC LIMIT 1"));
        if (last.next()) {
            entry.seq = last.value(0).toLongLong() + 1;
            entry.previousTag = last.value(1).toByteArray();
        } else {
            entry.seq = 1;
            entry.previousTag = firstPreviousTag();
        }
        last.finish();
        entry.tag = tagOf(entry, m_key);
        m_database.run(QStringLiteral("INSERT INTO journal (") + kJournalColumns +
                           QStringLiteral(") VALUES (:seq, :local, :utc, :operator, :kind, :details, :previous, :tag)"),
                       {{QStringLiteral(":seq"), entry.seq},
                        {QStringLiteral(":local"), entry.localTime},
                        {QStringLiteral(":utc"), entry.utcTime},
                        {QStringLiteral(":operator"), entry.operatorName},
                        {QStringLiteral(":kind"), entry.kind},
                        {QStringLiteral(":details"), entry.details},
                        {QStringLiteral(":previous"), entry.previousTag},
                        {QStringLiteral(":tag"), entry.tag}});
        return entry.seq;
    });
}

qint64 Journal::lastSeq() const {
    QSqlQuery last = m_database.run(QStringLiteral("SELECT MAX(seq) FROM journal"));
    return last.next() ? last.value(0).toLongLong() : 0;
}

QList<JournalEntry> Journal::entries(qint64 from, int count) const {
    QSqlQuery query = m_database.run(QStringLiteral("SELECT ") + kJournalColumns +
                                         QStringLiteral(" FROM journal WHERE seq >= :from ORDER BY seq LIMIT :count"),
                                     {{QStringLiteral(":from"), from}, {QStringLiteral(":count"), count}});
    QList<JournalEntry> rows;
    while (query.next())
        rows.append(journalEntryFrom(query));
    return rows;
}

QByteArray Journal::csv(const QList<JournalEntry>& rows) {
    QByteArray text = "seq,local_time,utc_time,operator,kind,details,tag\r\n";
    for (const JournalEntry& row : rows) {
        text += QByteArray::number(row.seq) + ',' + csvField(row.localTime) + ',' + csvField(row.utcTime) + ',' +
                csvField(row.operatorName) + ',' + csvField(row.kind) + ',' + csvField(row.details) + ',' +
                row.tag.toHex() + "\r\n";
    }
    return text;
}

JournalCheck Journal::verify() const {
    return verifyIn(m_database, m_keyFile, nullptr);
}

JournalCheck Journal::verifyFile(const QString& databaseFile, const QString& keyFile, const std::atomic<bool>* stop) {
    if (!QFileInfo::exists(databaseFile))
        return {};
    LocalDatabase database(databaseFile);
    return verifyIn(database, keyFile, stop);
}

JournalCheck Journal::verifyIn(LocalDatabase& database, const QString& keyFile, const std::atomic<bool>* stop) {
    JournalCheck check;
    QSqlQuery rows =
        database.run(QStringLiteral("SELECT ") + kJournalColumns + QStringLiteral(" FROM journal ORDER BY seq"));
    std::optional<JournalKey> key;
    QByteArray previousTag = firstPreviousTag();
    const auto brokenAt = [&check](qint64 seq, JournalCheck::Problem problem) {
        check.firstBad = seq;
        check.problem = problem;
        return check;
    };
    while (rows.next()) {
        if (stop && *stop)
            break;
        const JournalEntry entry = journalEntryFrom(rows);
        const qint64 expected = check.entries + 1;
        if (!key) {
            // Read only when there is a row to verify: an empty journal needs no key.
            key = JournalKey::load(keyFile);
            if (!key)
                return brokenAt(expected, JournalCheck::Problem::noKey);
        }
        if (entry.seq != expected)
            return brokenAt(expected, JournalCheck::Problem::gap);
        if (!tagHolds(entry, key->bytes()))
            return brokenAt(entry.seq, JournalCheck::Problem::tagMismatch);
        if (entry.previousTag != previousTag)
            return brokenAt(entry.seq, JournalCheck::Problem::brokenChain);
        previousTag = entry.tag;
        ++check.entries;
    }
    return check;
}

void Journal::verifyInBackground() {
    if (m_verifier) {
        if (m_verifier->isRunning())
            return;
        m_verifier->wait();
    }
    m_stopVerifying = false;
    const QString databaseFile = m_database.path();
    const QString keyFile = m_keyFile;
    m_verifier.reset(QThread::create([this, databaseFile, keyFile] {
        JournalCheck check;
        try {
            check = verifyFile(databaseFile, keyFile, &m_stopVerifying);
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Journal not verified: ") + QString::fromUtf8(error.what()));
            return;
        }
        if (m_stopVerifying)
            return;
        // The destructor waits for this thread, so the journal is whole here; the hand-over is dropped if it
        // is gone before its turn comes.
        QMetaObject::invokeMethod(
            this,
            [this, check] {
                if (check.ok())
                    logLine(QStringLiteral("Journal verified: %1 entries").arg(check.entries));
                else
                    logLine(QStringLiteral("Journal: ") + check.summary() +
                            QStringLiteral("; weighing goes on and new entries follow the last one"));
                Q_EMIT verified(check);
            },
            Qt::QueuedConnection);
    }));
    m_verifier->start();
}
