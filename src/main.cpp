#include "app/app_services.h"
#include "app/my_app.h"
#include "lane/lane_settings.h"
#include "localdb/journal.h"
#include "platform/app_info.h"
#include "platform/console_output.h"
#include "platform/journal_key.h"
#include "platform/log.h"
#include "platform/media_layer.h"
#include "platform/platform_plugins.h"
#include "platform/single_instance.h"
#include "widgets/first_frame.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QScreen>
#include <QTimer>
#include <optional>

namespace {

constexpr QSize kPreferredWindowSize{1920, 1080};
const QString kQuitAfterFirstFrameOption = QStringLiteral("quit-after-first-frame");
const QString kCloseAfterOption = QStringLiteral("close-after");
const QString kSerialPortOption = QStringLiteral("serial-port");
const QString kDemoCamerasOption = QStringLiteral("demo-cameras");
const QString kLaneModbusOption = QStringLiteral("lane-modbus");
const QString kVersionOption = QStringLiteral("version");
const QString kVerifyJournalOption = QStringLiteral("verify-journal");

// The journal could not be read at all (as against read and found broken, exit code 1).
constexpr int kJournalNotVerified = 2;
// An option the terminal does not know, or one without its value.
constexpr int kBadArguments = 64;

void addTerminalOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("Weighbridge terminal"));
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("v"), kVersionOption},
                      QStringLiteral("Print the version, the source revision and the executable's SHA-256.")});
    parser.addOption({kVerifyJournalOption, QStringLiteral("Verify the weighing journal of this user's terminal, "
                                                           "print the outcome and exit (1 when it is broken).")});
    AppConfig::addOptions(parser);
    parser.addOption({kQuitAfterFirstFrameOption, QStringLiteral("Quit once the first frame is drawn.")});
    parser.addOption({kCloseAfterOption,
                      QStringLiteral("Close the window SECONDS after the first frame, as its close button does."),
                      QStringLiteral("SECONDS")});
    parser.addOption({kSerialPortOption,
                      QStringLiteral("Save NAME as the scale indicator's port, as choosing it in the settings does."),
                      QStringLiteral("NAME")});
    parser.addOption({kLaneModbusOption,
                      QStringLiteral("Save LINK (tcp://HOST:PORT or rtu:PORT:BAUD:8N1) as the lane's I/O module, as "
                                     "the settings' \"Зам\" does."),
                      QStringLiteral("LINK")});
    parser.addOption({kDemoCamerasOption, QStringLiteral("Show generated test pictures on the camera cards whose "
                                                         "stream address is not set.")});
}

bool isGiven(int argc, char* argv[], std::initializer_list<const char*> options) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option : options) {
            if (qstrcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

// The options that need neither a window nor the server run before the UI toolkit binds to a display, so they
// work on a machine without one; none when no such option is given.
std::optional<int> runWithoutWindow(int argc, char* argv[]) {
    if (!isGiven(argc, argv, {"-v", "--version", "--verify-journal", "-h", "--help", "-?", "--help-all"}))
        return std::nullopt;
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    addTerminalOptions(parser);
    const QString title = AppInfo::displayName;
    // Parsed, not processed: Qt's own help and error output would take a message box whenever the console has no
    // window (and end the process from inside the parser).
    if (!parser.parse(QCoreApplication::arguments())) {
        ConsoleOutput::show(title, parser.errorText());
        return kBadArguments;
    }
    if (isGiven(argc, argv, {"-h", "--help", "-?", "--help-all"})) {
        ConsoleOutput::show(title, parser.helpText());
        return 0;
    }
    if (parser.isSet(kVersionOption)) {
        ConsoleOutput::show(title, AppInfo::identification());
        return 0;
    }
    // The files the terminal itself uses, read only.
    const AppPaths paths = AppPaths::forThisUser();
    if (paths.dataFolder.isEmpty()) {
        ConsoleOutput::show(title, QStringLiteral("journal not verified: there is no data folder"));
        return kJournalNotVerified;
    }
    try {
        const JournalCheck check =
            Journal::verifyFile(LocalDatabase::fileIn(paths.dataFolder), JournalKey::fileIn(paths.dataFolder));
        ConsoleOutput::show(title, check.summary());
        return check.ok() ? 0 : 1;
    } catch (const std::exception& error) {
        ConsoleOutput::show(title, QStringLiteral("journal not verified: ") + QString::fromUtf8(error.what()));
        return kJournalNotVerified;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // Qt keeps each thread's regular-expression JIT stack in a C++ thread_local. MinGW's emulated thread-local
    // storage may free a thread's block before that object's destructor runs, so a thread that had matched a
    // regular expression (Qt's network thread parses every reply's headers with one) crashed as it ended, often
    // while the terminal was closing; Windows then kept the process, and the COM port with it, behind its error
    // report. Without the JIT that stack is never made; the terminal's few expressions run the same, interpreted.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
    // What these options print reaches the console the terminal was started from (a GUI program on Windows has none
    // of its own), or a message box when there is none.
    if (isGiven(argc, argv, {"-v", "--version", "--verify-journal", "-h", "--help", "-?", "--help-all"}))
        ConsoleOutput::useStartersConsole();
    // Platform plug-ins; a failing one is logged and start-up goes on.
    ensurePlatformPluginsRegistered();
    if (const std::optional<int> exitCode = runWithoutWindow(argc, argv))
        return *exitCode;

    // The UI toolkit's binding to the window, and the settings the operator does not choose.
    QApplication application(argc, argv);
    QCommandLineParser parser;
    addTerminalOptions(parser);
    parser.process(application);

    const AppPaths paths = AppPaths::forThisUser();
    // One terminal for this user: a second start brings the first window forward and ends, before it opens any
    // file of the first's.
    SingleInstance instance(paths.dataFolder);
    if (!paths.dataFolder.isEmpty() && !instance.claim()) {
        const bool answered = instance.askFirstToComeForward();
        logLine(answered ? QStringLiteral("The terminal already runs for this user: its window was brought forward")
                         : QStringLiteral("The terminal already runs for this user (it did not answer); this start "
                                          "ends"));
        return 0;
    }

    // What happened at a site can be read afterwards: a GUI program on Windows has no console.
    try {
        if (paths.dataFolder.isEmpty())
            throw std::runtime_error("there is no data folder");
        logToFile(paths.dataFolder + QStringLiteral("/korvel.log"));
        logLine(QStringLiteral("Log file: ") + logFilePath());
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Log file not opened: ") + QString::fromUtf8(error.what()));
    }

    // The run's owners, handed down from the root view.
    AppServices services(paths, [&parser](const PreferenceStore& preferences) {
        const AppConfig config = AppConfig::resolve(parser, QProcessEnvironment::systemEnvironment(), preferences,
                                                    AppConfig::machineServerAddress());
        logLine(QStringLiteral("Server: ") + config.serverBaseAddress + QStringLiteral(" (") +
                config.serverAddressSource + u')');
        return config;
    });
    services.cameras.setDemoPictures(parser.isSet(kDemoCamerasOption));

    // The media-playback layer. Without it weighing goes on without cameras: the log says why, and so does every
    // camera card.
    try {
        MediaLayer::initialize();
    } catch (const MediaLayerError& error) {
        logLine(QString::fromUtf8(error.what()));
    }

    // The root view.
    MyApp root(services);
    if (parser.isSet(kLaneModbusOption)) {
        const QString link = parser.value(kLaneModbusOption).trimmed();
        if (LaneLink::parse(link)) {
            services.preferences.setValue(QString::fromLatin1(PreferenceKey::laneModbus), link);
            services.lane.configure(LaneSettings::fromPreferences(services.preferences));
        } else {
            logLine(
                QStringLiteral("lane: --lane-modbus is neither tcp://HOST:PORT nor rtu:PORT:BAUD:8N1; nothing saved"));
        }
    }
    if (parser.isSet(kSerialPortOption)) {
        // Completes at once: the preference is in the store before any page reads it.
        services.users.setSelectedSerialPort(parser.value(kSerialPortOption))
            .then([] {},
                  [](const std::exception& error) {
                      logLine(QStringLiteral("Serial port not saved: ") + QString::fromUtf8(error.what()));
                  });
    }
    root.resize(kPreferredWindowSize.boundedTo(application.primaryScreen()->availableSize()));
    root.show();
    // After the first frame, so reading a long journal never holds the window up; a broken journal is logged,
    // and weighing goes on meanwhile and after.
    runAfterFirstFrame(&root, [&services] { services.journal.verifyInBackground(); });
    QObject::connect(&instance, &SingleInstance::comeForwardAsked, &root, [&root] {
        root.setWindowState((root.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        root.show();
        root.raise();
        root.activateWindow();
    });
    if (parser.isSet(kQuitAfterFirstFrameOption))
        runAfterFirstFrame(&root, [&application] { application.quit(); });
    if (parser.isSet(kCloseAfterOption)) {
        const int milliseconds = int(parser.value(kCloseAfterOption).toDouble() * 1000);
        runAfterFirstFrame(&root, [&root, milliseconds] {
            QTimer::singleShot(std::max(milliseconds, 0), &root, [&root] { root.close(); });
        });
    }
    const int exitCode = application.exec();
    // The end, in this order, every thread the terminal started joined before main returns:
    //  1. the network: the calls still waiting are ended and the HTTP clients' network threads joined, while every
    //     window and page is whole;
    //  2. the root view and its pages, by their destructors: the camera cards' players (stopped and joined;
    //     libmpv is done with each before it goes) and the journal page's export (asked to stop, joined);
    //  3. the run's owners, in the reverse of their making, by their destructors: the ticket printer (its worker
    //     draws what was asked for, then is joined); the software identity's reader; the outbox; the journal's
    //     verification (asked to stop, joined); the database; the indicator connection (its serial reader asked
    //     to stop, joined, the port closed); the preferences (flushed);
    //  4. this user's terminal lock, then the UI toolkit with Qt's own threads (host name look-ups), then the
    //     log, whose file is closed last of all.
    services.endNetwork();
    return exitCode;
}
