// A terminal that is killed. What a test finds in the folder afterwards is what a terminal that lost its power
// would find.
//
//   korvel_killed_terminal FOLDER PLATE KILOGRAMS OPERATOR
//     keeps one first weighing in the terminal's local database in FOLDER, as the weighing page does, says "kept"
//     on its standard output once the call has returned, and then waits to be killed.
//
//   korvel_killed_terminal --confirm FOLDER SERVER TIMEOUT_S OPERATOR BODY
//     the terminal of FOLDER (its preferences, token and local database) confirms the receipt BODY (JSON) through
//     the receipt submission, as the weighing page does, sending it to SERVER with a request time-out of
//     TIMEOUT_S seconds; it says "confirmed" once the journal holds the confirmation, then the outcome ("stored",
//     "kept" or "failed"), and then waits to be killed.

#include "localdb/journal.h"
#include "localdb/local_database.h"
#include "localdb/vehicles_on_site.h"
#include "outbox/receipt_submission.h"
#include "provider/core_services.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QThread>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int confirmAndWait(QCoreApplication& application, const QStringList& arguments) {
    AppConfig config;
    config.serverBaseAddress = arguments.at(3);
    config.requestTimeoutSeconds = arguments.at(4).toInt();
    CoreServices terminal(AppPaths::inFolder(arguments.at(2)), config);
    terminal.outbox.open();
    const std::optional<Json> body = JsonText::parse(arguments.at(6).toUtf8());
    if (!body)
        return 2;
    ReceiptSubmission submission(terminal.truck, terminal.outbox);
    QObject::connect(&submission, &ReceiptSubmission::ended, &application, [](ReceiptSubmission::Outcome outcome) {
        say(outcome == ReceiptSubmission::Outcome::stored ? "stored"
            : outcome == ReceiptSubmission::Outcome::kept ? "kept"
                                                          : "failed");
    });
    submission.send(*body, arguments.at(5));
    // The confirmation is recorded before the request leaves.
    if (terminal.journal.lastSeq() == 0)
        return 1;
    say("confirmed");
    return application.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() == 7 && arguments.at(1) == QStringLiteral("--confirm"))
        return confirmAndWait(application, arguments);
    if (arguments.size() != 5) {
        std::fputs("usage: korvel_killed_terminal FOLDER PLATE KILOGRAMS OPERATOR\n"
                   "       korvel_killed_terminal --confirm FOLDER SERVER TIMEOUT_S OPERATOR BODY\n",
                   stderr);
        return 2;
    }
    LocalDatabase database(LocalDatabase::fileIn(arguments.at(1)));
    VehiclesOnSite vehicles(database);
    VehicleOnSite vehicle;
    vehicle.plate = arguments.at(2);
    vehicle.form = {{QStringLiteral("vehiclePlateNo"), arguments.at(2)}};
    vehicle.firstWeightKg = arguments.at(3).toLongLong();
    vehicle.weighedAt = QDateTime::currentDateTimeUtc();
    vehicle.userName = arguments.at(4);
    if (vehicles.add(vehicle).kind != VehiclesOnSite::AddResult::Kind::added)
        return 1;
    std::fputs("kept\n", stdout);
    std::fflush(stdout);
    for (;;)
        QThread::sleep(60);
}
