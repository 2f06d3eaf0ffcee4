#include "indicator/frame_assembler.h"

#include <QTest>

using Chunks = QList<QByteArray>;
// What each chunk shows: the weight text it sets, or empty when it sets none.
using Shown = QStringList;

namespace {
QByteArray frame(const QByteArray& weightField) {
    return QByteArray("\x02+") + weightField + QByteArray("019\x03", 4);
}
QString latin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}
} // namespace

class TestIndicatorFrames final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frameRule_data() {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<Shown>("shown");
        QTest::addColumn<QString>("remainder");

        const QByteArray f1 = frame("001560");
        const QByteArray f2 = frame("045320");
        QTest::newRow("one chunk of twelve") << Chunks{f1} << Shown{"001560"} << "";
        QTest::newRow("5 + 7") << Chunks{f1.left(5), f1.mid(5)} << Shown{"", "001560"} << "";
        Chunks singles;
        Shown singlesShown;
        for (char byte : f1) {
            singles.append(QByteArray(1, byte));
            singlesShown.append(QString());
        }
        singlesShown.last() = "001560";
        QTest::newRow("twelve single bytes") << singles << singlesShown << "";
        QTest::newRow("eleven: nothing yet") << Chunks{f1.left(11)} << Shown{""} << latin1(f1.left(11));
        QTest::newRow("eleven, then the twelfth") << Chunks{f1.left(11), f1.right(1)} << Shown{"", "001560"} << "";
        QTest::newRow("two frames in a row, on the boundary")
            << Chunks{f1, f2.left(3), f2.mid(3)} << Shown{"001560", "", "045320"} << "";
        QTest::newRow("two frames in one chunk: the last is shown") << Chunks{f1 + f2} << Shown{"045320"} << "";
        // Past twelve in one step: the frame is still taken and the rest starts the next one.
        QTest::newRow("10 + 5") << Chunks{f1.left(10), f1.mid(10) + f2.left(3)} << Shown{"", "001560"}
                                << latin1(f2.left(3));
        QTest::newRow("10 + 5, then the rest")
            << Chunks{f1.left(10), f1.mid(10) + f2.left(3), f2.mid(3)} << Shown{"", "001560", "045320"} << "";
        QTest::newRow("a frame and a half") << Chunks{f1 + f2.left(6)} << Shown{"001560"} << latin1(f2.left(6));
        QTest::newRow("bytes 0x00 and 0x80 and above count one each")
            << Chunks{frame(QByteArray("\x00\x80\xB0\xFF"
                                       "12",
                                       6))}
            << Shown{QString(QChar(0x00)) + QChar(0x80) + QChar(0xB0) + QChar(0xFF) + "12"} << "";
        QTest::newRow("blanks, signs and letters unchanged") << Chunks{frame(" -1.5A")} << Shown{" -1.5A"} << "";
        QTest::newRow("empty chunk") << Chunks{QByteArray()} << Shown{""} << "";

        // Frames that start with STX are followed through a broken stream.
        QTest::newRow("text before the first STX is dropped")
            << Chunks{QByteArray("xy") + f1.left(10)} << Shown{""} << latin1(f1.left(10));
        QTest::newRow("opened in the middle of a frame") << Chunks{f1.mid(5), f2} << Shown{"", "045320"} << "";
        QTest::newRow("opened in the middle, one chunk") << Chunks{f1.mid(5) + f2} << Shown{"045320"} << "";
        QTest::newRow("a byte lost in the middle of a frame")
            << Chunks{f1.left(4) + f1.mid(5), f2} << Shown{"", "045320"} << "";
        QTest::newRow("a byte lost, the next frame in the same chunk")
            << Chunks{f1.left(4) + f1.mid(5) + f2} << Shown{"045320"} << "";
        QTest::newRow("noise between frames")
            << Chunks{f1, QByteArray("\xFF\x13?"), f2} << Shown{"001560", "", "045320"} << "";
        QTest::newRow("noise with a stray STX between frames")
            << Chunks{f1 + QByteArray("a\x02b") + f2} << Shown{"045320"} << "";
        QTest::newRow("a stray STX before a half frame is dropped with it")
            << Chunks{QByteArray("\x02z") + f2.left(6), f2.mid(6)} << Shown{"", "045320"} << "";
        // An indicator that never sends STX is cut every twelve characters.
        QTest::newRow("no STX: every twelve characters")
            << Chunks{QByteArray("ab123456cdef") + QByteArray("gh65432")} << Shown{"123456"} << "gh65432";
    }

    void frameRule() {
        QFETCH(Chunks, chunks);
        QFETCH(Shown, shown);
        QFETCH(QString, remainder);

        QString accumulated;
        Shown actual;
        for (const QByteArray& chunk : chunks) {
            const QStringList frames = FrameAssembler::takeFrames(accumulated, chunk);
            for (const QString& taken : frames)
                QCOMPARE(taken.size(), FrameAssembler::frameLength);
            actual.append(frames.isEmpty() ? QString() : FrameAssembler::weightText(frames.last()));
        }
        QCOMPARE(actual, shown);
        QCOMPARE(accumulated, remainder);
    }

    void framesComeOutInArrivalOrder() {
        QString accumulated;
        const QByteArray stream = frame("000001") + frame("000002") + frame("000003");
        const QStringList frames = FrameAssembler::takeFrames(accumulated, stream.left(30));
        QCOMPARE(frames, (QStringList{latin1(frame("000001")), latin1(frame("000002"))}));
        QCOMPARE(FrameAssembler::takeFrames(accumulated, stream.mid(30)), QStringList{latin1(frame("000003"))});
        QVERIFY(accumulated.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestIndicatorFrames)
#include "test_indicator_frames.moc"
