/*
 * Replaces the caller's app with a new one, sized before it is shown, and waits for exposure.
 */
#include "support/app_start.h"

#include "app/my_app.h"

#include <QTest>

namespace {

constexpr QSize kWindowSize{1920, 1080};

} // namespace

bool startApp(std::unique_ptr<MyApp>& app, AppServices& services) {
    app = std::make_unique<MyApp>(services);
    app->resize(kWindowSize);
    app->show();
    return QTest::qWaitForWindowExposed(app.get());
}
