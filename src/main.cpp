#include "app/app_services.h"
#include "app/my_app.h"
#include "lane/lane_settings.h"
#include "localdb/journal.h"
#include "platform/app_info.h"
#include "platform/journal_key.h"
#include "platform/log.h"
#include "platform/media_layer.h"
#include "platform/platform_plugins.h"
#include "widgets/first_frame.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QScreen>
#include <QTextStream>
#include <optional>

namespace {

constexpr QSize kPreferredWindowSize{1920, 1080};
const QString kQuitAfterFirstFrameOption = QStringLiteral("quit-after-first-frame");
const QString kSerialPortOption = QStringLiteral("serial-port");
const QString kDemoCamerasOption = QStringLiteral("demo-cameras");
const QString kLaneModbusOption = QStringLiteral("lane-modbus");
const QString kVersionOption = QStringLiteral("version");
const QString kVerifyJournalOption = QStringLiteral("verify-journal");

// The journal could not be read at all (as against read and found broken, exit code 1).
constexpr int kJournalNotVerified = 2;

void addTerminalOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("Weighbridge terminal"));
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("v"), kVersionOption},
                      QStringLiteral("Print the version, the source revision and the executable's SHA-256.")});
    parser.addOption({kVerifyJournalOption, QStringLiteral("Verify the weighing journal of this user's terminal, "
                                                           "print the outcome and exit (1 when it is broken).")});
    AppConfig::addOptions(parser);
    parser.addOption({kQuitAfterFirstFrameOption, QStringLiteral("Quit once the first frame is drawn.")});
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

// The options that need neither a window nor the server run before the UI toolkit binds to a display, so they
// work on a machine without one; none when no such option is given.
std::optional<int> runWithoutWindow(int argc, char* argv[]) {
    bool wanted = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        wanted = wanted || argument == "-v" || argument == "--version" || argument == "--verify-journal";
    }
    if (!wanted)
        return std::nullopt;
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    addTerminalOptions(parser);
    parser.process(application);
    QTextStream out(stdout);
    if (parser.isSet(kVersionOption)) {
        out << AppInfo::identification() << '\n';
        return 0;
    }
    // The files the terminal itself uses, read only.
    const AppPaths paths = AppPaths::forThisUser();
    if (paths.dataFolder.isEmpty()) {
        out << "journal not verified: there is no data folder\n";
        return kJournalNotVerified;
    }
    try {
        const JournalCheck check =
            Journal::verifyFile(LocalDatabase::fileIn(paths.dataFolder), JournalKey::fileIn(paths.dataFolder));
        out << check.summary() << '\n';
        return check.ok() ? 0 : 1;
    } catch (const std::exception& error) {
        out << "journal not verified: " << QString::fromUtf8(error.what()) << '\n';
        return kJournalNotVerified;
    }
}

} // namespace

int main(int argc, char* argv[]) {
    // Platform plug-ins; a failing one is logged and start-up goes on.
    ensurePlatformPluginsRegistered();
    if (const std::optional<int> exitCode = runWithoutWindow(argc, argv))
        return *exitCode;

    // The UI toolkit's binding to the window, and the settings the operator does not choose.
    QApplication application(argc, argv);
    QCommandLineParser parser;
    addTerminalOptions(parser);
    parser.process(application);

    // What happened at a site can be read afterwards: a GUI program on Windows has no console.
    const AppPaths paths = AppPaths::forThisUser();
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
        return AppConfig::resolve(parser, QProcessEnvironment::systemEnvironment(), preferences);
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
    if (parser.isSet(kQuitAfterFirstFrameOption))
        runAfterFirstFrame(&root, [&application] { application.quit(); });
    return application.exec();
}
