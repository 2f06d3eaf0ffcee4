#include "app/my_app.h"
#include "cameras/camera_stream.h"
#include "platform/app_config.h"
#include "platform/app_info.h"
#include "platform/folder_locations.h"
#include "platform/log.h"
#include "platform/media_layer.h"
#include "platform/platform_plugins.h"
#include "platform/preference_store.h"
#include "provider/user_provider.h"
#include "services/dialog_service.h"
#include "services/locator.h"
#include "services/navigation_service.h"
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
    // 1-2. Process-wide services, made on first use.
    locator().registerLazySingleton<NavigationService>([] { return std::make_unique<NavigationService>(); });
    locator().registerLazySingleton<DialogService>([] { return std::make_unique<DialogService>(); });

    // 3. Platform plug-ins; a failing one is logged and start-up goes on.
    ensurePlatformPluginsRegistered();

    // 4. The UI toolkit's binding to the window, and the settings the operator does not choose.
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
    if (parser.isSet(kDemoCamerasOption))
        CameraStream::useDemoPictures(true);

    // What happened at a site can be read afterwards: a GUI program on Windows has no console.
    try {
        logToFile(FolderLocations::userDataDirectory() + QStringLiteral("/korvel.log"));
        logLine(QStringLiteral("Log file: ") + logFilePath());
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Log file not opened: ") + QString::fromUtf8(error.what()));
    }

    const PreferenceStore* preferences = nullptr;
    try {
        preferences = &PreferenceStore::instance();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Preferences unavailable: ") + QString::fromUtf8(error.what()));
    }
    AppConfig::setCurrent(AppConfig::resolve(parser, QProcessEnvironment::systemEnvironment(), preferences));

    // 5. The media-playback layer. Without it the terminal does not start.
    try {
        MediaLayer::initialize();
    } catch (const MediaLayerError& error) {
        logLine(QString::fromUtf8(error.what()));
        return 1;
    }

    // 6. The root view.
    MyApp root;
    if (parser.isSet(kSerialPortOption)) {
        // Completes at once: the preference is in the store before any page reads it.
        if (preferences)
            root.userProvider().setSelectedSerialPort(parser.value(kSerialPortOption));
        else
            logLine(QStringLiteral("Serial port not saved: preferences unavailable"));
    }
    root.resize(kPreferredWindowSize.boundedTo(application.primaryScreen()->availableSize()));
    root.show();
    if (parser.isSet(kQuitAfterFirstFrameOption))
        runAfterFirstFrame(&root, [&application] { application.quit(); });
    return application.exec();
}
