#include "platform/keep_awake.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace KeepAwake {

namespace {
bool g_enabled = false;
}

void registerPlugin() {
    g_enabled = false;
}

void enable(bool on) {
#ifdef Q_OS_WIN
    SetThreadExecutionState(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED) : ES_CONTINUOUS);
#endif
    g_enabled = on;
}

bool isEnabled() {
    return g_enabled;
}

} // namespace KeepAwake
