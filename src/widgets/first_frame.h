#pragma once

#include <functional>

class QWidget;

// The after-first-frame hook: runs `action` once, on the event loop's turn after `widget` was first
// painted. Nothing runs if the widget is destroyed before that.
void runAfterFirstFrame(QWidget* widget, std::function<void()> action);
