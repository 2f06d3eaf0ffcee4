#pragma once

// Keeps the workstation from sleeping while the terminal asks it to. Registered at start-up; nothing
// turns it on yet. On Windows it uses SetThreadExecutionState; elsewhere it does nothing.
namespace KeepAwake {
void registerPlugin();
void enable(bool on);
bool isEnabled();
} // namespace KeepAwake
