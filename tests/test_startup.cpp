#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// Starts the real executable, as an operator would, with its folders in a fresh temporary home.
class TestStartup final : public QObject {
    Q_OBJECT

private:
    QProcessEnvironment isolatedEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", m_home.path());
        environment.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
        environment.insert("XDG_DATA_HOME", m_home.filePath("data"));
        environment.insert("XDG_RUNTIME_DIR", m_home.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        return environment;
    }

    QTemporaryDir m_home;

private Q_SLOTS:
    void init() {
#ifdef Q_OS_WIN
        // The fresh home is made of HOME and the XDG variables; Windows' programs find their folders in the
        // user's profile (test_services checks %APPDATA%).
        QSKIP("the fresh home is Unix's variables: Windows' programs find their folders in the user's profile");
#endif
    }

    // The splash page's sign-in check is still waiting for the server when the terminal quits; the
    // sanitizer build also fails this run if the waiting call is left unfinished and unfreed.
    void startsAndQuitsAfterTheFirstFrame() {
        QTcpServer silentServer; // the system accepts the connection; nothing ever answers
        QVERIFY(silentServer.listen(QHostAddress::LocalHost));
        QProcessEnvironment environment = isolatedEnvironment();
        environment.insert("KORVEL_SERVER", QStringLiteral("http://127.0.0.1:%1").arg(silentServer.serverPort()));
        QProcess korvel;
        korvel.setProcessEnvironment(environment);
        korvel.start(KORVEL_EXECUTABLE, {"--quit-after-first-frame"});
        QVERIFY(korvel.waitForFinished(60000));
        QCOMPARE(korvel.exitStatus(), QProcess::NormalExit);
        const QString errors = QString::fromUtf8(korvel.readAllStandardError());
        QVERIFY2(korvel.exitCode() == 0, qPrintable(errors));

        // Every line also lands in the private log file, whose path the first lines name.
        QDirIterator files(m_home.filePath("data"), {"korvel.log"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(files.hasNext());
        const QString logPath = files.next();
        QVERIFY2(errors.contains("Log file: " + logPath), qPrintable(errors));
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains(QByteArray(" Log file: " + logPath.toUtf8())));
        QCOMPARE(log.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        const auto others =
            QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        QVERIFY(!(QFile::permissions(QFileInfo(logPath).absolutePath()) & others));
    }

    // Without its media layer the terminal starts all the same (weighing needs no camera): one clear line
    // says why, in the log file too, and the window is drawn.
    void unloadableMediaLibraryIsOneClearLineAndTheTerminalStarts() {
        QTcpServer silentServer;
        QVERIFY(silentServer.listen(QHostAddress::LocalHost));
        QProcess korvel;
        QProcessEnvironment environment = isolatedEnvironment();
        environment.insert("KORVEL_SERVER", QStringLiteral("http://127.0.0.1:%1").arg(silentServer.serverPort()));
        environment.insert("KORVEL_LIBMPV", m_home.filePath("missing/libmpv.so.2"));
        korvel.setProcessEnvironment(environment);
        korvel.start(KORVEL_EXECUTABLE, {"--quit-after-first-frame"});
        QVERIFY(korvel.waitForFinished(60000));
        QCOMPARE(korvel.exitStatus(), QProcess::NormalExit);
        const QString errors = QString::fromUtf8(korvel.readAllStandardError());
        QVERIFY2(korvel.exitCode() == 0, qPrintable(errors));
        const QStringList lines = errors.split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 2, qPrintable(errors));
        QVERIFY2(lines.first().startsWith("Log file: "), qPrintable(errors));
        const QString expected = "Media layer: cannot use " + m_home.filePath("missing/libmpv.so.2") + ": no such file";
        const QStringList failures = lines.filter(QStringLiteral("Media layer: "));
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().startsWith(expected), qPrintable(errors));
        QFile log(lines.first().mid(QStringLiteral("Log file: ").size()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(QString::fromUtf8(log.readAll()).contains(failures.first()));
    }

    void serialPortOptionSavesThePreference() {
        QProcess korvel;
        korvel.setProcessEnvironment(isolatedEnvironment());
        korvel.start(KORVEL_EXECUTABLE, {"--serial-port", "/dev/ttyUSB7", "--quit-after-first-frame"});
        QVERIFY(korvel.waitForFinished(60000));
        QVERIFY2(korvel.exitCode() == 0, korvel.readAllStandardError().constData());
        QDirIterator files(m_home.filePath("config"), {"preferences.ini"}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(files.hasNext());
        QSettings preferences(files.next(), QSettings::IniFormat);
        QCOMPARE(preferences.value("serialPort").toString(), QStringLiteral("/dev/ttyUSB7"));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
