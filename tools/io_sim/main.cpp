// korvel-io-sim: a simulated lane I/O module (Modbus TCP on a loopback address) with a scripted truck.
//
//   korvel-io-sim                                  module at 127.0.0.1:1502, unit 1, trucks one after another
//   korvel-io-sim --scenario axle-off --trucks 1   one truck that stops with an axle off the deck
//   korvel-io-sim --fault silent --fault-after 20  the module stops answering 20 s after the start
//
// The map is the lane's default one: coils 0 entry red, 1 entry green, 2 exit red, 3 exit green, 4 barrier up;
// discrete inputs 0 front beam, 1 back beam (1 while broken). A truck drives on over the front beam in the
// time the indicator simulator's truck takes to drive on (--ramp, 6 s as there), stops between the beams,
// waits for the exit light and drives off over the back beam.

#include "lane_module_sim.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Plays a weighbridge truck against a simulated lane module from the command line. The options are
// parsed first, then the module starts listening, and the main thread runs trucks one at a time:
// it breaks and clears the beam inputs and polls the green coils that the module's client writes.
// A second thread switches the chosen fault on after its delay. Both threads share the module and
// one stop flag, which a signal or the end of the run sets and which the waits check, so shutdown
// is prompt.
constexpr int kEntryGreen = 1;
constexpr int kExitGreen = 3;
constexpr int kFrontBeam = 0;
constexpr int kBackBeam = 1;
constexpr int kDefaultPort = 1502;
// Polling step of the waits; it bounds how late a green light or a stop request is noticed, about
// 50 ms.
constexpr auto kLook = std::chrono::milliseconds(50);

// Atomic because the signal handler writes it while the main and fault threads read it. Once set
// it is not cleared.
std::atomic<bool> g_stop{false};

void onSignal(int) {
    g_stop = true;
}

// The scenarios differ in few steps: againstRed skips the wait for entry green, axleOff leaves the
// front beam broken while the truck is on the deck, and still never drives off.
enum class Scenario { truck, axleOff, againstRed, still };

struct Options {
    std::string address = "127.0.0.1";
    int port = kDefaultPort;
    int unit = 1;
    Scenario scenario = Scenario::truck;
    int trucks = 0; // 0: one after another until stopped
    double rampSeconds = 6.0;
    double waitSeconds = 120.0; // how long a truck waits for a green light before it gives up
    LaneModuleSim::Fault fault = LaneModuleSim::Fault::none;
    int exceptionCode = 4;
    int slowMs = 400;
    double faultAfter = 0;
};

using Clock = std::chrono::steady_clock;
// Set before main runs, so the times printed by say() count from program start.
const Clock::time_point g_start = Clock::now();

void say(const char* what) {
    const double seconds = std::chrono::duration<double>(Clock::now() - g_start).count();
    std::printf("%8.2f %s\n", seconds, what);
    // Flushed per line so that a reader on a pipe sees each step as it happens.
    std::fflush(stdout);
}

// Looks at the coil before the first sleep, so a light that is already green returns at once.
// False means either that the time ran out or that a stop was requested.
bool waitFor(LaneModuleSim& module, int coil, double seconds) {
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!g_stop && Clock::now() < until) {
        if (module.coil(coil))
            return true;
        std::this_thread::sleep_for(kLook);
    }
    return false;
}

void pause(double seconds) {
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!g_stop && Clock::now() < until)
        std::this_thread::sleep_for(kLook);
}

// A stop request does not break out of the sequence: the remaining waits return at once, so a
// truck that is driving off still clears its back beam.
void driveTruck(LaneModuleSim& module, const Options& options) {
    if (options.scenario != Scenario::againstRed) {
        say("truck waits for the entry light");
        if (!waitFor(module, kEntryGreen, options.waitSeconds)) {
            say("the entry stayed red; the truck leaves the queue");
            return;
        }
    } else {
        say("truck drives on against red");
    }
    say("front beam broken (driving on)");
    module.setInput(kFrontBeam, true);
    pause(options.rampSeconds);
    if (options.scenario == Scenario::axleOff) {
        say("truck stopped with an axle off the deck (front beam stays broken)");
    } else {
        module.setInput(kFrontBeam, false);
        say("front beam clear: the truck stands on the deck");
    }
    // Leaves the truck on the deck with both beams clear; main then keeps the module serving.
    if (options.scenario == Scenario::still)
        return;
    if (!waitFor(module, kExitGreen, options.waitSeconds))
        say("the exit stayed red; the truck drives off anyway");
    // Needed for axleOff, where the front beam is still broken here; in the other scenarios it
    // repeats the value already set.
    module.setInput(kFrontBeam, false);
    say("back beam broken (driving off)");
    module.setInput(kBackBeam, true);
    pause(options.rampSeconds);
    module.setInput(kBackBeam, false);
    say("back beam clear: the truck has left");
}

bool parseFault(const std::string& text, Options& options) {
    if (text == "none")
        options.fault = LaneModuleSim::Fault::none;
    else if (text == "silent")
        options.fault = LaneModuleSim::Fault::silent;
    else if (text == "other-unit")
        options.fault = LaneModuleSim::Fault::otherUnit;
    else if (text == "stuck-coils")
        options.fault = LaneModuleSim::Fault::stuckCoils;
    else if (text.rfind("exception:", 0) == 0) {
        options.fault = LaneModuleSim::Fault::exception;
        // Skips the 10 characters of "exception:", so "exception:4" gives 4. Text that is not a
        // number gives 0, which the range check refuses.
        options.exceptionCode = std::atoi(text.c_str() + 10);
        return options.exceptionCode >= 1 && options.exceptionCode <= 255;
    } else if (text.rfind("slow:", 0) == 0) {
        options.fault = LaneModuleSim::Fault::slow;
        options.slowMs = std::atoi(text.c_str() + 5);
        return options.slowMs > 0;
    } else
        return false;
    return true;
}

// Returns false for --help as well as for bad input, so both print the usage and exit with 2.
// Every other option takes the next argument as its value.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help")
            return false;
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (name == "--listen") {
            const size_t colon = value.rfind(':');
            if (colon == std::string::npos)
                return false;
            options.address = value.substr(0, colon);
            options.port = std::atoi(value.c_str() + colon + 1);
        } else if (name == "--unit") {
            options.unit = std::atoi(value.c_str());
        } else if (name == "--scenario") {
            if (value == "truck")
                options.scenario = Scenario::truck;
            else if (value == "axle-off")
                options.scenario = Scenario::axleOff;
            else if (value == "against-red")
                options.scenario = Scenario::againstRed;
            else if (value == "still")
                options.scenario = Scenario::still;
            else
                return false;
        } else if (name == "--trucks") {
            options.trucks = std::atoi(value.c_str());
        } else if (name == "--ramp") {
            options.rampSeconds = std::atof(value.c_str());
        } else if (name == "--wait") {
            options.waitSeconds = std::atof(value.c_str());
        } else if (name == "--fault") {
            if (!parseFault(value, options))
                return false;
        } else if (name == "--fault-after") {
            options.faultAfter = std::atof(value.c_str());
        } else {
            return false;
        }
    }
    in_addr address{};
    // The simulated module listens on the loopback network only.
    return inet_pton(AF_INET, options.address.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127 &&
           options.port >= 0 && options.port <= 65535 && options.unit >= 1 && options.unit <= 255 &&
           options.trucks >= 0 && options.rampSeconds > 0 && options.waitSeconds > 0 && options.faultAfter >= 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: korvel-io-sim [--listen 127.0.0.1:1502] [--unit 1] "
                             "[--scenario truck|axle-off|against-red|still] [--trucks N] [--ramp S] [--wait S]\n"
                             "                     [--fault none|silent|exception:CODE|slow:MS|other-unit|stuck-coils] "
                             "[--fault-after S]\n");
        return 2;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    LaneModuleSim module(options.unit);
    if (!module.start(options.address, options.port)) {
        std::fprintf(stderr, "korvel-io-sim: cannot listen on %s:%d: %s\n", options.address.c_str(), options.port,
                     std::strerror(errno));
        return 1;
    }
    // Prints module.port() rather than the option, because port 0 asks for any free port.
    std::printf("korvel-io-sim: listening on %s:%d, unit %d\n", options.address.c_str(), module.port(), options.unit);
    std::fflush(stdout);
    // Captures the options and the module by reference, so it must be joined before either goes
    // out of scope.
    std::thread faults([&] {
        if (options.fault == LaneModuleSim::Fault::none)
            return;
        // The delay counts from here, after the module has begun listening. pause() also ends
        // early on a stop, hence the check that follows.
        pause(options.faultAfter);
        if (g_stop)
            return;
        module.setFault(options.fault, options.exceptionCode, std::chrono::milliseconds(options.slowMs));
        say("fault begins");
    });
    for (int truck = 0; !g_stop && (options.trucks == 0 || truck < options.trucks); ++truck) {
        driveTruck(module, options);
        // One truck is enough whatever --trucks says, since it stays on the deck.
        if (options.scenario == Scenario::still)
            break;
    }
    while (!g_stop && options.scenario == Scenario::still)
        pause(1);
    // Must come before the join: with --trucks 1 --fault-after 600, the join would otherwise wait
    // out the rest of the ten minutes.
    g_stop = true;
    // Joined before the module stops, so the fault cannot be set on a module that is shutting
    // down.
    faults.join();
    module.stop();
    return 0;
}
