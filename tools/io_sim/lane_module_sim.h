#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

// A lane I/O module as the field has them: a Modbus TCP server (libmodbus's server side) on a loopback
// address with coils for the lights and the barrier and discrete inputs for the beams, answering requests for
// its unit id as the Modbus Application Protocol has it. It knows nothing of the terminal: a test, or the
// program's scripted truck, sets the beams and reads the coils, and chooses the module's faults.
class LaneModuleSim final {
public:
    enum class Fault {
        none,
        silent,    // reads every request and answers none
        exception, // answers every request with the exception code set
        slow,      // answers every request after the delay set
        otherUnit, // answers every request as another unit id
        stuckCoils // takes writes, but the coils read back as they were
    };
    static constexpr int coilCount = 16;
    static constexpr int inputCount = 16;

    explicit LaneModuleSim(int unitId = 1);
    ~LaneModuleSim();
    LaneModuleSim(const LaneModuleSim&) = delete;
    LaneModuleSim& operator=(const LaneModuleSim&) = delete;

    // Listens on `address` (127.0.0.1 unless told) at `port` (0: any free port) and serves on a thread of its
    // own. False when it cannot listen.
    bool start(const std::string& address = "127.0.0.1", int port = 0);
    void stop();
    int port() const { return m_port; }

    void setFault(Fault fault, int exceptionCode = 4, std::chrono::milliseconds delay = std::chrono::milliseconds(400));
    void setInput(int address, bool on);
    bool coil(int address) const;
    // Requests read whole, answered or not.
    int requests() const { return m_requests.load(); }
    // Connections taken since the start.
    int connections() const { return m_connections.load(); }

private:
    void serve();
    void answer(modbus_t* context, const std::vector<unsigned char>& request);

    int m_unitId;
    modbus_t* m_context = nullptr;
    modbus_mapping_t* m_mapping = nullptr;
    int m_listener = -1;
    int m_port = 0;
    mutable std::mutex m_mutex; // the mapping and the fault
    Fault m_fault = Fault::none;
    int m_exceptionCode = 4;
    std::chrono::milliseconds m_delay{400};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};
