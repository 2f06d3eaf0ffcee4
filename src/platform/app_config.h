#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

class QCommandLineParser;
class PreferenceStore;

// Settings the operator does not choose. Read once at start-up: the command line first, then the
// environment, then the preference store, then the built-in default (the reference server on loopback).
struct AppConfig {
    static inline const QString defaultServerBaseAddress = QStringLiteral("http://127.0.0.1:8080");
    static constexpr int defaultRequestTimeoutSeconds = 60;

    QString serverBaseAddress = defaultServerBaseAddress;
    int requestTimeoutSeconds = defaultRequestTimeoutSeconds;

    // Adds --server and --request-timeout to a start-up parser.
    // resolve() logs a warning when the server address is plain http:// to a machine other than this one.
    static void addOptions(QCommandLineParser& parser);
    static AppConfig resolve(const QCommandLineParser& parser, const QProcessEnvironment& environment,
                             const PreferenceStore& preferences);
};
