/*
 * Reads the lane's settings from preference texts and checks them before use.
 * `LaneSettings::fromPreferences` parses the link first, because the link's kind sets the largest
 * unit id, then takes the unit id, the address map and the weighing limits. A bad link, unit id or
 * map returns early without a link, and whatever would have been read after it keeps its default.
 * The small parsers return either a complete value or nothing, so no half-read link gets out.
 */
#include "lane/lane_settings.h"

#include "platform/log.h"
#include "platform/preference_store.h"

#include <QHostAddress>
#include <QStringList>
#include <algorithm>
#include <set>

namespace {

constexpr QStringView kTcpScheme = u"tcp://";
constexpr QStringView kRtuScheme = u"rtu:";
constexpr int kLargestAddress = 0xFFFF;
// The rates a serial I/O module is set to; anything else is a typing error.
constexpr std::array kSerialRates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The digits are checked first because `toInt` alone would also take a sign. Leading zeros pass
// ("0502" is 502); a number too large for an int clears `ok` and is refused like one out of range.
std::optional<int> laneWholeNumber(QStringView text, int least, int most) {
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= least && value <= most ? std::optional<int>(value) : std::nullopt;
}

// Splits at the last colon. The test `colon <= 0` refuses both a text without a colon (-1) and one
// with an empty host (0).
std::optional<LaneLink> parseLaneTcp(QStringView rest) {
    const qsizetype colon = rest.lastIndexOf(u':');
    if (colon <= 0)
        return std::nullopt;
    const QStringView host = rest.first(colon);
    const std::optional<int> port = laneWholeNumber(rest.sliced(colon + 1), 1, 0xFFFF);
    QHostAddress address;
    // Dotted IPv4 alone: libmodbus's TCP client converts the text itself and takes nothing else.
    if (!port || !address.setAddress(host.toString()) || address.protocol() != QAbstractSocket::IPv4Protocol ||
        address.toString() != host)
        return std::nullopt;
    LaneLink link;
    link.kind = LaneLink::Kind::tcp;
    link.host = host.toString();
    // The port was limited to 1 to 65535 above, so the cast loses nothing.
    link.port = static_cast<quint16>(*port);
    return link;
}

// "COM5:9600:8N1" splits into three fields and gives device COM5, 9600 baud, 8 data bits, parity N
// and 1 stop bit. Any other number of fields is refused.
std::optional<LaneLink> parseLaneRtu(QStringView rest) {
    // The port's name holds no colon on either system (COM5, /dev/ttyUSB0): the last two fields are the rate
    // and the frame.
    const QList<QStringView> fields = rest.split(u':');
    if (fields.size() != 3 || fields[0].isEmpty() || fields[0].trimmed() != fields[0])
        return std::nullopt;
    // The range here only bounds the number; the list of rates decides, so 9601 is refused
    // although it is in range.
    const std::optional<int> baud = laneWholeNumber(fields[1], 1, 1000000);
    if (!baud || std::find(kSerialRates.begin(), kSerialRates.end(), *baud) == kSerialRates.end())
        return std::nullopt;
    const QStringView frame = fields[2];
    if (frame.size() != 3 || (frame[0] != u'7' && frame[0] != u'8') ||
        (frame[1] != u'N' && frame[1] != u'E' && frame[1] != u'O') || (frame[2] != u'1' && frame[2] != u'2'))
        return std::nullopt;
    // Allows only visible ASCII, so a space, a control character or a letter outside ASCII
    // anywhere in the name refuses the link.
    for (const QChar c : fields[0]) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return std::nullopt;
    }
    LaneLink link;
    link.kind = LaneLink::Kind::rtu;
    link.device = fields[0].toString();
    link.baud = *baud;
    link.dataBits = frame[0].digitValue();
    link.parity = static_cast<char>(frame[1].toLatin1());
    link.stopBits = frame[2].digitValue();
    return link;
}

// A missing preference gives nothing silently; one that is unreadable or out of range gives
// nothing and is logged. Callers get the same empty answer for both and so keep their default,
// except where they ask the store themselves first.
std::optional<qint64> lanePreferenceNumber(const PreferenceStore& store, const char* key, qint64 least, qint64 most) {
    const std::optional<QString> text = store.value(QString::fromLatin1(key));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->trimmed().toLongLong(&ok);
    if (ok && value >= least && value <= most)
        return value;
    logLine(QStringLiteral("lane: preference %1 is not a number from %2 to %3; its default stays")
                .arg(QLatin1String(key))
                .arg(least)
                .arg(most));
    return std::nullopt;
}

} // namespace

// The text is taken as it is: surrounding spaces make it fail, so the caller trims first.
std::optional<LaneLink> LaneLink::parse(QStringView text) {
    if (text.startsWith(kTcpScheme))
        return parseLaneTcp(text.sliced(kTcpScheme.size()));
    if (text.startsWith(kRtuScheme))
        return parseLaneRtu(text.sliced(kRtuScheme.size()));
    return std::nullopt;
}

// The three frame values are written without separators: COM5 at 9600 with 8, N and 1 becomes
// "rtu:COM5:9600:8N1".
QString LaneLink::text() const {
    if (kind == Kind::tcp)
        return QStringLiteral("tcp://%1:%2").arg(host).arg(port);
    return QStringLiteral("rtu:%1:%2:%3%4%5")
        .arg(device)
        .arg(baud)
        .arg(dataBits)
        .arg(QLatin1Char(parity))
        .arg(stopBits);
}

// A set drops repeats, so a set smaller than its array means an address occurs twice. Coils and
// inputs are compared separately because Modbus numbers them separately: the defaults use 0 and 1
// in both.
bool LaneMap::isValid() const {
    const auto inRange = [](int address) { return address >= 0 && address <= kLargestAddress; };
    if (!std::all_of(coils.begin(), coils.end(), inRange) || !std::all_of(inputs.begin(), inputs.end(), inRange))
        return false;
    return std::set<int>(coils.begin(), coils.end()).size() == coils.size() &&
           std::set<int>(inputs.begin(), inputs.end()).size() == inputs.size();
}

LaneSettings LaneSettings::fromPreferences(const PreferenceStore& store) {
    LaneSettings settings;
    const std::optional<QString> linkText = store.value(QString::fromLatin1(PreferenceKey::laneModbus));
    // An absent or blank link is the normal way to have no lane, so nothing is logged.
    if (!linkText || linkText->trimmed().isEmpty())
        return settings;
    settings.link = LaneLink::parse(linkText->trimmed());
    if (!settings.link) {
        logLine(QStringLiteral("lane: preference laneModbus is neither tcp://HOST:PORT nor rtu:PORT:BAUD:8N1; "
                               "the terminal weighs without the lane"));
        return settings;
    }

    // A unit id that cannot be read is no reason to drive unit 1: on a serial line that may be another module.
    const int largestUnit = settings.link->kind == LaneLink::Kind::tcp ? largestTcpUnitId : largestSerialUnitId;
    // Looks for the key itself, since `lanePreferenceNumber` cannot tell missing from unreadable.
    // A missing id keeps the default; an unreadable one drops the link. An id of 250 is taken over
    // TCP but refused on a serial line, where 247 is the largest.
    if (store.value(QString::fromLatin1(PreferenceKey::laneUnitId))) {
        const std::optional<qint64> unit = lanePreferenceNumber(store, PreferenceKey::laneUnitId, 1, largestUnit);
        if (!unit) {
            logLine(QStringLiteral("lane: the terminal weighs without the lane"));
            settings.link.reset();
            return settings;
        }
        settings.unitId = static_cast<int>(*unit);
    }

    // Must stay in the order of `LaneMap::Coil`, because one index picks both the key and the
    // coil; swapped keys would switch the wrong lamp.
    const std::array<const char*, LaneMap::coilCount> coilKeys{
        PreferenceKey::laneCoilEntryRed, PreferenceKey::laneCoilEntryGreen, PreferenceKey::laneCoilExitRed,
        PreferenceKey::laneCoilExitGreen, PreferenceKey::laneCoilBarrier};
    for (int coil = 0; coil < LaneMap::coilCount; ++coil) {
        if (const std::optional<qint64> address = lanePreferenceNumber(store, coilKeys[coil], 0, kLargestAddress))
            settings.map.coils[coil] = static_cast<int>(*address);
    }
    // In the order of `LaneMap::Input`, for the same reason.
    const std::array<const char*, LaneMap::inputCount> inputKeys{PreferenceKey::laneInputFront,
                                                                 PreferenceKey::laneInputBack};
    for (int input = 0; input < LaneMap::inputCount; ++input) {
        if (const std::optional<qint64> address = lanePreferenceNumber(store, inputKeys[input], 0, kLargestAddress))
            settings.map.inputs[input] = static_cast<int>(*address);
    }
    // The addresses are in range by now, so only a repeat can fail here. It may come from a
    // default: setting the entry red coil to 1 alone collides with entry green, whose default is
    // 1.
    if (!settings.map.isValid()) {
        logLine(QStringLiteral("lane: the module's map names a coil or an input twice; the terminal weighs "
                               "without the lane"));
        settings.link.reset();
        return settings;
    }

    constexpr qint64 kHeaviest = 1000000;
    if (const std::optional<qint64> kg = lanePreferenceNumber(store, PreferenceKey::laneMinimumKg, 1, kHeaviest))
        settings.minimumKg = *kg;
    constexpr qint64 kLongestStayMinutes = 24 * 60;
    if (const std::optional<qint64> minutes =
            lanePreferenceNumber(store, PreferenceKey::laneStayMinutes, 1, kLongestStayMinutes))
        settings.stayLimit = std::chrono::minutes(*minutes);
    // There is no default to fall back on: without a readable value the site limit stays empty.
    if (const std::optional<qint64> kg = lanePreferenceNumber(store, PreferenceKey::laneMaximumGrossKg, 1, kHeaviest))
        settings.siteMaximumGrossKg = *kg;
    return settings;
}
