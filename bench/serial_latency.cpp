// serial_latency: how quickly a frame written to the indicator's line shows as the weight, and what reading
// a full line costs.
//
// 1. Latency: frames are written one at a time to a pseudo-terminal's master; for each, the time from its
//    write to the weight text being set on the UI thread by the weighing page (real connection, reader and
//    libserialport). The floor is the same figure for a bare blocking read() loop on the same line.
// 2. CPU: the simulator streams 80 frames per second (a full 9600-baud line) of a loaded truck whose weight
//    wanders by up to 30 kg, so that nearly every frame changes it, into a process that runs the root view
//    with the weighing page on top; two seconds into the line that process measures its CPU time for 10 s
//    (--cpu-seconds) and reports it as a percentage of one core. It runs offscreen, then, when Xvfb is
//    installed, again on a display of its own (Xvfb, 24-bit 1920 x 1080), where every redraw also goes to
//    the display server as it would at a workstation.
// 3. Idle CPU on Xvfb: the same page with no port saved, nothing but its four camera spinners turning.
//
// Each CPU figure is the median of --cpu-runs runs (3): on a virtual machine the same work can cost several
// times as much in one run as in the next. Each run also prints how often the process woke up a second.
//
// With --cameras all of them run with the page's four camera cards playing generated 640 x 360 pictures at 10
// frames a second (what the cameras cost, and whether the weight still comes as quickly).
//
// --protocol NAME (frame, the default; status-bytes; text; poll) sets the terminal's preference
// `indicatorProtocol` and has every frame written in that protocol, by this program and by the simulator. With
// poll the page asks for each weight: the latency is then from the moment its request (LF "W" CR) is read on the
// line's other end to the weight shown, the answer written at once (`poll_request_to_weight`); the floor and
// the reader loop alone are still measured on answers written unasked. --frames N measures N frames (1000, or
// 200 with poll, which asks ten times a second).
//
// The line before the last is `line_cpu offscreen_percent=... xvfb_percent=... idle_xvfb_percent=...` (none
// without Xvfb); the last line is `serial_latency protocol=... p50_us=... p99_us=... floor_p99_us=...
// ratio_p99=...`.

#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_names.h"
#include "app/route_stack.h"
#include "cameras/camera_stream.h"
#include "components/scale_item/camera_card.h"
#include "indicator/indicator_connection.h"
#include "indicator_frame.h"
#include "pages/scale/scale_page.h"
#include "platform/app_config.h"
#include "platform/preference_store.h"
#include "protocol_frame.h"
#include "provider/user_provider.h"
#include "pseudo_terminal.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <libserialport.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMeasuredFrames = 1000;
constexpr int kMeasuredPolls = 200;
constexpr int kWarmUpFrames = 50;
constexpr int kWarmUpPolls = 10;
// Between frames the reader goes back to waiting on the line, as it does between an indicator's frames.
constexpr int kShortestGapUs = 1000;
constexpr int kLongestGapUs = 3000;
constexpr auto kAckTimeout = std::chrono::seconds(2);
constexpr int kCpuFps = 80;
constexpr int kCpuSeconds = 10;
constexpr int kCpuRuns = 3;
constexpr int kIdleSettleMs = 3000;
constexpr int kCpuSettleMs = 2000;
// The weight wanders by up to this much around a loaded truck's, so nearly every frame changes it.
constexpr int kCpuNoiseKg = 30;

// What the line speaks in this run (--protocol).
ProtocolFrame::Protocol g_protocol = ProtocolFrame::Protocol::frame;

QByteArray frameFor(int index) {
    return ProtocolFrame::encode(g_protocol, {.weight = index % (IndicatorFrame::largestWeight + 1)});
}

// Every frame of the run is as long as the first: each protocol writes its weight in fixed width.
qsizetype frameLength() {
    return frameFor(1).size();
}

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

// The writer's side: writes frame after frame and waits for each to be seen before the next. Answering polls,
// it writes each frame when the line's other end has asked for it, and times from the request.
class FrameRoundTrips final {
public:
    enum class Writes { unasked, answeringPolls };

    FrameRoundTrips(int master, int frames, Writes writes = Writes::unasked)
        : m_master(master), m_frames(frames), m_writes(writes) {}

    // Called by whatever sees a frame complete, from any thread.
    void seen(int index) {
        std::lock_guard lock(m_mutex);
        seen(index, lock);
    }
    void seen(int index, const std::lock_guard<std::mutex>&) {
        const Clock::time_point now = Clock::now();
        if (index == m_expected && !m_seenAt) {
            m_seenAt = now;
            m_changed.notify_one();
        }
    }
    // The frame written last is complete on the reader's side (a reader that counts bytes, not weights).
    void seenWhole() {
        std::lock_guard lock(m_mutex);
        seen(m_expected, lock);
    }

    // Returns the latencies in microseconds, or nothing when a frame was never seen.
    std::optional<std::vector<double>> run() {
        std::mt19937 random(42);
        std::uniform_int_distribution<int> gap(kShortestGapUs, kLongestGapUs);
        std::vector<double> latencies;
        const int warmUp = m_writes == Writes::answeringPolls ? kWarmUpPolls : kWarmUpFrames;
        for (int i = 0; i < warmUp + m_frames; ++i) {
            const int index = i + 1; // never 0: the page starts at "000000"
            const QByteArray frame = frameFor(index);
            {
                std::lock_guard lock(m_mutex);
                m_expected = index;
                m_seenAt.reset();
            }
            std::optional<Clock::time_point> from;
            if (m_writes == Writes::answeringPolls && !(from = nextPoll()))
                return std::nullopt;
            const Clock::time_point written = Clock::now();
            if (::write(m_master, frame.constData(), static_cast<size_t>(frame.size())) != frame.size())
                return std::nullopt;
            std::unique_lock lock(m_mutex);
            if (!m_changed.wait_for(lock, kAckTimeout, [this] { return m_seenAt.has_value(); }))
                return std::nullopt;
            if (i >= warmUp)
                latencies.push_back(
                    std::chrono::duration<double, std::micro>(*m_seenAt - from.value_or(written)).count());
            lock.unlock();
            if (m_writes == Writes::unasked)
                std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
        }
        return latencies;
    }

private:
    // Reads the line's other end until a whole poll request has come; when it came.
    std::optional<Clock::time_point> nextPoll() {
        const QByteArrayView request(ProtocolFrame::pollRequest);
        while (!m_heard.contains(request)) {
            pollfd line{m_master, POLLIN, 0};
            if (::poll(&line, 1, static_cast<int>(std::chrono::milliseconds(kAckTimeout).count())) <= 0)
                return std::nullopt;
            char buffer[64];
            const ssize_t count = ::read(m_master, buffer, sizeof buffer);
            if (count <= 0)
                return std::nullopt;
            m_heard.append(buffer, count);
        }
        const Clock::time_point at = Clock::now();
        // Requests that came while the last answer was on its way are not answered again.
        m_heard.clear();
        return at;
    }

    int m_master;
    int m_frames;
    Writes m_writes;
    QByteArray m_heard;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_expected = -1;
    std::optional<Clock::time_point> m_seenAt;
};

void report(const char* name, const std::vector<double>& latencies) {
    std::printf("%s frames=%zu p50_us=%.1f p90_us=%.1f p99_us=%.1f max_us=%.1f\n", name, latencies.size(),
                percentile(latencies, 0.50), percentile(latencies, 0.90), percentile(latencies, 0.99),
                *std::max_element(latencies.begin(), latencies.end()));
    std::fflush(stdout);
}

// The weighing page in the root view, reading `portName`; `onWeight` sees every weight it sets.
struct PageUnderTest {
    std::unique_ptr<MyApp> app;
    ScalePage* page = nullptr;
};

PageUnderTest showWeighingPage(AppServices& services, const QString& portName) {
    PageUnderTest result;
    // The first route is a plain page: the weighing page under test is not covered by a sign-in check.
    result.app = std::make_unique<MyApp>(services, [](const QString& name, AppContext& context) -> QWidget* {
        if (name == RouteName::mainPage)
            return createRoutePage(name, context);
        return new QWidget;
    });
    // Completes at once, as the start-up option does it.
    result.app->userProvider().setSelectedSerialPort(portName);
    result.app->resize(1280, 800);
    result.app->show();
    QWidget* main = result.app->routeStack().push(RouteName::mainPage);
    result.page = main->findChild<ScalePage*>();
    return result;
}

bool withCameras = false;
QString protocolName = QStringLiteral("frame");

// Four moving pictures of 640 x 360 at 10 frames a second, as the cameras' preferences.
void useGeneratedCameras(PreferenceStore& preferences) {
    const QStringList patterns = {"testsrc2", "testsrc", "rgbtestsrc", "smptebars"};
    for (int camera = 0; camera < patterns.size(); ++camera)
        preferences.setValue(QStringLiteral("cameraUrl%1").arg(camera),
                             QStringLiteral("av://lavfi:%1=size=640x360:rate=10").arg(patterns[camera]));
}

// Until every camera card of the page plays (10 s at most).
bool waitForCameras(ScalePage* page) {
    const auto playing = [page] {
        const QList<CameraCard*> cards = page->findChildren<CameraCard*>();
        return std::ranges::all_of(cards, &CameraCard::isPlaying);
    };
    QElapsedTimer waited;
    waited.start();
    while (!playing() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return playing();
}

bool waitForReadingStep(ScalePage* page, const IndicatorConnection& connection) {
    if (!page)
        return false;
    QEventLoop loop;
    bool ended = false;
    QObject::connect(page, &ScalePage::readingStepEnded, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return ended && connection.isReading() && (!withCameras || waitForCameras(page));
}

std::optional<std::vector<double>> measureThroughThePage(AppServices& services, PseudoTerminal& line, int frames) {
    PageUnderTest shown = showWeighingPage(services, line.portName());
    if (!waitForReadingStep(shown.page, services.indicator))
        return std::nullopt;
    FrameRoundTrips trips(line.masterDescriptor(), frames,
                          g_protocol == ProtocolFrame::Protocol::poll ? FrameRoundTrips::Writes::answeringPolls
                                                                      : FrameRoundTrips::Writes::unasked);
    QObject::connect(shown.page, &ScalePage::weightTextChanged, shown.page,
                     [&trips](const QString& weight) { trips.seen(weight.toInt()); });
    std::optional<std::vector<double>> latencies;
    QEventLoop loop;
    std::thread writer([&] {
        latencies = trips.run();
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    writer.join();
    return latencies;
}

std::optional<std::vector<double>> measureTheFloor(PseudoTerminal& line, int frames) {
    const int port = ::open(line.portName().toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (port < 0)
        return std::nullopt;
    // A read that blocks until at least one byte is there (libserialport left the line non-blocking).
    termios settings{};
    tcgetattr(port, &settings);
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    tcsetattr(port, TCSANOW, &settings);
    FrameRoundTrips trips(line.masterDescriptor(), frames);
    const qsizetype length = frameLength();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        QByteArray pending;
        char buffer[256];
        while (!stop) {
            const ssize_t count = ::read(port, buffer, sizeof buffer);
            if (count <= 0)
                return;
            pending.append(buffer, count);
            while (pending.size() >= length) {
                trips.seenWhole();
                pending.remove(0, length);
            }
        }
    });
    std::optional<std::vector<double>> latencies = trips.run();
    stop = true;
    line.write(frameFor(0)); // wakes the blocked read
    reader.join();
    ::close(port);
    return latencies;
}

// The reader's loop (event set, wait, bytes waiting, non-blocking read) on one thread, without the hop to
// the UI thread: tells the line's share of the latency from the UI thread's.
std::optional<std::vector<double>> measureTheReaderLoopAlone(PseudoTerminal& line, int frames) {
    sp_port* port = nullptr;
    if (sp_get_port_by_name(line.portName().toLocal8Bit().constData(), &port) != SP_OK)
        return std::nullopt;
    if (sp_open(port, SP_MODE_READ_WRITE) != SP_OK) {
        sp_free_port(port);
        return std::nullopt;
    }
    FrameRoundTrips trips(line.masterDescriptor(), frames);
    const qsizetype length = frameLength();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        sp_event_set* events = nullptr;
        sp_new_event_set(&events);
        sp_add_port_events(events, port, static_cast<sp_event>(SP_EVENT_RX_READY | SP_EVENT_ERROR));
        QByteArray pending;
        while (!stop) {
            sp_wait(events, 500);
            const int waiting = sp_input_waiting(port);
            if (waiting < 0)
                break;
            if (waiting == 0)
                continue;
            QByteArray chunk(waiting, Qt::Uninitialized);
            const int read = sp_nonblocking_read(port, chunk.data(), static_cast<size_t>(waiting));
            if (read < 0)
                break;
            pending.append(chunk.left(read));
            while (pending.size() >= length) {
                trips.seenWhole();
                pending.remove(0, length);
            }
        }
        sp_free_event_set(events);
    });
    std::optional<std::vector<double>> latencies = trips.run();
    stop = true;
    reader.join();
    sp_close(port);
    sp_free_port(port);
    return latencies;
}

// The process's CPU time over a stretch of wall time, and how often its threads went to sleep (each sleep is a
// wake-up later: on a virtual machine what a wake-up costs varies from run to run far more than the count does).
class CpuWindow {
public:
    void start() {
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &m_cpuStart);
        m_sleepsStart = sleeps();
        m_wall.start();
    }
    double cpuSeconds() const {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec - m_cpuStart.tv_sec) +
               static_cast<double>(now.tv_nsec - m_cpuStart.tv_nsec) / 1e9;
    }
    double wallSeconds() const { return static_cast<double>(m_wall.nsecsElapsed()) / 1e9; }
    double wakeUpsPerSecond() const { return static_cast<double>(sleeps() - m_sleepsStart) / wallSeconds(); }

private:
    static long sleeps() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_nvcsw;
    }

    timespec m_cpuStart{};
    long m_sleepsStart = 0;
    QElapsedTimer m_wall;
};

// The process whose CPU time is measured: the root view with the weighing page on top, reading the port
// it was given (started by the simulator, which hands over the port).
int runPageProcess(AppServices& services, const QString& portName, int seconds) {
    PageUnderTest shown = showWeighingPage(services, portName);
    if (!waitForReadingStep(shown.page, services.indicator)) {
        std::printf("page_process error=not_reading\n");
        return 1;
    }
    // The first frames come while the page is still drawing itself for the first time: the measurement
    // starts once the line has run for a while.
    int changes = 0;
    bool measuring = false;
    bool started = false;
    CpuWindow window;
    QObject::connect(shown.page, &ScalePage::weightTextChanged, shown.page, [&](const QString&) {
        if (measuring)
            ++changes;
        if (started)
            return;
        started = true;
        QTimer::singleShot(kCpuSettleMs, qApp, [&] {
            measuring = true;
            window.start();
            QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, qApp, [] { QCoreApplication::quit(); });
        });
    });
    QApplication::exec();
    const double cpu = window.cpuSeconds();
    const double elapsed = window.wallSeconds();
    std::printf("page_process cpu_percent=%.2f cpu_s=%.3f wall_s=%.3f weight_changes=%d wakeups_per_s=%.0f\n",
                100.0 * cpu / elapsed, cpu, elapsed, changes, window.wakeUpsPerSecond());
    std::fflush(stdout);
    return 0;
}

// The process whose idle CPU time is measured: the same page with no port saved, so no frame comes; the
// four camera cards' spinners turn. Measures after three seconds, when start-up is over.
int runPageIdleProcess(AppServices& services, int seconds) {
    PageUnderTest shown = showWeighingPage(services, QString());
    if (withCameras && !waitForCameras(shown.page)) {
        std::printf("page_idle error=cameras_not_playing\n");
        return 1;
    }
    CpuWindow window;
    QTimer::singleShot(kIdleSettleMs, qApp, [&] {
        window.start();
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, qApp, [] { QCoreApplication::quit(); });
    });
    QApplication::exec();
    const double cpu = window.cpuSeconds();
    const double elapsed = window.wallSeconds();
    std::printf("page_idle cpu_percent=%.2f cpu_s=%.3f wall_s=%.3f wakeups_per_s=%.0f\n", 100.0 * cpu / elapsed, cpu,
                elapsed, window.wakeUpsPerSecond());
    std::fflush(stdout);
    return 0;
}

std::optional<double> measureIdleCpu(const QString& self, int seconds, const QProcessEnvironment& environment) {
    QProcess page;
    page.setProcessEnvironment(environment);
    QStringList arguments = {"--page-idle-process", "--seconds", QString::number(seconds)};
    if (withCameras)
        arguments.append("--cameras");
    page.start(self, arguments);
    if (!page.waitForFinished((seconds + 60) * 1000)) {
        page.kill();
        page.waitForFinished();
        return std::nullopt;
    }
    const QString output = QString::fromUtf8(page.readAllStandardOutput());
    std::fputs(qPrintable(output), stdout);
    const QRegularExpressionMatch match = QRegularExpression("cpu_percent=([0-9.]+)").match(output);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

std::optional<double> measureCpu(const QString& self, int seconds, const QProcessEnvironment& environment) {
    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::SeparateChannels);
    // The simulator hands its environment (the display included) to the page process.
    simulator.setProcessEnvironment(environment);
    QStringList arguments = {"--protocol",
                             protocolName,
                             "--fps",
                             QString::number(kCpuFps),
                             "--scenario",
                             "still",
                             "--noisy",
                             QString::number(kCpuNoiseKg),
                             "--",
                             self,
                             "--protocol",
                             protocolName,
                             "--page-process",
                             "--seconds",
                             QString::number(seconds)};
    if (withCameras)
        arguments.append("--cameras");
    simulator.start(QStringLiteral(KORVEL_INDICATOR_SIM), arguments);
    if (!simulator.waitForFinished((seconds + 60) * 1000)) {
        simulator.kill();
        simulator.waitForFinished();
        return std::nullopt;
    }
    const QString output = QString::fromUtf8(simulator.readAllStandardOutput());
    std::fputs(qPrintable(output.section('\n', 1)), stdout);
    const QRegularExpressionMatch match = QRegularExpression("cpu_percent=([0-9.]+)").match(output);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

// An X display of the benchmark's own: Xvfb on the first free display number, ended with the object.
class VirtualDisplay final {
public:
    explicit VirtualDisplay(const QString& xvfb) {
        // Xvfb picks a free number and writes it to the given descriptor (its standard output here).
        m_server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        if (!m_server.waitForStarted(5000))
            return;
        QElapsedTimer waited;
        waited.start();
        while (!m_server.canReadLine() && waited.elapsed() < 10000)
            m_server.waitForReadyRead(100);
        const QByteArray line = m_server.readLine().trimmed();
        if (!line.isEmpty())
            m_name = QStringLiteral(":") + QString::fromLatin1(line);
    }
    ~VirtualDisplay() {
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
    }
    Q_DISABLE_COPY_MOVE(VirtualDisplay)

    // ":N", or empty when Xvfb did not start.
    const QString& name() const { return m_name; }

private:
    QProcess m_server;
    QString m_name;
};

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"page-process", "Run as the measured process."},
                       {"page-idle-process", "Run as the measured process of the idle page."},
                       {"seconds", "How long the measured process measures.", "S", QString::number(kCpuSeconds)},
                       {"serial-port", "The port the measured process reads.", "NAME"},
                       {"cpu-seconds", "How long each CPU measurement lasts.", "S", QString::number(kCpuSeconds)},
                       {"cpu-runs", "How many times each CPU figure is measured (the median is reported).", "N",
                        QString::number(kCpuRuns)},
                       {"skip-cpu", "Measure the latency only."},
                       {"cameras", "Four camera cards play generated pictures meanwhile."},
                       {"protocol", "What the line speaks: frame, status-bytes, text or poll.", "NAME", protocolName},
                       {"frames", "How many frames are measured.", "N"}});
    parser.process(application);
    protocolName = parser.value("protocol");
    if (const std::optional<ProtocolFrame::Protocol> protocol = ProtocolFrame::fromName(protocolName)) {
        g_protocol = *protocol;
    } else {
        std::fprintf(stderr, "serial_latency: no protocol named %s\n", qPrintable(protocolName));
        return 2;
    }
    const bool polled = g_protocol == ProtocolFrame::Protocol::poll;
    const int frames = std::max(1, parser.value("frames").toInt() > 0 ? parser.value("frames").toInt()
                                   : polled                           ? kMeasuredPolls
                                                                      : kMeasuredFrames);

    // The terminal's owners, its files in a folder of the run's own.
    QTemporaryDir folder;
    AppServices services(AppPaths::inFolder(folder.path()), AppConfig());
    withCameras = parser.isSet("cameras");
    if (withCameras)
        useGeneratedCameras(services.preferences);
    services.preferences.setValue(QString::fromLatin1(PreferenceKey::indicatorProtocol), protocolName);

    if (parser.isSet("page-idle-process"))
        return runPageIdleProcess(services, parser.value("seconds").toInt());
    if (parser.isSet("page-process"))
        return runPageProcess(services, parser.value("serial-port"), parser.value("seconds").toInt());

    std::optional<std::vector<double>> page;
    std::optional<std::vector<double>> floor;
    std::optional<std::vector<double>> readerLoop;
    double teardownMs = 0;
    {
        PseudoTerminal line;
        page = measureThroughThePage(services, line, frames);
        QElapsedTimer teardown;
        teardown.start();
        services.indicator.shutdown();
        teardownMs = static_cast<double>(teardown.nsecsElapsed()) / 1e6;
        if (page)
            readerLoop = measureTheReaderLoopAlone(line, frames);
        if (readerLoop)
            floor = measureTheFloor(line, frames);
    }
    if (!page || !readerLoop || !floor) {
        std::fprintf(stderr, "serial_latency: a frame was never seen\n");
        return 1;
    }
    report(polled ? "poll_request_to_weight" : "page", *page);
    report("reader_loop_alone", *readerLoop);
    report("floor", *floor);
    std::printf("teardown_ms=%.1f (stop the reader and close the port)\n", teardownMs);

    if (!parser.isSet("skip-cpu")) {
        const QString self = QCoreApplication::applicationFilePath();
        const int seconds = std::max(1, parser.value("cpu-seconds").toInt());
        const int runs = std::max(1, parser.value("cpu-runs").toInt());
        // On a shared or virtual machine one run's figure can be several times another's for the same work: each
        // figure is the median of its runs, one after another.
        const auto medianOf = [runs](const std::function<std::optional<double>()>& measure) -> std::optional<double> {
            std::vector<double> figures;
            for (int run = 0; run < runs; ++run) {
                const std::optional<double> figure = measure();
                if (!figure)
                    return std::nullopt;
                figures.push_back(*figure);
            }
            return percentile(figures, 0.50);
        };
        QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
        offscreen.insert("QT_QPA_PLATFORM", "offscreen");
        const std::optional<double> cpu = medianOf([&] { return measureCpu(self, seconds, offscreen); });
        if (!cpu) {
            std::fprintf(stderr, "serial_latency: the CPU measurement failed\n");
            return 1;
        }
        const char* cameras = withCameras ? ", four cameras playing" : "";
        std::printf("cpu_percent_of_one_core=%.2f (offscreen, %d frames per second for %d s%s, median of %d)\n", *cpu,
                    kCpuFps, seconds, cameras, runs);
        std::optional<double> onDisplay;
        std::optional<double> idleOnDisplay;
        if (const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb")); !xvfb.isEmpty()) {
            VirtualDisplay display(xvfb);
            if (display.name().isEmpty()) {
                std::fprintf(stderr, "serial_latency: Xvfb did not start\n");
                return 1;
            }
            QProcessEnvironment x11 = QProcessEnvironment::systemEnvironment();
            x11.insert("QT_QPA_PLATFORM", "xcb");
            x11.insert("DISPLAY", display.name());
            onDisplay = medianOf([&] { return measureCpu(self, seconds, x11); });
            if (!onDisplay) {
                std::fprintf(stderr, "serial_latency: the CPU measurement on Xvfb failed\n");
                return 1;
            }
            std::printf("cpu_percent_of_one_core=%.2f (Xvfb, %d frames per second for %d s%s, median of %d)\n",
                        *onDisplay, kCpuFps, seconds, cameras, runs);
            idleOnDisplay = medianOf([&] { return measureIdleCpu(self, seconds, x11); });
            if (!idleOnDisplay) {
                std::fprintf(stderr, "serial_latency: the idle CPU measurement on Xvfb failed\n");
                return 1;
            }
        }
        const auto figure = [](const std::optional<double>& value) {
            return value ? QString::number(*value, 'f', 2) : QStringLiteral("none");
        };
        std::printf("line_cpu offscreen_percent=%.2f xvfb_percent=%s idle_xvfb_percent=%s\n", *cpu,
                    qPrintable(figure(onDisplay)), qPrintable(figure(idleOnDisplay)));
    }

    const double p50 = percentile(*page, 0.50);
    const double p99 = percentile(*page, 0.99);
    const double floorP99 = percentile(*floor, 0.99);
    std::printf("serial_latency protocol=%s p50_us=%.1f p99_us=%.1f floor_p99_us=%.1f ratio_p99=%.2f\n",
                qPrintable(protocolName), p50, p99, floorP99, p99 / floorP99);
    return 0;
}
