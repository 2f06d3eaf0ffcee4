#pragma once

#include "cameras/camera_settings.h"
#include "indicator/serial_port_list.h"
#include "pages/scale/weighing_draft.h"
#include "printing/ticket_printer.h"
#include "provider/core_services.h"

// The owners of one run, handed down from the root view through AppContext: those without a screen
// (CoreServices), the ticket printer, the camera settings and where the settings list the serial ports from.
class AppServices final : public CoreServices {
public:
    AppServices(const AppPaths& where, const std::function<AppConfig(const PreferenceStore&)>& configure);
    AppServices(const AppPaths& where, const AppConfig& settings);

    TicketPrinter tickets;
    CameraSettings cameras;
    // The serial ports the settings offer: the system's.
    SerialPortList::Source portNames = &SerialPortList::systemNames;
    // What the weighing page held for the truck on the bridge, between one weighing page and the next.
    WeighingDraft weighingDraft;

private:
    // Prints the ticket of each receipt the outbox delivers.
    void printDeliveredTickets();
    // A logout drops the weighing page's draft.
    void dropDraftOnLogout();
};
