#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The simulator's frames in every protocol the terminal reads, written from the makers' published layouts
// (never from the terminal's decoders). Each is built from the same reading: the weight in kg (the sign is
// the load's), and what the indicator says of it; the options are the indicator's own settings.
namespace ProtocolFrame {

enum class Protocol { frame, statusBytes, text, poll };
// How a 7-bit line's parity bit is carried: a pseudo-terminal has no UART, so the simulator sets bit 7 of
// each byte itself.
enum class Parity { none, even, odd };
enum class Unit { kilogram, tonne, gram };
// How a text indicator writes its line: A&D (AD-4402: a signed, zero-padded weight, the unit straight after
// it) or Dini Argeo (DGT4X: blank-padded, no sign when positive, a comma before the unit).
enum class TextStyle { aAndD, dini };
// What an SMA indicator answers with: its weight, an error status with dashes for the weight (E zero error,
// I initial zero error, T tare error), or a short reply ('?' command not recognised, '!' communication error).
enum class PollState { weight, zeroError, initialZeroError, tareError, notRecognised, communicationError };

struct Reading {
    int weight = 0;
    bool motion = false;
    bool zero = false;
    bool overRange = false;
    // The indicator's PRINT key is down.
    bool printRequest = false;
};

struct Options {
    Unit unit = Unit::kilogram;
    // Status bytes. SWA bits 2-1-0: 000 and 001 dummy zeros (the field is the display / 100 and / 10), 010 a
    // whole number, 011 to 111 one to five decimals.
    int swaCode = 2;
    bool checkBytes = true;
    bool tare = true;
    // SWB bit 6 and SWC bit 4.
    bool notZeroed = false;
    bool expanded = false;
    // Text and poll: digits behind the point (0 to 5) in the unit.
    int decimals = 0;
    TextStyle textStyle = TextStyle::aAndD;
    // A&D's unit is 2 characters ("kg", " t") or, as a setting (CF07), 3 (" kg").
    int unitWidth = 2;
    bool decimalComma = false;
    // Lines end with CR alone instead of CR LF.
    bool carriageReturnOnly = false;
    PollState pollState = PollState::weight;
};

std::optional<Protocol> fromName(const QString& name);
std::optional<Parity> parityFromName(const QString& name);
std::optional<Unit> unitFromName(const QString& name);
std::optional<TextStyle> textStyleFromName(const QString& name);
// "E", "I", "T", "?" or "!"; "none" for the weight.
std::optional<PollState> pollStateFromName(const QString& name);

// The bytes the indicator sends for `reading`: the continuous frame of its protocol, or for the poll
// protocol the answer to one poll.
QByteArray encode(Protocol protocol, const Reading& reading, const Options& options = {});

// `bytes` with bit 7 of each set so that every byte has even (or odd) parity: what a 7E1 (7O1) line carries.
QByteArray withParity(QByteArray bytes, Parity parity);

// What the terminal writes to poll: SMA's weight request.
inline constexpr char pollRequest[] = "\nW\r";
// SMA's answer to a command it does not know.
inline constexpr char notRecognised[] = "\n?\r";

} // namespace ProtocolFrame
