#pragma once

#include "site_database.h"
#include "site_server.h"

#include <QDateTime>
#include <QHostAddress>
#include <QTemporaryDir>
#include <memory>

// The reference server in this process on a port that stays the same for the whole run (the terminal's
// request objects keep the base address they were made with). The database outlives the server, which
// each test starts anew and may take down.
class ReferenceSite final {
public:
    ReferenceSite() : m_database(m_dir.filePath(QStringLiteral("site.sqlite"))) {}

    quint16 serve(quint16 port) {
        m_now = QDateTime::currentDateTimeUtc();
        m_server = std::make_unique<SiteServer>(m_database);
        m_server->setClock([this] { return m_now; });
        return m_server->listen(QHostAddress::LocalHost, port);
    }

    void stopServing() { m_server.reset(); }
    bool isServing() const { return m_server != nullptr; }

    SiteDatabase& database() { return m_database; }
    void advanceClock(qint64 seconds) { m_now = m_now.addSecs(seconds); }

private:
    QTemporaryDir m_dir;
    SiteDatabase m_database;
    std::unique_ptr<SiteServer> m_server;
    QDateTime m_now;
};
