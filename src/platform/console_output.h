#pragma once

#include <QString>

// Where the answers of the options that print and exit (--version, --verify-journal, --help) go. The terminal is a
// GUI program on Windows, started without a console of its own: standard output is redirected (a file, a pipe)
// when the starter asked for it, otherwise the text goes to the console it was started from (cmd.exe, PowerShell),
// otherwise, started from Explorer, to a message box. Elsewhere standard output is the terminal's console as it is.
class ConsoleOutput final {
public:
    // Ties standard output and standard error to the starter's console when they lead nowhere and there is one.
    // Call before anything is written, Qt's parser included; later calls do nothing.
    static void useStartersConsole();

    // Writes `text` (and a line end) where useStartersConsole() found to write, or shows it in a message box
    // titled `title` when it found nowhere.
    static void show(const QString& title, const QString& text);

    // Whether output leads somewhere a person or a program reads it (always so outside Windows).
    static bool reachesAnyone();
};
