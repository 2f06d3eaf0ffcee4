#include "indicator/serial_port_list.h"

#include <libserialport.h>

namespace {
SerialPortList::Source& source() {
    static SerialPortList::Source current;
    return current;
}
} // namespace

QStringList SerialPortList::systemNames() {
    QStringList names;
    sp_port** ports = nullptr;
    if (sp_list_ports(&ports) != SP_OK)
        return names;
    for (sp_port** port = ports; port && *port; ++port) {
        const char* name = sp_get_port_name(*port);
        if (name && *name)
            names.append(QString::fromLocal8Bit(name));
    }
    sp_free_port_list(ports);
    return names;
}

QStringList SerialPortList::names() {
    if (source())
        return source()();
    return systemNames();
}

void SerialPortList::setSource(Source replacement) {
    source() = std::move(replacement);
}
