#include "app/app_services.h"
#include "app/my_app.h"
#include "platform/log.h"
#include "platform/media_layer.h"
#include "platform/platform_plugins.h"
#include "widgets/first_frame.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScreen>

namespace {

constexpr QSize kPreferredWindowSize{1920, 1080};
const QString kQuitAfterFirstFrameOption = QStringLiteral("quit-after-first-frame");
const QString kSerialPortOption = QStringLiteral("serial-port");
const QString kDemoCamerasOption = QStringLiteral("demo-cameras");

} // namespace

int main(int argc, char* argv[]) {
    // Platform plug-ins; a failing one is logged and start-up goes on.
    ensurePlatformPluginsRegistered();

    // The UI toolkit's binding to the window, and the settings the operator does not choose.
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Weighbridge terminal"));
    parser.addHelpOption();
    parser.addVersionOption();
    AppConfig::addOptions(parser);
    parser.addOption({kQuitAfterFirstFrameOption, QStringLiteral("Quit once the first frame is drawn.")});
    parser.addOption({kSerialPortOption,
                      QStringLiteral("Save NAME as the scale indicator's port, as choosing it in the settings does."),
                      QStringLiteral("NAME")});
    parser.addOption({kDemoCamerasOption, QStringLiteral("Show generated test pictures on the camera cards whose "
                                                         "stream address is not set.")});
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

    // The media-playback layer. Without it the terminal does not start.
    try {
        MediaLayer::initialize();
    } catch (const MediaLayerError& error) {
        logLine(QString::fromUtf8(error.what()));
        return 1;
    }

    // The root view.
    MyApp root(services);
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
    if (parser.isSet(kQuitAfterFirstFrameOption))
        runAfterFirstFrame(&root, [&application] { application.quit(); });
    return application.exec();
}
