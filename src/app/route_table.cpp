/*
 * Picks a page by exact, case-sensitive name; the initial route "/" matches neither test, so the
 * application starts on the splash page.
 */
#include "app/route_table.h"

#include "app/app_context.h"
#include "app/route_names.h"
#include "pages/auth/login_page.h"
#include "pages/main_page.h"
#include "pages/splash/splash_page.h"

QWidget* createRoutePage(const QString& routeName, AppContext& context) {
    if (routeName == RouteName::mainPage)
        return new MainPage(context);
    if (routeName == RouteName::loginPage)
        return new LoginPage(context);
    return new SplashPage(context);
}
