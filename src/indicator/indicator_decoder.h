#pragma once

#include "indicator/weight_reading.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

// What the indicator's line speaks (the preference `indicatorProtocol`).
enum class IndicatorProtocol {
    frame,       // "frame": STX, sign, six digits, decimals, XOR check, ETX; no flags
    statusBytes, // "status-bytes": STX, SWA, SWB, SWC, the weight, the tare or not, CR, a sum check or not
    text,        // "text": "ST,GS,+0012.34kg" CR LF (A&D, CAS, Dini Argeo)
    poll         // "poll": the SMA protocol; the terminal asks with LF "W" CR, the indicator answers in 20 bytes
};

// Whether the status-byte line sends a check byte after each frame (the preference `indicatorCheckBytes`:
// "yes", "no" or "detect"). With yes no frame is taken without a correct check byte; detect decides from
// the first frames and holds that choice for the line.
enum class CheckBytes { no, yes, detect };

namespace CheckBytesSetting {

// The setting a preference's text names ("yes", "no", "detect"); none for an unknown text.
std::optional<CheckBytes> fromName(const QString& name);
QString name(CheckBytes checkBytes);

} // namespace CheckBytesSetting

namespace IndicatorProtocols {

// The protocol a preference's text names; none for an unknown text.
std::optional<IndicatorProtocol> fromName(const QString& name);
QString name(IndicatorProtocol protocol);

} // namespace IndicatorProtocols

// Cuts the indicator's byte stream into frames of one protocol and checks each one whole. Bytes go in as the
// line gives them, in chunks of any size; frames come out in arrival order, each one a reading or none when
// it failed its check. Pure: no port, no clock, no thread.
class IndicatorDecoder {
public:
    using Frame = std::optional<WeightReading>;

    IndicatorDecoder() = default;
    virtual ~IndicatorDecoder() = default;
    Q_DISABLE_COPY_MOVE(IndicatorDecoder)

    // Appends a chunk of the line's bytes.
    virtual void append(QByteArrayView chunk) = 0;
    // Takes the next complete frame, in arrival order, into `frame`; false when no frame is complete yet.
    virtual bool next(Frame& frame) = 0;
    // Forgets what waits for the rest of its frame (a new line).
    virtual void clear() = 0;

    // What the terminal writes to ask for a reading, and how often; empty where the indicator sends
    // without being asked.
    virtual QByteArray pollRequest() const { return {}; }
    virtual std::chrono::milliseconds pollPeriod() const { return std::chrono::milliseconds(0); }

    // Whether the line sends check bytes: the setting, or what a `detect` decoder found; none until it has
    // decided, and for protocols without check bytes.
    virtual std::optional<bool> sendsCheckBytes() const { return std::nullopt; }

    static std::unique_ptr<IndicatorDecoder> make(IndicatorProtocol protocol,
                                                  CheckBytes checkBytes = CheckBytes::detect);
};
