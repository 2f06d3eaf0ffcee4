#pragma once

class AlertBanner;
class RouteStack;
class UserProvider;

// What the root view hands to every page below it: the one session store of the run, the route stack
// that holds the page, and the top alert banner's controller.
struct AppContext {
    UserProvider& userProvider;
    RouteStack& routes;
    AlertBanner& alerts;
};
