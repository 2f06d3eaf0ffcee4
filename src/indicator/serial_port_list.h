#pragma once

#include <QStringList>
#include <functional>

// The serial ports present in the system, as libserialport lists them.
namespace SerialPortList {

// The name of every port present, in libserialport's order; a port without a name is left out and a
// failed listing gives the empty list. Asks the system anew on every call.
QStringList names();

// What the system itself lists, whatever source is set below.
QStringList systemNames();

// Replaces the system as the source of names() while set; an empty function returns to the system.
// libserialport lists only ports that the kernel registers as serial devices, never pseudo-terminals,
// so tests that need ports present hand in the names of their own pseudo-terminal lines this way.
using Source = std::function<QStringList()>;
void setSource(Source source);

} // namespace SerialPortList
