#pragma once

#include <QtGlobal>
#include <chrono>

// What one client may hold of the server: connections, time and bytes.
struct ConnectionLimits {
    int maxConnections = 256;
    int maxPerAddress = 32;
    // A request under way (its request line came, no reply yet) is cut off after this...
    std::chrono::milliseconds readTimeout{10000};
    // ... and a connection with nothing under way after this.
    std::chrono::milliseconds idleTimeout{60000};
    // A refusal is sent at once and the connection closed; what the client was still sending (a body it
    // uploads before it reads a reply) is read and dropped this long, so that the client gets to read it.
    std::chrono::milliseconds lingerAfterRefusal{2000};
    qsizetype maxHeadBytes = 16 * 1024;
    qsizetype maxBodyBytes = 64 * 1024;
};
