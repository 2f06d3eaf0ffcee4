#include <QDirIterator>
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
        QVERIFY2(korvel.exitCode() == 0, korvel.readAllStandardError().constData());
    }

    void unloadableMediaLibraryStopsStartUpWithOneClearLine() {
        QProcess korvel;
        QProcessEnvironment environment = isolatedEnvironment();
        environment.insert("KORVEL_LIBMPV", m_home.filePath("missing/libmpv.so.2"));
        korvel.setProcessEnvironment(environment);
        korvel.start(KORVEL_EXECUTABLE, {"--quit-after-first-frame"});
        QVERIFY(korvel.waitForFinished(60000));
        QCOMPARE(korvel.exitStatus(), QProcess::NormalExit); // an orderly stop, not a crash
        QCOMPARE(korvel.exitCode(), 1);
        const QString errors = QString::fromUtf8(korvel.readAllStandardError());
        const QStringList lines = errors.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("Media layer: cannot use " + m_home.filePath("missing/libmpv.so.2") +
                                          ": no such file"),
                 qPrintable(errors));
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
