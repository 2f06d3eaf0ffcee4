#pragma once

#include <QtGlobal>
#include <algorithm>
#include <chrono>

// What one client may hold of the server: connections, time and bytes.
struct ConnectionLimits {
    int maxConnections = 256;
    int maxPerAddress = 32;
    // A request is cut off this long after it began, whatever it sent meanwhile: the first from the moment its
    // connection was accepted, a later one from its request line...
    std::chrono::milliseconds readTimeout{10000};
    // ... and a connection with nothing under way after this, between requests.
    std::chrono::milliseconds idleTimeout{60000};
    // A refusal is sent at once and the connection closed; what the client was still sending (a body it
    // uploads before it reads a reply) is read and dropped this long, so that the client gets to read it.
    std::chrono::milliseconds lingerAfterRefusal{2000};
    // Connections that have not yet sent a complete head hold at most half of all: when one more comes, the
    // one of them that began the longest ago is closed. Clients that send their request at once (the
    // terminal's) are never among them for long, so slow ones, however many, cannot take their places.
    int maxAwaitingHead() const { return std::max(1, maxConnections / 2); }
    qsizetype maxHeadBytes = 16 * 1024;
    qsizetype maxBodyBytes = 64 * 1024;
};
