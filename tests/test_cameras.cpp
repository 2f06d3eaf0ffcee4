// Camera cards with real libmpv playback: a generated stream, a card without a camera, a camera served over
// HTTP from the loopback address (as IP cameras serve Motion JPEG) that goes away and comes back, the cards
// of a hidden card and of a covered page, and the pictures kept with a receipt.

#include "app/app_services.h"
#include "app/my_app.h"
#include "app/route_stack.h"
#include "cameras/camera_settings.h"
#include "cameras/camera_stream.h"
#include "components/scale_item/camera_card.h"
#include "pages/scale/scale_page.h"
#include "platform/app_config.h"
#include "platform/log.h"
#include "platform/media_layer.h"
#include "platform/preference_store.h"
#include "support/test_support.h"
#include "widgets/busy_spinner.h"

#include <QBuffer>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

using State = CameraStream::State;

// A pattern that moves (testsrc2 draws a running counter and moving shapes), 10 frames a second.
const QString kGenerated = QStringLiteral("av://lavfi:testsrc2=size=320x180:rate=10");

constexpr int kStartMs = 20000;

// Beside other tests on both cores an idle-priority player can wait for minutes.
constexpr QThread::Priority kPlayerPriority = QThread::NormalPriority;

// A camera on 127.0.0.1 that serves Motion JPEG over HTTP (multipart/x-mixed-replace), each frame a solid
// colour that changes, 10 frames a second, to every client; it can be stopped and started on the same port.
class MjpegCamera final : public QObject {
public:
    MjpegCamera() {
        m_timer.setInterval(100);
        connect(&m_timer, &QTimer::timeout, this, &MjpegCamera::sendFrame);
        connect(&m_server, &QTcpServer::newConnection, this, &MjpegCamera::takeClients);
    }

    bool start() {
        if (!m_server.listen(QHostAddress::LocalHost, m_port))
            return false;
        m_port = m_server.serverPort();
        m_timer.start();
        return true;
    }

    void stop() {
        m_timer.stop();
        m_server.close();
        for (QTcpSocket* client : std::as_const(m_clients)) {
            client->abort();
            client->deleteLater();
        }
        m_clients.clear();
    }

    QString address() const { return QStringLiteral("http://127.0.0.1:%1/video.mjpg").arg(m_port); }

private:
    void takeClients() {
        while (QTcpSocket* client = m_server.nextPendingConnection()) {
            // The request is not read: whatever was asked, the stream is the answer.
            client->write("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=frame\r\n"
                          "Cache-Control: no-cache\r\n\r\n");
            m_clients.append(client);
        }
    }

    void sendFrame() {
        QImage frame(160, 90, QImage::Format_RGB32);
        frame.fill(QColor::fromHsv((m_frame++ * 37) % 360, 255, 255));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        frame.save(&buffer, "JPG");
        const QByteArray part =
            "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(jpeg.size()) + "\r\n\r\n" +
            jpeg + "\r\n";
        for (QTcpSocket* client : std::as_const(m_clients))
            client->write(part);
    }

    QTcpServer m_server;
    QList<QTcpSocket*> m_clients;
    QTimer m_timer;
    quint16 m_port = 0;
    int m_frame = 0;
};

// A window 1280 pixels wide holding one card (320 x 179), as the weighing page holds them.
struct CardWindow {
    explicit CardWindow(const QString& address) {
        window.resize(1280, 400);
        auto* layout = new QHBoxLayout(&window);
        card = new CameraCard(0, address, kPlayerPriority, &window);
        layout->addWidget(card);
        if (card->stream())
            card->stream()->setRetryInterval(std::chrono::milliseconds(300));
    }
    QWidget window;
    CameraCard* card;
};

bool isPlaying(const CameraCard* card) {
    return card->isPlaying() && !card->spinner()->isVisible();
}

// The card as the screen shows it.
QImage shown(CameraCard* card) {
    return card->grab().toImage();
}

// The camera settings of a terminal whose files are in a folder of their own.
struct TerminalCameras {
    TerminalFolder folder;
    PreferenceStore preferences{folder.preferenceFile()};
    CameraSettings settings{preferences, folder.paths().dataFolder};
};

} // namespace

class TestCameras final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_folder;

private Q_SLOTS:
    void initTestCase() { QVERIFY(isolateRunFolders(m_folder)); }

    // First, while no case has loaded the media layer: a library that cannot be loaded is said on every card, a
    // card with a camera and one without, in place of the spinner; a card with a camera logs why once it is
    // shown.
    void aMissingCameraLibraryIsSaidOnEveryCard() {
        if (MediaLayer::isInitialized())
            QSKIP("the media layer of this run is loaded already (this case must run first)");
        // The library a run loads, as an operator's machine without it has.
        const QString missing = m_folder.filePath(QStringLiteral("missing/libmpv"));
        const QByteArray before = qgetenv("KORVEL_LIBMPV");
        // Afterwards the run's own library, so the later cases find the layer as the run has it.
        const auto restore = qScopeGuard([&before] {
            if (before.isNull())
                qunsetenv("KORVEL_LIBMPV");
            else
                qputenv("KORVEL_LIBMPV", before);
            try {
                MediaLayer::initialize();
            } catch (const MediaLayerError&) {
            }
        });
        qputenv("KORVEL_LIBMPV", QFile::encodeName(missing));
        QVERIFY_THROWS_EXCEPTION(MediaLayerError, MediaLayer::initialize());
        QVERIFY(MediaLayer::failure());
        QVERIFY(MediaLayer::failure()->startsWith(QStringLiteral("Media layer: cannot use ") + missing));
        const LogCapture log;
        for (const QString& address : {kGenerated, QString()}) {
            CardWindow view(address);
            view.window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view.window));
            QTRY_VERIFY(view.card->notice()->isVisible());
            QCOMPARE(view.card->notice()->text(), CameraCard::libraryMissingText);
            QVERIFY(!view.card->spinner()->isVisible());
            QVERIFY(holdsFor(300, [&] { return view.card->notice()->isVisible() && !view.card->isPlaying(); }));
        }
        QVERIFY2(log.contains(QStringLiteral("Media layer: cannot use ")), qPrintable(log.lines().join('\n')));
    }

    // The picture changes from one look to the next and fills the card: its centre is opaque, its corner is cut
    // round.
    void aCardPlaysAGeneratedStream() {
        const LogCapture log;
        CardWindow view(kGenerated);
        view.window.show();
        QTRY_VERIFY_WITH_TIMEOUT(isPlaying(view.card), kStartMs);
        QTRY_VERIFY(!view.card->stream()->picture().isNull());
        const QImage first = shown(view.card);
        QTRY_VERIFY_WITH_TIMEOUT(shown(view.card) != first, 5000);
        const QImage later = shown(view.card);
        QCOMPARE(later.size(), view.card->size() * view.card->devicePixelRatio());
        QVERIFY(view.card->stream()->picture().pixelColor(0, 0).alpha() < 255);
        QVERIFY(view.card->stream()->picture().pixelColor(view.card->width() / 2, view.card->height() / 2).alpha() ==
                255);
        // This libmpv takes every option the player sets.
        QVERIFY2(!log.contains(QStringLiteral("not taken")), qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // The codecs IP cameras and their recorders send, each in a container it is kept in (three seconds of
    // testsrc2 at 320 x 180, made with Debian's ffmpeg): each plays, and the frame it shows is saved at the
    // stream's own size with the pattern's colours in it. The Windows package's FFmpeg carries only the codecs
    // and containers it names, so this is where a missing one shows.
    void aCardPlaysEachCodecOfTheCameras_data() {
        QTest::addColumn<QString>("sample");
        QTest::newRow("H.264 in MP4") << QStringLiteral("camera-h264.mp4");
        QTest::newRow("H.265 in MP4") << QStringLiteral("camera-h265.mp4");
        QTest::newRow("MPEG-4 Part 2 in Matroska") << QStringLiteral("camera-mpeg4.mkv");
    }
    void aCardPlaysEachCodecOfTheCameras() {
        QFETCH(QString, sample);
        // libmpv reads files, not Qt's resources: the sample is written out first.
        const QString file = m_folder.filePath(sample);
        if (!QFile::exists(file))
            QVERIFY(QFile::copy(QStringLiteral(":/samples/") + sample, file));
        const LogCapture log;
        CardWindow view(file);
        view.window.show();
        QTRY_VERIFY_WITH_TIMEOUT(isPlaying(view.card), kStartMs);
        QObject context;
        std::optional<bool> saved;
        const QString snapshot = m_folder.filePath(sample + QStringLiteral(".jpg"));
        view.card->stream()->saveSnapshot(snapshot, &context, [&](bool outcome) { saved = outcome; });
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 5000);
        QVERIFY2(*saved, qPrintable(log.lines().join(QLatin1Char('\n'))));
        const QImage frame(snapshot);
        QCOMPARE(frame.size(), QSize(320, 180));
        QSet<QRgb> colours;
        for (int y = 0; y < frame.height(); y += 10)
            for (int x = 0; x < frame.width(); x += 10)
                colours.insert(frame.pixel(x, y) & 0xe0e0e0u); // JPEG's and the codec's small shifts aside
        QVERIFY2(colours.size() >= 8, qPrintable(QStringLiteral("%1 colours").arg(colours.size())));
    }

    // No address, no player: the grey box and its spinner, and nothing in the log about cameras.
    void aCardWithoutAnAddressKeepsItsSpinner() {
        const LogCapture log;
        CardWindow view(QString{});
        view.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view.window));
        QVERIFY(!view.card->stream());
        QVERIFY(view.card->spinner()->isVisible());
        QVERIFY(holdsFor(300, [&] { return view.card->spinner()->isVisible(); }));
        QVERIFY(!log.contains(QStringLiteral("Camera")));
    }

    // A camera that goes away: the spinner comes back; it is tried again quietly and plays once it is back.
    // One log line for each change of state.
    void aLostStreamComesBackByItself() {
        MjpegCamera camera;
        QVERIFY(camera.start());
        const LogCapture log;
        CardWindow view(camera.address());
        view.window.show();
        QTRY_VERIFY_WITH_TIMEOUT(isPlaying(view.card), kStartMs);
        const QImage first = shown(view.card);
        QTRY_VERIFY_WITH_TIMEOUT(shown(view.card) != first, 5000);

        camera.stop();
        QTRY_VERIFY_WITH_TIMEOUT(view.card->stream()->state() == State::lost, 15000);
        QVERIFY(view.card->spinner()->isVisible());
        // Tried again and again while it is away, without a line for each try.
        QVERIFY(holdsFor(1000, [&] { return view.card->stream()->state() == State::lost; }));

        QVERIFY(camera.start());
        QTRY_VERIFY_WITH_TIMEOUT(isPlaying(view.card), kStartMs);
        const QStringList lines = log.lines().filter(QStringLiteral("Camera 1: "));
        QVERIFY2(lines.size() == 4, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines[0].contains(QStringLiteral("connecting to http://127.0.0.1:")), qPrintable(lines[0]));
        QVERIFY2(lines[1].endsWith(QStringLiteral("playing")), qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(QStringLiteral("lost")), qPrintable(lines[2]));
        QVERIFY2(lines[3].endsWith(QStringLiteral("playing")), qPrintable(lines[3]));
    }

    // A card that is hidden (its page covered) stops playing, and plays again when shown.
    void aHiddenCardStops() {
        CardWindow view(kGenerated);
        view.window.show();
        QTRY_VERIFY_WITH_TIMEOUT(isPlaying(view.card), kStartMs);
        view.card->hide();
        QCOMPARE(view.card->stream()->state(), State::stopped);
        QVERIFY(view.card->stream()->picture().isNull());
        view.card->show();
        QTRY_VERIFY_WITH_TIMEOUT(isPlaying(view.card), kStartMs);
    }

    // The weighing page reads its cameras when it is made; covered by another page its cameras stop, and a
    // page that goes takes its players with it.
    void theWeighingPageStopsItsCamerasWhenCovered() {
        const TerminalFolder folder;
        AppServices services(folder.paths(), AppConfig());
        services.cameras.setPlayerPriority(kPlayerPriority);
        services.preferences.setValue(QStringLiteral("cameraUrl1"), kGenerated);
        auto app = std::make_unique<MyApp>(services, [](const QString& name, AppContext& context) -> QWidget* {
            if (name == QLatin1String("scale"))
                return new ScalePage(context);
            return new QWidget;
        });
        app->resize(1920, 1080);
        app->show();
        auto* page = qobject_cast<ScalePage*>(app->routeStack().push(QStringLiteral("scale")));
        QVERIFY(page);
        const QList<CameraCard*> cards = page->findChildren<CameraCard*>();
        QCOMPARE(cards.size(), 4);
        QVERIFY(!cards[0]->stream() && !cards[2]->stream() && !cards[3]->stream());
        QTRY_VERIFY_WITH_TIMEOUT(isPlaying(cards[1]), kStartMs);

        app->routeStack().push(QStringLiteral("other"));
        QTRY_COMPARE(cards[1]->stream()->state(), State::stopped);
        app.reset();
    }

    // A stream address with a password is logged without it.
    void theLogLeavesOutACamerasPassword() {
        const LogCapture log;
        {
            CameraStream stream(2, QStringLiteral("rtsp://admin:secret-word@127.0.0.1:1/stream"), kPlayerPriority);
            stream.start();
        }
        QVERIFY(log.contains(QStringLiteral("Camera 3: connecting to rtsp://127.0.0.1:1/stream")));
        QVERIFY(!log.contains(QStringLiteral("secret-word")));
    }

    // The frame on screen is saved at the stream's own size, as a JPEG its owner alone can read; the one
    // asking hears of it on the user-interface thread. A stream without a frame saves nothing.
    void aSnapshotIsSavedForItsOwnerOnly() {
        CardWindow view(kGenerated);
        view.window.show();
        QTRY_VERIFY_WITH_TIMEOUT(isPlaying(view.card), kStartMs);
        const TerminalCameras cameras;
        const std::optional<QString> path =
            cameras.settings.snapshotPath(QStringLiteral("65a1f0c2e4b0d1a2b3c4d5e6"), 0);
        QVERIFY(path);
        QVERIFY(path->startsWith(cameras.folder.paths().dataFolder + QStringLiteral("/snapshots/")));
        QObject context;
        std::optional<bool> saved;
        view.card->stream()->saveSnapshot(*path, &context, [&](bool outcome) { saved = outcome; });
        QTRY_VERIFY_WITH_TIMEOUT(saved.has_value(), 5000);
        QVERIFY(*saved);
#ifdef Q_OS_UNIX
        // A Unix file mode; a Windows file follows its folder's access list.
        QCOMPARE(QFile::permissions(*path),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
#endif
        QCOMPARE(QImage(*path).size(), QSize(320, 180));
        QCOMPARE(cameras.settings.firstSnapshot(QStringLiteral("65a1f0c2e4b0d1a2b3c4d5e6")), *path);

        CameraStream idle(1, kGenerated, kPlayerPriority);
        std::optional<bool> idleSaved;
        idle.saveSnapshot(*path + QStringLiteral(".idle"), &context, [&](bool outcome) { idleSaved = outcome; });
        QTRY_VERIFY(idleSaved.has_value());
        QVERIFY(!*idleSaved);
        QVERIFY(!QFile::exists(*path + QStringLiteral(".idle")));
    }

    // The server's id becomes part of a path: only a plain name does.
    void snapshotPathsTakePlainIdsOnly_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("taken");
        QTest::newRow("hexadecimal") << QStringLiteral("65a1f0c2e4b0d1a2b3c4d5e6") << true;
        QTest::newRow("dash and underscore") << QStringLiteral("a-b_c") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("parent folder") << QStringLiteral("..") << false;
        QTest::newRow("a path") << QStringLiteral("../../.ssh/x") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        QTest::newRow("65 characters") << QString(65, QLatin1Char('a')) << false;
        QTest::newRow("not ASCII") << QStringLiteral("баримт") << false;
    }
    void snapshotPathsTakePlainIdsOnly() {
        QFETCH(QString, id);
        QFETCH(bool, taken);
        const TerminalCameras cameras;
        QCOMPARE(cameras.settings.snapshotPath(id, 0).has_value(), taken);
    }
};

QTEST_MAIN(TestCameras)
#include "test_cameras.moc"
