#pragma once

class AlertBanner;
class OutboxSender;
class RouteStack;
class TicketPrinter;
class UserProvider;

// What the root view hands to every page below it: the one session store of the run, the route stack
// that holds the page, the top alert banner's controller, the outbox of receipts waiting for the server and
// the ticket printer.
struct AppContext {
    UserProvider& userProvider;
    RouteStack& routes;
    AlertBanner& alerts;
    OutboxSender& outbox;
    TicketPrinter& tickets;
};
