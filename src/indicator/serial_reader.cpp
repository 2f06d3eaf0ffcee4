#include "indicator/serial_reader.h"

#include "indicator/line_settings.h"

#include <algorithm>
#include <libserialport.h>
#include <memory>
#include <thread>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN
// A read there when nothing is said to wait may come back unfinished, which says nothing about the line.
constexpr bool kReadsOnlyWhatWaits = true;
#else
constexpr bool kReadsOnlyWhatWaits = false;
#endif

// Received data ready and port error.
constexpr auto kWaitEvents = static_cast<sp_event>(SP_EVENT_RX_READY | SP_EVENT_ERROR);

struct EventSetDeleter {
    void operator()(sp_event_set* events) const { sp_free_event_set(events); }
};

// Reading the configuration back fails once the device behind the port is gone.
bool lineAnswers(sp_port* port) {
    sp_port_config* raw = nullptr;
    if (sp_new_config(&raw) != SP_OK)
        return true; // out of memory says nothing about the line
    const SerialConfig config(raw);
    return sp_get_config(port, config.get()) == SP_OK;
}

} // namespace

void SerialConfigDeleter::operator()(sp_port_config* config) const {
    sp_free_config(config);
}

SerialReader::SerialReader(sp_port* port, QObject* parent) : QObject(parent), m_port(port) {}

SerialReader::~SerialReader() {
    requestStop();
    waitUntilEnded();
    // After the join no other thread uses m_port; it is null if the loop ran and still set if it
    // was never started.
    if (m_port)
        releasePort();
}

void SerialReader::start() {
    // The thread stays joinable until it is joined, and after that hasEnded is true, so a second
    // start cannot run on a released port.
    if (m_thread.joinable() || hasEnded())
        return;
    m_thread = std::thread([this] { run(); });
}

void SerialReader::requestStop() {
    m_stopRequested.store(true, std::memory_order_release);
}

void SerialReader::waitUntilEnded() {
    if (m_thread.joinable())
        m_thread.join();
}

void SerialReader::run() {
    sp_event_set* rawEvents = nullptr;
    if (sp_new_event_set(&rawEvents) != SP_OK) {
        reportLastError();
        releasePort();
        Q_EMIT ended();
        return;
    }
    std::unique_ptr<sp_event_set, EventSetDeleter> events(rawEvents);
    if (sp_add_port_events(events.get(), m_port, kWaitEvents) != SP_OK) {
        reportLastError();
        events.reset();
        releasePort();
        Q_EMIT ended();
        return;
    }

    using Clock = std::chrono::steady_clock;
    Clock::time_point lastByte = Clock::now();
    const bool polls = !m_pollRequest.isEmpty() && m_pollPeriod.count() > 0;
    Clock::time_point nextPoll = Clock::now();
    int waiting = 0;
    while (waiting >= 0 && !m_stopRequested.load(std::memory_order_acquire)) {
        auto wait = waitTime;
        if (polls) {
            const Clock::time_point now = Clock::now();
            if (now >= nextPoll) {
                const int written =
                    sp_nonblocking_write(m_port, m_pollRequest.constData(), static_cast<size_t>(m_pollRequest.size()));
                if (written < 0) {
                    reportLastError();
                    break;
                }
                if (written == m_pollRequest.size())
                    m_pollsWritten.fetch_add(1, std::memory_order_relaxed);
                // A poll late by a long wait is not made up for with a burst.
                nextPoll += m_pollPeriod;
                if (nextPoll <= now)
                    nextPoll = now + m_pollPeriod;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(nextPoll - Clock::now()));
            wait = std::max(wait, std::chrono::milliseconds(1));
        }
        const Clock::time_point waitEnds = Clock::now() + wait;
        sp_wait(events.get(), static_cast<unsigned int>(wait.count()));
        if (m_stopRequested.load(std::memory_order_acquire))
            break;
        waiting = sp_input_waiting(m_port);
        if (waiting < 0) {
            reportLastError();
            break;
        }
        int read = 0;
        QByteArray chunk;
        if (waiting > 0 || !kReadsOnlyWhatWaits) {
            chunk.resize(std::max(waiting, readChunk));
            read = sp_nonblocking_read(m_port, chunk.data(), static_cast<size_t>(chunk.size()));
            if (read < 0) {
                // A pulled line fails here as often as in the count before it: either way the log says why.
                reportLastError();
                break;
            }
        }
        if (read > 0) {
            chunk.truncate(read);
            if (m_sevenBits) {
                for (char& byte : chunk)
                    byte = static_cast<char>(byte & LineSettings::sevenBitMask);
            }
            Q_EMIT chunkReceived(chunk);
            lastByte = Clock::now();
            continue;
        }
        if (m_idleLineCheck && Clock::now() - lastByte >= *m_idleLineCheck) {
            // Checked at most once per idle period, not on every wait.
            lastByte = Clock::now();
            m_idleLineChecks.fetch_add(1, std::memory_order_relaxed);
            if (!lineAnswers(m_port)) {
                reportLastError();
                break;
            }
        }
        // A wait that ended before its time with nothing to read is not waited again at once: the thread
        // looks again a slice later, until the wait's time is up.
        if (const Clock::time_point now = Clock::now(); now < waitEnds)
            std::this_thread::sleep_for(std::min<Clock::duration>(quietSlice, waitEnds - now));
    }
    endPendingWait(events.get());
    events.reset();
    releasePort();
    Q_EMIT ended();
}

void SerialReader::endPendingWait([[maybe_unused]] sp_event_set* events) {
#ifdef Q_OS_WIN
    // libserialport keeps a WaitCommEvent pending on the port (started when it was opened and after reads), and
    // closing the port does not wait for it: ended by the close, it would report into the port's memory after
    // the port was freed (under Wine the process crashed so). An empty event mask ends it now; its event is
    // set once it has ended.
    void* handle = nullptr;
    if (sp_get_port_handle(m_port, &handle) == SP_OK && SetCommMask(static_cast<HANDLE>(handle), 0))
        sp_wait(events, static_cast<unsigned int>(waitTime.count()));
#endif
}

SerialError SerialError::last() {
    SerialError error;
    error.code = sp_last_error_code();
    char* text = sp_last_error_message();
    error.message = text ? QString::fromLocal8Bit(text) : QString();
    // The library allocated this text, so it is freed here, after the copy into the QString.
    sp_free_error_message(text);
    return error;
}

void SerialReader::reportLastError() {
    const SerialError error = SerialError::last();
    Q_EMIT failed(error.code, error.message);
}

void SerialReader::releasePort() {
    sp_close(m_port);
    sp_free_port(m_port);
    m_port = nullptr;
    // Set last with release order: a thread that sees hasEnded true also sees the port closed and
    // m_port null.
    m_ended.store(true, std::memory_order_release);
}
