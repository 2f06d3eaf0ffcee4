/*
 * Runs a small Modbus TCP server with coils and discrete inputs, and can be told to misbehave in
 * chosen ways. start() opens the listener and hands it to one thread, where serve() waits on all
 * sockets and passes each request to answer(). The mutex guards the fault settings and the bit
 * tables, which other threads reach through setFault(), setInput() and coil(). stop() ends the
 * thread before it frees what the thread uses.
 */
#include "lane_module_sim.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 4;
// How often the serving thread looks at its stop flag while nothing comes.
constexpr long kSelectSliceMicros = 50000;
// The MBAP header's unit id: the byte before the function code.
constexpr size_t kUnitOffset = 6;

} // namespace

LaneModuleSim::LaneModuleSim(int unitId) : m_unitId(unitId) {}

LaneModuleSim::~LaneModuleSim() {
    stop();
}

// Needs a stop() before it is called again, as a running std::thread cannot be assigned over.
// False means nothing is left open.
bool LaneModuleSim::start(const std::string& address, int port) {
    m_context = modbus_new_tcp(address.c_str(), port);
    if (!m_context)
        return false;
    modbus_set_slave(m_context, m_unitId);
    // All bits start at zero. There are no registers, so a request for one is answered with an
    // exception.
    m_mapping = modbus_mapping_new(coilCount, inputCount, 0, 0);
    m_listener = m_mapping ? modbus_tcp_listen(m_context, kBacklog) : -1;
    if (m_listener < 0) {
        stop();
        return false;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &length);
    // Read back from the socket, so that with port 0 the number the system picked is known.
    m_port = ntohs(bound.sin_port);
    m_stop = false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

// Can be called repeatedly or after a half-finished start(), since each part is checked and then
// reset. The join must come first: serve() uses the listener, the mapping and the context until it
// returns.
void LaneModuleSim::stop() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listener >= 0)
        close(m_listener);
    m_listener = -1;
    if (m_mapping)
        modbus_mapping_free(m_mapping);
    m_mapping = nullptr;
    if (m_context)
        modbus_free(m_context);
    m_context = nullptr;
}

void LaneModuleSim::setFault(Fault fault, int exceptionCode, std::chrono::milliseconds delay) {
    const std::lock_guard lock(m_mutex);
    m_fault = fault;
    m_exceptionCode = exceptionCode;
    m_delay = delay;
}

// Needs a successful start(), which creates the table. An address outside it is ignored.
void LaneModuleSim::setInput(int address, bool on) {
    const std::lock_guard lock(m_mutex);
    if (address >= 0 && address < inputCount)
        m_mapping->tab_input_bits[address] = on ? 1 : 0;
}

bool LaneModuleSim::coil(int address) const {
    const std::lock_guard lock(m_mutex);
    return address >= 0 && address < coilCount && m_mapping->tab_bits[address] != 0;
}

void LaneModuleSim::answer(modbus_t* context, const std::vector<unsigned char>& request) {
    std::vector<unsigned char> query = request;
    // Held through the reply, so a request never sees half-made changes from other threads.
    std::unique_lock lock(m_mutex);
    const Fault fault = m_fault;
    // No reply goes out, but the connection stays open, so the client runs into its own timeout.
    if (fault == Fault::silent)
        return;
    if (fault == Fault::exception) {
        modbus_reply_exception(context, query.data(), static_cast<unsigned int>(m_exceptionCode));
        return;
    }
    if (fault == Fault::slow) {
        const auto delay = m_delay;
        // Released for the sleep so that other threads can still set inputs or faults. This
        // request keeps the fault it began with; other clients wait, as one thread serves them
        // all.
        lock.unlock();
        std::this_thread::sleep_for(delay);
        lock.lock();
    }
    // The reply takes its unit id from the request, so changing the copy makes the answer come
    // from another unit. The command itself is still carried out.
    if (fault == Fault::otherUnit)
        query[kUnitOffset] = static_cast<unsigned char>(m_unitId + 1);
    std::vector<uint8_t> before(m_mapping->tab_bits, m_mapping->tab_bits + coilCount);
    modbus_reply(context, query.data(), static_cast<int>(query.size()), m_mapping);
    // The client gets a normal confirmation, but the coils are put back before the lock is
    // released, so coil() never sees the write.
    if (fault == Fault::stuckCoils)
        std::copy(before.begin(), before.end(), m_mapping->tab_bits);
}

void LaneModuleSim::serve() {
    std::vector<int> clients;
    std::vector<unsigned char> request(MODBUS_TCP_MAX_ADU_LENGTH);
    while (!m_stop) {
        // The set and the timeout are rebuilt each round because select() overwrites them.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_listener, &readable);
        int highest = m_listener;
        for (const int client : clients) {
            FD_SET(client, &readable);
            highest = std::max(highest, client);
        }
        timeval slice{0, kSelectSliceMicros};
        if (select(highest + 1, &readable, nullptr, nullptr, &slice) <= 0)
            continue;
        // A client accepted here is not in this round's set, so it is first read in the next one.
        if (FD_ISSET(m_listener, &readable)) {
            const int client = accept(m_listener, nullptr, nullptr);
            if (client >= 0) {
                clients.push_back(client);
                ++m_connections;
            }
        }
        for (auto it = clients.begin(); it != clients.end();) {
            if (!FD_ISSET(*it, &readable)) {
                ++it;
                continue;
            }
            // One context serves every client, so it must point at this socket before the receive
            // and the reply.
            modbus_set_socket(m_context, *it);
            const int received = modbus_receive(m_context, request.data());
            if (received > 0) {
                // Counted before answering, so requests met with silence count too.
                ++m_requests;
                answer(m_context, std::vector<unsigned char>(request.begin(), request.begin() + received));
                ++it;
            } else if (received == 0) {
                ++it; // a request for another unit id, ignored as the protocol has it
            } else {
                close(*it);
                it = clients.erase(it);
            }
        }
    }
    for (const int client : clients)
        close(client);
    // Leaves the context without the number of a closed socket.
    modbus_set_socket(m_context, -1);
}
