/*
 * Runs a cupsd of the test's own and drives it with the CUPS command-line tools. The constructor
 * lays out a temporary folder, picks a port, writes two configuration files, starts the process
 * and polls until it accepts a connection; a failure it detects leaves the reason in m_problem and
 * ends the set-up. The printer methods pass address() to the tools, so they need a set-up that
 * succeeded.
 */
#include "support/private_cups.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

bool writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

PrivateCups::PrivateCups() {
#ifdef Q_OS_WIN
    // Under Wine the build machine's cupsd is in sight, but a Windows program prints through the Windows
    // spooler, never through CUPS.
    m_problem = QStringLiteral("CUPS is not the print system of Windows");
    return;
#endif
    if (!QFile::exists(QStringLiteral("/usr/sbin/cupsd"))) {
        m_problem = QStringLiteral("cupsd is not installed");
        return;
    }
    const QDir root(m_folder.path());
    for (const char* sub : {"conf", "spool", "cache", "state", "log", "tmp"})
        root.mkpath(QLatin1String(sub));
    // The filters run as the scheduler's unprivileged user: they read the spool and write the temporary
    // folder.
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadOther | QFileDevice::ExeOther);
    QFile::setPermissions(root.filePath(QStringLiteral("spool")), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                      QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                                      QFileDevice::ExeOther);
    QFile::setPermissions(root.filePath(QStringLiteral("tmp")), QFileDevice::Permissions(0x7777));

    QTcpServer probe;
    // Port 0 lets the system choose. The number must be known before the configuration is written,
    // and the probe closed before cupsd binds the same port.
    probe.listen(QHostAddress::LocalHost, 0);
    m_port = probe.serverPort();
    probe.close();

    // PreserveJobFiles keeps the documents of finished jobs, which spooledDocuments() lists. The
    // policy asks for no login, so lpadmin and cupsenable can run unattended.
    const QByteArray cupsd =
        "Listen 127.0.0.1:" + QByteArray::number(m_port) +
        "\nLogLevel debug\nDefaultAuthType None\nWebInterface No\nBrowsing No\nPreserveJobFiles Yes\n"
        "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
        "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    // No User or Group: as root, cupsd refuses to be told to run its files as root.
    const QByteArray path = QFile::encodeName(root.path());
    const QByteArray files =
        "ServerRoot " + path + "/conf\nRequestRoot " + path + "/spool\nCacheDir " + path + "/cache\nStateDir " + path +
        "/state\nTempDir " + path + "/tmp\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\nAccessLog " + path +
        "/log/access_log\nErrorLog " + path + "/log/error_log\nPageLog " + path + "/log/page_log\n";
    if (!writeFile(root.filePath(QStringLiteral("cupsd.conf")), cupsd) ||
        !writeFile(root.filePath(QStringLiteral("cups-files.conf")), files)) {
        m_problem = QStringLiteral("cannot write the configuration");
        return;
    }
    m_cupsd.setProcessChannelMode(QProcess::MergedChannels);
    // -f keeps cupsd in the foreground, so the QProcess holds the scheduler itself and the
    // destructor can stop it.
    m_cupsd.start(QStringLiteral("/usr/sbin/cupsd"),
                  {QStringLiteral("-f"), QStringLiteral("-c"), root.filePath(QStringLiteral("cupsd.conf")),
                   QStringLiteral("-s"), root.filePath(QStringLiteral("cups-files.conf"))});
    if (!m_cupsd.waitForStarted()) {
        m_problem = QStringLiteral("cupsd did not start: ") + m_cupsd.errorString();
        return;
    }
    // A started process may not listen yet, so connections are tried for up to 15 seconds, each
    // waiting at most 200 ms, with 50 ms between tries.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(200)) {
            // Set once the port answers, so a failed set-up leaves the environment as it was.
            qputenv("CUPS_SERVER", address().toLatin1());
            return;
        }
        if (m_cupsd.state() != QProcess::Running) {
            m_problem = QStringLiteral("cupsd stopped: ") + QString::fromLocal8Bit(m_cupsd.readAll()) + errorLog();
            return;
        }
        QThread::msleep(50);
    }
    m_problem = QStringLiteral("cupsd does not listen on ") + address();
}

PrivateCups::~PrivateCups() {
    if (m_cupsd.state() == QProcess::Running) {
        // Up to 10 seconds for an orderly stop, then a kill with up to 5 more. m_folder is
        // destroyed after this body, so the process is stopped before its files are removed.
        m_cupsd.terminate();
        if (!m_cupsd.waitForFinished(10000))
            m_cupsd.kill();
        m_cupsd.waitForFinished(5000);
    }
}

QString PrivateCups::address() const {
    return QStringLiteral("127.0.0.1:") + QString::number(m_port);
}

bool PrivateCups::runTool(const QString& program, const QStringList& arguments) {
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    // A tool that cannot start, runs over 30 seconds, crashes or exits with a non-zero code counts
    // as failed; the merged channels put its error text in the warning.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        qWarning("%s: %s", qPrintable(program), tool.readAll().constData());
        return false;
    }
    return true;
}

bool PrivateCups::addPdfPrinter(const QString& name) {
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, while before
    // -p it would ask for encryption.
    return runTool(QStringLiteral("/usr/sbin/lpadmin"),
                   {QStringLiteral("-h"), address(), QStringLiteral("-p"), name, QStringLiteral("-E"),
                    QStringLiteral("-v"), QStringLiteral("cups-pdf:/"), QStringLiteral("-P"),
                    QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd")});
}

bool PrivateCups::setPrinterEnabled(const QString& name, bool enabled) {
    return runTool(enabled ? QStringLiteral("/usr/sbin/cupsenable") : QStringLiteral("/usr/sbin/cupsdisable"),
                   {QStringLiteral("-h"), address(), name});
}

QStringList PrivateCups::spooledDocuments() const {
    const QDir spool(QDir(m_folder.path()).filePath(QStringLiteral("spool")));
    QStringList paths;
    // Document files are named like d00001-001, with the job number padded, so name order is job
    // order. The c files beside them hold job control data and are left out.
    for (const QString& name : spool.entryList({QStringLiteral("d*")}, QDir::Files, QDir::Name))
        paths.append(spool.filePath(name));
    return paths;
}

QString PrivateCups::errorLog() const {
    QFile log(QDir(m_folder.path()).filePath(QStringLiteral("log/error_log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll().right(4000)) : QString();
}
