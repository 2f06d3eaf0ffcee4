// The outbox against the reference server in this process: N receipts are kept (each written to disk
// with full synchronisation, as after a send that got no reply), then the sender delivers them one at a
// time with their keys. Prints the cost of keeping one receipt and how long the N take to drain; checks
// that exactly N were stored.
//
//   outbox_drain [--receipts 100]

#include "credentials.h"
#include "outbox/outbox_sender.h"
#include "platform/app_config.h"
#include "provider/core_services.h"
#include "provider/user_provider.h"
#include "site_database.h"
#include "site_server.h"
#include "support/bench_support.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <nlohmann/json.hpp>

namespace {

const Bench::Say say(QStringLiteral("outbox_drain: "));

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("receipts"), QStringLiteral("How many receipts wait."), QStringLiteral("N"),
                      QStringLiteral("100")});
    parser.process(application);
    const int receipts = std::max(1, parser.value(QStringLiteral("receipts")).toInt());

    QTemporaryDir folder;
    Credentials::initialise();
    SiteDatabase database(folder.filePath(QStringLiteral("site.sqlite")));
    database.addUser(QStringLiteral("operator"), Credentials::hashPassword("operator-pass-1"));
    SiteServer server(database);
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    AppConfig config;
    config.serverBaseAddress = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // A terminal without a window, its files in the temporary folder beside the server's database.
    CoreServices terminal(AppPaths::inFolder(folder.path()), config);
    UserProvider& session = terminal.users;
    QEventLoop loop;
    bool signedIn = false;
    session
        .login({{QStringLiteral("username"), QStringLiteral("operator")},
                {QStringLiteral("password"), QStringLiteral("operator-pass-1")}})
        .then(
            [&] {
                signedIn = true;
                loop.quit();
            },
            [&](const std::exception&) { loop.quit(); });
    loop.exec();
    if (!signedIn) {
        say(QStringLiteral("sign-in failed"));
        return 1;
    }

    // Opened now: no window here opens it after its first frame.
    OutboxSender& outbox = terminal.outbox;
    outbox.open();
    // Receipts go only under their own operator's session.
    outbox.setSignedInUser(session.userName());
    QElapsedTimer keeping;
    keeping.start();
    for (int n = 0; n < receipts; ++n)
        outbox.keep(QUuid::createUuid().toString(QUuid::WithoutBraces),
                    Bench::sampleReceipt(QStringLiteral("%1").arg(n + 1, 6, 10, QLatin1Char('0'))),
                    QStringLiteral("operator"));
    const double keepMs = double(keeping.nsecsElapsed()) / 1e6 / receipts;

    QElapsedTimer draining;
    draining.start();
    QObject::connect(&outbox, &OutboxSender::changed, &loop, [&] {
        if (outbox.waitingCount() == 0)
            loop.quit();
    });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    outbox.sendSoon();
    loop.exec();
    const double drainMs = double(draining.nsecsElapsed()) / 1e6;
    const qint64 stored = database.receiptCount();
    say(QStringLiteral("receipts=%1 keep_ms_each=%2 drain_ms=%3 per_receipt_ms=%4 stored=%5")
            .arg(receipts)
            .arg(keepMs, 0, 'f', 2)
            .arg(drainMs, 0, 'f', 1)
            .arg(drainMs / receipts, 0, 'f', 2)
            .arg(stored));
    return outbox.waitingCount() == 0 && stored == receipts ? 0 : 1;
}
