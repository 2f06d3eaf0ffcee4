/*
 * Keeps users, sign-in sessions and weighing receipts in an SQLite file through one named Qt
 * connection per instance. Construction creates the file, opens it and makes the tables; after
 * that, the queries take their SQL from a cache of prepared statements and run it through the
 * Statement wrapper, which resets it afterwards. Receipts are written and read with one shared
 * column list, so its order ties the insert, the selects and the row reader together. A receipt
 * and its client key are committed as a unit. SQL errors surface as DatabaseError.
 */
#include "site_database.h"

#include "credentials.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <atomic>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

constexpr int kSchemaVersion = 2;
// Milliseconds a statement waits for another connection's lock before it fails; a writer in
// another process therefore delays a request by up to five seconds instead of failing it at once.
constexpr int kBusyTimeoutMs = 5000;

// One statement per entry, since each is run by itself. They run at every opening, and IF NOT
// EXISTS leaves a table that is already there as it is: a column added here alone does not reach
// an existing file. `seq` grows with each insert and gives receipts their order; expiry is an
// integer of milliseconds so that SQL can compare it as a number.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users ("
    " id INTEGER PRIMARY KEY,"
    " name TEXT NOT NULL UNIQUE,"
    " password_hash TEXT NOT NULL,"
    " created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sessions ("
    " token_digest BLOB PRIMARY KEY,"
    " session_id TEXT NOT NULL UNIQUE,"
    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
    " created_at TEXT NOT NULL,"
    " expires_at_ms INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sessions_by_expiry ON sessions(expires_at_ms)",
    "CREATE TABLE IF NOT EXISTS receipts ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    " id TEXT NOT NULL UNIQUE,"
    " contract_no TEXT NOT NULL,"
    " receipt_no TEXT NOT NULL,"
    " receipt_date TEXT NOT NULL,"
    " supplier_name TEXT NOT NULL,"
    " buyer_name TEXT NOT NULL,"
    " product_name TEXT NOT NULL,"
    " route_name TEXT NOT NULL,"
    " transport_name TEXT NOT NULL,"
    " vehicle_plate_no TEXT NOT NULL,"
    " trailer_plate_numbers TEXT NOT NULL,"
    " full_weight INTEGER NOT NULL,"
    " unladed_weight INTEGER NOT NULL,"
    " total_weight INTEGER NOT NULL,"
    " container_numbers TEXT NOT NULL,"
    " driver_name TEXT NOT NULL,"
    " driver_phone TEXT NOT NULL,"
    " driver_register_no TEXT NOT NULL,"
    " driver_pdl_number TEXT NOT NULL,"
    " created_by INTEGER REFERENCES users(id) ON DELETE SET NULL,"
    " created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL)",
    // A client's key for one receipt, so that a send repeated after a lost reply stores nothing new. Keys
    // belong to the user who sent them.
    "CREATE TABLE IF NOT EXISTS receipt_keys ("
    " user_id INTEGER NOT NULL,"
    " key TEXT NOT NULL,"
    " body_digest BLOB NOT NULL,"
    " receipt_id TEXT NOT NULL REFERENCES receipts(id) ON DELETE CASCADE,"
    " PRIMARY KEY (user_id, key))",
};

// The 21 columns of a StoredReceipt: id, the eighteen fields, the two times. receiptFromRow reads
// them by position and insertReceipt lists its placeholders in the same order, so a change here
// must be made in both. The ", " between names matters as well: receiptByKey finds the start of
// each name by it.
const QString kReceiptColumns = QStringLiteral(
    "id, contract_no, receipt_no, receipt_date, supplier_name, buyer_name, product_name, route_name, "
    "transport_name, vehicle_plate_no, trailer_plate_numbers, full_weight, unladed_weight, total_weight, "
    "container_numbers, driver_name, driver_phone, driver_register_no, driver_pdl_number, created_at, updated_at");

// Converts to UTC before formatting, so the text ends in "Z" whatever time zone the caller's value
// was in, and always carries milliseconds.
QString isoUtc(const QDateTime& moment) {
    return moment.toUTC().toString(Qt::ISODateWithMs);
}

// A list goes into one text column as a JSON array: two plates "A1" and "B2" become ["A1","B2"].
// An empty list becomes [], not NULL, which the NOT NULL columns would refuse.
QString listText(const QStringList& items) {
    Json array = Json::array();
    for (const QString& item : items)
        array.push_back(item.toStdString());
    return QString::fromStdString(array.dump());
}

// The reverse of listText. Damaged text is reported as an error and not read as an empty list, so
// a receipt is never shown with its plates or containers silently missing.
QStringList listFromText(const QString& text) {
    // With exceptions switched off, text that is not JSON gives a discarded value; that is no
    // array either, so the check below catches both cases and the caller sees only DatabaseError.
    const Json array = Json::parse(text.toStdString(), nullptr, false);
    QStringList items;
    if (!array.is_array())
        throw DatabaseError("a stored list is not a JSON array");
    for (const Json& item : array) {
        if (!item.is_string())
            throw DatabaseError("a stored list holds something other than texts");
        items.append(QString::fromStdString(item.get<std::string>()));
    }
    return items;
}

// Makes missing parent folders and an empty file, which SQLite accepts as a new database. A file
// that exists already is left alone, its permissions included.
void ensureOwnerOnlyFile(const QString& path) {
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw DatabaseError("cannot create the folder of the database: " + info.absolutePath().toStdString());
    if (info.exists())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw DatabaseError("cannot create the database file: " + file.errorString().toStdString());
    file.close();
    // Password hashes live here; SQLite gives its journal files the same permissions.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

[[noreturn]] void fail(const QString& what, const QSqlError& error) {
    throw DatabaseError(QString(what + QStringLiteral(": ") + error.text()).toStdString());
}

// Runs one query and ends it on every path out, exceptions included. The query that run() returns
// may only be read while this object lives. Two live objects on the same cached SQL would share
// one cursor and one set of bound values, so a cached statement must not be used again while its
// rows are still being read.
class Statement final {
public:
    // A statement the connection keeps prepared; it is reset when this is done with it, so that no read stays
    // open (a reader left open would keep this connection on an old snapshot of the file).
    explicit Statement(QSqlQuery& prepared) : m_query(prepared) {}
    // A statement prepared for this one run.
    Statement(const QSqlDatabase& db, const QString& sql) : m_own(std::in_place, db), m_query(*m_own) {
        // Rows are only ever walked from first to last, so Qt need not keep those already passed.
        m_query.setForwardOnly(true);
        if (!m_query.prepare(sql))
            fail(QStringLiteral("cannot prepare a statement"), m_query.lastError());
    }
    // finish() closes the cursor but keeps the bound values: each use of a cached statement has to
    // bind all its placeholders, or the value of the previous call would be used again.
    ~Statement() { m_query.finish(); }
    Q_DISABLE_COPY_MOVE(Statement)

    Statement& bind(const QString& name, const QVariant& value) {
        m_query.bindValue(name, value);
        return *this;
    }
    QSqlQuery& run() {
        if (!m_query.exec())
            fail(QStringLiteral("a statement failed"), m_query.lastError());
        return m_query;
    }

private:
    // Filled only for a one-off statement. It must stay declared before m_query, which is bound to
    // its content during construction; members are initialised in the order of declaration.
    std::optional<QSqlQuery> m_own;
    QSqlQuery& m_query;
};

// Reads the current row by position, starting at column 0, in the order of kReceiptColumns: the
// trailer list is column 10, the full weight 11, the update time 20. Columns selected after those
// are left for the caller.
StoredReceipt receiptFromRow(const QSqlQuery& row) {
    StoredReceipt receipt;
    int column = 0;
    // Each call moves on by one column, so the calls below must stay separate statements in this
    // order; as arguments of a single call they could be evaluated in another order.
    const auto next = [&row, &column] { return row.value(column++); };
    receipt.id = next().toString();
    ReceiptFields& f = receipt.fields;
    f.contractNo = next().toString();
    f.receiptNo = next().toString();
    f.receiptDate = next().toString();
    f.supplierName = next().toString();
    f.buyerName = next().toString();
    f.productName = next().toString();
    f.routeName = next().toString();
    f.transportName = next().toString();
    f.vehiclePlateNo = next().toString();
    f.trailerPlateNumbers = listFromText(next().toString());
    f.fullWeight = next().toLongLong();
    f.unladedWeight = next().toLongLong();
    f.totalWeight = next().toLongLong();
    f.containerNumbers = listFromText(next().toString());
    f.driverName = next().toString();
    f.driverPhone = next().toString();
    f.driverRegisterNo = next().toString();
    f.driverPdlNumber = next().toString();
    receipt.createdAt = next().toString();
    receipt.updatedAt = next().toString();
    return receipt;
}

// Expects id, name and password hash as columns 0 to 2, as both findUser queries select them. No
// row means no such user, which is not an error.
std::optional<SiteUser> userFromQuery(QSqlQuery& query) {
    if (!query.next())
        return std::nullopt;
    SiteUser user;
    user.id = query.value(0).toLongLong();
    user.name = query.value(1).toString();
    user.passwordHash = query.value(2).toString().toLatin1();
    return user;
}

} // namespace

SiteDatabase::SiteDatabase(const QString& path) : m_path(path) {
    // Qt keeps connections in a process-wide registry by name, and adding one under a used name
    // replaces the first. The counter gives each instance its own name; it is atomic because
    // instances may be made on different threads.
    static std::atomic<int> instances{0};
    m_connectionName = QStringLiteral("korvel-site-") + QString::number(++instances);
    // Has to come before open(), which would otherwise create a missing file itself with default
    // permissions.
    ensureOwnerOnlyFile(path);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    // Connection options are read when the connection opens, so they are set first.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=") + QString::number(kBusyTimeoutMs));
    if (!m_db.open())
        fail(QStringLiteral("cannot open the database"), m_db.lastError());
    createSchema();
}

// Looks the statement up by its exact SQL text and prepares it at first use. A statement that
// fails to prepare is not kept, so the next call tries again. The map holds pointers, so a
// returned reference stays valid as more statements are added, until the destructor clears them.
QSqlQuery& SiteDatabase::prepared(const QString& sql) {
    auto found = m_prepared.find(sql);
    if (found == m_prepared.end()) {
        auto query = std::make_unique<QSqlQuery>(m_db);
        query->setForwardOnly(true);
        if (!query->prepare(sql))
            fail(QStringLiteral("cannot prepare a statement"), query->lastError());
        found = m_prepared.emplace(sql, std::move(query)).first;
    }
    return *found->second;
}

SiteDatabase::~SiteDatabase() {
    // The order matters: the queries hold on to the connection, and so does m_db. Qt expects both
    // to be gone before removeDatabase, and complains about a connection still in use otherwise.
    m_prepared.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void SiteDatabase::createSchema() {
    // Write-ahead logging lets readers (another process adding a user) work beside the server; with the
    // default full synchronisation a receipt that was answered with 200 is on disk.
    Statement(m_db, QStringLiteral("PRAGMA journal_mode=WAL")).run();
    // SQLite leaves foreign keys unenforced unless each connection asks for them. Without this
    // line the ON DELETE rules of the schema would do nothing.
    Statement(m_db, QStringLiteral("PRAGMA foreign_keys=ON")).run();
    for (const char* sql : kSchema)
        Statement(m_db, QString::fromLatin1(sql)).run();
    Statement(m_db, QStringLiteral("PRAGMA user_version=") + QString::number(kSchemaVersion)).run();
}

std::optional<SiteUser> SiteDatabase::findUser(const QString& name) {
    Statement statement(prepared(QStringLiteral("SELECT id, name, password_hash FROM users WHERE name = :name")));
    return userFromQuery(statement.bind(QStringLiteral(":name"), name).run());
}

std::optional<SiteUser> SiteDatabase::findUser(qint64 id) {
    Statement statement(prepared(QStringLiteral("SELECT id, name, password_hash FROM users WHERE id = :id")));
    return userFromQuery(statement.bind(QStringLiteral(":id"), id).run());
}

// On a taken name the insert does nothing and affects 0 rows, which gives false. The UNIQUE
// constraint decides this within one statement, so two processes adding the same name cannot both
// succeed.
bool SiteDatabase::addUser(const QString& name, const QByteArray& passwordHash) {
    Statement statement(prepared(QStringLiteral("INSERT INTO users (name, password_hash, created_at) "
                                                "VALUES (:name, :hash, :now) ON CONFLICT(name) DO NOTHING")));
    statement.bind(QStringLiteral(":name"), name)
        .bind(QStringLiteral(":hash"), QString::fromLatin1(passwordHash))
        .bind(QStringLiteral(":now"), isoUtc(QDateTime::currentDateTimeUtc()));
    return statement.run().numRowsAffected() == 1;
}

// For an existing name only the hash changes: the user keeps the id, and with it the receipts that
// refer to it, and the creation time. For a new user the delete finds no sessions.
void SiteDatabase::putUser(const QString& name, const QByteArray& passwordHash) {
    Statement statement(
        prepared(QStringLiteral("INSERT INTO users (name, password_hash, created_at) "
                                "VALUES (:name, :hash, :now) "
                                "ON CONFLICT(name) DO UPDATE SET password_hash = excluded.password_hash")));
    statement.bind(QStringLiteral(":name"), name)
        .bind(QStringLiteral(":hash"), QString::fromLatin1(passwordHash))
        .bind(QStringLiteral(":now"), isoUtc(QDateTime::currentDateTimeUtc()))
        .run();
    // A new password ends every session the old one opened.
    Statement(
        prepared(QStringLiteral("DELETE FROM sessions WHERE user_id = (SELECT id FROM users WHERE name = :name)")))
        .bind(QStringLiteral(":name"), name)
        .run();
}

// The session is stored under the token's digest, not the token. The user must exist and the
// digest must be new, or the constraints make this throw.
void SiteDatabase::addSession(qint64 userId, const QByteArray& tokenDigest, const QString& sessionId,
                              const QDateTime& createdAt, const QDateTime& expiresAt) {
    Statement statement(
        prepared(QStringLiteral("INSERT INTO sessions (token_digest, session_id, user_id, created_at, "
                                "expires_at_ms) VALUES (:digest, :session, :user, :created, :expires)")));
    statement.bind(QStringLiteral(":digest"), tokenDigest)
        .bind(QStringLiteral(":session"), sessionId)
        .bind(QStringLiteral(":user"), userId)
        .bind(QStringLiteral(":created"), isoUtc(createdAt))
        .bind(QStringLiteral(":expires"), expiresAt.toMSecsSinceEpoch())
        .run();
}

// Returns a session even when its time has run out; comparing expiresAt with the clock is left to
// the caller.
std::optional<SiteSession> SiteDatabase::findSession(const QByteArray& tokenDigest) {
    Statement statement(
        prepared(QStringLiteral("SELECT user_id, expires_at_ms FROM sessions WHERE token_digest = :digest")));
    QSqlQuery& query = statement.bind(QStringLiteral(":digest"), tokenDigest).run();
    if (!query.next())
        return std::nullopt;
    SiteSession session;
    session.userId = query.value(0).toLongLong();
    session.expiresAt = QDateTime::fromMSecsSinceEpoch(query.value(1).toLongLong(), Qt::UTC);
    return session;
}

// A digest without a session deletes no rows and is no error, so signing out twice works.
void SiteDatabase::removeSession(const QByteArray& tokenDigest) {
    Statement(prepared(QStringLiteral("DELETE FROM sessions WHERE token_digest = :digest")))
        .bind(QStringLiteral(":digest"), tokenDigest)
        .run();
}

// A session whose expiry equals `moment` goes too: one that expires at 1000 ms is removed at 1000,
// not at 1001.
void SiteDatabase::removeSessionsExpiredBy(const QDateTime& moment) {
    Statement(prepared(QStringLiteral("DELETE FROM sessions WHERE expires_at_ms <= :moment")))
        .bind(QStringLiteral(":moment"), moment.toMSecsSinceEpoch())
        .run();
}

// Looks the key up together with its user, so the same key sent by two users names two different
// receipts.
std::optional<KeyedReceipt> SiteDatabase::receiptByKey(qint64 userId, const QString& key) {
    QString columns = kReceiptColumns;
    // Puts "r." before each column name: "id, contract_no" becomes "r.id, r.contract_no". The
    // pattern matches the start of the text and each ", ", and \1 puts the matched separator back.
    columns.replace(QRegularExpression(QStringLiteral("(^|, )")), QStringLiteral("\\1r."));
    Statement statement(prepared(QStringLiteral("SELECT ") + columns +
                                 QStringLiteral(", k.body_digest FROM receipt_keys k JOIN receipts r ON r.id = "
                                                "k.receipt_id WHERE k.user_id = :user AND k.key = :key")));
    QSqlQuery& query = statement.bind(QStringLiteral(":user"), userId).bind(QStringLiteral(":key"), key).run();
    if (!query.next())
        return std::nullopt;
    KeyedReceipt keyed;
    keyed.receipt = receiptFromRow(query);
    // The digest is selected last, after the 21 receipt columns, so it is column 21 of 22;
    // counting from the end keeps this right when the column list grows.
    keyed.bodyDigest = query.value(query.record().count() - 1).toByteArray();
    return keyed;
}

StoredReceipt SiteDatabase::addReceipt(const ReceiptFields& fields, qint64 userId, const QDateTime& now,
                                       const std::optional<ReceiptKey>& key) {
    // Stands outside the try block: if no transaction began, there is nothing to roll back.
    if (!m_db.transaction())
        fail(QStringLiteral("cannot begin a transaction"), m_db.lastError());
    try {
        // The receipt goes in before its key, because the key's row refers to the receipt's id
        // through a foreign key.
        StoredReceipt receipt = insertReceipt(fields, userId, now);
        if (key) {
            // A key whose receipt was removed is free again.
            Statement(prepared(QStringLiteral("INSERT OR REPLACE INTO receipt_keys (user_id, key, body_digest, "
                                              "receipt_id) VALUES (:user, :key, :digest, :receipt)")))
                .bind(QStringLiteral(":user"), userId)
                .bind(QStringLiteral(":key"), key->key)
                .bind(QStringLiteral(":digest"), key->bodyDigest)
                .bind(QStringLiteral(":receipt"), receipt.id)
                .run();
        }
        if (!m_db.commit())
            fail(QStringLiteral("cannot commit a receipt"), m_db.lastError());
        return receipt;
    } catch (...) {
        // Reached also when the commit itself fails. Without the rollback the transaction would
        // stay open on this connection and the next call could not begin its own.
        m_db.rollback();
        throw;
    }
}

// Opens no transaction of its own; addReceipt wraps it in one. The returned receipt is put
// together from the values being stored, not read back, and both its times are the same text.
StoredReceipt SiteDatabase::insertReceipt(const ReceiptFields& fields, qint64 userId, const QDateTime& now) {
    StoredReceipt receipt;
    receipt.id = Credentials::newReceiptId();
    receipt.fields = fields;
    receipt.createdAt = isoUtc(now);
    receipt.updatedAt = receipt.createdAt;

    Statement statement(
        prepared(QStringLiteral("INSERT INTO receipts (") + kReceiptColumns +
                 QStringLiteral(", created_by) VALUES (:id, :contractNo, :receiptNo, :receiptDate, :supplierName, "
                                ":buyerName, :productName, :routeName, :transportName, :vehiclePlateNo, "
                                ":trailerPlateNumbers, :fullWeight, :unladedWeight, :totalWeight, :containerNumbers, "
                                ":driverName, :driverPhone, :driverRegisterNo, :driverPdlNumber, :createdAt, "
                                ":updatedAt, :createdBy)")));
    // Values are bound by name, so only the order of the placeholders in the SQL has to follow the
    // columns. A userId of 0 or less is stored as NULL in created_by; any other must belong to an
    // existing user.
    statement.bind(QStringLiteral(":id"), receipt.id)
        .bind(QStringLiteral(":contractNo"), fields.contractNo)
        .bind(QStringLiteral(":receiptNo"), fields.receiptNo)
        .bind(QStringLiteral(":receiptDate"), fields.receiptDate)
        .bind(QStringLiteral(":supplierName"), fields.supplierName)
        .bind(QStringLiteral(":buyerName"), fields.buyerName)
        .bind(QStringLiteral(":productName"), fields.productName)
        .bind(QStringLiteral(":routeName"), fields.routeName)
        .bind(QStringLiteral(":transportName"), fields.transportName)
        .bind(QStringLiteral(":vehiclePlateNo"), fields.vehiclePlateNo)
        .bind(QStringLiteral(":trailerPlateNumbers"), listText(fields.trailerPlateNumbers))
        .bind(QStringLiteral(":fullWeight"), fields.fullWeight)
        .bind(QStringLiteral(":unladedWeight"), fields.unladedWeight)
        .bind(QStringLiteral(":totalWeight"), fields.totalWeight)
        .bind(QStringLiteral(":containerNumbers"), listText(fields.containerNumbers))
        .bind(QStringLiteral(":driverName"), fields.driverName)
        .bind(QStringLiteral(":driverPhone"), fields.driverPhone)
        .bind(QStringLiteral(":driverRegisterNo"), fields.driverRegisterNo)
        .bind(QStringLiteral(":driverPdlNumber"), fields.driverPdlNumber)
        .bind(QStringLiteral(":createdAt"), receipt.createdAt)
        .bind(QStringLiteral(":updatedAt"), receipt.updatedAt)
        .bind(QStringLiteral(":createdBy"), userId > 0 ? QVariant(userId) : QVariant());
    statement.run();
    return receipt;
}

// Sorted by `seq`, not by time, so receipts stored in the same millisecond still have a fixed
// order. Offset 40 with limit 20 gives the 41st to 60th newest; an offset past the end gives an
// empty list. A receipt stored between two calls moves the later pages down by one.
QList<StoredReceipt> SiteDatabase::receipts(qint64 offset, qint64 limit) {
    Statement statement(prepared(QStringLiteral("SELECT ") + kReceiptColumns +
                                 QStringLiteral(" FROM receipts ORDER BY seq DESC LIMIT :limit OFFSET :offset")));
    QSqlQuery& query = statement.bind(QStringLiteral(":limit"), limit).bind(QStringLiteral(":offset"), offset).run();
    QList<StoredReceipt> page;
    // A row with a damaged list makes the whole call throw; it is not skipped.
    while (query.next())
        page.append(receiptFromRow(query));
    return page;
}

// Counts all receipts in a query of its own, so the total can differ from a page read just before
// it if another process stored one in between.
qint64 SiteDatabase::receiptCount() {
    Statement statement(prepared(QStringLiteral("SELECT COUNT(*) FROM receipts")));
    QSqlQuery& query = statement.run();
    return query.next() ? query.value(0).toLongLong() : 0;
}
