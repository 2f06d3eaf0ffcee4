/*
 * Settles the server address and the request time-out once, from sources tried in order of
 * precedence, and keeps the built-in default where none gives a usable value. addOptions() has to
 * run before the parser parses, since resolve() then looks both options up by name. The caller
 * passes the machine-wide address into resolve(), which does not read it itself. Bad or unreadable
 * settings are logged and do not stop the start-up.
 */
#include "platform/app_config.h"

#include "platform/log.h"
#include "platform/preference_store.h"

#include <QCommandLineParser>
#include <QHostAddress>
#include <QSettings>
#include <QUrl>

namespace {

const QString kServerOption = QStringLiteral("server");
const QString kTimeoutOption = QStringLiteral("request-timeout");
const QString kServerVariable = QStringLiteral("KORVEL_SERVER");
const QString kTimeoutVariable = QStringLiteral("KORVEL_REQUEST_TIMEOUT");

// The first source that has a value wins.
std::optional<QString> firstOf(const QCommandLineParser& parser, const QString& option,
                               const QProcessEnvironment& environment, const QString& variable,
                               const PreferenceStore& preferences, const QString& key) {
    // Being set is enough, even with an empty text: an empty option still hides the environment
    // and the preferences.
    if (parser.isSet(option))
        return parser.value(option);
    if (environment.contains(variable))
        return environment.value(variable);
    // An unreadable store counts as having no value, so the caller's default stands.
    try {
        return preferences.value(key);
    } catch (const PreferenceError& error) {
        logLine(QStringLiteral("Preferences unavailable: ") + QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

// Plain HTTP to another machine: whoever is on the way reads the password at sign-in and every token after.
bool travelsUnencrypted(const QString& baseAddress) {
    const QUrl url(baseAddress);
    if (url.scheme() != QLatin1String("http"))
        return false;
    const QString host = url.host();
    return host != QLatin1String("localhost") && !QHostAddress(host).isLoopback();
}

} // namespace

void AppConfig::addOptions(QCommandLineParser& parser) {
    parser.addOption({kServerOption, QStringLiteral("Base address of the site server."), QStringLiteral("url")});
    parser.addOption({kTimeoutOption, QStringLiteral("Seconds a server request may take."), QStringLiteral("seconds")});
}

std::optional<QString> AppConfig::machineServerAddress() {
    const QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, machineOrganization, machineApplication);
    // A missing key reads as an empty text, so absent and blank settings both end as none.
    const QString address = machine.value(machineServerKey).toString().trimmed();
    if (address.isEmpty())
        return std::nullopt;
    return address;
}

AppConfig AppConfig::resolve(const QCommandLineParser& parser, const QProcessEnvironment& environment,
                             const PreferenceStore& preferences, const std::optional<QString>& machineServer) {
    AppConfig config;
    // Address and source are set together, so the logged source matches the address in use. Unlike
    // in firstOf(), an empty text is passed over and the next source is tried.
    const auto take = [&config](const std::optional<QString>& address, const char* source) {
        if (!address || address->isEmpty())
            return false;
        config.serverBaseAddress = *address;
        config.serverAddressSource = QString::fromLatin1(source);
        return true;
    };
    // The chain stops at the first source taken; the preference store is read when all three
    // before it gave nothing.
    if (!take(parser.isSet(kServerOption) ? std::optional(parser.value(kServerOption)) : std::nullopt,
              "command line") &&
        !take(environment.contains(kServerVariable) ? std::optional(environment.value(kServerVariable)) : std::nullopt,
              "environment") &&
        !take(machineServer, "this machine's setting")) {
        try {
            take(preferences.value(QString::fromLatin1(PreferenceKey::serverBaseAddress)), "preferences");
        } catch (const PreferenceError& error) {
            logLine(QStringLiteral("Preferences unavailable: ") + QString::fromUtf8(error.what()));
        }
    }
    if (const auto timeout = firstOf(parser, kTimeoutOption, environment, kTimeoutVariable, preferences,
                                     PreferenceKey::requestTimeoutSeconds)) {
        // "90" gives 90; "0", "-5" and "1.5" are logged and leave 60, without trying a later
        // source.
        bool ok = false;
        const int seconds = timeout->toInt(&ok);
        if (ok && seconds > 0)
            config.requestTimeoutSeconds = seconds;
        else
            logLine(QStringLiteral("Ignored request time-out '") + *timeout +
                    QStringLiteral("': not a positive number"));
    }
    // Checked last, on the address finally chosen; it warns but keeps the address.
    if (travelsUnencrypted(config.serverBaseAddress))
        logLine(QStringLiteral("Warning: the server address ") + config.serverBaseAddress +
                QStringLiteral(" is plain http:// to another machine; passwords and tokens travel unencrypted. "
                               "Use https:// for a server on the network."));
    return config;
}
