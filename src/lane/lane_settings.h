#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <array>
#include <chrono>
#include <optional>

class PreferenceStore;

// How the terminal reaches the lane's I/O module: Modbus TCP to an IPv4 address and port, or Modbus RTU on a
// serial port with its line settings. Written in the preference `laneModbus` as `tcp://HOST:PORT` or
// `rtu:PORT:BAUD:8N1` (data bits 7 or 8, parity N, E or O, stop bits 1 or 2).
struct LaneLink {
    enum class Kind : quint8 { tcp, rtu };

    Kind kind = Kind::tcp;
    QString host; // TCP: a dotted IPv4 address (libmodbus's TCP client takes no name)
    quint16 port = 0;
    QString device; // RTU: the port's name (COM5, /dev/ttyUSB0)
    int baud = 0;
    char parity = 'N';
    int dataBits = 8;
    int stopBits = 1;

    // None for any text that is not one of the two forms exactly.
    static std::optional<LaneLink> parse(QStringView text);
    // The text `parse` reads back to this link.
    QString text() const;

    friend bool operator==(const LaneLink&, const LaneLink&) = default;
};

// Where the lane's lights, barrier and beams are in the module: coil and discrete input addresses (0-based,
// as on the wire). Each coil is 1 for on; a beam's input reads 1 while it is broken.
struct LaneMap {
    enum Coil { entryRed, entryGreen, exitRed, exitGreen, barrier, coilCount };
    enum Input { front, back, inputCount };

    std::array<int, coilCount> coils{0, 1, 2, 3, 4};
    std::array<int, inputCount> inputs{0, 1};

    // Every address within Modbus's 16-bit range and no coil or input named twice (a coil shared by a red
    // and a green lamp would turn one on with the other).
    bool isValid() const;

    friend bool operator==(const LaneMap&, const LaneMap&) = default;
};

// What the lane reads from the preferences: the module (`laneModbus`; absent or unreadable: no lane, the
// terminal weighs as without one), its unit id (`laneUnitId`), the map (`laneCoilEntryRed` ...
// `laneInputBack`), and what the lane watches: the least weight of a truck in position (`laneMinimumKg`), how
// long a truck may stay on the deck (`laneStayMinutes`) and the site's largest gross (`laneMaximumGrossKg`,
// none by default).
struct LaneSettings {
    static constexpr int defaultUnitId = 1;
    static constexpr qint64 defaultMinimumKg = 1000;
    static constexpr std::chrono::minutes defaultStayLimit{10};
    // Modbus serial lines address units 1 to 247; a TCP module may also answer as 255.
    static constexpr int largestSerialUnitId = 247;
    static constexpr int largestTcpUnitId = 255;

    std::optional<LaneLink> link;
    int unitId = defaultUnitId;
    LaneMap map;
    qint64 minimumKg = defaultMinimumKg;
    std::chrono::milliseconds stayLimit = defaultStayLimit;
    std::optional<qint64> siteMaximumGrossKg;

    bool configured() const { return link.has_value(); }

    // A value that cannot be read keeps its default and is logged; but a map that names an address twice, or a
    // unit id the link cannot address, leaves the lane unconfigured.
    static LaneSettings fromPreferences(const PreferenceStore& store);
};
