#include "platform/console_output.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN
bool g_decided = false;
bool g_reachesAnyone = false;

// A handle the starter gave (a file, a pipe or a console); a GUI program started from Explorer has none.
bool leadsSomewhere(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    const DWORD type = GetFileType(handle);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}
#endif

} // namespace

void ConsoleOutput::useStartersConsole() {
#ifdef Q_OS_WIN
    if (g_decided)
        return;
    g_decided = true;
    if (leadsSomewhere(STD_OUTPUT_HANDLE)) {
        g_reachesAnyone = true;
        return;
    }
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    // The C runtime's streams were set up with no handle behind them; they are opened on the console now, and so
    // is standard error unless it was redirected on its own.
    FILE* ignored = nullptr;
    g_reachesAnyone = freopen_s(&ignored, "CONOUT$", "w", stdout) == 0;
    if (!leadsSomewhere(STD_ERROR_HANDLE))
        (void)freopen_s(&ignored, "CONOUT$", "w", stderr);
#endif
}

bool ConsoleOutput::reachesAnyone() {
#ifdef Q_OS_WIN
    return g_reachesAnyone;
#else
    return true;
#endif
}

void ConsoleOutput::show(const QString& title, const QString& text) {
#ifdef Q_OS_WIN
    if (!reachesAnyone()) {
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.utf16()),
                    reinterpret_cast<const wchar_t*>(title.utf16()), MB_OK | MB_ICONINFORMATION);
        return;
    }
#else
    Q_UNUSED(title)
#endif
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
