/*
 * Translates the protocol and check-byte settings to and from their preference texts, and builds
 * the decoder for a protocol. Both directions scan the same table, so a text from `name` reads
 * back through `fromName` as the same value. `make` uses no table and chooses by the enum alone.
 */
#include "indicator/indicator_decoder.h"

#include "indicator/frame_assembler.h"
#include "indicator/poll_reply_decoder.h"
#include "indicator/status_byte_decoder.h"
#include "indicator/text_line_decoder.h"

#include <array>
#include <utility>

namespace {

// A protocol without a row here would be named "frame" by the fallback and read back as the wrong
// protocol.
const std::array<std::pair<IndicatorProtocol, const char*>, 4> kProtocolNames{{
    {IndicatorProtocol::frame, "frame"},
    {IndicatorProtocol::statusBytes, "status-bytes"},
    {IndicatorProtocol::text, "text"},
    {IndicatorProtocol::poll, "poll"},
}};

const std::array<std::pair<CheckBytes, const char*>, 3> kCheckBytesNames{{
    {CheckBytes::no, "no"},
    {CheckBytes::yes, "yes"},
    {CheckBytes::detect, "detect"},
}};

} // namespace

namespace CheckBytesSetting {

std::optional<CheckBytes> fromName(const QString& name) {
    for (const auto& [setting, text] : kCheckBytesNames) {
        // The match is exact and case-sensitive: "yes" gives CheckBytes::yes, but "Yes" passes all
        // three rows and gives none.
        if (name == QLatin1String(text))
            return setting;
    }
    return std::nullopt;
}

QString name(CheckBytes checkBytes) {
    for (const auto& [setting, text] : kCheckBytesNames) {
        if (setting == checkBytes)
            return QLatin1String(text);
    }
    return QStringLiteral("detect");
}

} // namespace CheckBytesSetting

namespace IndicatorProtocols {

std::optional<IndicatorProtocol> fromName(const QString& name) {
    for (const auto& [protocol, text] : kProtocolNames) {
        if (name == QLatin1String(text))
            return protocol;
    }
    return std::nullopt;
}

QString name(IndicatorProtocol protocol) {
    for (const auto& [known, text] : kProtocolNames) {
        if (known == protocol)
            return QLatin1String(text);
    }
    return QStringLiteral("frame");
}

} // namespace IndicatorProtocols

std::unique_ptr<IndicatorDecoder> IndicatorDecoder::make(IndicatorProtocol protocol, CheckBytes checkBytes) {
    switch (protocol) {
    case IndicatorProtocol::statusBytes:
        // Only this decoder takes the check-byte setting; the other protocols ignore it.
        return std::make_unique<StatusByteDecoder>(checkBytes);
    case IndicatorProtocol::text:
        return std::make_unique<TextLineDecoder>();
    case IndicatorProtocol::poll:
        return std::make_unique<PollReplyDecoder>();
    case IndicatorProtocol::frame:
        // Shares the return below with any value outside the enum, so the caller never gets null.
        break;
    }
    return std::make_unique<FrameAssembler>();
}
