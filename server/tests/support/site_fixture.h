#pragma once

#include "site_database.h"
#include "site_server.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <nlohmann/json_fwd.hpp>

// A reference server inside the test process: a fresh SQLite file in a temporary folder (or the PostgreSQL
// database at `location`), listening on 127.0.0.1 at a port the system chose, with a clock the test can move.
class SiteFixture final {
public:
    explicit SiteFixture(const ConnectionLimits& limits = {}, const QString& location = {});
    ~SiteFixture();
    Q_DISABLE_COPY_MOVE(SiteFixture)

    // "http://127.0.0.1:PORT" followed by `path`.
    QUrl url(const QString& path) const;
    QString baseAddress() const;
    quint16 port() const { return m_port; }

    SiteDatabase& database() { return *m_database; }
    SiteServer& server() { return *m_server; }
    QString databasePath() const;
    // The SQLite file's path, or the PostgreSQL database's address.
    QString databaseLocation() const { return m_location; }
    bool isPostgres() const { return SiteDatabase::isPostgresLocation(m_location); }
    // Every byte the store keeps: the SQLite file and its write-ahead log, or every value of every table.
    QByteArray storedBytes() const;
    void addUser(const QString& name, const QByteArray& password);
    // Empties the receipts table through a connection of the test's own.
    void removeAllReceipts();

    QDateTime now() const { return m_now; }
    void advanceClock(qint64 seconds) { m_now = m_now.addSecs(seconds); }

private:
    QTemporaryDir m_dir;
    QString m_location;
    std::unique_ptr<SiteDatabase> m_database;
    std::unique_ptr<SiteServer> m_server;
    QDateTime m_now;
    quint16 m_port = 0;
};

// A complete, valid receipt body as the terminal sends it (weights as texts of digits), keys in order.
nlohmann::ordered_json sampleReceiptBody(const QString& receiptNo = QStringLiteral("000001"));
