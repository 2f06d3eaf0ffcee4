/*
 * Holds a Windows wake request from construction to destruction.
 */
#include "platform/keep_awake.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

KeepAwake::KeepAwake() {
#ifdef Q_OS_WIN
    // ES_CONTINUOUS makes the request last until the next such call; without it the idle timers
    // would be reset just once.
    SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
#endif
}

KeepAwake::~KeepAwake() {
#ifdef Q_OS_WIN
    SetThreadExecutionState(ES_CONTINUOUS);
#endif
}
