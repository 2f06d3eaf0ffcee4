#pragma once

#include <QString>
#include <functional>
#include <vector>

// The platform layers registered at start-up: application information, folder locations, the
// preference store and keep-awake. Only folder locations and the preference store are used later.
struct PlatformPlugin {
    QString name;
    std::function<void()> registerPlugin;
};

std::vector<PlatformPlugin> defaultPlatformPlugins();

// Runs each registration inside its own guard: a failure is logged and the others still run.
// Returns how many registered.
int registerPlatformPlugins(const std::vector<PlatformPlugin>& plugins);

// Registers the default plug-ins, at most once per process.
void ensurePlatformPluginsRegistered();
