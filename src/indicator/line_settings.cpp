/*
 * Carries the serial line's framing between three forms: preference text, the LineSettings value
 * and the configuration of a libserialport port. Loading accepts a number only from the offered
 * choices and a parity only by its exact word, and saving writes the same forms, so saved settings
 * of offered values load back equal. Applying them first fills a separate configuration and
 * touches the port in one last call.
 */
#include "indicator/line_settings.h"

#include "indicator/serial_reader.h"
#include "platform/preference_store.h"

#include <algorithm>
#include <libserialport.h>

namespace {

std::optional<int> numberIn(const PreferenceStore& store, const char* key) {
    const std::optional<QString> text = store.value(QString::fromLatin1(key));
    if (!text)
        return std::nullopt;
    // toInt reports empty text, trailing letters and overflow through ok; without it they would
    // all look like the number 0.
    bool ok = false;
    const int value = text->trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

template <typename Choices> bool offered(const Choices& choices, int value) {
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

sp_parity toSerialParity(LineParity parity) {
    switch (parity) {
    case LineParity::even:
        return SP_PARITY_EVEN;
    case LineParity::odd:
        return SP_PARITY_ODD;
    case LineParity::none:
        break;
    }
    return SP_PARITY_NONE;
}

} // namespace

// Each value is checked apart from the others: a baud rate of 9601 keeps 9600 while a stored
// parity of "even" still takes effect.
LineSettings LineSettings::fromPreferences(const PreferenceStore& store) {
    LineSettings line;
    if (const std::optional<int> baud = numberIn(store, PreferenceKey::indicatorBaudRate);
        baud && offered(baudRates, *baud))
        line.baudRate = *baud;
    if (const std::optional<int> bits = numberIn(store, PreferenceKey::indicatorDataBits);
        bits && offered(dataBitChoices, *bits))
        line.dataBits = *bits;
    if (const std::optional<QString> parity = store.value(QString::fromLatin1(PreferenceKey::indicatorParity))) {
        if (const std::optional<LineParity> known = parityFromName(parity->trimmed()))
            line.parity = *known;
    }
    if (const std::optional<int> stop = numberIn(store, PreferenceKey::indicatorStopBits);
        stop && offered(stopBitChoices, *stop))
        line.stopBits = *stop;
    return line;
}

void LineSettings::save(PreferenceStore& store) const {
    store.setValue(QString::fromLatin1(PreferenceKey::indicatorBaudRate), QString::number(baudRate));
    store.setValue(QString::fromLatin1(PreferenceKey::indicatorDataBits), QString::number(dataBits));
    store.setValue(QString::fromLatin1(PreferenceKey::indicatorParity), parityName(parity));
    store.setValue(QString::fromLatin1(PreferenceKey::indicatorStopBits), QString::number(stopBits));
}

QString LineSettings::text() const {
    // Anything but even and odd is written N, so 7 data bits, even parity and 1 stop bit at 4800
    // baud give "4800 7E1".
    const char parityLetter = parity == LineParity::even ? 'E' : parity == LineParity::odd ? 'O' : 'N';
    return QStringLiteral("%1 %2%3%4").arg(baudRate).arg(dataBits).arg(QLatin1Char(parityLetter)).arg(stopBits);
}

QString LineSettings::parityName(LineParity parity) {
    switch (parity) {
    case LineParity::even:
        return QStringLiteral("even");
    case LineParity::odd:
        return QStringLiteral("odd");
    case LineParity::none:
        break;
    }
    return QStringLiteral("none");
}

// Compares with what parityName writes, so the words are spelled in one place and both directions
// stay in step. Case counts: "Even" gives none of the three, which differs from finding
// LineParity::none.
std::optional<LineParity> LineSettings::parityFromName(const QString& name) {
    for (const LineParity parity : {LineParity::none, LineParity::even, LineParity::odd}) {
        if (name == parityName(parity))
            return parity;
    }
    return std::nullopt;
}

void LineSettings::keepDataBits(QByteArray& bytes) const {
    if (dataBits != 7)
        return;
    // Clears the top bit in place. An 'A' (0x41) has two bits set, so odd parity sends it as 0xC1,
    // and the mask brings back 0x41.
    for (char& byte : bytes)
        byte = static_cast<char>(byte & sevenBitMask);
}

namespace SerialLine {

// `failedStep` is written only on failure, so a caller that reads it after success sees its own
// earlier value.
int configure(sp_port* port, const LineSettings& line, const char** failedStep) {
    sp_port_config* raw = nullptr;
    sp_return result = sp_new_config(&raw);
    if (result != SP_OK) {
        *failedStep = "making the line configuration";
        return result;
    }
    const SerialConfig config(raw);
    // libserialport 0.1.1 leaves XON/XOFF out of sp_new_config's "leave alone" marks: whatever the heap held
    // there then either changes the line's software flow control or fails the whole configuration. Marking it
    // explicitly keeps the promise that nothing but the four values changes.
    const struct {
        const char* name;
        sp_return result;
    } steps[] = {
        {"keeping XON/XOFF", sp_set_config_xon_xoff(config.get(), SP_XONXOFF_INVALID)},
        {"setting the baud rate", sp_set_config_baudrate(config.get(), line.baudRate)},
        {"setting the data bits", sp_set_config_bits(config.get(), line.dataBits)},
        {"setting the parity", sp_set_config_parity(config.get(), toSerialParity(line.parity))},
        {"setting the stop bits", sp_set_config_stopbits(config.get(), line.stopBits)},
    };
    // All five setters have already run, in the order listed, while the array was being built;
    // this loop just picks the first negative result. Returning here leaves the port as it was,
    // because the configuration has not been applied yet.
    for (const auto& step : steps) {
        if (step.result < 0) {
            *failedStep = step.name;
            return step.result;
        }
    }
    // The four values reach the port together. The driver can still refuse a combination that the
    // setters accepted one by one, hence the separate step name.
    result = sp_set_config(port, config.get());
    if (result < 0)
        *failedStep = "applying the line configuration";
    return result;
}

} // namespace SerialLine
