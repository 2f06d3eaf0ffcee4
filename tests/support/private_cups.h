#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A CUPS scheduler of the test's own: `cupsd` in the foreground with a private configuration, spool and
// logs in a temporary folder, listening on a free loopback port. The process's libcups (and so Qt's printer
// support) is pointed at it through CUPS_SERVER, which must happen before the first printer lookup.
// Stopped, and its folder removed, when the object goes.
class PrivateCups final {
public:
    PrivateCups();
    ~PrivateCups();
    Q_DISABLE_COPY_MOVE(PrivateCups)

    // Empty when it runs; otherwise why not.
    const QString& problem() const { return m_problem; }
    QString address() const;

    // Adds a queue that writes PDF files through the cups-pdf backend (into ~/PDF of the job's user).
    bool addPdfPrinter(const QString& name);
    // Stops or starts a queue as `cupsdisable` / `cupsenable` do.
    bool setPrinterEnabled(const QString& name, bool enabled);
    QString errorLog() const;
    // The documents of the jobs it was given, as it keeps them in its spool (oldest first).
    QStringList spooledDocuments() const;

private:
    bool runTool(const QString& program, const QStringList& arguments);

    QTemporaryDir m_folder;
    QProcess m_cupsd;
    quint16 m_port = 0;
    QString m_problem;
};
