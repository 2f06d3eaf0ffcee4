#pragma once

#include <QStringList>
#include <functional>

// The serial ports present in the system, as libserialport lists them.
namespace SerialPortList {

// The name of every port present, in libserialport's order; a port without a name is left out and a failed
// listing gives the empty list. Asks the system anew on every call.
QStringList systemNames();

// Where the settings list the ports from: the system in the terminal. libserialport lists only ports that the
// kernel registers as serial devices, never pseudo-terminals, so tests that need ports present list the names
// of their own pseudo-terminal lines.
using Source = std::function<QStringList()>;

} // namespace SerialPortList
