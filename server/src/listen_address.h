#pragma once

#include <QHostAddress>
#include <QString>
#include <optional>

// Where the server listens, as given on the command line: "ADDR:PORT", with IPv6 addresses in brackets
// ("[::1]:8080"). Port 0 lets the system choose.
struct ListenAddress {
    QHostAddress address;
    quint16 port = 0;

    static std::optional<ListenAddress> parse(const QString& text);
    // "ADDR:PORT", brackets around an IPv6 address.
    static QString text(const QHostAddress& address, quint16 port);
};
