#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <array>
#include <optional>

class PreferenceStore;
struct sp_port;

// Parity of the indicator's serial line.
enum class LineParity { none, even, odd };

// How the indicator's serial line is framed: its speed, data bits, parity and stop bits, as set on the
// indicator (the preferences `indicatorBaudRate`, `indicatorDataBits`, `indicatorParity` and
// `indicatorStopBits`, beside `serialPort`). 9600 8N1 unless the preferences say otherwise; a value outside
// what an indicator offers keeps its default.
struct LineSettings {
    static constexpr int defaultBaudRate = 9600;
    static constexpr std::array baudRates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    static constexpr std::array dataBitChoices{7, 8};
    static constexpr std::array stopBitChoices{1, 2};
    // What a 7-bit line's bytes keep: a UART drops the parity bit, a pseudo-terminal passes it on.
    static constexpr char sevenBitMask = 0x7F;

    int baudRate = defaultBaudRate;
    int dataBits = 8;
    LineParity parity = LineParity::none;
    int stopBits = 1;

    static LineSettings fromPreferences(const PreferenceStore& store);
    // Writes the four preferences (the caller flushes).
    void save(PreferenceStore& store) const;

    // As installers write it: "9600 8N1", "4800 7E1".
    QString text() const;
    // The preference's word for a parity ("none", "even", "odd"), and back.
    static QString parityName(LineParity parity);
    static std::optional<LineParity> parityFromName(const QString& name);

    // What the terminal reads of `bytes` heard on this line: on a 7-bit line each byte without its eighth bit.
    void keepDataBits(QByteArray& bytes) const;

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};
Q_DECLARE_METATYPE(LineSettings)

namespace SerialLine {

// Sets the port's speed, data bits, parity and stop bits as `line` says; every other value (flow control, the
// modem lines) stays as the system has it. Returns libserialport's result of the first step that failed, with
// that step's name in `failedStep`; SP_OK (0) when all passed.
int configure(sp_port* port, const LineSettings& line, const char** failedStep);

} // namespace SerialLine
