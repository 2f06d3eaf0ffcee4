#include "platform/folder_locations.h"
#include "platform/log.h"
#include "platform/platform_plugins.h"
#include "platform/single_instance.h"
#include "provider/core_services.h"
#include "support/scripted_server.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <limits>
#include <memory>
#include <stdexcept>

class TestServices final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(isolateRunFolders(m_run)); }

    // Two terminals in one process, each with its own server, files and session: every call goes to its own
    // terminal's server with that terminal's token, and what one keeps the other never sees.
    void twoTerminalsRunSideBySide() {
        // Servers and folders are declared before the terminals that use their addresses and
        // paths, so they are also destroyed after them.
        ScriptedServer firstServer;
        ScriptedServer secondServer;
        for (ScriptedServer* server : {&firstServer, &secondServer})
            server->setAnswer(QStringLiteral("/aut/app/auth/me"),
                              ScriptedAnswer::json(200, QByteArray(R"({"username":"operator"})")));
        TerminalFolder firstFolder;
        TerminalFolder secondFolder;
        CoreServices first(firstFolder.paths(), serverConfig(firstServer.baseAddress()));
        CoreServices second(secondFolder.paths(), serverConfig(secondServer.baseAddress()));

        QVERIFY(!awaitOutcome(first.users.setAccessToken(QStringLiteral("first-token"))).failed());
        QVERIFY(!awaitOutcome(second.users.setAccessToken(QStringLiteral("second-token"))).failed());
        // One call from the first terminal and two from the second: with unequal numbers, swapped
        // servers would show up as 2 and 1 instead of 1 and 2.
        QVERIFY(!awaitOutcome(first.users.me()).failed());
        QVERIFY(!awaitOutcome(second.users.me()).failed());
        QVERIFY(!awaitOutcome(second.users.me()).failed());

        QCOMPARE(firstServer.requests().size(), 1);
        QCOMPARE(secondServer.requests().size(), 2);
        QCOMPARE(firstServer.requests().constFirst().header("authorization"), QByteArray("Bearer first-token"));
        for (const RecordedRequest& request : secondServer.requests())
            QCOMPARE(request.header("authorization"), QByteArray("Bearer second-token"));

        // Signing out of the first terminal must clear its own token and leave the second one's in
        // place.
        QVERIFY(!awaitOutcome(first.users.logout()).failed());
        QCOMPARE(storedToken(first.users), std::optional<QString>());
        QCOMPARE(storedToken(second.users), std::optional<QString>(QStringLiteral("second-token")));
        QVERIFY(firstFolder.keyFile() != secondFolder.keyFile());
    }

    // One terminal for a data folder: a second start finds it held and asks the first to come forward; another
    // folder (another user) is free; once the first is gone its folder is free again, also after a crash (a lock
    // file whose process is gone).
    void oneTerminalForADataFolder() {
        QTemporaryDir folder;
        QTemporaryDir otherFolder;
        QVERIFY(folder.isValid() && otherFolder.isValid());
        QVERIFY(SingleInstance::socketName(folder.path()) != SingleInstance::socketName(otherFolder.path()));
        QVERIFY(!SingleInstance::socketName(folder.path()).contains(folder.path()));
        {
            SingleInstance first(folder.path());
            QVERIFY(first.claim());
            SingleInstance second(folder.path());
            QVERIFY(!second.claim());
            SingleInstance elsewhere(otherFolder.path());
            QVERIFY(elsewhere.claim());
        }
        SingleInstance next(folder.path());
        QVERIFY(next.claim());
    }

    void secondStartAsksTheFirstToComeForward() {
#ifdef Q_OS_WIN
        QSKIP("a Windows pipe's server takes a connection on its own event loop, which the asker blocks when both are "
              "in one thread: the package's check (scripts/windows) starts two terminals");
#endif
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        SingleInstance first(folder.path());
        QVERIFY(first.claim());
        QSignalSpy asked(&first, &SingleInstance::comeForwardAsked);
        SingleInstance second(folder.path());
        QVERIFY(!second.claim());
        QVERIFY(second.askFirstToComeForward());
        QTRY_COMPARE(asked.size(), 1);
        QTemporaryDir nobody;
        QVERIFY(!SingleInstance(nobody.path()).askFirstToComeForward());
    }

    void lockOfAKilledTerminalIsTakenOver() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The file a terminal that was killed leaves: what QLockFile wrote for it (the program, the machine), with
        // the id of a process that is gone.
        const QString path = QDir(folder.path()).filePath(SingleInstance::lockFileName);
        QByteArray left;
        {
            QLockFile running(path);
            QVERIFY(running.tryLock(0));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            left = file.readAll();
        }
        QVERIFY(left.contains('\n'));
        left = QByteArray::number(std::numeric_limits<qint32>::max()) + left.mid(left.indexOf('\n'));
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(left);
        stale.close();
        SingleInstance terminal(folder.path());
        QVERIFY(terminal.claim());
    }

    void failingPluginIsLoggedAndTheOthersStillRegister() {
        LogCapture log;
        QStringList ran;
        const std::vector<PlatformPlugin> plugins = {
            {"first", [&ran] { ran << "first"; }},
            {"broken", [] { throw std::runtime_error("no such folder"); }},
            {"last", [&ran] { ran << "last"; }},
        };
        // The result counts the plug-ins that registered: two of three here.
        QCOMPARE(registerPlatformPlugins(plugins), 2);
        QCOMPARE(ran, (QStringList{"first", "last"}));
        QCOMPARE(log.lines(), QStringList{"Plug-in 'broken' failed to register: no such folder"});
    }

    void defaultPluginsRegister() {
        LogCapture log;
        QCOMPARE(registerPlatformPlugins(defaultPlatformPlugins()), 4);
        QVERIFY(log.lines().isEmpty());
    }

    // On Windows the user's own data folder is in the user's roaming application data (%APPDATA%), made when
    // missing.
    void userDataFolderIsInTheUsersApplicationData() {
#ifdef Q_OS_WIN
        const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("APPDATA"));
        QVERIFY(!appData.isEmpty());
        // Test mode redirects the standard paths, so it is switched off just for this lookup. It
        // goes back on before the checks, because a failing check returns at once and would leave
        // it off for later code.
        QStandardPaths::setTestModeEnabled(false);
        const QString folder = FolderLocations::userDataDirectory();
        QStandardPaths::setTestModeEnabled(true);
        // The added slash makes the match end at a folder boundary, so a sibling whose name merely
        // begins the same way does not pass.
        QVERIFY2(folder.startsWith(appData + QLatin1Char('/'), Qt::CaseInsensitive), qPrintable(folder));
        QVERIFY(QFileInfo(folder).isDir());
#else
        QSKIP("%APPDATA% is Windows'");
#endif
    }

private:
    QTemporaryDir m_run;
};

QTEST_GUILESS_MAIN(TestServices)
#include "test_services.moc"
