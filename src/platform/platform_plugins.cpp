/*
 * Builds the list of start-up registrations and runs them in order, each inside its own try block,
 * so that one throwing a std::exception costs only itself. The once-per-process entry point passes
 * the default list through that same loop and drops the count it returns.
 */
#include "platform/platform_plugins.h"

#include "platform/app_info.h"
#include "platform/folder_locations.h"
#include "platform/keep_awake.h"
#include "platform/log.h"
#include "platform/preference_store.h"

#include <QStandardPaths>
#include <stdexcept>

std::vector<PlatformPlugin> defaultPlatformPlugins() {
    return {
        {QStringLiteral("application information"), [] { AppInfo::registerApplication(); }},
        {QStringLiteral("folder locations"), [] { FolderLocations::temporaryDirectory(); }},
        {QStringLiteral("preference store"),
         [] {
             if (PreferenceStore::defaultFilePath().isEmpty())
                 throw std::runtime_error("no folder for the preference file");
         }},
        {QStringLiteral("keep-awake"), [] { KeepAwake::registerPlugin(); }},
    };
}

int registerPlatformPlugins(const std::vector<PlatformPlugin>& plugins) {
    int registered = 0;
    for (const PlatformPlugin& plugin : plugins) {
        try {
            plugin.registerPlugin();
            ++registered;
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Plug-in '") + plugin.name + QStringLiteral("' failed to register: ") +
                    QString::fromUtf8(error.what()));
        }
    }
    return registered;
}

void ensurePlatformPluginsRegistered() {
    // The initialiser of a function-local static runs once, and other threads arriving meanwhile
    // wait for it. A logged failure still counts as done, so later calls do not retry.
    static const bool registered = [] {
        registerPlatformPlugins(defaultPlatformPlugins());
        return true;
    }();
    Q_UNUSED(registered);
}
