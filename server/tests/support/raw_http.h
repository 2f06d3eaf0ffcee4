#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>
#include <QUrl>
#include <nlohmann/json_fwd.hpp>

// One HTTP exchange as the wire carried it.
struct RawReply {
    int status = 0; // 0: no reply came
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    QByteArray header(const QByteArray& name) const;
    // The body as JSON (discarded when it is not JSON).
    nlohmann::ordered_json json() const;
    // The error body's members, empty when absent.
    QString code() const;
    QString message() const;
};

// A plain HTTP client for tests: sends one request and runs the event loop until the reply is complete.
class RawHttp final {
public:
    RawHttp();
    Q_DISABLE_COPY_MOVE(RawHttp)

    RawReply send(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
                  const QList<QPair<QByteArray, QByteArray>>& headers = {});
    RawReply get(const QUrl& url, const QString& token = {});
    RawReply post(const QUrl& url, const QByteArray& body, const QString& token = {});

private:
    QNetworkAccessManager m_manager;
};

QList<QPair<QByteArray, QByteArray>> bearer(const QString& token);
