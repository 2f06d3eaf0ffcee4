#pragma once

#include <QtGlobal>

// Keeps the workstation and its screen from sleeping for as long as it lives. On Windows it asks the system
// through SetThreadExecutionState on the thread that made it (and must end on that thread); elsewhere it does
// nothing. Nothing in the terminal holds one yet: the platform plug-in only registers the ability.
class KeepAwake final {
public:
    KeepAwake();
    ~KeepAwake();
    Q_DISABLE_COPY_MOVE(KeepAwake)

    // The plug-in's registration at start-up: nothing to prepare.
    static void registerPlugin() {}
};
