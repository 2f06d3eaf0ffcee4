#pragma once

#include "app/app_context.h"
#include "app/route_table.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class AlertBanner;
class AppServices;
class HttpRequest;
class RouteStack;
class SignInDialog;
class TicketPrinter;
class OutboxSender;
class UserProvider;

// The root view and the window. It hands the run's owners (the session store among them) to every page,
// holds the route stack, and lays the top alert banner over every screen; the banner also shows the request
// layer's error dialogs. Every notification of the session store rebuilds the application settings (title, theme,
// locale); the route stack and its pages are left as they are.
class MyApp final : public QWidget {
    Q_OBJECT

public:
    // Makes the page for a route name; the route table unless a tool or a test brings its own.
    using PageFactory = std::function<QWidget*(const QString& routeName, AppContext& context)>;

    explicit MyApp(AppServices& services, PageFactory pageFactory = createRoutePage, QWidget* parent = nullptr);
    ~MyApp() override;

    AppServices& services() { return m_services; }
    UserProvider& userProvider();
    RouteStack& routeStack() { return *m_routes; }
    AlertBanner& alertBanner() { return *m_banner; }
    OutboxSender& outbox();
    TicketPrinter& tickets();
    AppContext& context() { return *m_context; }
    // The dialog that asks the operator to sign in again, while it is open; null otherwise.
    SignInDialog* signInDialog() const;

    // How many times the application settings were built (once at start, then once per notification).
    int applicationBuilds() const { return m_applicationBuilds; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildApplication();
    // Shows the error dialogs that the request layer asks for (the server's message) as error banners.
    void showErrorDialogs(HttpRequest& client);
    // The server ended the session while `waiting` of the operator's receipts wait: the banner says so and the
    // sign-in dialog comes up over the screen for that operator (once; a second ask updates its count).
    void askToSignInAgain(int waiting);

    AppServices& m_services;
    RouteStack* m_routes;
    AlertBanner* m_banner;
    std::unique_ptr<AppContext> m_context;
    int m_applicationBuilds = 0;
    QPointer<SignInDialog> m_signInDialog;
};
