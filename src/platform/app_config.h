#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

class QCommandLineParser;
class PreferenceStore;

// Settings the operator does not choose. Read once at start-up: the command line first, then the
// environment, then this machine's setting (written by the installer, for every user of the workstation), then the
// preference store, then the built-in default (the reference server on loopback).
struct AppConfig {
    static inline const QString defaultServerBaseAddress = QStringLiteral("http://127.0.0.1:8080");
    static constexpr int defaultRequestTimeoutSeconds = 60;
    // This machine's setting: on Windows the registry value HKEY_LOCAL_MACHINE\Software\KORVEL\Terminal\ServerUrl
    // (what the installer's SERVER_URL writes), elsewhere `ServerUrl` in /etc/xdg/KORVEL/Terminal.conf.
    static inline const QString machineOrganization = QStringLiteral("KORVEL");
    static inline const QString machineApplication = QStringLiteral("Terminal");
    static inline const QString machineServerKey = QStringLiteral("ServerUrl");

    QString serverBaseAddress = defaultServerBaseAddress;
    // Where the address came from, for the log: "command line", "environment", "this machine's setting",
    // "preferences" or "default".
    QString serverAddressSource = QStringLiteral("default");
    int requestTimeoutSeconds = defaultRequestTimeoutSeconds;

    // This machine's server address; none when it is not set or cannot be read.
    static std::optional<QString> machineServerAddress();

    // Adds --server and --request-timeout to a start-up parser.
    // resolve() logs a warning when the server address is plain http:// to a machine other than this one.
    static void addOptions(QCommandLineParser& parser);
    static AppConfig resolve(const QCommandLineParser& parser, const QProcessEnvironment& environment,
                             const PreferenceStore& preferences,
                             const std::optional<QString>& machineServer = std::nullopt);
};
