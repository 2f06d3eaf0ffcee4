/*
 * Drives the lane's module over Modbus from a thread of its own. Each full pass of run() writes
 * the coils, reads them back, reads the inputs and publishes the outcome. Other threads leave
 * their wishes with setOutputs(), which wakes run(); publish() stores the answer under the same
 * mutex and emits stateChanged(). The wanted outputs are written only after a pass whose read-back
 * matched; until then LaneOutputs::allRed() is written. ModbusLink carries single requests and
 * closes or empties the line after a fault, and run() decides when to connect again.
 */
#include "lane/lane_io.h"

#include "lane/modbus_reply.h"
#include "platform/log.h"

#include <algorithm>
#include <memory>
#include <vector>

#ifdef KORVEL_HAVE_MODBUS
#include <cerrno>
#include <modbus/modbus.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A read over a range of coils or inputs costs one request as long as the range holds few addresses the map
// does not name; a map spread wider is read address by address.
constexpr int kWidestRead = 64;

// Each text completes publish()'s log line, as in "the module at ... does not answer in time",
// hence the leading verb. The exception code matters to exceptionReply alone.
QString laneFaultText(LaneFault fault, int exceptionCode) {
    switch (fault) {
    case LaneFault::none:
        return QStringLiteral("answers");
    case LaneFault::unavailable:
        return QStringLiteral("cannot be driven by this build (no Modbus library)");
    case LaneFault::connectionFailed:
        return QStringLiteral("cannot be reached");
    case LaneFault::timedOut:
        return QStringLiteral("does not answer in time");
    case LaneFault::exceptionReply:
        return QStringLiteral("refuses requests (exception code %1)").arg(exceptionCode);
    case LaneFault::malformedReply:
        return QStringLiteral("sends replies that do not answer the requests");
    case LaneFault::otherUnit:
        return QStringLiteral("is answered for by another unit id");
    case LaneFault::readBackMismatch:
        return QStringLiteral("reads its coils back other than written");
    }
    return {};
}

// The addresses of one kind the map names, each with its place in the map, and how they are read.
struct ModbusAddressSet {
    std::vector<int> addresses; // in the map's order
    int lowest = 0;
    int span = 0; // highest - lowest + 1

    // The list must not be empty, since the iterators found are dereferenced, and contiguous()
    // compares counts, so the addresses must be distinct. Addresses 16, 17, 18, 19 and 24 give
    // lowest 16 and span 9: read in one request, but written one by one, as 9 is not 5.
    explicit ModbusAddressSet(std::vector<int> mapAddresses) : addresses(std::move(mapAddresses)) {
        const auto [low, high] = std::minmax_element(addresses.begin(), addresses.end());
        lowest = *low;
        span = *high - *low + 1;
    }
    // One write of multiple coils covers exactly the named ones.
    bool contiguous() const { return span == static_cast<int>(addresses.size()); }
    bool readAtOnce() const { return span <= kWidestRead; }
};

// The outcome of one request. `pdu` is filled only when the fault is none, `exceptionCode` only
// for an exception reply.
struct ModbusExchange {
    LaneFault fault = LaneFault::none;
    int exceptionCode = 0;
    QByteArray pdu;
};

#ifdef KORVEL_HAVE_MODBUS

// Runs at most once a pass, through run()'s `fail`, so the counts are of failed polls and not of
// requests.
void countFault(LaneFaultCounts& counts, LaneFault fault) {
    switch (fault) {
    case LaneFault::connectionFailed:
        ++counts.connectionFailed;
        break;
    case LaneFault::timedOut:
        ++counts.timedOut;
        break;
    case LaneFault::exceptionReply:
        ++counts.exceptionReply;
        break;
    case LaneFault::malformedReply:
        ++counts.malformedReply;
        break;
    case LaneFault::otherUnit:
        ++counts.otherUnit;
        break;
    case LaneFault::readBackMismatch:
        ++counts.readBackMismatch;
        break;
    case LaneFault::none:
    case LaneFault::unavailable:
        break;
    }
}

// modbus_free() does not close the connection, so the close comes first.
struct ModbusContextDeleter {
    void operator()(modbus_t* context) const {
        modbus_close(context);
        modbus_free(context);
    }
};

// The module's link: one libmodbus context, made and remade by the poll thread alone.
class ModbusLink final {
public:
    explicit ModbusLink(const LaneSettings& settings)
        : m_settings(settings)
        , m_framing(settings.link->kind == LaneLink::Kind::tcp ? ModbusReply::Framing::tcp
                                                               : ModbusReply::Framing::rtu) {}

    bool isOpen() const { return m_context != nullptr; }

    bool open() {
        const LaneLink& link = *m_settings.link;
        modbus_t* raw = nullptr;
        if (link.kind == LaneLink::Kind::tcp) {
            const QByteArray host = link.host.toLatin1();
            raw = modbus_new_tcp(host.constData(), link.port);
        } else {
            const QByteArray device = link.device.toLocal8Bit();
            raw = modbus_new_rtu(device.constData(), link.baud, link.parity, link.dataBits, link.stopBits);
        }
        if (!raw)
            return false;
        // Held locally until modbus_connect() succeeds: an early return frees the context, and
        // isOpen() stays false.
        std::unique_ptr<modbus_t, ModbusContextDeleter> context(raw);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(LaneIo::replyTimeout).count();
        // libmodbus takes whole seconds and the microseconds left over, which must stay below a
        // million: a limit of 1500 ms would become 1 and 500000.
        const auto seconds = static_cast<uint32_t>(micros / 1000000);
        const auto rest = static_cast<uint32_t>(micros % 1000000);
        // Without libmodbus's own error recovery, reconnecting and flushing are left to run() and
        // dropAfterFault(), which know what the lane needs next.
        if (modbus_set_slave(context.get(), m_settings.unitId) != 0 ||
            modbus_set_response_timeout(context.get(), seconds, rest) != 0 ||
            modbus_set_byte_timeout(context.get(), seconds, rest) != 0 ||
            modbus_set_error_recovery(context.get(), MODBUS_ERROR_RECOVERY_NONE) != 0 ||
            modbus_connect(context.get()) != 0)
            return false;
        m_context = std::move(context);
        return true;
    }

    void close() { m_context.reset(); }

    // The link must be open. A fault may close it, so callers stop at the first one instead of
    // sending their next request.
    ModbusExchange transact(const QByteArray& requestPdu) {
        ModbusExchange exchange;
        // A raw request is the unit id followed by the PDU; libmodbus adds the TCP header or the
        // serial checksum itself.
        QByteArray raw(1, static_cast<char>(m_settings.unitId));
        raw.append(requestPdu);
        if (modbus_send_raw_request(m_context.get(), reinterpret_cast<const uint8_t*>(raw.constData()),
                                    static_cast<int>(raw.size())) < 0) {
            exchange.fault = LaneFault::connectionFailed;
            close();
            return exchange;
        }
        // The TCP limit is the larger of the two framings', so one buffer serves both.
        uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
        const int received = modbus_receive_confirmation(m_context.get(), reply);
        if (received < 0) {
            // Copied at once, before another call can overwrite it.
            const int error = errno;
            // Bytes that made no valid frame count as malformed; whatever else is not a timeout,
            // such as a reset connection, counts as a failed connection.
            if (error == ETIMEDOUT)
                exchange.fault = LaneFault::timedOut;
            else if (error == EMBBADCRC || error == EMBBADDATA || error == EMBMDATA || error == EMBBADEXC ||
                     error == EMBUNKEXC)
                exchange.fault = LaneFault::malformedReply;
            else
                exchange.fault = LaneFault::connectionFailed;
            dropAfterFault(exchange.fault);
            return exchange;
        }
        const ModbusReply::Check check =
            ModbusReply::check(m_framing, static_cast<quint8>(m_settings.unitId), requestPdu,
                               QByteArrayView(reinterpret_cast<const char*>(reply), received));
        switch (check.verdict) {
        case ModbusReply::Verdict::ok:
            exchange.pdu = check.pdu;
            break;
        // An exception is a complete answer to this request, so nothing is left over to drop and
        // the link stays open.
        case ModbusReply::Verdict::exception:
            exchange.fault = LaneFault::exceptionReply;
            exchange.exceptionCode = check.exceptionCode;
            break;
        case ModbusReply::Verdict::malformed:
            exchange.fault = LaneFault::malformedReply;
            dropAfterFault(exchange.fault);
            break;
        case ModbusReply::Verdict::otherUnit:
            exchange.fault = LaneFault::otherUnit;
            dropAfterFault(exchange.fault);
            break;
        }
        return exchange;
    }

private:
    // What is left of a late or wrong reply must not be read as the next answer: a TCP link is made anew, a
    // serial line is emptied.
    void dropAfterFault(LaneFault fault) {
        // A serial port whose connection failed is closed as well, since flushing helps only while
        // the port works.
        if (m_framing == ModbusReply::Framing::tcp || fault == LaneFault::connectionFailed)
            close();
        else
            modbus_flush(m_context.get());
    }

    // A reference, so the settings must outlive the link: they belong to the LaneIo, whose
    // destructor joins the thread that holds the link.
    const LaneSettings& m_settings;
    const ModbusReply::Framing m_framing;
    // Null while the link is closed.
    std::unique_ptr<modbus_t, ModbusContextDeleter> m_context;
};

// Reads the bits of `set` (coils or discrete inputs), in the map's order.
template <typename Request>
ModbusExchange readModbusBits(ModbusLink& link, const ModbusAddressSet& set, Request request,
                              std::vector<bool>& values) {
    // After a fault the values are incomplete; run() uses them only when the fault is none.
    values.assign(set.addresses.size(), false);
    if (set.readAtOnce()) {
        ModbusExchange exchange = link.transact(request(set.lowest, set.span));
        if (exchange.fault != LaneFault::none)
            return exchange;
        const std::vector<bool> range = ModbusReply::bits(exchange.pdu, set.span);
        // Turns the range back into the map's order: with lowest 16, address 18 is bit 2.
        for (size_t i = 0; i < set.addresses.size(); ++i)
            values[i] = range[static_cast<size_t>(set.addresses[i] - set.lowest)];
        return exchange;
    }
    ModbusExchange exchange;
    for (size_t i = 0; i < set.addresses.size(); ++i) {
        exchange = link.transact(request(set.addresses[i], 1));
        if (exchange.fault != LaneFault::none)
            return exchange;
        values[i] = ModbusReply::bits(exchange.pdu, 1)[0];
    }
    return exchange;
}

// coils[i] belongs to the map's i-th address: for addresses 3, 1, 2 the first value lands at
// range[2]. A range with gaps would also switch off coils the map does not name, so such a map is
// written coil by coil. A fault midway leaves the earlier coils written, and run() falls back to
// red on its next write.
ModbusExchange writeModbusCoils(ModbusLink& link, const ModbusAddressSet& set,
                                const std::array<bool, LaneMap::coilCount>& coils) {
    if (set.contiguous()) {
        std::vector<bool> range(static_cast<size_t>(set.span), false);
        for (size_t i = 0; i < set.addresses.size(); ++i)
            range[static_cast<size_t>(set.addresses[i] - set.lowest)] = coils[i];
        return link.transact(ModbusReply::writeMultipleCoils(set.lowest, range));
    }
    ModbusExchange exchange;
    for (size_t i = 0; i < set.addresses.size(); ++i) {
        exchange = link.transact(ModbusReply::writeSingleCoil(set.addresses[i], coils[i]));
        if (exchange.fault != LaneFault::none)
            return exchange;
    }
    return exchange;
}

#endif

} // namespace

// Red is derived as the opposite of green, so each side has exactly one of its two lights on.
std::array<bool, LaneMap::coilCount> LaneOutputs::coils() const {
    std::array<bool, LaneMap::coilCount> values{};
    values[LaneMap::entryRed] = !entryGreen;
    values[LaneMap::entryGreen] = entryGreen;
    values[LaneMap::exitRed] = !exitGreen;
    values[LaneMap::exitGreen] = exitGreen;
    values[LaneMap::barrier] = barrierUp;
    return values;
}

LaneIo::LaneIo(LaneSettings settings, QObject* parent) : QObject(parent), m_settings(std::move(settings)) {
    // stateChanged() crosses threads, and a queued delivery needs the type known to Qt's meta-type
    // system.
    qRegisterMetaType<LaneIoState>();
}

// Joins while the members the thread uses still exist; destroying a joinable std::thread would end
// the program.
LaneIo::~LaneIo() {
    stop();
}

// Does nothing while a thread is still to be joined. Clearing the stop flag lets a stopped module
// be started again.
void LaneIo::start() {
    if (m_thread.joinable() || !m_settings.configured())
        return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopRequested = false;
    }
    m_thread = std::thread([this] { run(); });
}

// Must not be called from the poll thread, which would then join itself. The mutex is released
// before the join because run() needs it to see the flag. A pass under way is finished first, so
// this can last several reply timeouts.
void LaneIo::stop() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// Only the newest outputs are kept. Equal ones return early, so the controller may call this on
// every step without causing extra polls.
void LaneIo::setOutputs(const LaneOutputs& outputs) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_outputs == outputs)
            return;
        m_outputs = outputs;
        m_outputsChanged = true;
    }
    m_wake.notify_all();
}

LaneOutputs LaneIo::outputs() const {
    const std::lock_guard lock(m_mutex);
    return m_outputs;
}

LaneIoState LaneIo::state() const {
    const std::lock_guard lock(m_mutex);
    return m_state;
}

quint64 LaneIo::polls() const {
    const std::lock_guard lock(m_mutex);
    return m_polls;
}

void LaneIo::publish(const LaneIoState& state) {
    bool changed = false;
    LaneFault before = LaneFault::unavailable;
    int beforeCode = 0;
    {
        const std::lock_guard lock(m_mutex);
        ++m_polls;
        changed = !(m_state == state);
        before = m_state.fault;
        beforeCode = m_state.exceptionCode;
        m_state = state;
    }
    // Logged only when the fault or its code changes, so a module that stays lost does not fill
    // the log.
    if (state.fault != before || state.exceptionCode != beforeCode)
        logLine(QStringLiteral("lane: the module at %1 %2 (%3 failed polls so far)")
                    .arg(m_settings.link->text(), laneFaultText(state.fault, state.exceptionCode))
                    .arg(state.counts.total()));
    // Emitted with the mutex released, so a slot running in this thread may call state() or
    // setOutputs().
    if (changed)
        Q_EMIT stateChanged(state);
}

// The thread's body. `state` carries the fault counts from pass to pass, `nextPoll` paces the
// passes and `nextConnect` holds back connection attempts.
void LaneIo::run() {
#ifdef KORVEL_HAVE_MODBUS
    ModbusLink link(m_settings);
    const ModbusAddressSet coilSet(std::vector<int>(m_settings.map.coils.begin(), m_settings.map.coils.end()));
    const ModbusAddressSet inputSet(std::vector<int>(m_settings.map.inputs.begin(), m_settings.map.inputs.end()));
    LaneIoState state;
    // Whether the last poll read back exactly what it wrote: until it has, every light is written red.
    bool confirmed = false;
    Clock::time_point nextPoll = Clock::now();
    Clock::time_point nextConnect = Clock::now();
    for (;;) {
        LaneOutputs wanted;
        {
            std::unique_lock lock(m_mutex);
            // Sleeps out the period unless new outputs or a stop come first; the predicate keeps a
            // stray wake-up from polling early.
            m_wake.wait_until(lock, nextPoll, [this] { return m_stopRequested || m_outputsChanged; });
            if (m_stopRequested)
                break;
            wanted = m_outputs;
            // Cleared under the same lock as the copy, so outputs set later raise it again.
            // m_outputs itself stays, so a pass skipped below loses nothing.
            m_outputsChanged = false;
        }
        const Clock::time_point started = Clock::now();
        // Counted from the start of the pass: one that outlasts the period is followed by the next
        // at once.
        nextPoll = started + pollPeriod;

        // Built afresh with only the counts carried over, so a failed pass does not report earlier
        // inputs as current.
        LaneIoState next;
        next.counts = state.counts;
        const auto fail = [&](const ModbusExchange& exchange) {
            next.fault = exchange.fault;
            next.exceptionCode = exchange.exceptionCode;
            countFault(next.counts, exchange.fault);
            confirmed = false;
        };
        if (!link.isOpen()) {
            // Nothing is published during the pause; the last failure stands as the state.
            if (started < nextConnect) {
                continue;
            }
            if (!link.open()) {
                fail(ModbusExchange{LaneFault::connectionFailed, 0, {}});
                nextConnect = started + reconnectPause;
                state = next;
                publish(state);
                continue;
            }
        }
        // With green wanted from the start, the first good pass writes and confirms red, and the
        // second writes green. Any failed pass starts this over.
        const LaneOutputs written = confirmed ? wanted : LaneOutputs::allRed();
        const std::array<bool, LaneMap::coilCount> writtenCoils = written.coils();
        std::vector<bool> coils;
        std::vector<bool> inputs;
        // Each request goes out only if the one before it succeeded, since a fault may have closed
        // the link.
        ModbusExchange exchange = writeModbusCoils(link, coilSet, writtenCoils);
        if (exchange.fault == LaneFault::none)
            exchange = readModbusBits(link, coilSet, ModbusReply::readCoils, coils);
        if (exchange.fault == LaneFault::none)
            exchange = readModbusBits(link, inputSet, ModbusReply::readDiscreteInputs, inputs);
        if (exchange.fault != LaneFault::none) {
            fail(exchange);
            // After a late or wrong reply a closed link may be opened again on the next pass; only
            // a failed connection waits out reconnectPause.
            if (!link.isOpen())
                nextConnect =
                    Clock::now() +
                    (exchange.fault == LaneFault::connectionFailed ? reconnectPause : std::chrono::milliseconds(0));
        } else {
            std::array<bool, LaneMap::coilCount> readBack{};
            std::copy(coils.begin(), coils.end(), readBack.begin());
            next.coils = readBack;
            next.frontBroken = inputs[LaneMap::front];
            next.backBroken = inputs[LaneMap::back];
            // What was read is published either way, but `answering` and `confirmed` are set only
            // when every coil matches what was written.
            if (readBack == writtenCoils) {
                next.answering = true;
                next.fault = LaneFault::none;
                next.confirmed = written;
                confirmed = true;
            } else {
                fail(ModbusExchange{LaneFault::readBackMismatch, 0, {}});
            }
        }
        state = next;
        publish(state);
    }
#else
    // Without the library the thread publishes this one state and ends; stop() still joins it.
    LaneIoState state;
    state.fault = LaneFault::unavailable;
    publish(state);
#endif
}
