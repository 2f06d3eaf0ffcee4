#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

// Keys of the persisted preferences and settings, in one place.
namespace PreferenceKey {
inline constexpr char accessToken[] = "accessToken";
inline constexpr char serialPort[] = "serialPort";
// The indicator's line, as set on the indicator; taken at the port's next open. Baud rate 1200 to 115200
// (default 9600), data bits 7 or 8 (default 8), parity "none" (the default), "even" or "odd", stop bits 1
// (the default) or 2.
inline constexpr char indicatorBaudRate[] = "indicatorBaudRate";
inline constexpr char indicatorDataBits[] = "indicatorDataBits";
inline constexpr char indicatorParity[] = "indicatorParity";
inline constexpr char indicatorStopBits[] = "indicatorStopBits";
// Whether the status-byte line sends a check byte after each frame: "yes", "no" or "detect" (the default:
// the terminal finds out from the first frames).
inline constexpr char indicatorCheckBytes[] = "indicatorCheckBytes";
// The printer for weighing tickets: a printer's name, or "pdf" for PDF files; absent: no tickets.
inline constexpr char printer[] = "printer";
// The stream of camera N (0 to 3) on the weighing page is saved under "cameraUrl<N>"; absent: no picture.
inline constexpr char cameraUrl[] = "cameraUrl";
// How long the indicator's line may be silent before the weight is stale, in ms (default 1500).
inline constexpr char weightStaleMs[] = "weightStaleMs";
// The scale interval in kg: a weight is stable while a second's readings spread by at most this (default 20).
inline constexpr char scaleIntervalKg[] = "scaleIntervalKg";
// What the indicator's number is in: "kg" (the default) or "t".
inline constexpr char indicatorUnit[] = "indicatorUnit";
// What the indicator's line speaks: "frame" (the default), "status-bytes", "text" or "poll".
inline constexpr char indicatorProtocol[] = "indicatorProtocol";
// How long a vehicle may stay on site after its first weighing before the list marks it, in hours (default 12).
inline constexpr char onSiteHours[] = "onSiteHours";
// How many days a vehicle's stored empty weight may be used for a one-pass weighing (default 30).
inline constexpr char storedTareDays[] = "storedTareDays";
// The lane's I/O module: "tcp://HOST:PORT" or "rtu:PORT:BAUD:8N1"; absent: no lane.
inline constexpr char laneModbus[] = "laneModbus";
// The module's Modbus unit id (default 1).
inline constexpr char laneUnitId[] = "laneUnitId";
// The module's coils (defaults 0 to 4, in this order) and discrete inputs (defaults 0 and 1; a broken beam reads 1).
inline constexpr char laneCoilEntryRed[] = "laneCoilEntryRed";
inline constexpr char laneCoilEntryGreen[] = "laneCoilEntryGreen";
inline constexpr char laneCoilExitRed[] = "laneCoilExitRed";
inline constexpr char laneCoilExitGreen[] = "laneCoilExitGreen";
inline constexpr char laneCoilBarrier[] = "laneCoilBarrier";
inline constexpr char laneInputFront[] = "laneInputFront";
inline constexpr char laneInputBack[] = "laneInputBack";
// The least weight of a truck in position on the deck, in kg (default 1000).
inline constexpr char laneMinimumKg[] = "laneMinimumKg";
// How long a truck may stay on the deck before the lane reports it, in minutes (default 10).
inline constexpr char laneStayMinutes[] = "laneStayMinutes";
// The site's largest gross in kg: above it the exit stays red until a supervisor's reason (absent: none).
inline constexpr char laneMaximumGrossKg[] = "laneMaximumGrossKg";
// Settings the operator does not choose; read once at start-up.
inline constexpr char serverBaseAddress[] = "serverBaseAddress";
inline constexpr char requestTimeoutSeconds[] = "requestTimeoutSeconds";
} // namespace PreferenceKey

class PreferenceError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The persisted text key-value store of one run, in one file. The file is loaded on the first operation;
// every operation throws PreferenceError while it cannot be used, and the next one tries again. The file
// may hold personal data, so it is created readable by its owner only.
class PreferenceStore final {
public:
    // The store's file in the system's place for this user's settings.
    static QString defaultFilePath();

    explicit PreferenceStore(QString path);
    ~PreferenceStore();
    Q_DISABLE_COPY_MOVE(PreferenceStore)

    std::optional<QString> value(const QString& key) const;
    // The in-memory copy changes at once; the file follows on flush() or within the event loop's next turns.
    void setValue(const QString& key, const QString& value);
    void remove(const QString& key);
    // Writes pending changes to the file; throws PreferenceError when that fails.
    void flush();

    const QString& filePath() const { return m_path; }

private:
    QSettings& settings() const;

    QString m_path;
    mutable std::unique_ptr<QSettings> m_settings;
};
