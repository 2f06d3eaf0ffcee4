#pragma once

#include <QString>

// Names screens are reached by. Every name the route table does not know opens the splash page.
namespace RouteName {
inline const QString splashPage = QStringLiteral("SplashPage");
inline const QString loginPage = QStringLiteral("LoginPage");
inline const QString mainPage = QStringLiteral("MainPage");
// The name the route stack starts with.
inline const QString initial = QStringLiteral("/");
} // namespace RouteName
