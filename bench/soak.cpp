// soak: does the terminal's memory stay flat through a working shift? The reference server runs in a
// process of its own (demo user, temporary database); the simulator streams 80 frames per second of a
// weight that wanders by up to 30 kg into a process that signs in, runs the root view with the real route
// table (the weighing page comes up after the splash's sign-in check) and sends receipts through the
// page's own controls, evenly spread over the run.
//
// The process's resident size is read after a warm-up (the first frames and two sends) and then every
// tenth of the run; the growth is the last reading less the first.
//
//   soak [--seconds 600] [--sends 200]
//
// The last line is `soak rss_growth_mib=...`.

#include "app/app_services.h"
#include "app/my_app.h"
#include "pages/scale/scale_page.h"
#include "platform/app_config.h"
#include "provider/user_provider.h"
#include "support/bench_support.h"
#include "support/test_support.h"
#include "support/weighing_form_driver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDefaultSeconds = 600;
constexpr int kDefaultSends = 200;
constexpr int kWarmUpSends = 2;
constexpr int kReadings = 10;
constexpr int kFps = 80;
constexpr int kNoiseKg = 30;
constexpr int kSendTimeoutMs = 30000;

const Bench::Say say(QStringLiteral("soak "));

double residentMiB() {
    const std::optional<Bench::ProcessMemory> memory = Bench::memoryOf();
    return memory ? memory->residentMiB : 0;
}

// Types a whole receipt into the page (clearing what the last one left) and presses the confirm button;
// true when the server stored it.
bool sendOne(ScalePage& page, int serial) {
    QMap<QString, QString> entries = WeighingFormDriver::validEntries();
    entries[QStringLiteral("receiptNo")] = QStringLiteral("%1").arg(serial, 6, 10, QLatin1Char('0'));
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        WeighingFormDriver::clear(page, entry.key());
        WeighingFormDriver::type(page, entry.key(), entry.value());
    }
    if (!WeighingFormDriver::pickDate(page, WeighingFormDriver::validDate))
        return false;
    QSignalSpy ended(&page, &ScalePage::submissionEnded);
    WeighingFormDriver::confirm(page);
    if (!ended.wait(kSendTimeoutMs))
        return false;
    return ended.first().first().toBool();
}

int runSoakProcess(const QString& server, const QString& port, int seconds, int sends) {
    QTemporaryDir folder;
    if (!isolateRunFolders(folder))
        return 1;
    const TerminalFolder terminal;
    AppServices services(terminal.paths(), serverConfig(server, 10));

    const Outcome<QString> token = awaitOutcome(services.auth.login(
        {{QStringLiteral("username"), QStringLiteral("demo")}, {QStringLiteral("password"), QStringLiteral("demo")}}));
    if (token.failed() || awaitOutcome(services.users.setAccessToken(*token.value)).failed()) {
        say(QStringLiteral("error=sign_in ") + token.errorText());
        return 1;
    }

    MyApp root(services);
    root.userProvider().setSelectedSerialPort(port);
    root.resize(1920, 1080);
    root.show();
    ScalePage* page = nullptr;
    if (!QTest::qWaitFor([&] { return (page = root.findChild<ScalePage*>()) != nullptr; }, 10000) ||
        !QTest::qWaitFor([&] { return page->weightState() == WeightState::live; }, 10000)) {
        say(QStringLiteral("error=no_weighing_page_or_no_weight"));
        return 1;
    }

    int stored = 0;
    int serial = 1;
    for (int i = 0; i < kWarmUpSends; ++i)
        stored += sendOne(*page, serial++) ? 1 : 0;

    std::vector<double> readings{residentMiB()};
    say(QStringLiteral("rss_after_warm_up_mib=%1").arg(readings.front(), 0, 'f', 1));
    QElapsedTimer run;
    run.start();
    const qint64 runMs = qint64(seconds) * 1000;
    for (int sent = 0; sent < sends; ++sent) {
        // Evenly spread: send number `sent` goes at its share of the run, the line streaming in between.
        const qint64 due = runMs * sent / sends;
        if (const qint64 wait = due - run.elapsed(); wait > 0)
            QTest::qWait(static_cast<int>(wait));
        stored += sendOne(*page, serial++) ? 1 : 0;
        if ((sent + 1) % std::max(1, sends / kReadings) == 0) {
            readings.push_back(residentMiB());
            say(QStringLiteral("after_sends=%1 elapsed_s=%2 rss_mib=%3")
                    .arg(sent + 1)
                    .arg(run.elapsed() / 1000)
                    .arg(readings.back(), 0, 'f', 1));
        }
    }
    if (const qint64 wait = runMs - run.elapsed(); wait > 0)
        QTest::qWait(static_cast<int>(wait));
    readings.push_back(residentMiB());
    say(QStringLiteral("sends=%1 stored=%2 rss_start_mib=%3 rss_end_mib=%4 rss_max_mib=%5")
            .arg(sends + kWarmUpSends)
            .arg(stored)
            .arg(readings.front(), 0, 'f', 1)
            .arg(readings.back(), 0, 'f', 1)
            .arg(*std::max_element(readings.begin(), readings.end()), 0, 'f', 1));
    say(QStringLiteral("rss_growth_mib=%1").arg(readings.back() - readings.front(), 0, 'f', 1));
    return stored == sends + kWarmUpSends ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions(
        {{"seconds", "How long the line streams and receipts are sent.", "S", QString::number(kDefaultSeconds)},
         {"sends", "How many receipts are sent over the run.", "N", QString::number(kDefaultSends)},
         {"soak-process", "Run as the measured process."},
         {"server", "The server the measured process signs in to.", "URL"},
         {"serial-port", "The port the measured process reads.", "NAME"}});
    parser.process(application);
    const int seconds = std::max(1, parser.value("seconds").toInt());
    const int sends = std::max(1, parser.value("sends").toInt());
    if (parser.isSet("soak-process"))
        return runSoakProcess(parser.value("server"), parser.value("serial-port"), seconds, sends);

    QTemporaryDir folder;
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(KORVEL_SERVER_EXECUTABLE),
                 {"--demo", "--listen", "127.0.0.1:0", "--db", folder.filePath("site.sqlite")});
    QString address;
    QElapsedTimer waited;
    waited.start();
    while (address.isEmpty() && waited.elapsed() < 10000 && server.waitForReadyRead(1000)) {
        while (server.canReadLine()) {
            const QRegularExpressionMatch match =
                QRegularExpression(QStringLiteral("listening on (\\S+)")).match(QString::fromUtf8(server.readLine()));
            if (match.hasMatch())
                address = QStringLiteral("http://") + match.captured(1);
        }
    }
    if (address.isEmpty()) {
        std::fprintf(stderr, "soak: the reference server did not start\n");
        return 1;
    }

    QProcess simulator;
    simulator.setProcessChannelMode(QProcess::ForwardedChannels);
    simulator.start(QStringLiteral(KORVEL_INDICATOR_SIM),
                    {"--fps", QString::number(kFps), "--scenario", "still", "--noisy", QString::number(kNoiseKg), "--",
                     QCoreApplication::applicationFilePath(), "--soak-process", "--server", address, "--seconds",
                     QString::number(seconds), "--sends", QString::number(sends)});
    simulator.waitForFinished(-1);
    server.terminate();
    server.waitForFinished(5000);
    return simulator.exitCode();
}
