#pragma once

#include "indicator/serial_port_list.h"

#include <QString>

class AlertBanner;
class CameraSettings;
class IndicatorConnection;
class Journal;
class LaneController;
class OutboxSender;
class PreferenceStore;
class RouteStack;
class SoftwareIdentity;
class StoredTares;
class TicketPrinter;
class TruckApi;
class UserProvider;
class VehiclesOnSite;
struct WeighingDraft;

// What the root view hands to every page below it: the run's owners (AppServices) that pages use, the route
// stack that holds the page and the top alert banner's controller.
struct AppContext {
    UserProvider& userProvider;
    RouteStack& routes;
    AlertBanner& alerts;
    OutboxSender& outbox;
    TicketPrinter& tickets;
    PreferenceStore& preferences;
    TruckApi& truck;
    IndicatorConnection& indicator;
    const CameraSettings& cameras;
    const SerialPortList::Source& portNames;
    // The local database's vehicles on site and stored empty weights (their limits are in `preferences`).
    VehiclesOnSite& vehiclesOnSite;
    StoredTares& storedTares;
    // The weighing journal in the same database, with what its last verification found.
    Journal& journal;
    SoftwareIdentity& identity;
    // Where the operator's exports go.
    const QString& exportFolder;
    // The lane's lights, barrier and beams; without a module configured it lets every weight be taken.
    LaneController& lane;
    // The site server's base address: an administrator's setting, shown to the operator, never changed by them.
    const QString& serverAddress;
    // What the weighing page held when it went, for the next one; none: every weighing page starts empty.
    WeighingDraft* weighingDraft = nullptr;
};
