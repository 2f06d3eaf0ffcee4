// The media layer with the system's libmpv: what it leaves out of the handle, and the clear failure of a
// library that cannot be used.

#include "platform/media_layer.h"

#include <QTemporaryDir>
#include <QTest>

class TestMediaLayer final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_folder.isValid()); }

    // The built-in scripts that reach nothing a terminal plays are off once the handle is initialised.
    void handleLeavesOutTheBuiltInScripts_data() {
        QTest::addColumn<QString>("option");
        QTest::newRow("youtube-dl hook") << "ytdl";
        QTest::newRow("statistics overlay") << "load-stats-overlay";
        QTest::newRow("console") << "load-osd-console";
        QTest::newRow("conditional profiles") << "load-auto-profiles";
    }

    void handleLeavesOutTheBuiltInScripts() {
        QFETCH(QString, option);
        MediaLayer::initialize();
        QVERIFY(MediaLayer::isInitialized());
        const std::optional<QString> value = MediaLayer::instance()->property(qPrintable(option));
        // A libmpv built without Lua has no such option at all.
        if (value)
            QCOMPARE(*value, QStringLiteral("no"));
    }

    void whatTheLayerStillOffers_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("value");
        // Waits for media instead of ending the handle; reads no user configuration.
        QTest::newRow("idle") << "idle"
                              << "yes";
        QTest::newRow("no configuration files") << "config"
                                                << "no";
    }

    void whatTheLayerStillOffers() {
        QFETCH(QString, option);
        QFETCH(QString, value);
        MediaLayer::initialize();
        QCOMPARE(MediaLayer::instance()->property(qPrintable(option)), std::optional<QString>(value));
    }

    void unusableLibrariesFailWithTheirNameAndReason_data() {
        QTest::addColumn<QString>("library");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << m_folder.filePath("missing/libmpv.so.2") << "no such file";
#ifdef Q_OS_WIN
        QTest::newRow("not an mpv library") << "kernel32.dll"
                                            << "it lacks the mpv client functions";
#else
        QTest::newRow("not an mpv library") << "libz.so.1"
                                            << "it lacks the mpv client functions";
#endif
    }

    void unusableLibrariesFailWithTheirNameAndReason() {
        QFETCH(QString, library);
        QFETCH(QString, reason);
        try {
            MediaLayer layer(library);
            QFAIL("the library was taken");
        } catch (const MediaLayerError& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.startsWith(QStringLiteral("Media layer: cannot use ") + library + QStringLiteral(": ")),
                     qPrintable(message));
            QVERIFY2(message.endsWith(reason), qPrintable(message));
        }
    }

private:
    QTemporaryDir m_folder;
};

QTEST_GUILESS_MAIN(TestMediaLayer)
#include "test_media_layer.moc"
