/*
 * Both constructors build the screenless owners first, because the ticket printer and the camera
 * settings take their preferences and paths, then give the printer the journal.
 */
#include "app/app_services.h"

AppServices::AppServices(const AppPaths& where, const std::function<AppConfig(const PreferenceStore&)>& configure)
    : CoreServices(where, configure), tickets(preferences, paths.ticketFolder), cameras(preferences, paths.dataFolder) {
    tickets.setJournal(&journal);
}

AppServices::AppServices(const AppPaths& where, const AppConfig& settings)
    : CoreServices(where, settings), tickets(preferences, paths.ticketFolder), cameras(preferences, paths.dataFolder) {
    tickets.setJournal(&journal);
}
