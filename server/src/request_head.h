#pragma once

#include "connection_limits.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

struct MHD_Connection;

// A request's head as the engine read it, and the refusals that come from the head alone.
namespace RequestHead {

// The headers of the request under way on `connection`, in the order they came, checked before anything
// of the body is read: a head above the limit (431), a body announced above it (413), and heads that the
// engine could read one way and a program in front of it another (400): two Content-Length headers, a
// length beside Transfer-Encoding, an encoding other than chunked, lines that end in a bare LF. Throws the
// Refusal. `method` and `version` are the engine's texts of the request line.
QList<QPair<QByteArray, QByteArray>> read(MHD_Connection* connection, const char* method, const char* version,
                                          const ConnectionLimits& limits);

// Whether a Content-Type names JSON (parameters such as a charset aside).
bool isJsonType(const QByteArray& contentType);
// The host part of a Host header: without its port, an IPv6 address without its brackets.
QString hostOf(const QByteArray& header);

} // namespace RequestHead
