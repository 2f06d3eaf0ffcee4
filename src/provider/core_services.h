#pragma once

#include "api/auth_api.h"
#include "api/truck_api.h"
#include "indicator/indicator_connection.h"
#include "lane/lane_controller.h"
#include "localdb/journal.h"
#include "localdb/local_database.h"
#include "localdb/stored_tares.h"
#include "localdb/vehicles_on_site.h"
#include "outbox/outbox_sender.h"
#include "platform/app_config.h"
#include "platform/preference_store.h"
#include "platform/software_identity.h"
#include "provider/user_provider.h"
#include "utils/http_request.h"

#include <QString>
#include <functional>

// Where one run of the terminal keeps its files. The terminal takes them from the operating system; tests and
// tools put them in folders of their own, so several terminals can run in one process side by side.
struct AppPaths {
    QString preferenceFile;
    // The user's data folder: the token key, the journal key, the cookies, the local database, the cameras'
    // pictures, the log.
    QString dataFolder;
    // Where PDF tickets go.
    QString ticketFolder;
    // Where the operator's exports go (the journal's CSV files).
    QString exportFolder;

    // The system's places for this operating-system user. The data folder is made, readable by its owner
    // only; when it cannot be, that is logged and it stays empty (what needs it then fails where it is used).
    static AppPaths forThisUser();
    // The preference file and the data folder in `folder`, the tickets in its "tickets", the exports in its
    // "documents".
    static AppPaths inFolder(const QString& folder);
};

// The owners of one run that need no screen, made in the order they need each other: the preference store, the
// settings the operator does not choose, the two HTTP clients (the authentication and the truck endpoints), the
// session store, the indicator connection, the local database with the weighing journal, the vehicles on site and
// the stored empty weights in it, and the outbox in it, which follows who is signed in and sends as soon as the
// server answers. The vehicles on site and the outbox record their events in the journal.
// The local database's file is opened on its first use (the outbox's opening, after the first frame, or a
// vehicle's look-up), not here. Nothing here is process-wide.
class CoreServices {
public:
    // `configure` reads the settings the operator does not choose (some may be in the preferences).
    CoreServices(const AppPaths& where, const std::function<AppConfig(const PreferenceStore&)>& configure);
    CoreServices(const AppPaths& where, const AppConfig& settings);
    ~CoreServices();
    Q_DISABLE_COPY_MOVE(CoreServices)

    // Ends the calls still waiting and the HTTP clients' network threads (joined); later calls fail as a
    // connection problem would. The first step of the terminal's end.
    void endNetwork();

    const AppPaths paths;
    PreferenceStore preferences;
    const AppConfig config;
    HttpRequest authClient;
    HttpRequest truckClient;
    AuthApi auth;
    TruckApi truck;
    UserProvider users;
    IndicatorConnection indicator;
    LocalDatabase localDatabase;
    Journal journal;
    VehiclesOnSite vehiclesOnSite;
    StoredTares storedTares;
    OutboxSender outbox;
    // The lane's module, driven from the start when one is configured (the preferences' `laneModbus`).
    LaneController lane;
    SoftwareIdentity identity;
};
