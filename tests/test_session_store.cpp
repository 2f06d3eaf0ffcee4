/*
 * Checks what the terminal keeps from one run to the next and how its configuration is chosen: the
 * access token and its protection on disk, the serial port, the page, the server address and the
 * request timeout. Every test and data row starts on a new folder. restart() drops the
 * CoreServices and builds another on the same folder, which tells values that reached the disk
 * from values held in memory. Tests go through users() as the application does, and through
 * preferences() to plant or read the raw value beneath it.
 */
#include "api/auth_api.h"
#include "platform/app_config.h"
#include "platform/log.h"
#include "platform/preference_store.h"
#include "platform/token_protection.h"
#include "provider/core_services.h"
#include "provider/user_provider.h"
#include "support/scripted_server.h"
#include "support/test_support.h"
#include "utils/http_request.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
// dpapi.h needs the declarations of windows.h before it.
// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on
#endif

namespace {

// A failed read comes back as a "<failed: ...>" text and not as none, so a check that expects none
// cannot pass on an error, and the test output shows its message.
std::optional<QString> storedPort(UserProvider& provider) {
    const auto outcome = awaitOutcome(provider.getSelectedSerialPort());
    return outcome.failed() ? std::optional<QString>(QStringLiteral("<failed: %1>").arg(outcome.errorText()))
                            : *outcome.value;
}

} // namespace

class TestSessionStore final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Moves Qt's standard folders to test locations, so it has to run before anything asks for
        // one of them.
        QStandardPaths::setTestModeEnabled(true);
        m_server = std::make_unique<ScriptedServer>();
    }
    void init() {
        m_folder = std::make_unique<TerminalFolder>();
        // Needs the server from initTestCase() and the folder made just above, as it builds the
        // services from both. The requests are cleared last, so a test starts counting from zero.
        restart();
        m_server->clearRequests();
    }
    void cleanup() {
        // The services hold paths in the folder, so they go first.
        m_terminal.reset();
        m_folder.reset();
    }
    void cleanupTestCase() { m_server.reset(); }

    void freshInstallHasNothing() {
        UserProvider& provider = users();
        // The page has a start value, while the token and the port read as none. A store without a
        // file is not an error: storedPort() would show one as a text.
        QCOMPARE(provider.selectedPage(), QStringLiteral("ScalePage"));
        QCOMPARE(storedToken(provider), std::optional<QString>());
        QCOMPARE(storedPort(provider), std::optional<QString>());
    }

    void setThenGetGivesTheNewValues() {
        UserProvider& provider = users();
        QVERIFY(!awaitOutcome(provider.setAccessToken(QStringLiteral("token-1"))).failed());
        // A second token replaces the first and is read back without a restart.
        QVERIFY(!awaitOutcome(provider.setAccessToken(QStringLiteral("token-2"))).failed());
        QCOMPARE(storedToken(provider), std::optional<QString>(QStringLiteral("token-2")));

        QVERIFY(!awaitOutcome(provider.setSelectedSerialPort(QStringLiteral("COM3"))).failed());
        QCOMPARE(storedPort(provider), std::optional<QString>(QStringLiteral("COM3")));
    }

    void valuesSurviveARestart() {
        {
            // The reference must not outlive this block: restart() destroys the provider it refers
            // to, and the one after it is fetched anew.
            UserProvider& provider = users();
            awaitOutcome(provider.setAccessToken(QStringLiteral("kept")));
            awaitOutcome(provider.setSelectedSerialPort(QStringLiteral("/dev/ttyUSB0")));
            // The write to disk happens on a later turn of the loop.
            QTRY_VERIFY(m_folder->preferenceFileContents().contains("serialPort") &&
                        m_folder->preferenceFileContents().contains("accessToken"));
        }
        restart(); // a new run loads the file afresh
        UserProvider& provider = users();
        QCOMPARE(storedToken(provider), std::optional<QString>(QStringLiteral("kept")));
        QCOMPARE(storedPort(provider), std::optional<QString>(QStringLiteral("/dev/ttyUSB0")));
        QCOMPARE(provider.selectedPage(), QStringLiteral("ScalePage"));
    }

    void logoutRemovesTheTokenButKeepsThePage() {
        UserProvider& provider = users();
        awaitOutcome(provider.setAccessToken(QStringLiteral("secret")));
        provider.setSelectedPage(QStringLiteral("ScaleList"));
        QVERIFY(!awaitOutcome(provider.logout()).failed());
        // The token is dropped but the session's page is not, so logging out does not reset the
        // whole provider.
        QTRY_COMPARE(storedToken(provider), std::optional<QString>());
        QCOMPARE(provider.selectedPage(), QStringLiteral("ScaleList"));
        // The server is told to end the session, with the token the terminal had.
        QTRY_COMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().constFirst().path, QStringLiteral("/aut/app/auth/logout"));
        // The store no longer has the token but the request carries it, so logging out has to take
        // the token for the header before removing it.
        QCOMPARE(m_server->requests().constFirst().header("authorization"), QByteArray("Bearer secret"));

        // Reading through new services shows that the token was removed from the file too, not
        // only from memory.
        restart();
        QCOMPARE(storedToken(users()), std::optional<QString>());
    }

    void selectingAPageAlwaysNotifies() {
        UserProvider& provider = users();
        QSignalSpy changed(&provider, &UserProvider::changed);
        // ScalePage is already the page at the start, so both calls select what is selected, and
        // each still sends its signal: two calls, two signals. A listener may rely on being told
        // even when nothing differs.
        provider.setSelectedPage(QStringLiteral("ScalePage"));
        provider.setSelectedPage(QStringLiteral("ScalePage"));
        QCOMPARE(changed.count(), 2);
        provider.setSelectedPage(QStringLiteral("ScaleList"));
        QCOMPARE(changed.count(), 3);
        QCOMPARE(provider.selectedPage(), QStringLiteral("ScaleList"));
    }

    void preferenceOperationsDoNotNotify() {
        UserProvider& provider = users();
        QSignalSpy changed(&provider, &UserProvider::changed);
        // Each operation is awaited, so a signal sent while it ran would be counted. Logging out
        // is among them: a caller that needs to react to it has to use the outcome, not the
        // signal.
        awaitOutcome(provider.setAccessToken(QStringLiteral("t")));
        awaitOutcome(provider.setSelectedSerialPort(QStringLiteral("COM1")));
        awaitOutcome(provider.logout());
        QCOMPARE(changed.count(), 0);
    }

    void theTokenNeverLiesInTheFileInTheClear() {
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.very-secret-token");
        awaitOutcome(users().setAccessToken(token));
        // Writes the pending change at once, so the file can be read on the next line without
        // waiting for the event loop.
        preferences().flush();
        const QByteArray onDisk = m_folder->preferenceFileContents();
        // Without this check an empty or missing file would pass the two that follow.
        QVERIFY(onDisk.contains("accessToken"));
        QVERIFY(!onDisk.contains(token.toUtf8()));
        // A piece of the token is searched for as well, which would find it even if the rest were
        // cut off or changed.
        QVERIFY(!onDisk.contains("very-secret"));
        QCOMPARE(storedToken(users()), std::optional<QString>(token));
    }

    void privateFilesAreReadableByTheOwnerOnly() {
#ifdef Q_OS_UNIX
        // Storing a token is what brings both files into being, the preferences and the key, and
        // the flush puts the first on disk.
        awaitOutcome(users().setAccessToken(QStringLiteral("t")));
        preferences().flush();
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        const auto others =
            QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther;
        for (const QString& path : {m_folder->preferenceFile(), m_folder->keyFile()}) {
            const auto permissions = QFile::permissions(path);
            // A missing file has no permissions at all and so fails here, instead of passing the
            // check that others have none.
            QVERIFY2((permissions & ownerOnly) == ownerOnly, qPrintable(path));
            QVERIFY2(!(permissions & others), qPrintable(path));
        }
#else
        QSKIP("file modes are a Unix matter");
#endif
    }

    void storedValueInPlainFormIsTheToken() {
        // Written past the provider, which would have protected it. A value that is not in the
        // protected form is taken as the token itself, so it must not be treated as damaged.
        preferences().setValue(PreferenceKey::accessToken, QStringLiteral("plain-token-from-before"));
        QCOMPARE(storedToken(users()), std::optional<QString>(QStringLiteral("plain-token-from-before")));
    }

    void damagedProtectedValueGivesNone() {
        awaitOutcome(users().setAccessToken(QStringLiteral("t")));
        const QString stored = *preferences().value(PreferenceKey::accessToken);
        // Makes sure the value is protected to begin with. Damage to a plain value would only give
        // another plain token, and that would be read as it stands.
        QVERIFY(TokenProtection::isProtectedForm(stored));
        QString damaged = stored;
        // Exchanges one character near the end: an A becomes B and anything else becomes A, so the
        // value differs for certain while its length and its beginning stay the same.
        damaged[damaged.size() - 3] =
            damaged[damaged.size() - 3] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        preferences().setValue(PreferenceKey::accessToken, damaged);
        QCOMPARE(storedToken(users()), std::optional<QString>());
    }

    // A key file that is short, too long or unreadable loses the stored token (the operator is signed out,
    // one log line), and the next sign-in stores its token again.
    void aBadKeyFileIsReplacedAndSigningInWorksAgain_data() {
        // A good key file has 32 bytes, as the test checks at its end. The rows give 4, 0 and 64
        // bytes. The unreadable one has the right length, so only its permissions make it bad.
        QTest::addColumn<QByteArray>("keyText");
        QTest::addColumn<bool>("readable");
        QTest::newRow("cut short by a failed first write") << QByteArray("0123") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("too long") << QByteArray(64, 'k') << true;
#ifdef Q_OS_UNIX
        if (::geteuid() != 0) // root reads any file
            QTest::newRow("unreadable") << QByteArray(32, 'k') << false;
#endif
    }

    void aBadKeyFileIsReplacedAndSigningInWorksAgain() {
        QFETCH(QByteArray, keyText);
        QFETCH(bool, readable);
#ifdef Q_OS_WIN
        QSKIP("Windows keeps the token's key itself (data protection): there is no key file");
#endif
        // Creates the key file and leaves a token protected with that key. The key is then
        // overwritten underneath the running services.
        QVERIFY(!awaitOutcome(users().setAccessToken(QStringLiteral("before"))).failed());
        QFile key(m_folder->keyFile());
        QVERIFY(key.open(QIODevice::WriteOnly | QIODevice::Truncate));
        key.write(keyText);
        key.close();
        // Comes after the writing and closing: the owner keeps the right to write but can no
        // longer read.
        if (!readable)
            QVERIFY(key.setPermissions(QFileDevice::WriteOwner));

        // Starts after the damage is done, so the one line counted below comes from reading the
        // token.
        LogCapture log;
        QCOMPARE(storedToken(users()), std::optional<QString>());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().constFirst().startsWith(QStringLiteral("The token key file was damaged or unreadable")),
                 qPrintable(log.lines().constFirst()));

        QVERIFY(!awaitOutcome(users().setAccessToken(QStringLiteral("after"))).failed());
        QCOMPARE(storedToken(users()), std::optional<QString>(QStringLiteral("after")));
        // Still the same single line: storing and reading with the new key adds no warning.
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(QFileInfo(m_folder->keyFile()).size(), 32);
#ifdef Q_OS_UNIX
        // Qt also reports the User flags for whoever runs the test, so they are masked out. What
        // is left must be exactly read and write for the owner.
        QCOMPARE(QFile::permissions(m_folder->keyFile()) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    }

    // On Windows the token is protected by the system for the signed-in user (DPAPI): it reads back, its stored
    // form holds nothing of it, and a protected value that this user's key for this program cannot open gives
    // none. Another user stands in here as another secret: Wine's data protection has no key of each user's own
    // (a value protected in another Wine folder opens), which Windows has.
    void windowsProtectsTheTokenForItsUser() {
#ifdef Q_OS_WIN
        // Given the usual key path, so the check further down can show that no file was made
        // there.
        const TokenProtection protection(m_folder->keyFile());
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.windows-token");
        const QString stored = protection.protect(token);
        QVERIFY2(stored.startsWith(QStringLiteral("dpapi1:")), qPrintable(stored));
        QVERIFY(!stored.contains(QStringLiteral("windows-token")));
        QCOMPARE(protection.unprotect(stored), std::optional<QString>(token));
        QVERIFY(!QFileInfo::exists(m_folder->keyFile()));

        // The Windows structures take pointers to bytes that can be written and copy nothing, so
        // these arrays are not const and have to live until the call is over.
        QByteArray plain = token.toUtf8();
        QByteArray otherSecret("another user's secret");
        DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
        DATA_BLOB entropy{DWORD(otherSecret.size()), reinterpret_cast<BYTE*>(otherSecret.data())};
        DATA_BLOB out{};
        // The second secret is the entropy: the system opens the value only when given the same
        // one again, and the terminal's own protection does not have it.
        QVERIFY(CryptProtectData(&in, L"korvel", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
        // The bytes are copied before the buffer is freed. The system allocates that buffer, and
        // the caller has to release it with LocalFree.
        const QByteArray foreign(reinterpret_cast<const char*>(out.pbData), qsizetype(out.cbData));
        LocalFree(out.pbData);
        LogCapture log;
        // The prefix and the base64 are well formed, so what makes this fail is that the system
        // cannot open the content. The result is none and one log line, not an exception.
        QCOMPARE(protection.unprotect(QStringLiteral("dpapi1:") + QString::fromLatin1(foreign.toBase64())),
                 std::optional<QString>());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().constFirst().startsWith(QStringLiteral("Stored access token ignored: ")),
                 qPrintable(log.lines().constFirst()));
#else
        QSKIP("the system's data protection is Windows'");
#endif
    }

    // Plain HTTP to another machine is warned about once, when the settings are read.
    void unencryptedServerAddressIsWarnedAbout_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("warned");
        QTest::newRow("loopback IPv4") << "http://127.0.0.1:8080" << false;
        QTest::newRow("loopback IPv6") << "http://[::1]:8080" << false;
        QTest::newRow("localhost") << "http://localhost:8080" << false;
        QTest::newRow("another machine") << "http://10.1.2.3:8080" << true;
        // This row and the next differ only in the scheme: https silences the warning for a host
        // that is not this machine.
        QTest::newRow("a name on the network") << "http://scale-server.mine.example" << true;
        QTest::newRow("https on the network") << "https://scale-server.mine.example" << false;
    }

    void unencryptedServerAddressIsWarnedAbout() {
        QFETCH(QString, server);
        QFETCH(bool, warned);
        QCommandLineParser parser;
        AppConfig::addOptions(parser);
        // parse() takes the first entry as the program's name, so the options start with the
        // second.
        QVERIFY(parser.parse({"korvel", "--server", server}));
        LogCapture log;
        // The environment is an empty one, not the test machine's, and the new folder has no
        // stored address, so only the command line can supply the server.
        QCOMPARE(AppConfig::resolve(parser, QProcessEnvironment(), preferences()).serverBaseAddress, server);
        QCOMPARE(log.lines().size(), warned ? 1 : 0);
        if (warned)
            QVERIFY(log.lines().constFirst().contains(QStringLiteral("passwords and tokens travel unencrypted")));
    }

    void configurationSources_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("environmentServer");
        // This machine's setting, as the installer writes it for every user of the workstation.
        QTest::addColumn<QString>("machineServer");
        QTest::addColumn<QString>("storedServer");
        QTest::addColumn<QString>("expectedServer");
        QTest::addColumn<QString>("expectedSource");

        const QString fallback = AppConfig::defaultServerBaseAddress;
        QTest::newRow("nothing given") << QStringList{} << QString() << QString() << QString() << fallback << "default";
        QTest::newRow("stored only") << QStringList{} << QString() << QString() << "http://stored:1"
                                     << "http://stored:1"
                                     << "preferences";
        QTest::newRow("machine over stored") << QStringList{} << QString() << "https://machine:4"
                                             << "http://stored:1"
                                             << "https://machine:4"
                                             << "this machine's setting";
        QTest::newRow("environment over machine") << QStringList{} << "http://env:2"
                                                  << "https://machine:4"
                                                  << "http://stored:1"
                                                  << "http://env:2"
                                                  << "environment";
        QTest::newRow("command line over all") << QStringList{"--server", "http://arg:3"} << "http://env:2"
                                               << "https://machine:4"
                                               << "http://stored:1"
                                               << "http://arg:3"
                                               << "command line";
        // The option is given but empty, so it does not win by its rank: the search goes on down
        // to the stored address.
        QTest::newRow("an empty value is not an address")
            << QStringList{"--server", ""} << QString() << QString() << "http://stored:1"
            << "http://stored:1"
            << "preferences";
    }

    void configurationSources() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, environmentServer);
        QFETCH(QString, machineServer);
        QFETCH(QString, storedServer);
        QFETCH(QString, expectedServer);
        QFETCH(QString, expectedSource);

        QCommandLineParser parser;
        AppConfig::addOptions(parser);
        QVERIFY(parser.parse(QStringList{"korvel"} + arguments));
        QProcessEnvironment environment;
        // An empty column means that the source is absent, so the variable is not set at all
        // rather than set to an empty text. The stored value and the machine's are treated alike.
        if (!environmentServer.isEmpty())
            environment.insert("KORVEL_SERVER", environmentServer);
        PreferenceStore& store = preferences();
        if (!storedServer.isEmpty())
            store.setValue(PreferenceKey::serverBaseAddress, storedServer);
        // The machine's address is handed in as a value, so the row decides it and not the
        // computer the test runs on.
        const AppConfig config = AppConfig::resolve(
            parser, environment, store, machineServer.isEmpty() ? std::nullopt : std::optional(machineServer));
        QCOMPARE(config.serverBaseAddress, expectedServer);
        QCOMPARE(config.serverAddressSource, expectedSource);
    }

    // This machine's setting is read where the installer writes it (a system-wide settings file here, the
    // registry on Windows, which the Windows package's installer case checks).
    void machineSettingIsReadFromTheSystemScope() {
#ifdef Q_OS_WIN
        QSKIP("on Windows the setting is the registry's HKEY_LOCAL_MACHINE, which a test does not write: the package's "
              "installer case (scripts/windows) reads it back through the installed terminal");
#endif
        QTemporaryDir system;
        QVERIFY(system.isValid());
        // Both formats are sent to the temporary folder. The new paths apply to settings objects
        // made from now on and stay for the rest of the process, so also for the tests that run
        // after this one.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, system.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, system.path());
        // Nothing is found yet, which shows that the reading follows the new path and that the
        // value below is the one this test writes.
        QCOMPARE(AppConfig::machineServerAddress(), std::nullopt);
        {
            // The block matters: the settings object writes its changes at the latest when it is
            // destroyed, which has to happen before the address is read.
            QSettings machine(QSettings::NativeFormat, QSettings::SystemScope, AppConfig::machineOrganization,
                              AppConfig::machineApplication);
            // The spaces around the address are there to be trimmed: the check below expects it
            // without them.
            machine.setValue(AppConfig::machineServerKey, QStringLiteral(" https://scale.mine.example:8443 "));
        }
        QCOMPARE(AppConfig::machineServerAddress(), std::optional<QString>("https://scale.mine.example:8443"));
    }

    void requestTimeout() {
        QCommandLineParser parser;
        AppConfig::addOptions(parser);
        QVERIFY(parser.parse({"korvel"}));
        QProcessEnvironment environment;
        // With no variable set, the timeout is 60 seconds.
        QCOMPARE(AppConfig::resolve(parser, environment, preferences()).requestTimeoutSeconds, 60);
        environment.insert("KORVEL_REQUEST_TIMEOUT", "5");
        QCOMPARE(AppConfig::resolve(parser, environment, preferences()).requestTimeoutSeconds, 5);
        // Replaces the "5" under the same name. A text that is not a number gives the default of
        // 60 again: it neither fails nor keeps the earlier 5.
        environment.insert("KORVEL_REQUEST_TIMEOUT", "soon");
        QCOMPARE(AppConfig::resolve(parser, environment, preferences()).requestTimeoutSeconds, 60);
    }

private:
    // The terminal's owners on the test's folder, as a new run makes them.
    void restart() {
        // The old services have to be gone first. The assignment alone would build the new ones
        // while the old still had the same files open to them.
        m_terminal.reset();
        m_terminal = std::make_unique<CoreServices>(m_folder->paths(), serverConfig(m_server->baseAddress()));
    }
    // Fetched from the current services at each call. A reference kept across restart() would
    // point to a destroyed provider.
    UserProvider& users() {
        return m_terminal->users;
    }
    // The store that the services themselves use, so a value planted here is seen through users()
    // without a restart.
    PreferenceStore& preferences() {
        return m_terminal->preferences;
    }

    // Declared in the order they are needed: members are destroyed in reverse, so the services
    // would go before the folder and the server.
    std::unique_ptr<ScriptedServer> m_server;
    std::unique_ptr<TerminalFolder> m_folder;
    std::unique_ptr<CoreServices> m_terminal;
};

// An event loop without a display is enough here: awaited outcomes and delayed writes need the
// loop, and nothing is drawn.
QTEST_GUILESS_MAIN(TestSessionStore)
#include "test_session_store.moc"
