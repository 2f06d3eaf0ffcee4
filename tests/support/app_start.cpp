#include "support/app_start.h"

#include "app/my_app.h"

#include <QTest>

namespace {

constexpr QSize kWindowSize{1920, 1080};

} // namespace

bool startApp(std::unique_ptr<MyApp>& app) {
    app = std::make_unique<MyApp>();
    app->resize(kWindowSize);
    app->show();
    return QTest::qWaitForWindowExposed(app.get());
}
