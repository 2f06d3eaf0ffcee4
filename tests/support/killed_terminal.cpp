// A terminal that is killed: it keeps one first weighing in the terminal's local database in FOLDER, as the
// weighing page does, says "kept" on its standard output once the call has returned, and then waits to be
// killed. What a test finds in the folder afterwards is what a terminal that lost its power would find.
//
//   korvel_killed_terminal FOLDER PLATE KILOGRAMS OPERATOR

#include "localdb/local_database.h"
#include "localdb/vehicles_on_site.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QThread>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() != 5) {
        std::fputs("usage: korvel_killed_terminal FOLDER PLATE KILOGRAMS OPERATOR\n", stderr);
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
