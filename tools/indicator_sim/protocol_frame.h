#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The simulator's frames in every protocol the terminal reads. Each is built from the same reading: the
// weight in kg (the sign is the load's), and what the indicator says of it.
namespace ProtocolFrame {

enum class Protocol { frame, statusBytes, text, poll };

struct Reading {
    int weight = 0;
    bool motion = false;
    bool zero = false;
    bool overRange = false;
};

std::optional<Protocol> fromName(const QString& name);

// The bytes the indicator sends for `reading`: the continuous frame of its protocol, or for the poll
// protocol the answer to one poll.
QByteArray encode(Protocol protocol, const Reading& reading);

// What the terminal writes to poll.
inline constexpr char pollRequest[] = "W\r";

} // namespace ProtocolFrame
