// startup: how long the terminal takes to its first frame and how much memory it reaches on the way,
// against two anchors measured in the same run: a bare Qt Widgets window with a line edit, and the same
// window after loading libmpv and initialising one handle (what the terminal must do before its window).
//
// A fourth program, the libmpv anchor with the options the terminal's media layer sets on its handle,
// tells what the terminal adds besides those options (the line before the last).
//
// Each round starts the four programs one after another, in an order that turns with the round, each
// quitting on the turn after its first frame; a first round warms the file cache and is not counted. A
// run's time is from the start of the process to its end, its memory the peak resident size the kernel
// reports for it. Every program runs with the offscreen platform (unless --platform names another) and a
// temporary home shared by all rounds, so the terminal finds its files from the previous round, as it
// does at a workstation; its server address is a closed port on the loopback address.
//
// Then the memory of the screens an operator sees, against the libmpv anchor's peak: the terminal is
// started without quitting, once with no server answering (it comes to the login screen) and once signed
// in to a reference server of the benchmark's own (it comes to the weighing page); five seconds later its
// peak and current resident sizes are read and it is ended (--skip-memory leaves this out).
//
// The ratios are medians over the rounds of the terminal's time over the anchor's in the same round.
// The last line is `startup ratio_vs_mpv_anchor=... ratio_vs_bare=... rss_over_mpv_anchor_mib=...`.
//
//   startup [--rounds 10] [--terminal PATH] [--platform offscreen] [--skip-memory] [-- extra terminal arguments]

#include "platform/app_config.h"
#include "platform/app_info.h"
#include "platform/preference_store.h"
#include "provider/core_services.h"
#include "provider/user_provider.h"
#include "support/bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRounds = 10;
constexpr double kKiBPerMiB = 1024.0;
constexpr unsigned long kScreenSettleMs = 5000;

struct Program {
    const char* name;
    std::vector<std::string> arguments;
};

struct Run {
    double wallMs = 0;
    double cpuMs = 0;
    double peakMiB = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double msOf(const timeval& time) {
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_usec) / 1000.0;
}

// Starts `arguments` (the program first) with `environment`, its output dropped (the programs' own lines,
// the terminal's log path, are not the benchmark's); 0 when it could not be started.
pid_t spawnQuietly(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "startup: cannot start %s: %s\n", argv[0], std::strerror(spawned));
        return 0;
    }
    return pid;
}

std::optional<Run> runOnce(const Program& program, const std::vector<std::string>& environment) {
    const Clock::time_point started = Clock::now();
    const pid_t pid = spawnQuietly(program.arguments, environment);
    if (pid == 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return std::nullopt;
    const Clock::time_point ended = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "startup: %s did not end cleanly (status %d)\n", program.name, status);
        return std::nullopt;
    }
    return Run{std::chrono::duration<double, std::milli>(ended - started).count(),
               msOf(usage.ru_utime) + msOf(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / kKiBPerMiB};
}

struct ScreenMemory {
    double peakMiB = 0;
    double residentMiB = 0;
};

// Starts the terminal without quitting, reads its memory once it has settled on its screen, and ends it.
std::optional<ScreenMemory> memoryOnScreen(const std::string& terminal, const std::vector<std::string>& environment) {
    const pid_t pid = spawnQuietly({terminal}, environment);
    if (pid == 0)
        return std::nullopt;
    QThread::msleep(kScreenSettleMs);
    std::optional<ScreenMemory> memory;
    if (const std::optional<Bench::ProcessMemory> status = Bench::memoryOf(pid))
        memory = ScreenMemory{status->peakMiB, status->residentMiB};
    kill(pid, SIGTERM);
    int ended = 0;
    waitpid(pid, &ended, 0);
    return memory;
}

// Signs in to `server` as the demo user and keeps the token where the terminal started with this
// process's folders finds it.
QCoro::Task<bool> keepDemoSession(QString server) {
    AppConfig config;
    config.serverBaseAddress = server;
    try {
        // The terminal's own owners over this user's places, which the benchmark's environment made its own.
        CoreServices terminal(AppPaths::forThisUser(), config);
        FormValues values;
        values.insert(QStringLiteral("username"), QStringLiteral("demo"));
        values.insert(QStringLiteral("password"), QStringLiteral("demo"));
        const QString token = co_await terminal.auth.login(std::move(values));
        co_await terminal.users.setAccessToken(token);
        terminal.preferences.flush();
        co_return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup: sign-in failed: %s\n", error.what());
        co_return false;
    }
}

// A reference server on a free port with the demo user; its address, or empty.
QString startDemoServer(QProcess& server, const QString& database) {
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(KORVEL_SERVER_EXECUTABLE), {"--demo", "--listen", "127.0.0.1:0", "--db", database});
    while (server.waitForReadyRead(10000)) {
        while (server.canReadLine()) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("listening on (\\S+)")).match(QString::fromUtf8(server.readLine()));
            if (match.hasMatch())
                return QStringLiteral("http://") + match.captured(1);
        }
    }
    return {};
}

} // namespace

int main(int argc, char* argv[]) {
    int rounds = kDefaultRounds;
    std::string terminal = KORVEL_EXECUTABLE;
    std::string platform = "offscreen";
    bool measureMemory = true;
    std::vector<std::string> terminalArguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (argument == "--terminal" && i + 1 < argc)
            terminal = argv[++i];
        else if (argument == "--platform" && i + 1 < argc)
            platform = argv[++i];
        else if (argument == "--skip-memory")
            measureMemory = false;
        else if (argument == "--") {
            terminalArguments.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::fprintf(stderr, "usage: startup [--rounds N] [--terminal PATH] [--platform NAME] [-- ARGS]\n");
            return 2;
        }
    }

    QTemporaryDir home;
    // This process signs in with the terminal's folders, so it keeps the session where the terminal reads it.
    const QByteArray homeBytes = QFile::encodeName(home.path());
    qputenv("HOME", homeBytes);
    qputenv("XDG_CONFIG_HOME", homeBytes + "/config");
    qputenv("XDG_DATA_HOME", homeBytes + "/data");
    qputenv("XDG_CACHE_HOME", homeBytes + "/cache");
    qputenv("XDG_RUNTIME_DIR", homeBytes);
    QCoreApplication application(argc, argv);
    AppInfo::registerApplication();
    // A port that nothing listens on: the terminal's sign-in check, if it starts at all, fails at once.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost))
            closedPort = probe.serverPort();
    }
    // The variables the benchmark sets replace the caller's.
    const std::array<std::string, 7> replaced = {"HOME=",           "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
                                                 "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=", "QT_QPA_PLATFORM=",
                                                 "KORVEL_SERVER="};
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (std::none_of(replaced.begin(), replaced.end(),
                         [&text](const std::string& name) { return text.rfind(name, 0) == 0; }))
            environment.push_back(text);
    }
    const std::string homePath = home.path().toStdString();
    environment.push_back("HOME=" + homePath);
    environment.push_back("XDG_CONFIG_HOME=" + homePath + "/config");
    environment.push_back("XDG_DATA_HOME=" + homePath + "/data");
    environment.push_back("XDG_CACHE_HOME=" + homePath + "/cache");
    environment.push_back("XDG_RUNTIME_DIR=" + homePath);
    environment.push_back("QT_QPA_PLATFORM=" + platform);
    environment.push_back("KORVEL_SERVER=http://127.0.0.1:" + std::to_string(closedPort));

    Program terminalProgram{"terminal", {terminal, "--quit-after-first-frame"}};
    terminalProgram.arguments.insert(terminalProgram.arguments.end(), terminalArguments.begin(),
                                     terminalArguments.end());
    const std::array<Program, 4> programs = {
        Program{"bare", {KORVEL_STARTUP_ANCHOR}}, Program{"mpv_anchor", {KORVEL_STARTUP_ANCHOR, "--with-media"}},
        terminalProgram, Program{"mpv_opts", {KORVEL_STARTUP_ANCHOR, "--with-media", "--media-options"}}};
    enum { bare, mpvAnchor, korvel, mpvWithOptions };

    std::array<std::vector<Run>, 4> runs;
    for (int round = 0; round <= rounds; ++round) {
        std::array<Run, 4> thisRound;
        for (size_t step = 0; step < programs.size(); ++step) {
            const size_t which = (step + static_cast<size_t>(round)) % programs.size();
            const std::optional<Run> run = runOnce(programs[which], environment);
            if (!run)
                return 1;
            thisRound[which] = *run;
        }
        if (round == 0)
            continue; // the warm-up round
        for (size_t which = 0; which < programs.size(); ++which)
            runs[which].push_back(thisRound[which]);
        std::printf("round %d wall_ms bare=%.1f mpv_anchor=%.1f terminal=%.1f mpv_opts=%.1f\n", round,
                    thisRound[bare].wallMs, thisRound[mpvAnchor].wallMs, thisRound[korvel].wallMs,
                    thisRound[mpvWithOptions].wallMs);
        std::fflush(stdout);
    }

    const auto field = [&](size_t which, double Run::*member) {
        std::vector<double> values;
        for (const Run& run : runs[which])
            values.push_back(run.*member);
        return values;
    };
    for (size_t which = 0; which < programs.size(); ++which) {
        const std::vector<double> wall = field(which, &Run::wallMs);
        std::printf("%-10s wall_ms median=%.1f min=%.1f max=%.1f cpu_ms median=%.1f peak_rss_mib median=%.1f\n",
                    programs[which].name, median(wall), *std::min_element(wall.begin(), wall.end()),
                    *std::max_element(wall.begin(), wall.end()), median(field(which, &Run::cpuMs)),
                    median(field(which, &Run::peakMiB)));
    }
    if (measureMemory) {
        const double anchorPeak = median(field(mpvAnchor, &Run::peakMiB));
        const std::optional<ScreenMemory> login = memoryOnScreen(terminal, environment);
        QProcess server;
        const QString address = startDemoServer(server, home.filePath("site.sqlite"));
        if (!login || address.isEmpty() || !QCoro::waitFor(keepDemoSession(address))) {
            std::fprintf(stderr, "startup: the screens' memory could not be measured\n");
            return 1;
        }
        std::vector<std::string> signedIn = environment;
        std::erase_if(signedIn, [](const std::string& entry) { return entry.rfind("KORVEL_SERVER=", 0) == 0; });
        signedIn.push_back("KORVEL_SERVER=" + address.toStdString());
        const std::optional<ScreenMemory> weighing = memoryOnScreen(terminal, signedIn);
        server.terminate();
        server.waitForFinished(5000);
        if (!weighing)
            return 1;
        std::printf("memory login_peak_mib=%.1f login_rss_mib=%.1f weighing_peak_mib=%.1f weighing_rss_mib=%.1f "
                    "mpv_anchor_peak_mib=%.1f\n",
                    login->peakMiB, login->residentMiB, weighing->peakMiB, weighing->residentMiB, anchorPeak);
        std::printf("memory login_over_mpv_anchor_mib=%.1f weighing_over_mpv_anchor_mib=%.1f\n",
                    login->peakMiB - anchorPeak, weighing->peakMiB - anchorPeak);
    }
    std::vector<double> overMpv;
    std::vector<double> overBare;
    std::vector<double> overSameOptions;
    for (size_t round = 0; round < runs[korvel].size(); ++round) {
        overMpv.push_back(runs[korvel][round].wallMs / runs[mpvAnchor][round].wallMs);
        overBare.push_back(runs[korvel][round].wallMs / runs[bare][round].wallMs);
        overSameOptions.push_back(runs[korvel][round].wallMs / runs[mpvWithOptions][round].wallMs);
    }
    // Against the anchor whose handle has the terminal's options: what the terminal adds besides them.
    std::printf("startup ratio_vs_mpv_anchor_with_options=%.3f rss_over_it_mib=%.1f\n", median(overSameOptions),
                median(field(korvel, &Run::peakMiB)) - median(field(mpvWithOptions, &Run::peakMiB)));
    std::printf("startup ratio_vs_mpv_anchor=%.3f ratio_vs_bare=%.3f rss_over_mpv_anchor_mib=%.1f\n", median(overMpv),
                median(overBare), median(field(korvel, &Run::peakMiB)) - median(field(mpvAnchor, &Run::peakMiB)));
    return 0;
}
