// Feeds arbitrary line bytes to every indicator decoder, cut into chunks chosen by the input. A decoder may
// only give frames: each reading within the limits WeightReading promises, and the same frames however the
// bytes were cut (the serial reader's chunks bear no relation to the frames). Anything else aborts.
#include "indicator/indicator_decoder.h"
#include "indicator/weight_reading.h"

#include <QByteArray>
#include <QList>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::array kProtocols = {IndicatorProtocol::frame, IndicatorProtocol::statusBytes, IndicatorProtocol::text,
                                   IndicatorProtocol::poll};
constexpr std::array kCheckBytes = {CheckBytes::detect, CheckBytes::yes, CheckBytes::no};
// The input's first two bytes choose; the rest is the line.
constexpr std::size_t kHeader = 2;

// Aborts, naming the broken promise's line, when `holds` is false.
void requireAt(bool holds, int line) {
    if (!holds) {
        std::fprintf(stderr, "indicator_decoders_fuzzer.cpp:%d: a promise broken\n", line);
        std::abort();
    }
}
#define require(holds) requireAt((holds), __LINE__)

void checkLimits(const WeightReading& reading) {
    require(reading.digits >= 0 && reading.digits < 1000000);
    require(reading.decimals >= -WeightReading::largestDummyZeros &&
            reading.decimals <= WeightReading::largestDecimals);
    require(!reading.negative || reading.digits != 0);
    require(!reading.noWeight || (reading.digits == 0 && !reading.negative));
    if (reading.namedUnit == WeightUnit::gram)
        require(reading.decimals <= WeightReading::largestGramDecimals);
    const QString text = reading.text();
    require(text.size() <= WeightReading::digitCount + WeightReading::largestDummyZeros + 1);
    // In the unit the frame names, or in either unit of the preference `indicatorUnit` when it names none.
    for (const WeightUnit unit : {WeightUnit::kilogram, WeightUnit::tonne, WeightUnit::gram}) {
        if (reading.namedUnit ? unit != *reading.namedUnit : unit == WeightUnit::gram)
            continue;
        const qint64 mg = reading.milligrams(unit);
        require(reading.negative ? mg < 0 : mg >= 0);
        if (const std::optional<qint64> kg = reading.wholeKilograms(unit))
            require(*kg * WeightReading::milligramsPerKilogram == mg);
    }
}

// Every frame of `line` fed in chunks; `cut` gives the chunks' lengths in turn (0: the rest at once).
QList<IndicatorDecoder::Frame> framesOf(IndicatorProtocol protocol, CheckBytes checkBytes, QByteArrayView line,
                                        QByteArrayView cut) {
    const std::unique_ptr<IndicatorDecoder> decoder = IndicatorDecoder::make(protocol, checkBytes);
    QList<IndicatorDecoder::Frame> frames;
    qsizetype at = 0;
    qsizetype turn = 0;
    while (at < line.size()) {
        qsizetype length = line.size() - at;
        if (!cut.isEmpty()) {
            const qsizetype chosen = static_cast<unsigned char>(cut.at(turn++ % cut.size())) % 24;
            if (chosen > 0)
                length = std::min(length, chosen);
        }
        decoder->append(line.sliced(at, length));
        at += length;
        IndicatorDecoder::Frame frame;
        while (decoder->next(frame)) {
            if (frame)
                checkLimits(*frame);
            frames.append(frame);
        }
    }
    return frames;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader)
        return 0;
    const IndicatorProtocol protocol = kProtocols[data[0] % kProtocols.size()];
    const CheckBytes checkBytes = kCheckBytes[(data[0] / kProtocols.size()) % kCheckBytes.size()];
    const QByteArrayView line(reinterpret_cast<const char*>(data + kHeader), static_cast<qsizetype>(size - kHeader));
    // The chunk lengths come from the line's own bytes, read from its end, and from a one-byte cut.
    const qsizetype cutLength = std::min<qsizetype>(line.size(), 1 + data[1] % 16);
    const QList<IndicatorDecoder::Frame> whole = framesOf(protocol, checkBytes, line, {});
    require(framesOf(protocol, checkBytes, line, line.last(cutLength)) == whole);
    require(framesOf(protocol, checkBytes, line, QByteArrayView("\x01", 1)) == whole);
    return 0;
}
