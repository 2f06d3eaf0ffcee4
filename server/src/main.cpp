/*
 * Reads the command line, then either adds one user or runs the site server until it is told to
 * stop. main checks the options before it opens the database and hands over to addUser or serve,
 * whose result becomes the exit status. Status 2 stands for arguments, settings or input that
 * cannot be used, 1 for a failure in the work itself, such as a taken user name or a port that
 * cannot be opened. An exception from opening the database or from serving ends in main's catch
 * block as one line on standard error.
 */
#include "credentials.h"
#include "demo_data.h"
#include "listen_address.h"
#include "password_input.h"
#include "site_database.h"
#include "site_server.h"
#include "stop_signals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr qsizetype kMaxUserNameLength = 64;
constexpr qsizetype kMaxPasswordBytes = 4096;
const QString kDefaultListen = QStringLiteral("127.0.0.1:8080");

// Lines for whoever started the server (a person, a script or a test reading the port) go to standard
// output; the request log and failures go to the console log on standard error.
void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    // Output to a pipe is buffered in blocks: without the flush, a script waiting for the port
    // would not see the line while the server runs.
    std::fflush(stdout);
}

void complain(const QString& line) {
    std::fputs(qPrintable(QStringLiteral("korvel-server: ") + line + QLatin1Char('\n')), stderr);
    std::fflush(stderr);
}

// The folder depends on the application name, so main must set that name before it calls this.
QString defaultDatabasePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QStringLiteral("korvel-server.sqlite"));
}

bool validUserName(const QString& name) {
    static const QRegularExpression allowed(QStringLiteral("^[^\\s\\p{Cc}]+$"));
    // The length counts UTF-16 units, so a character outside the basic plane takes two of the 64.
    // An empty name fails the pattern, which wants at least one character.
    return name.size() <= kMaxUserNameLength && allowed.match(name).hasMatch();
}

int addUser(SiteDatabase& database, const QString& name) {
    if (!validUserName(name)) {
        complain(QStringLiteral("a user name is 1 to %1 characters without blanks").arg(kMaxUserNameLength));
        return 2;
    }
    // Looked up before the password is read, so nobody types one for a name that is already taken.
    if (database.findUser(name)) {
        complain(QStringLiteral("user \"%1\" exists already").arg(name));
        return 1;
    }
    const std::optional<QByteArray> password = PasswordInput::read();
    // No value can also mean that the two entries at a terminal differed. The limit is in bytes: a
    // Cyrillic letter in UTF-8 uses two of the 4096.
    if (!password || password->isEmpty() || password->size() > kMaxPasswordBytes) {
        complain(QStringLiteral("no password on standard input (one line, 1 to %1 bytes)").arg(kMaxPasswordBytes));
        return 2;
    }
    // The name is checked again here, because another process may have added it while the password
    // was typed and hashed.
    if (!database.addUser(name, Credentials::hashPassword(*password))) {
        complain(QStringLiteral("user \"%1\" exists already").arg(name));
        return 1;
    }
    say(QStringLiteral("korvel-server: user \"%1\" added").arg(name));
    return 0;
}

// main fills this by position, so a member added or moved here must be added or moved in its
// braces too.
struct ServeOptions {
    std::chrono::seconds sessionLifetime;
    bool demo = false;
    QStringList allowedHosts;
    QString tlsCertificate;
    QString tlsKey;
    ConnectionLimits limits;
};

// Runs the server on `where` and returns the exit status once the event loop ends. The demo data
// and all settings are in place before the socket opens, so the first client already meets the
// finished setup.
int serve(QCoreApplication& application, SiteDatabase& database, const ListenAddress& where,
          const ServeOptions& options) {
    if (options.demo) {
        // An unset variable and an empty one are the same here: both lead to the built-in
        // password.
        QByteArray password = qgetenv(DemoData::kPasswordVariable);
        if (password.isEmpty()) {
            // The built-in password is known to everyone: only this machine may reach it.
            if (!where.address.isLoopback()) {
                complain(QStringLiteral("--demo with the built-in password listens on a loopback address only; "
                                        "set %1 to serve %2")
                             .arg(QString::fromLatin1(DemoData::kPasswordVariable),
                                  ListenAddress::text(where.address, where.port)));
                return 2;
            }
            password = DemoData::kDefaultPassword;
            complain(QStringLiteral("warning: the demo user \"%1\" has the built-in password \"%2\"; set %3 to "
                                    "choose another")
                         .arg(DemoData::kUserName, QString::fromLatin1(DemoData::kDefaultPassword),
                              QString::fromLatin1(DemoData::kPasswordVariable)));
        }
        // Happens at each start with --demo, so a changed variable takes effect at the next one.
        // `added` is 6 for a database without receipts and 0 otherwise.
        DemoData::putDemoUser(database, password);
        const int added = DemoData::addSampleReceipts(database, QDateTime::currentDateTimeUtc());
        say(QStringLiteral("korvel-server: demo user \"%1\" ready, %2 sample receipts added")
                .arg(DemoData::kUserName)
                .arg(added));
    }

    SiteServer server(database);
    server.setSessionLifetime(options.sessionLifetime);
    server.setConnectionLimits(options.limits);
    for (const QString& host : options.allowedHosts)
        server.allowHost(host);
    if (!options.tlsCertificate.isEmpty()) {
        QString problem;
        if (!server.useTls(options.tlsCertificate, options.tlsKey, problem)) {
            complain(QStringLiteral("TLS: ") + problem);
            return 2;
        }
    }
    const quint16 port = server.listen(where.address, where.port);
    // 0 can only mean failure: when where.port is 0, listen returns the port the system chose.
    // That is why the line for the caller prints `port` and not where.port.
    if (port == 0) {
        complain(QStringLiteral("cannot listen on %1").arg(ListenAddress::text(where.address, where.port)));
        return 1;
    }
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &application, [] { QCoreApplication::quit(); });
    say(QStringLiteral("korvel-server: listening on %1%2")
            .arg(ListenAddress::text(where.address, port),
                 options.tlsCertificate.isEmpty() ? QString() : QStringLiteral(" (HTTPS)")));
    // Blocks until a stop request calls quit. `server` and `stopSignals` are locals of this
    // function and so outlive the loop that uses them.
    const int status = application.exec();
    say(QStringLiteral("korvel-server: stopped"));
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    // Must come before the options are built, since the default of --db is a path that contains
    // this name.
    QCoreApplication::setApplicationName(QStringLiteral("korvel-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Reference site server for the weighbridge terminal.\n"
                       "  korvel-server [options]              serve\n"
                       "  korvel-server add-user NAME [--db]   add a user; the password is read from standard input"));
    parser.addHelpOption();
    const QCommandLineOption dbOption(
        QStringLiteral("db"),
        QStringLiteral("SQLite database file, or a PostgreSQL database as postgresql://USER@HOST:PORT/NAME."),
        QStringLiteral("PATH|URL"), defaultDatabasePath());
    const QCommandLineOption listenOption(QStringLiteral("listen"),
                                          QStringLiteral("Address and port to listen on (port 0: any free port)."),
                                          QStringLiteral("ADDR:PORT"), kDefaultListen);
    const QCommandLineOption demoOption(
        QStringLiteral("demo"), QStringLiteral("Create the user \"demo\" (password from %1) and sample receipts.")
                                    .arg(QString::fromLatin1(DemoData::kPasswordVariable)));
    const QCommandLineOption sessionOption(QStringLiteral("session-hours"),
                                           QStringLiteral("How long an access token stays valid."),
                                           QStringLiteral("HOURS"), QStringLiteral("12"));
    const QCommandLineOption allowHostOption(
        QStringLiteral("allow-host"), QStringLiteral("A name clients may use for this server (besides its address)."),
        QStringLiteral("NAME"));
    const QCommandLineOption tlsCertOption(QStringLiteral("tls-cert"),
                                           QStringLiteral("Serve HTTPS with this PEM certificate (chain)."),
                                           QStringLiteral("FILE"));
    const QCommandLineOption tlsKeyOption(QStringLiteral("tls-key"),
                                          QStringLiteral("The PEM private key of --tls-cert."), QStringLiteral("FILE"));
    const QCommandLineOption perAddressOption(
        QStringLiteral("connections-per-address"),
        QStringLiteral("Connections one client address may hold at once (default 32)."), QStringLiteral("N"),
        QStringLiteral("32"));
    parser.addOptions({dbOption, listenOption, demoOption, sessionOption, allowHostOption, tlsCertOption, tlsKeyOption,
                       perAddressOption});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("add-user NAME, or nothing to serve."),
                                 QStringLiteral("[add-user NAME]"));
    // Ends the process itself on --help or an unknown option, so the code from here on deals with
    // known options only.
    parser.process(application);

    const QStringList arguments = parser.positionalArguments();
    const bool addingUser = !arguments.isEmpty() && arguments.front() == QLatin1String("add-user");
    // Accepts either no argument or add-user with exactly one name: "add-user" alone and "add-user
    // a b" both get the usage line.
    if ((!arguments.isEmpty() && !addingUser) || (addingUser && arguments.size() != 2)) {
        complain(QStringLiteral("usage: korvel-server [options] | korvel-server add-user NAME [--db PATH]"));
        return 2;
    }

    bool hoursOk = false;
    const int hours = parser.value(sessionOption).toInt(&hoursOk);
    // "1.5" and "12h" fail in toInt, while 0 and negative numbers fail the second test. The check
    // applies to add-user as well, although only serving uses the value.
    if (!hoursOk || hours <= 0) {
        complain(QStringLiteral("--session-hours takes a whole number of hours above 0"));
        return 2;
    }
    bool perAddressOk = false;
    const int perAddress = parser.value(perAddressOption).toInt(&perAddressOk);
    if (!perAddressOk || perAddress < 1 || perAddress > 4096) {
        complain(QStringLiteral("--connections-per-address takes a whole number from 1 to 4096"));
        return 2;
    }
    // True when exactly one of the two is given; both or neither pass.
    if (parser.isSet(tlsCertOption) != parser.isSet(tlsKeyOption)) {
        complain(QStringLiteral("--tls-cert and --tls-key go together"));
        return 2;
    }
    const std::optional<ListenAddress> where = ListenAddress::parse(parser.value(listenOption));
    if (!where) {
        complain(QStringLiteral("--listen takes ADDR:PORT, such as 127.0.0.1:8080 or [::1]:0"));
        return 2;
    }

    try {
        // Comes before either branch, as adding a user and creating the demo user both hash a
        // password.
        Credentials::initialise();
        SiteDatabase database(parser.value(dbOption));
        if (addingUser)
            return addUser(database, arguments.at(1));
        say(QStringLiteral("korvel-server: database %1").arg(QDir::toNativeSeparators(database.path())));
        ServeOptions options{std::chrono::hours(hours),   parser.isSet(demoOption),   parser.values(allowHostOption),
                             parser.value(tlsCertOption), parser.value(tlsKeyOption), ConnectionLimits{}};
        options.limits.maxPerAddress = perAddress;
        // The total may not be smaller than one client's share, or that share could never be used
        // up: 32 leaves the total at 256, 1000 raises it to 1000.
        options.limits.maxConnections = std::max(options.limits.maxConnections, perAddress);
        return serve(application, database, *where, options);
    } catch (const std::exception& error) {
        complain(QString::fromUtf8(error.what()));
        return 1;
    }
}
