// lane: what driving the lane costs the terminal.
//
//   build/bench/lane [--cpu-seconds 10] [--cpu-runs 3] [--trucks 20] [--ramp 6]
//
// lane_poll: the terminal's CPU while its I/O thread polls a module every 100 ms (korvel-io-sim in a process of
// its own, so that the module's work is not counted), with the states handed to an event loop as the weighing
// page has them. Each CPU figure is the median of the runs.
//
// lane_cycle: trucks driven through the lane by a script on the module's side (the module in this process,
// libmodbus's server side on 127.0.0.1): the truck drives on over the front beam for --ramp seconds and stops
// with a stable weight; the operator takes the weight and keeps the record at once; the cycle ends when the
// module's exit green coil is on. The terminal's own share is the cycle less the truck's drive-on: from the
// truck standing still to the lane positioned (the beams and weight seen), and from the record kept to the exit
// green coil set in the module (a write and its confirming read-back).
#include "lane/lane_io.h"
#include "lane/lane_state_machine.h"
#include "lane_module_sim.h"
#include "support/bench_support.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEntryRedCoil = 0;
constexpr int kEntryGreenCoil = 1;
constexpr int kExitGreenCoil = 3;
constexpr int kFrontBeam = 0;
constexpr int kBackBeam = 1;
constexpr qint64 kTruckKg = 45320;
constexpr qint64 kScaleIntervalKg = 20;
constexpr auto kCoilLook = 1ms;

double cpuSecondsNow() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long sleepsNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::chrono::milliseconds sinceStart(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The simulator's process on a free loopback port; none when it did not say where it listens.
std::optional<int> startSimulator(QProcess& simulator) {
    simulator.start(QStringLiteral(KORVEL_IO_SIM),
                    {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--scenario"),
                     QStringLiteral("still"), QStringLiteral("--wait"), QStringLiteral("100000")});
    if (!simulator.waitForStarted() || !simulator.waitForReadyRead(5000))
        return std::nullopt;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)")).match(simulator.readLine());
    return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
}

LaneSettings moduleAt(int port) {
    LaneSettings settings;
    settings.link = LaneLink::parse(QStringLiteral("tcp://127.0.0.1:%1").arg(port));
    return settings;
}

int measurePolling(int port, int seconds, int runs, const Bench::Say& say) {
    std::vector<double> percents;
    std::vector<double> wakeUps;
    std::vector<double> pollRates;
    for (int run = 0; run < runs; ++run) {
        LaneIo io(moduleAt(port));
        int states = 0;
        QObject receiver;
        QObject::connect(&io, &LaneIo::stateChanged, &receiver, [&states](const LaneIoState&) { ++states; });
        io.start();
        QElapsedTimer settle;
        settle.start();
        while (!io.state().confirmed && settle.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!io.state().confirmed) {
            say(QStringLiteral("error=module_not_answering"));
            return 1;
        }
        const double cpuStart = cpuSecondsNow();
        const long sleepsStart = sleepsNow();
        const quint64 pollsStart = io.polls();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const double wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
        const double cpu = cpuSecondsNow() - cpuStart;
        percents.push_back(100.0 * cpu / wallSeconds);
        wakeUps.push_back(static_cast<double>(sleepsNow() - sleepsStart) / wallSeconds);
        pollRates.push_back(static_cast<double>(io.polls() - pollsStart) / wallSeconds);
        io.stop();
        say(QStringLiteral("run=%1 cpu_percent=%2 cpu_s=%3 wall_s=%4 polls_per_s=%5 wakeups_per_s=%6")
                .arg(run)
                .arg(percents.back(), 0, 'f', 3)
                .arg(cpu, 0, 'f', 4)
                .arg(wallSeconds, 0, 'f', 2)
                .arg(pollRates.back(), 0, 'f', 1)
                .arg(wakeUps.back(), 0, 'f', 0));
    }
    std::printf("lane_poll cpu_percent=%.3f polls_per_s=%.1f wakeups_per_s=%.0f\n", median(percents), median(pollRates),
                median(wakeUps));
    std::fflush(stdout);
    return 0;
}

// What the scripted truck and the scale say, shared between the script's thread and the event loop.
struct Scale {
    std::atomic<qint64> kg{0};
    std::atomic<bool> stable{true};
};

struct CycleTimes {
    Clock::time_point driveOn;  // the front beam broken
    Clock::time_point entryRed; // the module's entry red coil on again
    Clock::time_point standing; // the front beam clear, the weight stable
    Clock::time_point positioned;
    Clock::time_point exitGreen; // the module's exit green coil on
};

bool waitForCoil(LaneModuleSim& module, int coil, bool on, Clock::time_point& at, std::chrono::seconds limit) {
    const Clock::time_point until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (module.coil(coil) == on) {
            at = Clock::now();
            return true;
        }
        std::this_thread::sleep_for(kCoilLook);
    }
    return false;
}

int measureCycle(int trucks, double rampSeconds, const Bench::Say& say) {
    LaneModuleSim module;
    if (!module.start()) {
        say(QStringLiteral("error=module_cannot_listen"));
        return 1;
    }
    LaneIo io(moduleAt(module.port()));
    LaneStateMachine lane(LaneStateMachine::Limits{kScaleIntervalKg, 1000, std::chrono::minutes(10)});
    Scale scale;
    const Clock::time_point start = Clock::now();
    std::vector<CycleTimes> cycles(static_cast<size_t>(trucks));
    std::atomic<int> current{-1};
    const auto step = [&](const LaneIoState& state) {
        const std::chrono::milliseconds now = sinceStart(start);
        lane.update(now, state, LaneWeight{true, scale.stable.load(), scale.kg.load()});
        if (lane.stage() == LaneStage::positioned) {
            const int truck = current.load();
            if (truck >= 0)
                cycles[static_cast<size_t>(truck)].positioned = Clock::now();
            // The operator takes the weight and keeps the record at once: the operator's own time is not the
            // terminal's.
            lane.capture(now, scale.kg.load(), std::nullopt);
            lane.recordKept(now);
        }
        io.setOutputs(lane.outputs());
    };
    QObject receiver;
    QObject::connect(&io, &LaneIo::stateChanged, &receiver, step);
    // The weight changes without a poll of the module: the page steps the lane on each reading too.
    QTimer readings;
    readings.setInterval(1000 / 80);
    QObject::connect(&readings, &QTimer::timeout, &receiver, [&] { step(io.state()); });
    readings.start();
    io.start();

    const auto ramp = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(rampSeconds));
    std::atomic<bool> failed{false};
    // A truck's drive-on is not in step with the polls: each one takes a part of a poll period longer or
    // shorter, so the figures cover every phase of the poll.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> phase(0, static_cast<int>(LaneIo::pollPeriod.count()) - 1);
    std::thread script([&] {
        constexpr auto limit = std::chrono::seconds(30);
        for (int truck = 0; truck < trucks && !failed; ++truck) {
            CycleTimes& times = cycles[static_cast<size_t>(truck)];
            Clock::time_point ignored;
            if (!waitForCoil(module, kEntryGreenCoil, true, ignored, limit)) {
                failed = true;
                break;
            }
            current = truck;
            times.driveOn = Clock::now();
            module.setInput(kFrontBeam, true);
            scale.stable = false;
            scale.kg = kTruckKg / 2;
            waitForCoil(module, kEntryRedCoil, true, times.entryRed, limit);
            std::this_thread::sleep_until(times.driveOn + ramp + std::chrono::milliseconds(phase(random)));
            scale.kg = kTruckKg;
            scale.stable = true;
            module.setInput(kFrontBeam, false);
            times.standing = Clock::now();
            if (!waitForCoil(module, kExitGreenCoil, true, times.exitGreen, limit)) {
                failed = true;
                break;
            }
            module.setInput(kBackBeam, true);
            scale.stable = false;
            scale.kg = kTruckKg / 2;
            std::this_thread::sleep_for(ramp);
            module.setInput(kBackBeam, false);
            scale.kg = 0;
            scale.stable = true;
        }
        current = -2;
    });
    while (current.load() != -2)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    script.join();
    io.stop();
    if (failed) {
        say(QStringLiteral("error=lane_stuck stage=%1").arg(static_cast<int>(lane.stage())));
        return 1;
    }
    std::vector<double> cycleMs, terminalMs, positionMs, exitMs, entryRedMs;
    for (const CycleTimes& times : cycles) {
        cycleMs.push_back(msBetween(times.driveOn, times.exitGreen));
        terminalMs.push_back(msBetween(times.standing, times.exitGreen));
        positionMs.push_back(msBetween(times.standing, times.positioned));
        exitMs.push_back(msBetween(times.positioned, times.exitGreen));
        entryRedMs.push_back(msBetween(times.driveOn, times.entryRed));
    }
    say(QStringLiteral("trucks=%1 ramp_s=%2 positioned_ms_p50=%3 exit_green_ms_p50=%4 entry_red_ms_p50=%5 "
                       "entry_red_ms_max=%6")
            .arg(trucks)
            .arg(rampSeconds)
            .arg(median(positionMs), 0, 'f', 1)
            .arg(median(exitMs), 0, 'f', 1)
            .arg(median(entryRedMs), 0, 'f', 1)
            .arg(*std::max_element(entryRedMs.begin(), entryRedMs.end()), 0, 'f', 1));
    std::printf("lane_cycle cycle_ms_p50=%.1f terminal_ms_p50=%.1f terminal_ms_max=%.1f\n", median(cycleMs),
                median(terminalMs), *std::max_element(terminalMs.begin(), terminalMs.end()));
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("cpu-seconds"), QStringLiteral("Seconds of each CPU run (default 10)."),
                        QStringLiteral("S"), QStringLiteral("10")},
                       {QStringLiteral("cpu-runs"), QStringLiteral("CPU runs, the median printed (default 3)."),
                        QStringLiteral("N"), QStringLiteral("3")},
                       {QStringLiteral("trucks"), QStringLiteral("Trucks through the lane (default 20)."),
                        QStringLiteral("N"), QStringLiteral("20")},
                       {QStringLiteral("ramp"), QStringLiteral("Seconds a truck drives on or off (default 6)."),
                        QStringLiteral("S"), QStringLiteral("6")}});
    parser.process(app);
    const int seconds = std::max(1, parser.value(QStringLiteral("cpu-seconds")).toInt());
    const int runs = std::max(1, parser.value(QStringLiteral("cpu-runs")).toInt());
    const int trucks = std::max(1, parser.value(QStringLiteral("trucks")).toInt());
    const double ramp = std::max(0.1, parser.value(QStringLiteral("ramp")).toDouble());

    const Bench::Say say(QStringLiteral("lane: "));
    QProcess simulator;
    const std::optional<int> port = startSimulator(simulator);
    if (!port) {
        say(QStringLiteral("error=simulator_did_not_start"));
        return 1;
    }
    const int polled = measurePolling(*port, seconds, runs, say);
    simulator.terminate();
    simulator.waitForFinished(5000);
    if (polled != 0)
        return polled;
    return measureCycle(trucks, ramp, say);
}
