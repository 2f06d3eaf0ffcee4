#pragma once

#include <memory>

class AppServices;
class MyApp;

// Starts the terminal as `main` does: the root view with the real route table over `services`, 1920 x 1080, on
// screen. True once the window is exposed.
bool startApp(std::unique_ptr<MyApp>& app, AppServices& services);
