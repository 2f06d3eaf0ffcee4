#pragma once

#include "parts/json.h"

#include <QString>
#include <optional>
#include <sys/types.h>
#include <utility>

// What the benchmarks share: their printed lines, one receipt to send, and a process's memory.
namespace Bench {

// Prints each line after the benchmark's prefix ("outbox_drain: ", "soak "), at once, so a run that is
// stopped still shows what it measured.
class Say {
public:
    explicit Say(QString prefix) : m_prefix(std::move(prefix)) {}
    void operator()(const QString& line) const;

private:
    QString m_prefix;
};

// A complete receipt that the reference server stores: every field filled, 68 400 kg full, 15 200 kg
// unladed, no trailer and no container.
Json sampleReceipt(const QString& receiptNo);

// A process's memory as the kernel reports it.
struct ProcessMemory {
    double peakMiB = 0;     // VmHWM
    double residentMiB = 0; // VmRSS
};

// Of process `pid`, or of this process when `pid` is 0; none when its status cannot be read.
std::optional<ProcessMemory> memoryOf(pid_t pid = 0);

} // namespace Bench
