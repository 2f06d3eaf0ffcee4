#include "provider/core_services.h"

#include "indicator/indicator_settings.h"
#include "platform/folder_locations.h"
#include "platform/journal_key.h"
#include "platform/log.h"

#include <QStandardPaths>

AppPaths AppPaths::forThisUser() {
    AppPaths paths;
    paths.preferenceFile = PreferenceStore::defaultFilePath();
    try {
        paths.dataFolder = FolderLocations::userDataDirectory();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("No data folder: ") + QString::fromUtf8(error.what()));
    }
    paths.ticketFolder =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Korvel");
    paths.exportFolder = paths.ticketFolder;
    return paths;
}

AppPaths AppPaths::inFolder(const QString& folder) {
    return {folder + QStringLiteral("/preferences.ini"), folder, folder + QStringLiteral("/tickets"),
            folder + QStringLiteral("/documents")};
}

CoreServices::CoreServices(const AppPaths& where, const std::function<AppConfig(const PreferenceStore&)>& configure)
    : paths(where)
    , preferences(paths.preferenceFile)
    , config(configure(preferences))
    // Every call to the server carries the session store's token, read when the call is made.
    , authClient({config.serverBaseAddress + AuthApi::pathOnServer, config.requestTimeoutSeconds, paths.dataFolder,
                  [this] { return users.getAccessToken(); }})
    , truckClient({config.serverBaseAddress + TruckApi::pathOnServer, config.requestTimeoutSeconds, paths.dataFolder,
                   [this] { return users.getAccessToken(); }})
    , auth(authClient)
    , truck(truckClient)
    , users(preferences, TokenProtection(TokenProtection::keyFileIn(paths.dataFolder)), auth)
    , localDatabase(paths.dataFolder.isEmpty() ? QString() : LocalDatabase::fileIn(paths.dataFolder))
    , journal(localDatabase, JournalKey::fileIn(paths.dataFolder))
    , vehiclesOnSite(localDatabase, journal)
    , storedTares(localDatabase)
    , outbox(localDatabase, truck, journal, vehiclesOnSite, OutboxSender::Opening::onOpen)
    , lane(LaneSettings::fromPreferences(preferences), IndicatorSettings::fromPreferences(preferences).scaleIntervalKg,
           indicator, journal) {
    lane.setOperatorSource([this] { return users.userName(); });
    lane.start();
    // Receipts kept while the server was away go as soon as it answers again, or after a sign-in.
    QObject::connect(&authClient, &HttpRequest::succeeded, &outbox, &OutboxSender::sendSoon);
    QObject::connect(&truckClient, &HttpRequest::succeeded, &outbox, &OutboxSender::sendSoon);
    // Each receipt goes under its own operator's session: the outbox follows who is signed in.
    const auto followOperator = [this] { outbox.setSignedInUser(users.userName()); };
    QObject::connect(&users, &UserProvider::changed, &outbox, followOperator);
    QObject::connect(&users, &UserProvider::signedOut, &outbox, followOperator);
    QObject::connect(&users, &UserProvider::signedIn, &outbox, &OutboxSender::signedIn);
}

CoreServices::CoreServices(const AppPaths& where, const AppConfig& settings)
    : CoreServices(where, [&settings](const PreferenceStore&) { return settings; }) {}

CoreServices::~CoreServices() {
    endNetwork();
}

void CoreServices::endNetwork() {
    // Calls still waiting end as a connection problem would, while everything they return to is whole; then the
    // clients' network threads end.
    authClient.endNetwork();
    truckClient.endNetwork();
}
