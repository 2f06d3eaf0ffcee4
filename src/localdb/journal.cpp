/*
 * Keeps numbered journal rows in the local database, each with an HMAC tag over its content and
 * the tag of the row before it, so that a changed row or a gap can be found. append() takes the
 * next number and computes the tag inside one transaction; verifyIn() rebuilds the same canonical
 * bytes and walks the chain, in two halves on two threads when the journal is long. Plate and
 * receipt key are copied out of the details into columns outside the tag, and the filters and
 * receipt look-ups search by them. The background check reads through its own connection and hands
 * its result back by a queued call.
 */
#include "localdb/journal.h"

#include "localdb/plate_key.h"
#include "platform/journal_key.h"
#include "platform/log.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace {

// The order here is the order journalEntryFrom() reads by position, so both must change together.
// The key columns used for searching are left out; append() adds them to its INSERT.
const QString kJournalColumns =
    QStringLiteral("seq, local_time, utc_time, operator, kind, details, previous_tag, tag, plate");

// libsodium reads and writes these sizes through bare pointers and is told neither length, so a
// mismatch would run past a buffer. It stops the build instead.
static_assert(Journal::tagSize == crypto_auth_hmacsha256_BYTES);
static_assert(JournalKey::size == crypto_auth_hmacsha256_KEYBYTES);

// The row must come from a SELECT of kJournalColumns, as the fields are taken by position.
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
    entry.plate = row.value(8).toString();
    return entry;
}

// The looked-up columns of a row, from its details: the plate it names (its own, or its receipt's) and the key of
// the receipt it is about.
struct JournalLookup {
    // Empty when the details name no plate; append() and indexStoredRows() then try the other rows
    // of the same receipt.
    QString plate;
    QString receiptKey;
};

// A value that is no object, a missing key and a value that is no string all give an empty string,
// so callers can pass unchecked JSON without an exception.
QString journalTextAt(const Json& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// The row's own plate wins; the one inside `receipt` is used only when that is missing or empty.
// Details with neither leave both fields empty.
JournalLookup journalLookupOf(const Json& details) {
    JournalLookup lookup;
    lookup.receiptKey = journalTextAt(details, "idempotencyKey");
    lookup.plate = journalTextAt(details, "plate");
    if (lookup.plate.isEmpty() && details.is_object() && details.contains("receipt"))
        lookup.plate = journalTextAt(details.at("receipt"), "vehiclePlateNo");
    return lookup;
}

// The plate of the newest row about the receipt under `receiptKey` that names one.
QString journalPlateOfReceipt(LocalDatabase& database, const QString& receiptKey) {
    // Rows without a plate are passed over, so a receipt's delivery row can still find the plate
    // through an older row.
    QSqlQuery query = database.run(QStringLiteral("SELECT plate FROM journal WHERE receipt_key = :key AND plate <> ''"
                                                  " ORDER BY seq DESC LIMIT 1"),
                                   {{QStringLiteral(":key"), receiptKey}});
    return query.next() ? query.value(0).toString() : QString();
}

// The WHERE clause of `filter` (fixed text; its values bound under the names it uses), "" for all rows.
struct JournalWhere {
    QString sql;
    QList<std::pair<QString, QVariant>> values;
};

JournalWhere journalWhereOf(const JournalFilter& filter) {
    JournalWhere where;
    QStringList terms;
    // The plate is compared by its key, the same PlateKey::of() that append() stores, not by the
    // text as typed. A plate whose key is empty sets no condition at all.
    if (const QString key = PlateKey::of(filter.plate); !key.isEmpty()) {
        terms.append(QStringLiteral("plate_key = :plateKey"));
        where.values.append({QStringLiteral(":plateKey"), key});
    }
    // The local time begins with the terminal's date of the moment, so its text orders as the dates do.
    if (filter.from.isValid()) {
        terms.append(QStringLiteral("local_time >= :fromDate"));
        where.values.append({QStringLiteral(":fromDate"), filter.from.toString(Qt::ISODate)});
    }
    // The last day is included by comparing below the day after it: with `to` on the 5th the limit
    // is the 6th, so a row at 23:59 on the 5th is in. A plain `<=` on the date would drop that
    // row, since its text is longer than the date alone.
    if (filter.to.isValid()) {
        terms.append(QStringLiteral("local_time < :untilDate"));
        where.values.append({QStringLiteral(":untilDate"), filter.to.addDays(1).toString(Qt::ISODate)});
    }
    if (!terms.isEmpty())
        where.sql = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return where;
}

// Adds one more condition whether or not the filter made any, so the caller need not know if a
// WHERE is there already.
QString journalAnd(const JournalWhere& where, const QString& term) {
    return (where.sql.isEmpty() ? QStringLiteral(" WHERE ") : where.sql + QStringLiteral(" AND ")) + term;
}

// The length is that of the UTF-8 bytes, not of the characters. With it in front, "ab" then "c"
// and "a" then "bc" give different bytes; simply joined, they would share one tag.
void appendSized(QByteArray& bytes, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    char length[4];
    qToBigEndian(static_cast<quint32>(utf8.size()), length);
    bytes.append(length, sizeof length);
    bytes.append(utf8);
}

// The entry must have its number and previous tag set already, since both go into the bytes. The
// key must be JournalKey::size bytes long, as its length is not passed on.
QByteArray tagOf(const JournalEntry& entry, const QByteArray& key) {
    const QByteArray bytes = Journal::canonicalBytes(entry);
    QByteArray tag(Journal::tagSize, Qt::Uninitialized);
    crypto_auth_hmacsha256(
        reinterpret_cast<unsigned char*>(tag.data()), reinterpret_cast<const unsigned char*>(bytes.constData()),
        static_cast<unsigned long long>(bytes.size()), reinterpret_cast<const unsigned char*>(key.constData()));
    return tag;
}

// The size is tested first because the verify call reads a full tag whatever the array holds.
// libsodium then compares in constant time and returns 0 for a match.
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
    // Hours and minutes are taken from the absolute value and the sign is written apart: an offset
    // of -210 minutes gives 3 and 30, so "-03:30". Dividing the negative number would put a sign
    // on both parts.
    const int hours = std::abs(offsetMinutes) / 60;
    const int minutes = std::abs(offsetMinutes) % 60;
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offsetMinutes < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2").arg(hours, 2, 10, QLatin1Char('0')).arg(minutes, 2, 10, QLatin1Char('0'));
}

// Stands in for the tag before row 1. append() and verifyIn() both start the chain from it, so a
// change here would break row 1 of each stored journal.
QByteArray firstPreviousTag() {
    return QByteArray(Journal::tagSize, '\0');
}

// Quotes only a field that holds the separator, a quote or a line break. Inner quotes are doubled
// before the outer ones go on: a"b becomes "a""b".
QByteArray csvField(const QString& text, char separator) {
    QByteArray field = text.toUtf8();
    if (!field.contains(separator) && !field.contains('"') && !field.contains('\n') && !field.contains('\r'))
        return field;
    field.replace("\"", "\"\"");
    return '"' + field + '"';
}

} // namespace

// Two hex digits stand for one byte, so the eight shown are the first 4 bytes of the tag.
QString JournalMark::ticketText() const {
    return QStringLiteral("Журнал № %1 · %2").arg(seq).arg(QString::fromLatin1(tag.toHex().left(8)));
}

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

// The count of entries is shown only for a journal that holds; otherwise the text names the first
// bad number and why.
QString JournalCheck::summary() const {
    if (ok())
        return QStringLiteral("journal ok: %1 entries").arg(entries);
    return QStringLiteral("journal broken at entry %1: %2").arg(firstBad).arg(reason());
}

// These names are stored in the rows, covered by their tags and matched by the queries below.
// Renaming one would leave the rows already written out of those look-ups, and rewriting those
// rows would break their tags.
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
    case Event::laneTransition:
        return QStringLiteral("lane_transition");
    case Event::laneEvent:
        return QStringLiteral("lane_event");
    }
    Q_UNREACHABLE();
}

// Takes the stored name, not the enum, because it serves rows read back. A name the table does not
// hold is returned as it is, so such a row still has a title.
QString Journal::eventTitle(const QString& kind) {
    static const QHash<QString, QString> titles = {
        {kindName(Event::weightCaptured), QStringLiteral("Жин авсан")},
        {kindName(Event::firstWeighingKept), QStringLiteral("Эхний жин хадгалсан")},
        {kindName(Event::vehicleRemoved), QStringLiteral("Машин талбайгаас гарсан")},
        {kindName(Event::receiptConfirmed), QStringLiteral("Баримт баталгаажсан")},
        {kindName(Event::receiptKept), QStringLiteral("Баримт хүлээлгэнд")},
        {kindName(Event::delivered), QStringLiteral("Сервер хүлээн авсан")},
        {kindName(Event::refused), QStringLiteral("Сервер татгалзсан")},
        {kindName(Event::deleted), QStringLiteral("Баримт устгасан")},
        {kindName(Event::requeued), QStringLiteral("Дахин илгээсэн")},
        {kindName(Event::ticketPrinted), QStringLiteral("Тасалбар хэвлэсэн")},
        {kindName(Event::ticketReprinted), QStringLiteral("Тасалбар дахин хэвлэсэн")},
        {kindName(Event::laneTransition), QStringLiteral("Замын шат")},
        {kindName(Event::laneEvent), QStringLiteral("Замын үйл явдал")},
    };
    return titles.value(kind, kind);
}

// This layout is what each stored tag was computed over: a change of order, width or fields would
// make the existing rows fail verification. The previous tag needs no length in front, since it
// comes last. Plate, plate key and receipt key are not included, which is why indexStoredRows()
// can fill them in later without touching a tag.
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
    // The background thread uses this object and its stop flag, so it must have ended before the
    // members go. The flag is looked at between rows, which lets a long check end early.
    if (m_verifier) {
        m_stopVerifying = true;
        m_verifier->wait();
    }
    // sodium_memzero() is not optimized away, as a plain memset just before the memory is released
    // could be.
    if (!m_key.isEmpty())
        sodium_memzero(m_key.data(), static_cast<size_t>(m_key.size()));
}

qint64 Journal::append(Event kind, const QString& operatorName, const Json& details) {
    return append(kind, operatorName, details, QDateTime::currentDateTime());
}

// `at` is the time recorded, in both forms. Returns the number given to the row; a key that cannot
// be loaded ends in a JournalError before the database is touched.
qint64 Journal::append(Event kind, const QString& operatorName, const Json& details, const QDateTime& at) {
    // The key is loaded at the first append and then kept. If loading throws, m_key stays empty
    // and the next append tries again.
    if (m_key.isEmpty()) {
        try {
            m_key = JournalKey::loadOrCreate(m_keyFile).bytes();
        } catch (const JournalKeyError& error) {
            throw JournalError(std::string("the journal's key: ") + error.what());
        }
    }
    JournalEntry entry;
    // Whatever does not depend on earlier rows is prepared before the transaction, so the write
    // lock is held for less time.
    entry.localTime = localTimeText(at);
    entry.utcTime = at.toUTC().toString(Qt::ISODateWithMs);
    entry.operatorName = LocalDatabase::notNull(operatorName);
    entry.kind = kindName(kind);
    // The details are turned into text once, and that text is both tagged and stored. Verification
    // works on the stored text, so dumping the JSON a second time in another form would not match.
    entry.details = LocalDatabase::notNull(JsonText::dump(details));
    const JournalLookup lookup = journalLookupOf(details);
    return m_database.transaction([&] {
        // The write lock is held from here to the commit: no other connection numbers a row meanwhile.
        QSqlQuery last = m_database.run(QStringLiteral("SELECT seq, tag FROM journal ORDER BY seq DESC LIMIT 1"));
        // If the newest row is 41, this one becomes 42 and carries the tag of 41. In an empty
        // table it becomes 1 and carries the zero tag.
        if (last.next()) {
            entry.seq = last.value(0).toLongLong() + 1;
            entry.previousTag = last.value(1).toByteArray();
        } else {
            entry.seq = 1;
            entry.previousTag = firstPreviousTag();
        }
        // Ends the SELECT before the next statements run on the same connection.
        last.finish();
        // Must follow the number and the previous tag, which the tag covers. The plate may still
        // be unset here, as it is not part of the tagged bytes.
        entry.tag = tagOf(entry, m_key);
        // A receipt's later rows name no plate of their own: they take its confirmation's.
        entry.plate = lookup.plate.isEmpty() && !lookup.receiptKey.isEmpty()
                          ? journalPlateOfReceipt(m_database, lookup.receiptKey)
                          : lookup.plate;
        // The two key columns are written only for searching. The plate key is made from the plate
        // just settled, so a row that took its receipt's plate is found by the plate filter as
        // well.
        m_database.run(QStringLiteral("INSERT INTO journal (") + kJournalColumns +
                           QStringLiteral(", plate_key, receipt_key) VALUES (:seq, :local, :utc, :operator, :kind, "
                                          ":details, :previous, :tag, :plate, :plateKey, :receiptKey)"),
                       {{QStringLiteral(":seq"), entry.seq},
                        {QStringLiteral(":local"), entry.localTime},
                        {QStringLiteral(":utc"), entry.utcTime},
                        {QStringLiteral(":operator"), entry.operatorName},
                        {QStringLiteral(":kind"), entry.kind},
                        {QStringLiteral(":details"), entry.details},
                        {QStringLiteral(":previous"), entry.previousTag},
                        {QStringLiteral(":tag"), entry.tag},
                        {QStringLiteral(":plate"), LocalDatabase::notNull(entry.plate)},
                        {QStringLiteral(":plateKey"), LocalDatabase::notNull(PlateKey::of(entry.plate))},
                        {QStringLiteral(":receiptKey"), LocalDatabase::notNull(lookup.receiptKey)}});
        return entry.seq;
    });
}

// MAX over an empty table still gives one row, holding NULL, which reads as 0. So 0 means that
// there are no entries.
qint64 Journal::lastSeq() const {
    QSqlQuery last = m_database.run(QStringLiteral("SELECT MAX(seq) FROM journal"));
    return last.next() ? last.value(0).toLongLong() : 0;
}

// `from` is included and the rows come oldest first. Fewer than `count` come back when the journal
// ends sooner.
QList<JournalEntry> Journal::entries(qint64 from, int count) const {
    QSqlQuery query = m_database.run(QStringLiteral("SELECT ") + kJournalColumns +
                                         QStringLiteral(" FROM journal WHERE seq >= :from ORDER BY seq LIMIT :count"),
                                     {{QStringLiteral(":from"), from}, {QStringLiteral(":count"), count}});
    QList<JournalEntry> rows;
    while (query.next())
        rows.append(journalEntryFrom(query));
    return rows;
}

QList<JournalEntry> Journal::newestFirst(const JournalFilter& filter, qint64 offset, int count) const {
    return newestFirstIn(m_database, filter, offset, count);
}

// The filter's values and the paging values are bound by name, so the names must not clash with
// those journalWhereOf() uses. The offset counts back from the newest row, so a row appended
// between two pages moves the following page by one.
QList<JournalEntry> Journal::newestFirstIn(LocalDatabase& database, const JournalFilter& filter, qint64 offset,
                                           int count) {
    JournalWhere where = journalWhereOf(filter);
    where.values.append({QStringLiteral(":count"), count});
    where.values.append({QStringLiteral(":offset"), offset});
    QSqlQuery query = database.run(QStringLiteral("SELECT ") + kJournalColumns + QStringLiteral(" FROM journal") +
                                       where.sql + QStringLiteral(" ORDER BY seq DESC LIMIT :count OFFSET :offset"),
                                   where.values);
    QList<JournalEntry> rows;
    while (query.next())
        rows.append(journalEntryFrom(query));
    return rows;
}

qint64 Journal::count(const JournalFilter& filter) const {
    return countIn(m_database, filter);
}

// Pages by number, not by offset: the caller passes the last seq it got, or 0 to start. Rows
// appended meanwhile have higher numbers, so they neither shift a page nor repeat a row.
QList<JournalEntry> Journal::entriesIn(LocalDatabase& database, const JournalFilter& filter, qint64 afterSeq,
                                       int count) {
    JournalWhere where = journalWhereOf(filter);
    const QString sql = QStringLiteral("SELECT ") + kJournalColumns + QStringLiteral(" FROM journal") +
                        journalAnd(where, QStringLiteral("seq > :after")) +
                        QStringLiteral(" ORDER BY seq LIMIT :count");
    where.values.append({QStringLiteral(":after"), afterSeq});
    where.values.append({QStringLiteral(":count"), count});
    QSqlQuery query = database.run(sql, where.values);
    QList<JournalEntry> rows;
    while (query.next())
        rows.append(journalEntryFrom(query));
    return rows;
}

// Uses the same WHERE as the row queries, so the total fits the pages that newestFirstIn() gives
// for the same filter.
qint64 Journal::countIn(LocalDatabase& database, const JournalFilter& filter) {
    const JournalWhere where = journalWhereOf(filter);
    QSqlQuery query = database.run(QStringLiteral("SELECT COUNT(*) FROM journal") + where.sql, where.values);
    return query.next() ? query.value(0).toLongLong() : 0;
}

std::optional<JournalMark> Journal::markOf(qint64 seq) const {
    QSqlQuery query = m_database.run(QStringLiteral("SELECT seq, tag FROM journal WHERE seq = :seq"),
                                     {{QStringLiteral(":seq"), seq}});
    if (!query.next())
        return std::nullopt;
    return JournalMark{query.value(0).toLongLong(), query.value(1).toByteArray()};
}

// If a receipt was confirmed more than once, the newest confirmation counts. An empty key is
// refused first, because it names no receipt and could otherwise match a confirmation stored
// without a key.
std::optional<JournalMark> Journal::confirmationOf(const QString& receiptKey) const {
    if (receiptKey.isEmpty())
        return std::nullopt;
    QSqlQuery query = m_database.run(
        QStringLiteral("SELECT seq, tag FROM journal WHERE receipt_key = :key AND kind = "
                       ":kind ORDER BY seq DESC LIMIT 1"),
        {{QStringLiteral(":key"), receiptKey}, {QStringLiteral(":kind"), kindName(Event::receiptConfirmed)}});
    if (!query.next())
        return std::nullopt;
    return JournalMark{query.value(0).toLongLong(), query.value(1).toByteArray()};
}

// A number counts as taken only when its confirmation is followed by a kept or delivered row for
// the same receipt. One that was confirmed and then only refused does not count. The day is the
// date in the row's local time.
std::optional<TakenReceipt> Journal::receiptNumberTaken(const QString& receiptNo, const QDate& day) const {
    if (receiptNo.isEmpty() || !day.isValid())
        return std::nullopt;
    // The day's confirmations whose text holds the number as the journal writes it, each read to be sure.
    const QString needle = QStringLiteral("\"receiptNo\":") + JsonText::dump(Json(receiptNo.toStdString()));
    QSqlQuery query =
        m_database.run(QStringLiteral("SELECT c.receipt_key, c.details FROM journal c"
                                      " WHERE c.kind = :confirmed AND c.receipt_key <> '' AND c.local_time >= :day"
                                      " AND c.local_time < :nextDay AND instr(c.details, :needle) > 0 AND EXISTS ("
                                      "  SELECT 1 FROM journal o WHERE o.receipt_key = c.receipt_key AND o.seq > c.seq"
                                      "  AND o.kind IN (:kept, :delivered))"
                                      " ORDER BY c.seq DESC"),
                       {{QStringLiteral(":confirmed"), kindName(Event::receiptConfirmed)},
                        {QStringLiteral(":day"), day.toString(Qt::ISODate)},
                        {QStringLiteral(":nextDay"), day.addDays(1).toString(Qt::ISODate)},
                        {QStringLiteral(":needle"), needle},
                        {QStringLiteral(":kept"), kindName(Event::receiptKept)},
                        {QStringLiteral(":delivered"), kindName(Event::delivered)}});
    // The text search may also hit a receiptNo elsewhere in the details, so the parsed `receipt`
    // object decides. Rows that do not parse or hold no such object are passed over.
    while (query.next()) {
        const std::optional<Json> details = JsonText::parse(query.value(1).toString().toUtf8());
        if (!details || !details->contains("receipt") || !details->at("receipt").is_object() ||
            journalTextAt(details->at("receipt"), "receiptNo") != receiptNo)
            continue;
        // The newest match wins, as the rows come newest first. Only the receipt object is given
        // back, not the details around it.
        return TakenReceipt{query.value(0).toString(), JsonText::dump(details->at("receipt")).toUtf8()};
    }
    return std::nullopt;
}

// Finds the number first and then reads the whole row; entries() includes its starting number, so
// a count of 1 is enough.
std::optional<JournalEntry> Journal::confirmationEntryOf(const QString& receiptKey) const {
    const std::optional<JournalMark> mark = confirmationOf(receiptKey);
    if (!mark)
        return std::nullopt;
    const QList<JournalEntry> rows = entries(mark->seq, 1);
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

// Only an answer with a higher number closes a confirmation. With a confirmation at 10, a refusal
// at 11 and a new confirmation at 12, row 10 is closed and row 12 is listed. Two confirmations
// with no answer after them are both listed, oldest first.
QList<UnansweredConfirmation> Journal::unansweredConfirmations() const {
    QSqlQuery query =
        m_database.run(QStringLiteral("SELECT c.seq, c.receipt_key, c.operator, c.details FROM journal c"
                                      " WHERE c.kind = :confirmed AND c.receipt_key <> '' AND NOT EXISTS ("
                                      "  SELECT 1 FROM journal o WHERE o.receipt_key = c.receipt_key AND o.seq > c.seq"
                                      "  AND o.kind IN (:kept, :delivered, :refused))"
                                      " ORDER BY c.seq"),
                       {{QStringLiteral(":confirmed"), kindName(Event::receiptConfirmed)},
                        {QStringLiteral(":kept"), kindName(Event::receiptKept)},
                        {QStringLiteral(":delivered"), kindName(Event::delivered)},
                        {QStringLiteral(":refused"), kindName(Event::refused)}});
    QList<UnansweredConfirmation> unanswered;
    while (query.next()) {
        const std::optional<Json> details = JsonText::parse(query.value(3).toString().toUtf8());
        // A row without a receipt object has nothing to hand back, so it is left out of the list.
        if (!details || !details->contains("receipt") || !details->at("receipt").is_object())
            continue;
        unanswered.append({query.value(0).toLongLong(), query.value(1).toString(), query.value(2).toString(),
                           JsonText::dump(details->at("receipt")).toUtf8()});
    }
    return unanswered;
}

// Goes from the server's id to the delivered row, from there to the receipt key, and from the key
// to the confirmation. The key is returned with the mark.
std::optional<std::pair<QString, JournalMark>> Journal::confirmationOfServerReceipt(const QString& serverId) const {
    if (serverId.isEmpty())
        return std::nullopt;
    // A reprint is rare: the deliveries' details are searched for the id as the journal writes it, not indexed,
    // and each one found is read to be sure.
    const QString needle = QStringLiteral("\"serverId\":") + JsonText::dump(Json(serverId.toStdString()));
    QSqlQuery query =
        m_database.run(QStringLiteral("SELECT receipt_key, details FROM journal WHERE kind = :kind "
                                      "AND receipt_key <> '' AND instr(details, :needle) > 0 "
                                      "ORDER BY seq DESC"),
                       {{QStringLiteral(":kind"), kindName(Event::delivered)}, {QStringLiteral(":needle"), needle}});
    while (query.next()) {
        const std::optional<Json> details = JsonText::parse(query.value(1).toString().toUtf8());
        // The id may stand elsewhere in the details, so the parsed top-level field must be equal
        // to it.
        if (!details || journalTextAt(*details, "serverId") != serverId)
            continue;
        // The key is copied out before finish(), after which the row can no longer be read.
        const QString key = query.value(0).toString();
        query.finish();
        // The newest delivery that really names the id settles the answer: if its receipt has no
        // confirmation, older deliveries are not tried.
        if (const std::optional<JournalMark> mark = confirmationOf(key))
            return std::pair{key, *mark};
        return std::nullopt;
    }
    return std::nullopt;
}

// Fills the search columns of rows already stored, by the same rules as append(). It changes
// nothing that the tag covers. No transaction is opened here, so the updates form one unit only
// when the caller holds one.
void Journal::indexStoredRows(LocalDatabase& database) {
    QSqlQuery rows = database.run(QStringLiteral("SELECT seq, details FROM journal ORDER BY seq"));
    struct Filled {
        qint64 seq;
        JournalLookup lookup;
    };
    // The new values are gathered first and written after the SELECT has ended, so the table is
    // not changed while it is being read.
    QList<Filled> filled;
    // The latest plate seen for each receipt so far. Rows are read in ascending order, so a later
    // row takes the plate of an earlier one, never the reverse.
    QHash<QString, QString> plateOfReceipt;
    while (rows.next()) {
        const std::optional<Json> details = JsonText::parse(rows.value(1).toString().toUtf8());
        JournalLookup lookup = details ? journalLookupOf(*details) : JournalLookup{};
        if (!lookup.receiptKey.isEmpty()) {
            if (lookup.plate.isEmpty())
                lookup.plate = plateOfReceipt.value(lookup.receiptKey);
            else
                plateOfReceipt.insert(lookup.receiptKey, lookup.plate);
        }
        // Rows that name neither a plate nor a receipt are left as they are.
        if (!lookup.plate.isEmpty() || !lookup.receiptKey.isEmpty())
            filled.append({rows.value(0).toLongLong(), std::move(lookup)});
    }
    rows.finish();
    for (const Filled& row : std::as_const(filled))
        database.run(QStringLiteral("UPDATE journal SET plate = :plate, plate_key = :plateKey, receipt_key = :key "
                                    "WHERE seq = :seq"),
                     {{QStringLiteral(":plate"), LocalDatabase::notNull(row.lookup.plate)},
                      {QStringLiteral(":plateKey"), LocalDatabase::notNull(PlateKey::of(row.lookup.plate))},
                      {QStringLiteral(":key"), LocalDatabase::notNull(row.lookup.receiptKey)},
                      {QStringLiteral(":seq"), row.seq}});
}

// Ends the line with CR LF, also for an empty list. An empty field still keeps its separator, so
// the columns stay in place.
QByteArray Journal::csvLine(const QStringList& fields, char separator) {
    QByteArray line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += separator;
        line += csvField(fields.at(i), separator);
    }
    return line + "\r\n";
}

// The header and the fields below must keep the same order. The tag is written as 64 hex digits,
// and the previous tag is not exported. Details are JSON, so their quotes are doubled by
// csvField().
QByteArray Journal::csv(const QList<JournalEntry>& rows) {
    QByteArray text = "seq,local_time,utc_time,operator,kind,details,tag\r\n";
    for (const JournalEntry& row : rows)
        text += csvLine({QString::number(row.seq), row.localTime, row.utcTime, row.operatorName, row.kind, row.details,
                         QString::fromLatin1(row.tag.toHex())},
                        ',');
    return text;
}

// Runs on the caller's thread over the journal's own connection and cannot be stopped;
// verifyInBackground() is the way that does not block.
JournalCheck Journal::verify() const {
    return verifyIn(m_database, m_keyFile, nullptr, rowsReadInHalves);
}

JournalCheck Journal::verifyFile(const QString& databaseFile, const QString& keyFile, const std::atomic<bool>* stop,
                                 qint64 halvesFrom) {
    // A missing file gives the same default check as a journal without rows.
    if (!QFileInfo::exists(databaseFile))
        return {};
    // Opens a connection of its own, because a Qt SQL connection may be used only in the thread
    // that created it and this function also runs on the background thread.
    LocalDatabase database(databaseFile);
    return verifyIn(database, keyFile, stop, halvesFrom);
}

namespace {

// What one stretch of the journal's rows gave: its check (its `entries` counted from the stretch's first
// number), and the tags at its ends.
struct JournalStretch {
    JournalCheck check;
    QByteArray firstPreviousTag; // what the stretch's first row says came before it
    // Empty until a row has passed every test; the earlier half's value is what the later half's
    // first row must point to.
    QByteArray lastTag;
};

// Verifies the rows numbered `from` to `to` (0: to the end) in order: each row's number, tag, and link to the row
// before it. The first row's link is checked against `previousTag` when there is one, else only recorded.
JournalStretch verifyJournalStretch(LocalDatabase& database, const QByteArray& key, qint64 from, qint64 to,
                                    const std::optional<QByteArray>& previousTag, const std::atomic<bool>* stop) {
    JournalStretch stretch;
    // With `to` at 0 both the condition and its value are left out, so that the bound names match
    // the placeholders. The query then runs on to the newest row.
    QSqlQuery rows = database.run(
        QStringLiteral("SELECT ") + kJournalColumns + QStringLiteral(" FROM journal WHERE seq >= :from") +
            (to > 0 ? QStringLiteral(" AND seq <= :to") : QString()) + QStringLiteral(" ORDER BY seq"),
        to > 0 ? QList<std::pair<QString, QVariant>>{{QStringLiteral(":from"), from}, {QStringLiteral(":to"), to}}
               : QList<std::pair<QString, QVariant>>{{QStringLiteral(":from"), from}});
    JournalCheck& check = stretch.check;
    const auto brokenAt = [&check](qint64 seq, JournalCheck::Problem problem) {
        check.firstBad = seq;
        check.problem = problem;
    };
    std::optional<QByteArray> previous = previousTag;
    while (rows.next()) {
        // A stop leaves the problem unset and the count short. The result then looks like a
        // shorter journal, so the callers must look at the flag themselves.
        if (stop && *stop)
            break;
        const JournalEntry entry = journalEntryFrom(rows);
        // Counts on from the start: with `from` 501 and 3 rows passed, 504 is due. If 505 comes
        // instead, the bad number reported is 504, the first one missing.
        const qint64 expected = from + check.entries;
        if (entry.seq != expected) {
            brokenAt(expected, JournalCheck::Problem::gap);
            break;
        }
        // The tag is tested before the link, since the row's previous tag is part of what its own
        // tag covers.
        if (!tagHolds(entry, key)) {
            brokenAt(entry.seq, JournalCheck::Problem::tagMismatch);
            break;
        }
        // Reached without a previous tag only at the first row of a stretch that was given none;
        // verifyIn() compares the recorded value later.
        if (!previous)
            stretch.firstPreviousTag = entry.previousTag;
        else if (entry.previousTag != *previous) {
            brokenAt(entry.seq, JournalCheck::Problem::brokenChain);
            break;
        }
        // Moves on only after number, tag and link have held, so `entries` counts verified rows
        // only.
        previous = entry.tag;
        stretch.lastTag = entry.tag;
        ++check.entries;
    }
    return stretch;
}

} // namespace

JournalCheck Journal::verifyIn(LocalDatabase& database, const QString& keyFile, const std::atomic<bool>* stop,
                               qint64 halvesFrom) {
    QSqlQuery newest = database.run(QStringLiteral("SELECT MAX(seq) FROM journal"));
    const qint64 last = newest.next() ? newest.value(0).toLongLong() : 0;
    newest.finish();
    JournalCheck check;
    if (last <= 0)
        return check;
    // Read only when there is a row to verify: an empty journal needs no key.
    const std::optional<JournalKey> key = JournalKey::load(keyFile);
    if (!key) {
        check.firstBad = 1;
        check.problem = JournalCheck::Problem::noKey;
        return check;
    }
    // The floor of 2 keeps the split valid. With a single row the middle would be 0, which
    // verifyJournalStretch() takes as "to the end", so both halves would read the same row.
    if (last < std::max<qint64>(halvesFrom, 2))
        return verifyJournalStretch(database, key->bytes(), 1, 0, firstPreviousTag(), stop).check;

    // The later half on a thread and a connection of its own (the file's write-ahead log lets both read at once).
    const qint64 middle = last / 2;
    JournalStretch later;
    // An exception must not leave the thread's function, which would end the program. It is
    // carried over here and thrown again on the calling thread.
    std::exception_ptr laterFailed;
    std::unique_ptr<QThread> reader(QThread::create([&] {
        try {
            LocalDatabase own(database.path());
            // The tag of row `middle` is not known yet in this thread, so no previous tag is
            // passed and the link between the halves is checked after both are done.
            later = verifyJournalStretch(own, key->bytes(), middle + 1, 0, std::nullopt, stop);
        } catch (...) {
            laterFailed = std::current_exception();
        }
    }));
    reader->start();
    JournalStretch earlier;
    try {
        earlier = verifyJournalStretch(database, key->bytes(), 1, middle, firstPreviousTag(), stop);
    } catch (...) {
        // The thread writes to locals of this function and reads the key, so it must end before
        // the exception unwinds them. Destroying a QThread that still runs is fatal as well.
        reader->wait();
        throw;
    }
    // `later` and `laterFailed` may be read only after this wait; until then the other thread may
    // be writing them.
    reader->wait();
    if (laterFailed)
        std::rethrow_exception(laterFailed);

    // The first row that does not verify, wherever it is.
    if (!earlier.check.ok())
        return earlier.check;
    check.entries = earlier.check.entries;
    // Comes before the gap test, which would take an earlier half cut short by the stop for
    // missing rows.
    if (stop && *stop)
        return check;
    // The loop notices a gap only when a higher number follows within its range, so numbers
    // missing at the very end of the half show up only here. With a middle of 5 and rows 4 and 5
    // gone, 3 entries passed and the first bad number is 4.
    if (earlier.check.entries < middle) {
        // The earlier half ended before its last number: the rows from there to the middle are missing.
        check.firstBad = earlier.check.entries + 1;
        check.problem = JournalCheck::Problem::gap;
        return check;
    }
    // The later half's first row (when its number and tag held) follows the earlier half's last one.
    if (later.check.entries > 0 && later.firstPreviousTag != earlier.lastTag) {
        // When the later half verified no row, this test is skipped and its own problem, if it has
        // one, is taken over below.
        check.firstBad = middle + 1;
        check.problem = JournalCheck::Problem::brokenChain;
        return check;
    }
    // The counts are added up, but the bad number is copied as it is: the later half already
    // counts from middle + 1.
    check.entries += later.check.entries;
    check.problem = later.check.problem;
    check.firstBad = later.check.firstBad;
    return check;
}

// A call while a check is running does nothing, so at most one runs at a time. The outcome arrives
// through verified().
void Journal::verifyInBackground() {
    if (m_verifier) {
        if (m_verifier->isRunning())
            return;
        // Joins the finished thread before its object is replaced below.
        m_verifier->wait();
    }
    // Cleared before the new thread starts, so that the thread cannot see an old stop request.
    m_stopVerifying = false;
    // The paths are copied here so that the thread does not touch m_database, whose connection
    // belongs to this thread.
    const QString databaseFile = m_database.path();
    const QString keyFile = m_keyFile;
    m_verifier.reset(QThread::create([this, databaseFile, keyFile] {
        JournalCheck check;
        try {
            check = verifyFile(databaseFile, keyFile, &m_stopVerifying);
        } catch (const std::exception& error) {
            // When the check itself fails, for example because the database cannot be read, the
            // failure is only logged: verified() is not emitted and m_lastCheck keeps its former
            // value.
            logLine(QStringLiteral("Journal not verified: ") + QString::fromUtf8(error.what()));
            return;
        }
        // A stopped check covers only part of the rows, so it is not reported as a result.
        if (m_stopVerifying)
            return;
        // The destructor waits for this thread, so the journal is whole here; the hand-over is dropped if it
        // is gone before its turn comes.
        QMetaObject::invokeMethod(
            this,
            [this, check] {
                // Runs in the journal's own thread through the queued call, so m_lastCheck needs
                // no lock and the signal is emitted there. It is set before the signal, so a slot
                // already sees the new result.
                m_lastCheck = check;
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
