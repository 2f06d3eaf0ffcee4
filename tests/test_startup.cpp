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

    static constexpr int kRunsEachWay = 4;
    static constexpr int kEndsWithinMs = 10000;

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

    // Every way the terminal is started and ended, again and again: each run ends by itself within 10 s (a hang
    // check: a terminal that outlives its window keeps the COM port from the next start).
    void everyRunEnds_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output"); // "pipe", "file" or "discarded"
        QTest::newRow("quit after the first frame") << QStringList{"--quit-after-first-frame"} << "pipe";
        QTest::newRow("output to a file") << QStringList{"--quit-after-first-frame"} << "file";
        QTest::newRow("output discarded") << QStringList{"--quit-after-first-frame"} << "discarded";
        QTest::newRow("window closed") << QStringList{"--close-after", "0.5"} << "discarded";
        QTest::newRow("with a port and cameras")
            << QStringList{"--serial-port", "/dev/ttyUSB7", "--demo-cameras", "--close-after", "0.5"} << "file";
    }

    void everyRunEnds() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QTcpServer silentServer;
        QVERIFY(silentServer.listen(QHostAddress::LocalHost));
        QProcessEnvironment environment = isolatedEnvironment();
        environment.insert("KORVEL_SERVER", QStringLiteral("http://127.0.0.1:%1").arg(silentServer.serverPort()));
        QStringList hung;
        for (int run = 1; run <= kRunsEachWay; ++run) {
            QProcess korvel;
            korvel.setProcessEnvironment(environment);
            if (output == QLatin1String("file")) {
                korvel.setStandardOutputFile(m_home.filePath("out.txt"));
                korvel.setStandardErrorFile(m_home.filePath("out.txt"), QIODevice::Append);
            } else if (output == QLatin1String("discarded")) {
                korvel.setStandardOutputFile(QProcess::nullDevice());
                korvel.setStandardErrorFile(QProcess::nullDevice());
            }
            korvel.start(KORVEL_EXECUTABLE, arguments);
            QVERIFY(korvel.waitForStarted());
            if (!korvel.waitForFinished(kEndsWithinMs)) {
                hung << QString::number(run);
                korvel.kill();
                korvel.waitForFinished();
                continue;
            }
            QCOMPARE(korvel.exitStatus(), QProcess::NormalExit);
            QCOMPARE(korvel.exitCode(), 0);
        }
        QVERIFY2(hung.isEmpty(), qPrintable(QStringLiteral("runs still running after 10 s: %1 of %2")
                                                .arg(hung.join(QStringLiteral(", ")))
                                                .arg(kRunsEachWay)));
    }

    // A second start on the same user's folders finds the first, asks it to come forward and ends at once; the
    // first goes on.
    void secondStartBringsTheFirstForwardAndEnds() {
        QTcpServer silentServer;
        QVERIFY(silentServer.listen(QHostAddress::LocalHost));
        QProcessEnvironment environment = isolatedEnvironment();
        environment.insert("KORVEL_SERVER", QStringLiteral("http://127.0.0.1:%1").arg(silentServer.serverPort()));
        QProcess first;
        first.setProcessEnvironment(environment);
        first.start(KORVEL_EXECUTABLE, {"--close-after", "4"});
        QVERIFY(first.waitForStarted());
        QByteArray firstSaid;
        QTRY_VERIFY_WITH_TIMEOUT((firstSaid += first.readAllStandardError()).contains("Server: "), 10000);
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(KORVEL_EXECUTABLE, {"--quit-after-first-frame"});
        QVERIFY(second.waitForFinished(kEndsWithinMs));
        QCOMPARE(second.exitCode(), 0);
        const QString said = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(said.contains("The terminal already runs for this user: its window was brought forward"),
                 qPrintable(said));
        QVERIFY2(!said.contains("Log file: "), qPrintable(said));
        QCOMPARE(first.state(), QProcess::Running);
        QVERIFY(first.waitForFinished(kEndsWithinMs));
        QCOMPARE(first.exitCode(), 0);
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
