/*
 * Copies the port names out of libserialport's null-terminated list.
 */
#include "indicator/serial_port_list.h"

#include <libserialport.h>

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
    // Frees the ports and their name texts too, which is why the names were copied first.
    sp_free_port_list(ports);
    return names;
}
