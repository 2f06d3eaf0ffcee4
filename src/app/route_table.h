#pragma once

#include <QString>

class QWidget;
struct AppContext;

// The route factory: "MainPage" and "LoginPage" by exact name; every other name opens the splash page.
// Each call makes a fresh page.
QWidget* createRoutePage(const QString& routeName, AppContext& context);
