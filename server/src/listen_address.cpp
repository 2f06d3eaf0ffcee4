/*
 * Turns "ADDR:PORT" into an address and a port, and back into text, with the same bracket rule
 * both ways.
 */
#include "listen_address.h"

#include <limits>

std::optional<ListenAddress> ListenAddress::parse(const QString& text) {
    // The last colon separates the port: "[::1]:8080" splits into "[::1]" and "8080". A missing
    // colon (-1) or an empty host (0) is refused.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt; // an IPv6 address without brackets is ambiguous

    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // toUInt alone would take "+80"; the first character must be a digit.
    if (!ok || portText.isEmpty() || !portText.front().isDigit() || port > std::numeric_limits<quint16>::max())
        return std::nullopt;
    QHostAddress address;
    // Takes numeric addresses only, so "localhost" fails.
    if (!address.setAddress(host))
        return std::nullopt;
    return ListenAddress{address, static_cast<quint16>(port)};
}

QString ListenAddress::text(const QHostAddress& address, quint16 port) {
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}
