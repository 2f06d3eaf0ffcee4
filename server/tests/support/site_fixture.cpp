/*
 * Builds a database and a server on it inside the test process, and offers tests ways to fill,
 * empty and inspect the store. The constructor goes from store to server to listening, and throws
 * when a step fails, so a finished fixture has a port that can be used. The server reads its time
 * from the fixture's own clock, which stands still until a test moves it. Inspection and emptying
 * go around the server through separate connections or the files themselves.
 */
#include "site_fixture.h"

#include "credentials.h"
#include "test_postgres.h"

#include <QFile>
#include <QHostAddress>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <stdexcept>

// The location may use m_dir because m_dir is declared, and so built, before it. The temporary
// folder is required even when a location is given.
SiteFixture::SiteFixture(const ConnectionLimits& limits, const QString& location)
    : m_location(location.isEmpty() ? m_dir.filePath(QStringLiteral("site.sqlite")) : location)
    , m_now(QDateTime::currentDateTimeUtc()) {
    Credentials::initialise();
    if (!m_dir.isValid())
        throw std::runtime_error("no temporary folder");
    m_database = std::make_unique<SiteDatabase>(m_location);
    m_server = std::make_unique<SiteServer>(*m_database);
    // The lambda reads m_now at each call, so advanceClock() takes effect at once on the running
    // server.
    m_server->setClock([this] { return m_now; });
    m_server->setConnectionLimits(limits);
    // Port 0 lets the system choose, so several fixtures can run side by side; a returned 0 means
    // that listening failed.
    m_port = m_server->listen(QHostAddress::LocalHost, 0);
    if (m_port == 0)
        throw std::runtime_error("the server could not listen");
}

// The server holds a reference to the database, so it has to go first.
SiteFixture::~SiteFixture() {
    m_server.reset();
    m_database.reset();
}

QString SiteFixture::baseAddress() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QUrl SiteFixture::url(const QString& path) const {
    return QUrl(baseAddress() + path);
}

// This is the path in the temporary folder even when the fixture was given another location, so it
// only names the store in the SQLite case.
QString SiteFixture::databasePath() const {
    return m_dir.filePath(QStringLiteral("site.sqlite"));
}

void SiteFixture::addUser(const QString& name, const QByteArray& password) {
    if (!m_database->addUser(name, Credentials::hashPassword(password)))
        throw std::runtime_error("user exists");
}

void SiteFixture::removeAllReceipts() {
    if (isPostgres()) {
        if (!TestPostgres::execute(m_location, QStringLiteral("DELETE FROM receipts")))
            throw std::runtime_error("cannot empty the receipts table");
        return;
    }
    // The inner block makes the database handle and the query go out of scope before
    // removeDatabase(), which needs the connection to be out of use.
    const QString connection = QStringLiteral("site-fixture");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(databasePath());
        if (!db.open() || !QSqlQuery(db).exec(QStringLiteral("DELETE FROM receipts")))
            throw std::runtime_error("cannot empty the receipts table");
    }
    QSqlDatabase::removeDatabase(connection);
}

QByteArray SiteFixture::storedBytes() const {
    QByteArray everything;
    if (!isPostgres()) {
        // Recent SQLite writes may still be only in the write-ahead log, so both files are read;
        // one that cannot be opened adds nothing.
        for (const QString& name : QStringList{databasePath(), databasePath() + QStringLiteral("-wal")}) {
            QFile file(name);
            if (file.open(QIODevice::ReadOnly))
                everything += file.readAll();
        }
        return everything;
    }
    const QString connection = QStringLiteral("site-fixture-read");
    {
        const QUrl url(m_location);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(url.host());
        db.setPort(url.port());
        db.setUserName(url.userName());
        // The URL path starts with a slash: "/site_1" becomes the database name "site_1".
        db.setDatabaseName(url.path().mid(1));
        if (!db.open())
            throw std::runtime_error("cannot open the PostgreSQL database");
        for (const char* table : {"users", "sessions", "receipts", "receipt_keys"}) {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("SELECT * FROM ") + QLatin1String(table)))
                throw std::runtime_error("cannot read a table");
            while (query.next())
                for (int column = 0; column < query.record().count(); ++column)
                    everything += query.value(column).toByteArray() + '\0';
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return everything;
}

// The weights agree with each other: 68400 - 15200 = 53200. A test that changes one has to change
// the others to keep the sum. Braced lists become JSON arrays, also the one with a single
// container number.
nlohmann::ordered_json sampleReceiptBody(const QString& receiptNo) {
    nlohmann::ordered_json body;
    body["contractNo"] = "ГЭ-2024/001";
    body["receiptNo"] = receiptNo.toStdString();
    body["receiptDate"] = "2024-03-05";
    body["supplierName"] = "Уурхай ХХК";
    body["buyerName"] = "Худалдан авагч ХХК";
    body["productName"] = "Коксжих нүүрс";
    body["routeName"] = "Уурхай - Боомт";
    body["transportName"] = "Тээвэр ХХК";
    body["vehiclePlateNo"] = "1234УБА";
    body["trailerPlateNumbers"] = {"1001ЧТ", "1002ЧТ"};
    body["fullWeight"] = "68400";
    body["unladedWeight"] = "15200";
    body["totalWeight"] = "53200";
    body["containerNumbers"] = {"ABCD1234567"};
    body["driverName"] = "Bat";
    body["driverPhone"] = "99112233";
    body["driverRegisterNo"] = "УБ90010112";
    body["driverPdlNumber"] = "40123";
    return body;
}
