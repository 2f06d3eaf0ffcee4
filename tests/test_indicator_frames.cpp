/*
 * Feeds byte streams to the indicator decoders and compares what comes out with tables of expected
 * readings. Bytes are built by the helpers in IndicatorFrames or spelled out by hand, cut into
 * chunks and appended to a decoder, which is then emptied with next() until it has nothing more to
 * give. Most decoder tests turn a frame into one line of words with describe(), so a row states
 * its value and flags as plain text. The last tests cover the poll request, the stored protocol
 * name and the failure rate over a sliding time window. Decoders keep bytes between chunks, so a
 * test holds one decoder for the whole row and a fresh one for the next.
 */
#include "indicator/frame_assembler.h"
#include "indicator/indicator_decoder.h"
#include "indicator/indicator_settings.h"
#include "indicator/line_quality.h"
#include "indicator/poll_reply_decoder.h"
#include "indicator/status_byte_decoder.h"
#include "indicator/text_line_decoder.h"
#include "platform/preference_store.h"
#include "support/indicator_frames.h"

#include <QTemporaryDir>
#include <QTest>

using Chunks = QList<QByteArray>;
// What each chunk shows: the newest weight text it gives, or empty when it gives none.
using Shown = QStringList;
using IndicatorFrames::frame;
using IndicatorFrames::pollReply;
using IndicatorFrames::statusFrame;
using IndicatorFrames::textLine;

namespace {

// The array is taken by value, so the caller's frame stays whole and a row can send the damaged
// copy next to the good one. The index counts from the STX at 0 and must lie inside the array. The
// check is not worked out again, which is what makes a changed digit fail.
QByteArray withByte(QByteArray bytes, qsizetype at, char byte) {
    bytes[at] = byte;
    return bytes;
}

// A frame as the tests name it: its text, gross/net/tare, "motion" or "still" where the protocol says, "zero",
// "over", the unit the frame names, then the indicator's other flags ("print", "not-zeroed", "expanded",
// "keyed-tare", "no-weight"); "failed" for a frame that failed its check.
QString describe(const IndicatorDecoder::Frame& frame) {
    // An empty optional stands for a frame that was cut out of the stream but refused. It must be
    // tested first, since everything below reads through it.
    if (!frame)
        return QStringLiteral("failed");
    // Error replies carry neither digits nor a usable basis, so the one word is the whole
    // description. An overload with blank digits takes the long way instead, because its header
    // still tells the basis and the unit: it gives "000000 gross over kg no-weight".
    if (frame->noWeight && !frame->outOfRange)
        return QStringLiteral("no-weight");
    // The words are appended in a fixed order, and the rows compare the complete string. Moving
    // one of the steps below breaks the rows that carry both words, for example "gross still zero
    // kg".
    QString text = frame->text();
    switch (frame->basis) {
    case WeightBasis::gross:
        text += QStringLiteral(" gross");
        break;
    case WeightBasis::net:
        text += QStringLiteral(" net");
        break;
    case WeightBasis::tare:
        text += QStringLiteral(" tare");
        break;
    }
    // Motion has three states: moving, still, and not told. The plain frame protocol and the
    // overload headers of the text protocol say nothing about it, so their descriptions have
    // neither word, as in "045320 gross".
    if (frame->motion)
        text += *frame->motion ? QStringLiteral(" motion") : QStringLiteral(" still");
    if (frame->zero)
        text += QStringLiteral(" zero");
    if (frame->outOfRange)
        text += QStringLiteral(" over");
    // The unit is optional too: a plain frame names none, and then no unit is appended. The tests
    // that convert to milligrams read namedUnit directly and so need a protocol that names one.
    if (frame->namedUnit) {
        switch (*frame->namedUnit) {
        case WeightUnit::kilogram:
            text += QStringLiteral(" kg");
            break;
        case WeightUnit::tonne:
            text += QStringLiteral(" t");
            break;
        case WeightUnit::gram:
            text += QStringLiteral(" g");
            break;
        }
    }
    if (frame->printRequest)
        text += QStringLiteral(" print");
    if (frame->notZeroedSincePowerUp)
        text += QStringLiteral(" not-zeroed");
    if (frame->expandedDisplay)
        text += QStringLiteral(" expanded");
    if (frame->manualTare)
        text += QStringLiteral(" keyed-tare");
    if (frame->noWeight)
        text += QStringLiteral(" no-weight");
    return text;
}

// Every frame the decoder gives for `chunks`, described.
QStringList framesOf(IndicatorDecoder& decoder, const QList<QByteArray>& chunks) {
    // The decoder comes in by reference and keeps its state, so a caller can run one good line
    // through it first and go on with the same decoder afterwards, as textLines() does.
    QStringList taken;
    for (const QByteArray& chunk : chunks) {
        decoder.append(chunk);
        IndicatorDecoder::Frame frame;
        // next() returns true for a failed frame as well, with the optional left empty; false
        // means that nothing complete is waiting. Emptying the decoder after each chunk is what a
        // reader of a serial line would do, and it keeps the frames in arrival order. Inside the
        // loop the variable hides the frame() builder of the same name.
        while (decoder.next(frame))
            taken.append(describe(frame));
    }
    return taken;
}

// Used to spoil the check byte, which comes last in a status-byte frame. The array must not be
// empty, or the index would be -1.
QByteArray withLastByte(QByteArray bytes, char byte) {
    bytes[bytes.size() - 1] = byte;
    return bytes;
}

} // namespace

// Qt Test finds the tests through the private slots. A slot whose name ends in _data fills the
// table for the slot without that ending, which then runs once for each row with a new set of
// local objects. A failing QCOMPARE or QVERIFY returns from the slot it stands in, so the later
// checks of that row are skipped while the other rows still run.
class TestIndicatorFrames final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The frame read whole: what passes its check and what it stands for.
    void decode_data() {
        // The values streamed into a row must match the columns in number, order and exact type.
        // That is why the 64-bit columns are fed with LL literals: a plain 0 is an int and Qt Test
        // would stop on it. A bare string literal becomes a QString, so byte columns need an
        // explicit QByteArray.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("kgMilligrams");
        QTest::addColumn<qint64>("tMilligrams");

        // Both milligram columns read the same digits, once as kilograms and once as tonnes,
        // because this frame names no unit. 45320 kg is 45320 x 1 000 000 = 45 320 000 000 mg, and
        // the tonne column is a thousand times that.
        QTest::newRow("whole kilograms") << frame("045320") << true << "045320" << 45320000000LL << 45320000000000LL;
        // Written out byte by byte, so that the check does not rest on the frame() helper. The
        // layout is STX, sign, six digits, number of decimals, two check characters, ETX: twelve
        // bytes. The check characters agree with an exclusive-or from the sign to the decimals
        // digit: '+' is 0x2B, the digits 0015600 combine to 0x32, and 0x2B xor 0x32 is 0x19, sent
        // as "19".
        QTest::newRow("the simulator's example, 1560 kg") << QByteArray("\x02+0015600"
                                                                        "19\x03")
                                                          << true << "001560" << 1560000000LL << 1560000000000LL;
        QTest::newRow("negative") << frame("000020", '-') << true << "-000020" << -20000000LL << -20000000000LL;
        // The sign is dropped when the digits are zero, so an empty scale is never shown as
        // "-000000".
        QTest::newRow("minus zero is zero") << frame("000000", '-') << true << "000000" << 0LL << 0LL;
        QTest::newRow("one decimal") << frame("045320", '+', '1') << true << "04532.0" << 4532000000LL
                                     << 4532000000000LL;
        QTest::newRow("two decimals") << frame("045320", '+', '2') << true << "0453.20" << 453200000LL
                                      << 453200000000LL;
        QTest::newRow("three decimals") << frame("045320", '+', '3') << true << "045.320" << 45320000LL
                                        << 45320000000LL;
        QTest::newRow("three decimals, negative")
            << frame("000125", '-', '3') << true << "-000.125" << -125000LL << -125000000LL;
        // Five is the largest number of decimals accepted here: it leaves one of the six digits
        // before the point. 1.23456 kg is 1 234 560 mg, still a whole number of milligrams. The
        // next row asks for six and is refused.
        QTest::newRow("five decimals") << frame("123456", '+', '5') << true << "1.23456" << 1234560LL << 1234560000LL;
        QTest::newRow("six decimals") << frame("123456", '+', '6') << false << "" << 0LL << 0LL;
        // Index 4 is the third digit, so 045320 turns into 046320 while the check stays "1B". The
        // exclusive-or of the new text would be 0x18, hence the refusal.
        QTest::newRow("a digit changed under the old check")
            << withByte(frame("045320"), 4, '6') << false << "" << 0LL << 0LL;
        QTest::newRow("the check digits changed") << withByte(frame("045320"), 10, 'F') << false << "" << 0LL << 0LL;
        // With '+' and seven zeros the check is 0x2B xor 0x30 = 0x1B, which has a letter in it and
        // so can tell the two cases apart. The upper-case form in the next row passes.
        QTest::newRow("lower-case check digits") << QByteArray("\x02+0000000"
                                                               "1b\x03")
                                                 << false << "" << 0LL << 0LL;
        QTest::newRow("upper-case check digits") << QByteArray("\x02+0000000"
                                                               "1B\x03")
                                                 << true << "000000" << 0LL << 0LL;
        QTest::newRow("wrong end byte") << withByte(frame("045320"), 11, '\x0D') << false << "" << 0LL << 0LL;
        QTest::newRow("no STX") << withByte(frame("045320"), 0, '\x01') << false << "" << 0LL << 0LL;
        // A blank in place of a leading zero is refused in this protocol. The status-byte protocol
        // takes it as a zero, so the two must not share one digit reader without a switch for
        // this.
        QTest::newRow("blank before the digits") << frame(" 45320") << false << "" << 0LL << 0LL;
        QTest::newRow("letters") << frame("04532A") << false << "" << 0LL << 0LL;
        QTest::newRow("a space for the sign") << frame("045320", ' ') << false << "" << 0LL << 0LL;
        // The length 6 is given because the text starts with a zero byte, at which a plain C
        // string would end. The literal is split since "\xFF12" would be read as one hexadecimal
        // escape.
        QTest::newRow("bytes 0x00 and 0x80 and above") << frame(QByteArray("\x00\x80\xB0\xFF"
                                                                           "12",
                                                                           6))
                                                       << false << "" << 0LL << 0LL;
        // Everything but the ETX. decode() judges a whole frame and refuses a short one; waiting
        // for the missing byte is the work of the stream side, tested in assembly().
        QTest::newRow("eleven bytes") << frame("045320").left(11) << false << "" << 0LL << 0LL;
    }

    void decode() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, passes);
        QFETCH(QString, text);
        QFETCH(qint64, kgMilligrams);
        QFETCH(qint64, tMilligrams);

        const std::optional<WeightReading> reading = FrameAssembler::decode(bytes);
        QCOMPARE(reading.has_value(), passes);
        // For a refused frame the text and milligram columns are only fillers to complete the row,
        // and there is no reading to compare them with.
        if (!reading)
            return;
        QCOMPARE(reading->text(), text);
        QCOMPARE(reading->milligrams(WeightUnit::kilogram), kgMilligrams);
        QCOMPARE(reading->milligrams(WeightUnit::tonne), tMilligrams);
    }

    // What the capture buttons may write: whole kilograms, never a negative load.
    void wholeKilograms_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("tonnes");
        QTest::addColumn<qint64>("kilograms"); // -1: none

        // The result must be exact, never rounded. 45320.0 kg gives 45320, while 45320.5 kg gives
        // none. In tonnes the fourth decimal is a tenth of a kilogram: 45.3200 t is 45320 kg, but
        // 45.3205 t is 45320.5 kg and gives none.
        QTest::newRow("kg") << frame("045320") << false << 45320LL;
        QTest::newRow("kg with a decimal of zero") << frame("453200", '+', '1') << false << 45320LL;
        QTest::newRow("kg with a fraction") << frame("453205", '+', '1') << false << -1LL;
        QTest::newRow("t with three decimals") << frame("045320", '+', '3') << true << 45320LL;
        QTest::newRow("t with two decimals") << frame("004532", '+', '2') << true << 45320LL;
        QTest::newRow("t with four decimals, whole kg") << frame("453200", '+', '4') << true << 45320LL;
        QTest::newRow("t with four decimals, a fraction") << frame("453205", '+', '4') << true << -1LL;
        QTest::newRow("t without decimals") << frame("000045") << true << 45000LL;
        QTest::newRow("zero") << frame("000000") << false << 0LL;
        // The load is -20 kg, so a method that handed the negative number back would yield -20 and
        // differ from the expected -1. The marker for "none" therefore cannot hide that mistake.
        QTest::newRow("negative kg") << frame("000020", '-') << false << -1LL;
        QTest::newRow("negative t") << frame("000020", '-', '3') << true << -1LL;
    }

    void wholeKilograms() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, tonnes);
        QFETCH(qint64, kilograms);
        const std::optional<WeightReading> reading = FrameAssembler::decode(bytes);
        // Each row of this table holds a frame that passes its check, so a missing reading here is
        // an error in the row or in decode(), not an expected result.
        QVERIFY(reading);
        const std::optional<qint64> whole = reading->wholeKilograms(tonnes ? WeightUnit::tonne : WeightUnit::kilogram);
        QCOMPARE(whole.value_or(-1), kilograms);
    }

    // A reading with dummy zeros or in grams, as the weight panel and the capture buttons take it.
    void readingUnits_data() {
        QTest::addColumn<int>("digits");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("kilograms"); // -1: none
        // Negative decimals stand for zeros that the display adds after the digits. 453 is padded
        // to six digits, "000453", and the two zeros follow, which gives "00045300" and 45300 kg.
        QTest::newRow("two dummy zeros") << 453 << -2 << "kg"
                                         << "00045300" << 45300LL;
        QTest::newRow("one dummy zero, tonnes") << 4532 << -1 << "t"
                                                << "0045320" << 45320000LL;
        // 999000 g divides evenly by 1000 and gives 999 kg. In the next row 45320 g is 45.32 kg,
        // so there is no whole number of kilograms to hand out.
        QTest::newRow("grams, whole kilograms") << 999000 << 0 << "g"
                                                << "999000" << 999LL;
        QTest::newRow("grams with a fraction of a kilogram") << 45320 << 0 << "g"
                                                             << "045320" << -1LL;
        QTest::newRow("grams, three decimals") << 123456 << 3 << "g"
                                               << "123.456" << -1LL;
    }

    void readingUnits() {
        QFETCH(int, digits);
        QFETCH(int, decimals);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        QFETCH(qint64, kilograms);
        WeightReading reading;
        reading.digits = digits;
        // The column is an int so that the rows can use plain literals; the field is narrower. The
        // rows stay between -2 and 3, so the cast loses nothing.
        reading.decimals = static_cast<qint8>(decimals);
        const WeightUnit in = unit == QLatin1String("g")   ? WeightUnit::gram
                              : unit == QLatin1String("t") ? WeightUnit::tonne
                                                           : WeightUnit::kilogram;
        QCOMPARE(reading.text(), text);
        QCOMPARE(reading.wholeKilograms(in).value_or(-1), kilograms);
    }

    // Frames cut out of a stream in chunks: which readings come out, how many frames failed, what waits.
    void assembly_data() {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<Shown>("shown");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QByteArray>("remainder");

        // Two frames with different weights, so that the text shown tells which of them came
        // through. The cuts below count from the STX: left(5) ends after the third digit and
        // left(10) ends after the first check character.
        const QByteArray f1 = frame("001560");
        const QByteArray f2 = frame("045320");
        QTest::newRow("one chunk of twelve") << Chunks{f1} << Shown{"001560"} << 0 << QByteArray();
        QTest::newRow("5 + 7") << Chunks{f1.left(5), f1.mid(5)} << Shown{"", "001560"} << 0 << QByteArray();
        Chunks singles;
        Shown singlesShown;
        for (char byte : f1) {
            singles.append(QByteArray(1, byte));
            singlesShown.append(QString());
        }
        // The frame is complete only with its twelfth byte, so the first eleven chunks show
        // nothing and the last one shows the weight.
        singlesShown.last() = "001560";
        QTest::newRow("twelve single bytes") << singles << singlesShown << 0 << QByteArray();
        QTest::newRow("eleven: nothing yet") << Chunks{f1.left(11)} << Shown{""} << 0 << f1.left(11);
        QTest::newRow("two frames in a row, on the boundary")
            << Chunks{f1, f2.left(3), f2.mid(3)} << Shown{"001560", "", "045320"} << 0 << QByteArray();
        QTest::newRow("two frames in one chunk: the newest is shown")
            << Chunks{f1 + f2} << Shown{"045320"} << 0 << QByteArray();
        // The second chunk ends one frame and begins another. The first is handed out at once, and
        // the three bytes of the second must remain for the next chunk.
        QTest::newRow("10 + 5") << Chunks{f1.left(10), f1.mid(10) + f2.left(3)} << Shown{"", "001560"} << 0
                                << f2.left(3);
        QTest::newRow("empty chunk") << Chunks{QByteArray()} << Shown{""} << 0 << QByteArray();

        QTest::newRow("text before the first STX is dropped")
            << Chunks{QByteArray("xy") + f1.left(10)} << Shown{""} << 0 << f1.left(10);
        // The tail of a frame that began before listening has no STX. It is dropped without being
        // counted, so joining a running line does not raise the number of failures.
        QTest::newRow("opened in the middle of a frame")
            << Chunks{f1.mid(5), f2} << Shown{"", "045320"} << 0 << QByteArray();
        // With one byte missing, the twelfth byte after the STX is already the STX of the next
        // frame. The cut frame fails, but that STX must be kept: dropping all twelve bytes would
        // lose the good frame behind it as well, and the expected "045320" would not appear.
        QTest::newRow("a byte lost: the cut frame fails")
            << Chunks{f1.left(4) + f1.mid(5), f2} << Shown{"", "045320"} << 1 << QByteArray();
        QTest::newRow("a byte lost, the next frame in the same chunk")
            << Chunks{f1.left(4) + f1.mid(5) + f2} << Shown{"045320"} << 1 << QByteArray();
        QTest::newRow("noise without STX between frames")
            << Chunks{f1, QByteArray("\xFF\x13?"), f2} << Shown{"001560", "", "045320"} << 0 << QByteArray();
        // Index 5 is the digit 3, changed to 9 under the old check. It counts as one failure and
        // does not disturb the frame that follows, which is the one shown as the newest.
        QTest::newRow("a changed digit fails, the frames around it pass")
            << Chunks{f1 + withByte(f2, 5, '9') + f1} << Shown{"001560"} << 1 << QByteArray();
        QTest::newRow("a wrong end byte fails")
            << Chunks{withByte(f2, 11, '\r'), f1} << Shown{"", "001560"} << 1 << QByteArray();
        // Nothing could check text without STX: it is never a frame, and it is not kept.
        QTest::newRow("no STX at all") << Chunks{QByteArray("+0453200"), QByteArray("19\x03+045"), QByteArray("3200")}
                                       << Shown{"", "", ""} << 0 << QByteArray();
    }

    void assembly() {
        QFETCH(Chunks, chunks);
        QFETCH(Shown, shown);
        QFETCH(int, failed);
        QFETCH(QByteArray, remainder);

        FrameAssembler assembler;
        Shown actual;
        int failedFrames = 0;
        // One assembler serves all the chunks of a row, since the bytes of an unfinished frame
        // have to survive from one append() to the next. The newest text starts empty for each
        // chunk, so a chunk that completes nothing leaves an empty entry.
        for (const QByteArray& chunk : chunks) {
            assembler.append(chunk);
            QString newest;
            FrameAssembler::Frame taken;
            while (assembler.next(taken)) {
                // A failed frame is counted but does not wipe out a weight that came earlier in
                // the same chunk.
                if (taken)
                    newest = taken->text();
                else
                    ++failedFrames;
            }
            actual.append(newest);
        }
        QCOMPARE(actual, shown);
        QCOMPARE(failedFrames, failed);
        // What is left must be exactly the start of an unfinished frame. Bytes that cannot belong
        // to a frame must be gone, or the buffer would grow with noise.
        QCOMPARE(assembler.pending().toByteArray(), remainder);
    }

    void framesComeOutInArrivalOrder() {
        FrameAssembler assembler;
        // The third frame is cut after six bytes. The first loop must give two frames and stop,
        // and the second loop must complete the third from the kept bytes without giving the first
        // two again.
        assembler.append(QByteArray(frame("000001") + frame("000002") + frame("000003").left(6)));
        QStringList texts;
        FrameAssembler::Frame taken;
        while (assembler.next(taken))
            texts.append(taken ? taken->text() : QStringLiteral("failed"));
        assembler.append(frame("000003").mid(6));
        while (assembler.next(taken))
            texts.append(taken ? taken->text() : QStringLiteral("failed"));
        QCOMPARE(texts, (QStringList{"000001", "000002", "000003"}));
        QVERIFY(assembler.pending().isEmpty());
    }

    // Each protocol's decoder, fed real frames in chunks: every frame that comes out, in order.
    void decoders_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("frames");

        // SWA 0x22: bits 2-1-0 = 010, a whole number. SWB: 0x01 net, 0x02 negative, 0x04 out of range, 0x08
        // motion, 0x10 kg.
        const QByteArray still = statusFrame(2, 0x10, "045320", "000000");
        QTest::newRow("frame: no flags") << "frame" << Chunks{frame("045320")} << QStringList{"045320 gross"};
        QTest::newRow("frame: a changed digit fails")
            << "frame" << Chunks{withByte(frame("045320"), 5, '9')} << QStringList{"failed"};

        QTest::newRow("status-bytes: stable, with tare and check")
            << "status-bytes" << Chunks{still} << QStringList{"045320 gross still kg"};
        QTest::newRow("status-bytes: motion")
            << "status-bytes" << Chunks{statusFrame(2, 0x18, "045320")} << QStringList{"045320 gross motion kg"};
        // No "zero" is expected although the weight is 0. That word comes from a flag the protocol
        // sends, such as status Z in the poll protocol, and is not worked out from the digits.
        QTest::newRow("status-bytes: zero")
            << "status-bytes" << Chunks{statusFrame(2, 0x10, "000000")} << QStringList{"000000 gross still kg"};
        QTest::newRow("status-bytes: out of range")
            << "status-bytes" << Chunks{statusFrame(2, 0x14, "999999")} << QStringList{"999999 gross still over kg"};
        QTest::newRow("status-bytes: negative")
            << "status-bytes" << Chunks{statusFrame(2, 0x12, "000020")} << QStringList{"-000020 gross still kg"};
        QTest::newRow("status-bytes: minus zero")
            << "status-bytes" << Chunks{statusFrame(2, 0x12, "000000")} << QStringList{"000000 gross still kg"};
        QTest::newRow("status-bytes: net")
            << "status-bytes" << Chunks{statusFrame(2, 0x11, "012000", "033320")} << QStringList{"012000 net still kg"};
        QTest::newRow("status-bytes: SWA 101, three decimals")
            << "status-bytes" << Chunks{statusFrame(5, 0x10, "045320")} << QStringList{"045.320 gross still kg"};
        QTest::newRow("status-bytes: blanks before the digits")
            << "status-bytes" << Chunks{statusFrame(2, 0x10, "  1560")} << QStringList{"001560 gross still kg"};
        QTest::newRow("status-bytes: SWA 110, four decimals")
            << "status-bytes" << Chunks{statusFrame(6, 0x10, "045320")} << QStringList{"04.5320 gross still kg"};
        QTest::newRow("status-bytes: pounds fail")
            << "status-bytes" << Chunks{statusFrame(2, 0x00, "045320")} << QStringList{"failed"};
        // Flipping the lowest bit of the last byte gives a wrong check under an untouched weight.
        // The good frame directly behind it shows that the decoder finds its place again after a
        // failure.
        QTest::newRow("status-bytes: a bad check fails, the next frame passes")
            << "status-bytes" << Chunks{withLastByte(still, char(still.back() ^ 0x01)) + still}
            << QStringList{"failed", "045320 gross still kg"};
        QTest::newRow("status-bytes: a changed digit fails its check")
            << "status-bytes" << Chunks{withByte(still, 6, '9') + still}
            << QStringList{"failed", "045320 gross still kg"};
        // Found out from the line: the first frames without a check byte are not taken, nothing having
        // checked them; the third in a row decides.
        QTest::newRow("status-bytes: short form, no check")
            << "status-bytes"
            << Chunks{statusFrame(2, 0x10, "001560", {}, false), statusFrame(2, 0x18, "001580", {}, false),
                      statusFrame(2, 0x10, "001600", {}, false), statusFrame(2, 0x10, "001620", {}, false)}
            << QStringList{"001600 gross still kg", "001620 gross still kg"};
        // The lambda is called on the spot to build the list inside the row. A frame arriving one
        // byte at a time must give one reading, with no early result and no failure.
        QTest::newRow("status-bytes: one byte at a time") << "status-bytes" << [&] {
            Chunks singles;
            for (const char byte : still)
                singles.append(QByteArray(1, byte));
            return singles;
        }() << QStringList{"045320 gross still kg"};
        QTest::newRow("status-bytes: opened in the middle of a frame")
            << "status-bytes" << Chunks{still.mid(5), still} << QStringList{"045320 gross still kg"};
        // The first 16 bytes are STX, three status bytes and twelve digits, so the CR and the
        // check byte are both missing. The next STX stands where the CR belongs; the cut frame
        // fails and the following frame is still read from that STX.
        QTest::newRow("status-bytes: a lost CR fails")
            << "status-bytes" << Chunks{still.left(16) + still} << QStringList{"failed", "045320 gross still kg"};

        // Eight characters of weight (A&D AD-4402 data format).
        QTest::newRow("text: stable") << "text" << Chunks{textLine("ST,GS,+018.000kg")}
                                      << QStringList{"018.000 gross still kg"};
        QTest::newRow("text: motion") << "text" << Chunks{textLine("US,GS,+018.040kg")}
                                      << QStringList{"018.040 gross motion kg"};
        QTest::newRow("text: zero") << "text" << Chunks{textLine("ST,GS,+000.000kg")}
                                    << QStringList{"000.000 gross still kg"};
        // The header names the overload in the place where the others say stable or unstable, so
        // the result has "over" and neither "still" nor "motion".
        QTest::newRow("text: overload") << "text" << Chunks{textLine("OL,GS,+999.999kg")}
                                        << QStringList{"999.999 gross over kg"};
        QTest::newRow("text: negative net")
            << "text" << Chunks{textLine("ST,NT,-000.020kg")} << QStringList{"-000.020 net still kg"};
        QTest::newRow("text: tonnes") << "text" << Chunks{textLine("ST,GS,+0045.32 t")}
                                      << QStringList{"0045.32 gross still t"};
        // Seven digits fit in the field, but a reading holds six. The leading zero can be dropped,
        // giving 045320; the row further down with 1234567 has no zero to drop and fails.
        QTest::newRow("text: whole kilograms")
            << "text" << Chunks{textLine("ST,GS,+0045320kg")} << QStringList{"045320 gross still kg"};
        // A good line goes first in the rows that expect a failure. Until the decoder knows where
        // a line starts, a bad one may be the tail of a line begun earlier and is passed over
        // without a report, as the row opened in the middle of a line shows.
        QTest::newRow("text: an unknown field fails")
            << "text" << Chunks{textLine("ST,GS,+018.000kg") + textLine("ST,GX,+018.000kg")}
            << QStringList{"018.000 gross still kg", "failed"};
        QTest::newRow("text: two signs fail")
            << "text" << Chunks{textLine("ST,GS,+018.000kg") + textLine("ST,GS,+-18.000kg")}
            << QStringList{"018.000 gross still kg", "failed"};
        QTest::newRow("text: seven significant digits fail")
            << "text" << Chunks{textLine("ST,GS,+018.000kg") + textLine("ST,GS,+1234567kg")}
            << QStringList{"018.000 gross still kg", "failed"};
        QTest::newRow("text: a lost CR fails")
            << "text" << Chunks{textLine("ST,GS,+018.000kg") + QByteArray("ST,GS,+018.000kg\n")}
            << QStringList{"018.000 gross still kg", "failed"};
        QTest::newRow("text: opened in the middle of a line")
            << "text" << Chunks{QByteArray("8.000kg\r\n"), textLine("ST,GS,+018.000kg")}
            << QStringList{"018.000 gross still kg"};
        QTest::newRow("text: split across chunks")
            << "text" << Chunks{QByteArray("\r\nST,GS,+0"), QByteArray("18.000kg\r"), QByteArray("\n")}
            << QStringList{"018.000 gross still kg"};

        const QByteArray steady = pollReply(' ', 'G', ' ', "45320");
        QTest::newRow("poll: stable") << "poll" << Chunks{steady} << QStringList{"045320 gross still kg"};
        QTest::newRow("poll: motion") << "poll" << Chunks{pollReply(' ', 'G', 'M', "45340")}
                                      << QStringList{"045340 gross motion kg"};
        QTest::newRow("poll: centre of zero")
            << "poll" << Chunks{pollReply('Z', 'G', ' ', "0")} << QStringList{"000000 gross still zero kg"};
        // Status O and status U both give "over", because the reading has one flag for out of
        // range. The sign of the weight still tells the two apart, as in the next row with -120.
        QTest::newRow("poll: over") << "poll" << Chunks{pollReply('O', 'G', ' ', "99999")}
                                    << QStringList{"099999 gross still over kg"};
        QTest::newRow("poll: under") << "poll" << Chunks{pollReply('U', 'G', ' ', "-120")}
                                     << QStringList{"-000120 gross still over kg"};
        QTest::newRow("poll: negative with decimals")
            << "poll" << Chunks{pollReply(' ', 'G', ' ', "-45.320")} << QStringList{"-045.320 gross still kg"};
        QTest::newRow("poll: net") << "poll" << Chunks{pollReply(' ', 'N', ' ', "12000")}
                                   << QStringList{"012000 net still kg"};
        QTest::newRow("poll: tare") << "poll" << Chunks{pollReply(' ', 'T', ' ', "33320")}
                                    << QStringList{"033320 tare still kg"};
        QTest::newRow("poll: tonnes") << "poll" << Chunks{pollReply(' ', 'G', ' ', "45.32", "t  ")}
                                      << QStringList{"0045.32 gross still t"};
        QTest::newRow("poll: an unknown status fails")
            << "poll" << Chunks{pollReply('X', 'G', ' ', "45320")} << QStringList{"failed"};
        // The weight field is ten characters wide and filled with blanks on the left. Blanks
        // behind the digits are refused instead of trimmed.
        QTest::newRow("poll: left-aligned weight fails")
            << "poll" << Chunks{pollReply(' ', 'G', ' ', QByteArray("45320").leftJustified(10, ' '))}
            << QStringList{"failed"};
        // The LF of the second answer arrives where the first still needs its weight. The first is
        // reported as failed, and the second must be read from its own LF.
        QTest::newRow("poll: cut short by the next answer")
            << "poll" << Chunks{steady.left(10) + steady} << QStringList{"failed", "045320 gross still kg"};
        // Nothing before the LF can be part of an answer, so those four bytes are dropped without
        // a failure. The answer itself is split after seven bytes to show that dropping noise does
        // not upset the wait for the rest.
        QTest::newRow("poll: noise before the answer")
            << "poll" << Chunks{QByteArray("W\r??"), steady.left(7), steady.mid(7)}
            << QStringList{"045320 gross still kg"};
    }

    void decoders() {
        QFETCH(QString, protocol);
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, frames);

        // The name is turned into a protocol and back, so each row also checks that both
        // directions agree. A name that no protocol carries gives an empty optional and stops the
        // row before it is read.
        const std::optional<IndicatorProtocol> named = IndicatorProtocols::fromName(protocol);
        QVERIFY(named);
        QCOMPARE(IndicatorProtocols::name(*named), protocol);
        const std::unique_ptr<IndicatorDecoder> decoder = IndicatorDecoder::make(*named);
        QCOMPARE(framesOf(*decoder, chunks), frames);
    }

    // Status-byte frames as the makers' manuals lay them out, read as the manuals say. Sources: Mettler Toledo
    // Wildcat technical manual, appendix 2, tables 6-9 to 6-11 (SWA, SWB, SWC); Rice Lake 680 Synergy Plus
    // manual, 11.3.4 (the decimal code table, leading zeros sent as blanks); Cardinal 225 installation and
    // technical manual, continuous output, Toledo formats 0 to 3 (with and without tare and checksum);
    // Liden LUW2001 manual, appendix 1 (the decimal code table). Rows built by hand where a value is worked out.
    void statusByteFrames_data() {
        QTest::addColumn<QString>("checkBytes");
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<qint64>("milligrams"); // of the last frame, in the unit it names; -1: not looked at
        QTest::addColumn<int>("sends");         // sendsCheckBytes() at the end: -1 none, 0 no, 1 yes

        // SWA 0x2A: bit 5, increment x1 (bit 3), code 010. SWB 0x30: bit 5, kg. SWC 0x20: bit 5.
        const auto mt = [](int a, int b, int c, const QByteArray& weight, bool check = true) {
            return statusFrame(char(a), char(b), weight, "000000", check, char(c));
        };
        const qint64 kg = 1000000;
        // The number of decimals is the code in the three low bits of SWA less 2. Code 000 gives
        // -2, so the field 000453 stands for 45300; code 010 gives 0, and code 111 gives 5, so
        // 123456 stands for 1.23456.
        QTest::newRow("Wildcat SWA 000: two dummy zeros, the display is the field x 100")
            << "yes" << Chunks{mt(0x28, 0x30, 0x20, "000453")} << QStringList{"00045300 gross still kg"} << 45300 * kg
            << 1;
        QTest::newRow("Wildcat SWA 001: one dummy zero, x 10")
            << "yes" << Chunks{mt(0x29, 0x30, 0x20, "003500")} << QStringList{"0035000 gross still kg"} << 35000 * kg
            << 1;
        // The bytes are typed by hand instead of built by the helper: '*' is 0x2A, '0' is 0x30,
        // the blank is 0x20, and '/' is the check byte 0x2F. If the helper and the decoder shared
        // the same mistake, this row would still show it.
        QTest::newRow("Wildcat SWA 010: a whole number, 35 000 kg")
            << "yes" << Chunks{QByteArray("\x02*0 035000000000\r/")} << QStringList{"035000 gross still kg"}
            << 35000 * kg << 1;
        QTest::newRow("Rice Lake 680 SWA 011: one decimal") << "yes" << Chunks{mt(0x2B, 0x30, 0x20, "350000")}
                                                            << QStringList{"35000.0 gross still kg"} << 35000 * kg << 1;
        QTest::newRow("Rice Lake 680 SWA 100: two decimals")
            << "yes" << Chunks{mt(0x2C, 0x30, 0x20, "045320")} << QStringList{"0453.20 gross still kg"} << 453200000LL
            << 1;
        // The low bits of SWC name the unit when they are not 000, and then they outrank the
        // kilogram bit of SWB, which is set here too. 35.000 t must give the same milligrams as
        // 35000 kg.
        QTest::newRow("Rice Lake 680 SWA 101 with SWC tonnes: 35.000 t")
            << "yes" << Chunks{mt(0x2D, 0x30, 0x22, "035000")} << QStringList{"035.000 gross still t"} << 35000 * kg
            << 1;
        QTest::newRow("Liden LUW2001 SWA 110: four decimals")
            << "yes" << Chunks{mt(0x2E, 0x30, 0x20, "123456")} << QStringList{"12.3456 gross still kg"} << 12345600LL
            << 1;
        QTest::newRow("Rice Lake 680 SWA 111: five decimals")
            << "yes" << Chunks{mt(0x2F, 0x30, 0x20, "123456")} << QStringList{"1.23456 gross still kg"} << 1234560LL
            << 1;
        QTest::newRow("Rice Lake 680: leading zeros sent as blanks")
            << "yes" << Chunks{mt(0x2A, 0x30, 0x20, "  1560")} << QStringList{"001560 gross still kg"} << 1560 * kg
            << 1;
        // The increment only says in which steps the display counts. It must not change the digits
        // or the place of the point, so the text is read as with increment x1.
        QTest::newRow("Wildcat SWA increment x5 (bits 3 and 4)")
            << "yes" << Chunks{mt(0x3A, 0x30, 0x20, "035005")} << QStringList{"035005 gross still kg"} << -1LL << 1;

        QTest::newRow("Wildcat SWB bit 0: net")
            << "yes" << Chunks{mt(0x2A, 0x31, 0x20, "012000")} << QStringList{"012000 net still kg"} << -1LL << 1;
        QTest::newRow("Wildcat SWB bit 1: negative") << "yes" << Chunks{mt(0x2A, 0x32, 0x20, "000020")}
                                                     << QStringList{"-000020 gross still kg"} << -20 * kg << 1;
        QTest::newRow("Wildcat SWB bit 2: out of range") << "yes" << Chunks{mt(0x2A, 0x34, 0x20, "999999")}
                                                         << QStringList{"999999 gross still over kg"} << -1LL << 1;
        QTest::newRow("Wildcat SWB bit 3: motion")
            << "yes" << Chunks{mt(0x2A, 0x38, 0x20, "035000")} << QStringList{"035000 gross motion kg"} << -1LL << 1;
        QTest::newRow("Wildcat SWB bit 6: power up, not yet zeroed")
            << "yes" << Chunks{mt(0x2A, 0x70, 0x20, "000140")} << QStringList{"000140 gross still kg not-zeroed"}
            << -1LL << 1;
        QTest::newRow("Wildcat SWB bit 4 clear: pounds, refused")
            << "yes" << Chunks{mt(0x2A, 0x20, 0x20, "035000")} << QStringList{"failed"} << -1LL << 1;

        QTest::newRow("Wildcat SWC 001: grams") << "yes" << Chunks{mt(0x2A, 0x30, 0x21, "045320")}
                                                << QStringList{"045320 gross still g"} << 45320000LL << 1;
        // Five decimals of a gram are steps of 0.01 mg, and readings are converted to whole
        // milligrams. Taking the frame would mean rounding the weight, so it is refused.
        QTest::newRow("Wildcat SWC 001 with five decimals: finer than a milligram, refused")
            << "yes" << Chunks{mt(0x2F, 0x30, 0x21, "045320")} << QStringList{"failed"} << -1LL << 1;
        QTest::newRow("Wildcat SWC 010: tonnes, whole") << "yes" << Chunks{mt(0x2A, 0x30, 0x22, "000035")}
                                                        << QStringList{"000035 gross still t"} << 35000 * kg << 1;
        // SWB says kilograms at the same time. The frame must still fail: falling back to SWB
        // would show a weight in ounces as if it were kilograms.
        QTest::newRow("Wildcat SWC 011: ounces, refused")
            << "yes" << Chunks{mt(0x2A, 0x30, 0x23, "035000")} << QStringList{"failed"} << -1LL << 1;
        QTest::newRow("Wildcat SWC bit 3: print request") << "yes" << Chunks{mt(0x2A, 0x30, 0x28, "035000")}
                                                          << QStringList{"035000 gross still kg print"} << -1LL << 1;
        QTest::newRow("Wildcat SWC bit 4: expanded display")
            << "yes" << Chunks{mt(0x2A, 0x30, 0x30, "035000")} << QStringList{"035000 gross still kg expanded"} << -1LL
            << 1;
        QTest::newRow("Wildcat SWC bit 6: manual tare") << "yes" << Chunks{mt(0x2A, 0x31, 0x60, "012000")}
                                                        << QStringList{"012000 net still kg keyed-tare"} << -1LL << 1;

        QTest::newRow("Wildcat SWA bit 6 set: no such frame")
            << "yes" << Chunks{mt(0x6A, 0x30, 0x20, "035000")} << QStringList{"failed"} << -1LL << 1;
        // With the top bit set the first byte is no longer 0x02, so no frame ever begins, and the
        // list is empty instead of holding a failure. The literal is split because the digits
        // after \xA0 would otherwise be read as part of the escape.
        QTest::newRow("a 7E1 frame read as 8 bits: STX is 0x82, nothing is a frame")
            << "yes"
            << Chunks{QByteArray("\x82*0\xA0"
                                 "035000000000\x8D/")}
            << QStringList{} << -1LL << 1;
        QTest::newRow("a status byte with bit 7 set fails")
            << "yes" << Chunks{mt(0xAA, 0x30, 0x20, "035000")} << QStringList{"failed"} << -1LL << 1;
        QTest::newRow("a letter in the digits fails")
            << "yes" << Chunks{mt(0x2A, 0x30, 0x20, "0350A0")} << QStringList{"failed"} << -1LL << 1;
        // Blanks count as leading zeros only when at least one digit follows them. A field without
        // digits must not turn into a weight of zero.
        QTest::newRow("digits all blank fail")
            << "yes" << Chunks{mt(0x2A, 0x30, 0x20, "      ")} << QStringList{"failed"} << -1LL << 1;

        // Checked means checked.
        const QByteArray f = mt(0x2A, 0x30, 0x20, "035000");
        const QByteArray unchecked = mt(0x2A, 0x30, 0x20, "035000", false);
        QTest::newRow("yes: a wrong check byte fails") << "yes" << Chunks{f.chopped(1) + char(f.back() ^ 0x04) + f}
                                                       << QStringList{"failed", "035000 gross still kg"} << -1LL << 1;
        // Three frames give two failures. For the first two, the byte after the CR is the STX of
        // the next frame, which does not match the check; it fails the frame and is kept as a
        // start. The third ends at its CR, and the decoder goes on waiting for its check byte.
        QTest::newRow("yes: a frame followed by an STX is not taken without its check")
            << "yes" << Chunks{unchecked + unchecked + unchecked} << QStringList{"failed", "failed"} << -1LL << 1;
        QTest::newRow("yes: a lost check byte fails that frame, not the next")
            << "yes" << Chunks{unchecked + f} << QStringList{"failed", "035000 gross still kg"} << -1LL << 1;
        // The sum from STX to CR is 766, 766 mod 128 is 126, and 128 - 126 = 2, so the right check
        // byte looks just like an STX. The decoder must compare it with the check before treating
        // it as the start of a frame.
        QTest::newRow("yes: the check byte may be 0x02 (899 999 kg)")
            << "yes" << Chunks{QByteArray::fromHex("022a30203839393939393030303030300d02") + f}
            << QStringList{"899999 gross still kg", "035000 gross still kg"} << -1LL << 1;
        QTest::newRow("Cardinal 225 format 3: short, with checksum")
            << "yes" << Chunks{statusFrame(0x2A, 0x30, "015200", {}, true)} << QStringList{"015200 gross still kg"}
            << 15200 * kg << 1;
        // With the setting "no" the frame is complete at its CR. Waiting for one more byte would
        // hold back the last reading until the next frame begins.
        QTest::newRow("Cardinal 225 format 1: short, no checksum, taken at its CR")
            << "no" << Chunks{statusFrame(0x2A, 0x30, "015200", {}, false)} << QStringList{"015200 gross still kg"}
            << 15200 * kg << 0;
        QTest::newRow("Cardinal 225 format 0: with tare, no checksum")
            << "no" << Chunks{unchecked + unchecked} << QStringList{"035000 gross still kg", "035000 gross still kg"}
            << -1LL << 0;
        QTest::newRow("no: check bytes on the line are dropped between frames")
            << "no" << Chunks{f + f} << QStringList{"035000 gross still kg", "035000 gross still kg"} << -1LL << 0;
        // Two bytes of 0x02 follow the CR: the first is the unused check byte and the second is
        // the real STX. Starting a frame at the first would shift the following frame by one byte
        // and lose it.
        QTest::newRow("no: a check byte of 0x02 is not taken for an STX")
            << "no" << Chunks{QByteArray::fromHex("022a30203839393939393030303030300d02") + f}
            << QStringList{"899999 gross still kg", "035000 gross still kg"} << -1LL << 0;

        QTest::newRow("detect: checked frames are taken from the first, and decide yes")
            << "detect" << Chunks{f, f, f}
            << QStringList{"035000 gross still kg", "035000 gross still kg", "035000 gross still kg"} << -1LL << 1;
        // Two checked frames are handed out, since each check has been compared, but they do not
        // settle the question. It takes three, as the row above shows, so sendsCheckBytes() is
        // still empty here.
        QTest::newRow("detect: undecided after two")
            << "detect" << Chunks{f + f} << QStringList{"035000 gross still kg", "035000 gross still kg"} << -1LL << -1;
        // Of five frames the first two are dropped and the last three are taken. The dropped ones
        // are not reported as failed, so a line that simply sends no check bytes does not look
        // faulty at the start.
        QTest::newRow("detect: unchecked frames are dropped uncounted until the third decides no")
            << "detect" << Chunks{unchecked + unchecked + unchecked + unchecked + unchecked}
            << QStringList{"035000 gross still kg", "035000 gross still kg", "035000 gross still kg"} << -1LL << 0;
        QTest::newRow("detect: a check byte of 0x02 followed by an STX is a check byte")
            << "detect" << Chunks{QByteArray::fromHex("022a30203839393939393030303030300d02") + f + f}
            << QStringList{"899999 gross still kg", "035000 gross still kg", "035000 gross still kg"} << -1LL << 1;
        // Once the line is known to send check bytes, a missing one means a damaged frame. The
        // decoder must not drift back to taking unchecked frames, however many of them follow one
        // another.
        QTest::newRow("detect: once yes, a frame without its check is never taken")
            << "detect" << Chunks{f + f + f + unchecked + unchecked + f} << QStringList{"035000 gross still kg",
                                                                                        "035000 gross still kg",
                                                                                        "035000 gross still kg",
                                                                                        "failed",
                                                                                        "failed",
                                                                                        "035000 gross still kg"}
            << -1LL << 1;
        // The check byte '/' becomes '+', which is neither the right value nor an STX, so this
        // counts as a wrong check and not as a missing one. The good frame afterwards is one of
        // the three needed, so nothing is decided yet.
        QTest::newRow("detect: a wrong check byte fails while undecided")
            << "detect" << Chunks{f.chopped(1) + char(f.back() ^ 0x04) + f}
            << QStringList{"failed", "035000 gross still kg"} << -1LL << -1;
    }

    void statusByteFrames() {
        QFETCH(QString, checkBytes);
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, frames);
        QFETCH(qint64, milligrams);
        QFETCH(int, sends);
        const CheckBytes setting = checkBytes == QLatin1String("yes")  ? CheckBytes::yes
                                   : checkBytes == QLatin1String("no") ? CheckBytes::no
                                                                       : CheckBytes::detect;
        const std::unique_ptr<IndicatorDecoder> decoder =
            IndicatorDecoder::make(IndicatorProtocol::statusBytes, setting);
        QStringList taken;
        // Keeps the newest frame that passed. A failed frame does not clear it, so the milligram
        // column refers to the last good reading even when failures follow.
        std::optional<WeightReading> last;
        for (const QByteArray& chunk : chunks) {
            decoder->append(chunk);
            IndicatorDecoder::Frame frame;
            while (decoder->next(frame)) {
                taken.append(describe(frame));
                if (frame)
                    last = frame;
            }
        }
        QCOMPARE(taken, frames);
        // The optional has three states, which are folded into an int to fit the column. With a
        // fixed setting the answer is the setting itself from the first byte on, even when no
        // frame passes; only "detect" can end with -1.
        QCOMPARE(decoder->sendsCheckBytes().has_value() ? int(*decoder->sendsCheckBytes()) : -1, sends);
        if (milligrams >= 0) {
            QVERIFY(last);
            QCOMPARE(last->milligrams(*last->namedUnit), milligrams);
        }
        // A new line finds out again.
        decoder->clear();
        // What was learned on one line must not carry over to the next, which may be another
        // indicator. With a fixed setting there is nothing to forget, so only "detect" is looked
        // at.
        if (setting == CheckBytes::detect)
            QVERIFY(!decoder->sendsCheckBytes());
    }

    // Text lines as the makers' manuals print them. Sources: A&D AD-4402 / AD-4406A instruction manuals, data
    // format (headers ST, US, OL and GS, NT, TR; eight characters of weight; the unit in 2 characters or 3
    // with function CF07; CR LF or CR alone); CAS CI-150A manual (the 18-byte A&D-compatible line); Dini
    // Argeo DGT4X technical manual, standard string (UL; blank-padded, unsigned; a comma before the unit),
    // and 3590 series manual 5.4 (a decimal comma).
    void textLines_data() {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("frames");
        // The unused value is compared for equality in textLines(), because real negative loads
        // stand in the same column: -120 kg is written as -120000000.
        const qint64 none = -1;
        QTest::addColumn<qint64>("milligrams"); // of the last frame, in the unit it names; -1: not looked at

        QTest::newRow("A&D: ST,GS,+0012.34kg")
            << Chunks{QByteArray("ST,GS,+0012.34kg\r\n")} << QStringList{"0012.34 gross still kg"} << 12340000LL;
        QTest::newRow("A&D: unstable, 35 000 kg")
            << Chunks{QByteArray("US,GS,+0035000kg\r\n")} << QStringList{"035000 gross motion kg"} << 35000000000LL;
        QTest::newRow("A&D: net, negative")
            << Chunks{QByteArray("ST,NT,-0000120kg\r\n")} << QStringList{"-000120 net still kg"} << -120000000LL;
        QTest::newRow("A&D: TR, the tare itself")
            << Chunks{QByteArray("ST,TR,+0012000kg\r\n")} << QStringList{"012000 tare still kg"} << none;
        // Blank digits are allowed here because the header already says that there is no valid
        // weight. The digits become zeros and the point is not carried into the text; the
        // "no-weight" flag keeps the zero from being taken for a real one. The same blanks under
        // ST fail further down.
        QTest::newRow("A&D: OL with blank digits, the point kept")
            << Chunks{QByteArray("OL,GS,+    .  kg\r\n")} << QStringList{"000000 gross over kg no-weight"} << none;
        QTest::newRow("A&D: OL with digits")
            << Chunks{QByteArray("OL,GS,+9999.99kg\r\n")} << QStringList{"9999.99 gross over kg"} << none;
        QTest::newRow("A&D CF07: a 3-character unit")
            << Chunks{QByteArray("ST,GS,+0012.34 kg\r\n")} << QStringList{"0012.34 gross still kg"} << 12340000LL;
        QTest::newRow("A&D: tonnes, 2 characters")
            << Chunks{QByteArray("ST,GS,+035.000 t\r\n")} << QStringList{"035.000 gross still t"} << 35000000000LL;
        QTest::newRow("A&D: grams, 2 characters")
            << Chunks{QByteArray("ST,GS,+0045320 g\r\n")} << QStringList{"045320 gross still g"} << 45320000LL;
        QTest::newRow("A&D: pounds, refused")
            << Chunks{QByteArray("ST,GS,+0012.34lb\r\n")} << QStringList{"failed"} << none;
        // A line is complete at its CR, even when no further byte follows: the second line comes
        // out although nothing comes after it. A decoder that waited for an LF would hold the
        // newest weight back.
        QTest::newRow("A&D: CR alone ends the line")
            << Chunks{QByteArray("ST,GS,+0012.34kg\rST,GS,+0012.36kg\r")}
            << QStringList{"0012.34 gross still kg", "0012.36 gross still kg"} << 12360000LL;
        QTest::newRow("A&D: CR alone, the next line split")
            << Chunks{QByteArray("ST,GS,+0012.34kg\rST,GS,+00"), QByteArray("12.36kg\r")}
            << QStringList{"0012.34 gross still kg", "0012.36 gross still kg"} << none;
        // The first line has already been handed out at its CR when the LF arrives at the head of
        // the next chunk. That LF belongs to the finished line and must be swallowed; taken as an
        // ending of its own or as part of the next line, it would cause a failure.
        QTest::newRow("A&D: CR LF split between chunks")
            << Chunks{QByteArray("ST,GS,+0012.34kg\r"), QByteArray("\nST,GS,+0012.36kg\r\n")}
            << QStringList{"0012.34 gross still kg", "0012.36 gross still kg"} << none;
        QTest::newRow("a decimal comma") << Chunks{QByteArray("ST,GS,+0012,34kg\r\n")}
                                         << QStringList{"0012.34 gross still kg"} << 12340000LL;
        QTest::newRow("CAS CI-150A: the 18-byte line")
            << Chunks{QByteArray("ST,GS,+0035000kg\r\n")} << QStringList{"035000 gross still kg"} << none;
        QTest::newRow("Dini DGT4X: ST,GS,     0.0,kg")
            << Chunks{QByteArray("ST,GS,     0.0,kg\r\n")} << QStringList{"00000.0 gross still kg"} << 0LL;
        QTest::newRow("Dini DGT4X: unstable net, unsigned")
            << Chunks{QByteArray("US,NT,   125.5,kg\r\n")} << QStringList{"00125.5 net motion kg"} << 125500000LL;
        QTest::newRow("Dini 3590: the sign before the digits")
            << Chunks{QByteArray("ST,GS,   -12.5,kg\r\n")} << QStringList{"-00012.5 gross still kg"} << -12500000LL;
        // The comma does two jobs in this line, as decimal sign and as separator. Splitting at
        // commas would tear the weight apart; the fixed width of eight characters, "    12,5",
        // tells the two uses apart.
        QTest::newRow("Dini 3590: a decimal comma and a comma before the unit")
            << Chunks{QByteArray("ST,GS,    12,5,kg\r\n")} << QStringList{"00012.5 gross still kg"} << 12500000LL;
        QTest::newRow("Dini DGT4X: UL, underload with blank digits")
            << Chunks{QByteArray("UL,GS,        ,kg\r\n")} << QStringList{"000000 gross over kg no-weight"} << none;
        QTest::newRow("Dini DGT4X: tonnes")
            << Chunks{QByteArray("ST,GS,  35.000, t\r\n")} << QStringList{"035.000 gross still t"} << 35000000000LL;

        QTest::newRow("blank digits while stable fail")
            << Chunks{QByteArray("ST,GS,+    .  kg\r\n")} << QStringList{"failed"} << none;
        // Counting the sign and the point, "+0018.000" has nine characters. The value would be
        // readable, but a field of the wrong width hints at a lost or added byte, so it is not
        // taken.
        QTest::newRow("nine characters of weight, no maker's layout")
            << Chunks{QByteArray("ST,GS,+0018.000kg\r\n")} << QStringList{"failed"} << none;
        QTest::newRow("an unknown header fails")
            << Chunks{QByteArray("QT,GS,+0000012kg\r\n")} << QStringList{"failed"} << none;
        QTest::newRow("no unit fails") << Chunks{QByteArray("ST,GS,+0012.34\r\n")} << QStringList{"failed"} << none;
        QTest::newRow("a 4-character unit fails")
            << Chunks{QByteArray("ST,GS,+0012.34  kg\r\n")} << QStringList{"failed"} << none;
        // The last decimal would be 0.01 mg, below the whole milligrams that readings convert to.
        // It is refused as in the status-byte protocol.
        QTest::newRow("grams finer than a milligram fail")
            << Chunks{QByteArray("ST,GS,+0.12345 g\r\n")} << QStringList{"failed"} << none;
        QTest::newRow("an LF without its CR fails the line")
            << Chunks{QByteArray("ST,GS,+0012.34kg\r\nST,GS,+0012.34kg\n")}
            << QStringList{"0012.34 gross still kg", "failed"} << none;
        // Seventy bytes without a line end are more than the decoder will hold. It reports one
        // failure and then skips to the next line end, so the text of 12.34 kg, which is joined to
        // the noise, is not shown. Reading starts again with the line after it.
        QTest::newRow("the rest of a line that grew too long is never read as a line")
            << Chunks{QByteArray(70, 'x'), QByteArray("ST,GS,+0012.34kg\r\n"), QByteArray("ST,GS,+0012.36kg\r\n")}
            << QStringList{"failed", "0012.36 gross still kg"} << none;
        QTest::newRow("a line without end fails once")
            << Chunks{QByteArray("ST,GS,+0012.34kg\r\n") + QByteArray(70, '0')}
            << QStringList{"0012.34 gross still kg", "failed"} << none;
    }

    void textLines() {
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, frames);
        QFETCH(qint64, milligrams);
        // A good line first: the line under test is then known to start where it starts, not to be the end of
        // one begun before the decoder came.
        TextLineDecoder decoder;
        QCOMPARE(framesOf(decoder, {QByteArray("ST,GS,+0000000kg\r\n")}), QStringList{"000000 gross still kg"});
        QStringList taken;
        std::optional<WeightReading> last;
        for (const QByteArray& chunk : chunks) {
            decoder.append(chunk);
            IndicatorDecoder::Frame frame;
            while (decoder.next(frame)) {
                taken.append(describe(frame));
                if (frame)
                    last = frame;
            }
        }
        QCOMPARE(taken, frames);
        if (milligrams != -1) {
            QVERIFY(last);
            QCOMPARE(last->milligrams(*last->namedUnit), milligrams);
        }
    }

    // SMA replies as the manuals print them (Cardinal 190 manual, SMA serial protocol; Sartorius PR 5211 and
    // Minebea PR 5215 manuals; Fairbanks FB2550 DAT manual): LF, s, r, n, m, f, ten characters of weight, three
    // of unit, CR.
    void pollReplies_data() {
        QTest::addColumn<Chunks>("chunks");
        QTest::addColumn<QStringList>("frames");

        // The reply is LF, five single characters, ten of weight, three of unit and CR: 1 + 5 + 10
        // + 3 + 1 = 20 bytes. The unit is filled up to three with a blank, and the weight is
        // filled from the left.
        QTest::newRow("Cardinal 190: stable gross")
            << Chunks{QByteArray("\n 1G       35000kg \r")} << QStringList{"035000 gross still kg"};
        // Without the CR the reply is neither taken nor failed. The decoder waits, because the
        // last byte may come with the next chunk.
        QTest::newRow("Cardinal 190: the reply is 20 bytes")
            << Chunks{QByteArray("\n 1G       35000kg \r").left(19)} << QStringList{};
        QTest::newRow("in motion") << Chunks{QByteArray("\n 1GM      35020kg \r")}
                                   << QStringList{"035020 gross motion kg"};
        QTest::newRow("Z: centre of zero")
            << Chunks{QByteArray("\nZ1G           0kg \r")} << QStringList{"000000 gross still zero kg"};
        QTest::newRow("O: over capacity")
            << Chunks{QByteArray("\nO1G      120000kg \r")} << QStringList{"120000 gross still over kg"};
        QTest::newRow("U: under capacity")
            << Chunks{QByteArray("\nU1G        -120kg \r")} << QStringList{"-000120 gross still over kg"};
        QTest::newRow("N: net, range 2") << Chunks{QByteArray("\n 2N       12000kg \r")}
                                         << QStringList{"012000 net still kg"};
        QTest::newRow("T: tare") << Chunks{QByteArray("\n 1T       23000kg \r")} << QStringList{"023000 tare still kg"};
        QTest::newRow("g: high-resolution gross")
            << Chunks{QByteArray("\n 1g     35000.5kg \r")} << QStringList{"35000.5 gross still kg"};
        QTest::newRow("n: high-resolution net")
            << Chunks{QByteArray("\n 1n     12000.5kg \r")} << QStringList{"12000.5 net still kg"};
        QTest::newRow("tonnes") << Chunks{QByteArray("\n 1G      35.000t  \r")} << QStringList{"035.000 gross still t"};
        QTest::newRow("grams") << Chunks{QByteArray("\n 1G      45.320g  \r")} << QStringList{"045.320 gross still g"};
        QTest::newRow("negative with a point")
            << Chunks{QByteArray("\n 1G     -45.320kg \r")} << QStringList{"-045.320 gross still kg"};
        QTest::newRow("E: zero error, dashes")
            << Chunks{QByteArray("\nE1G  ----------kg \r")} << QStringList{"no-weight"};
        QTest::newRow("I: initial zero error")
            << Chunks{QByteArray("\nI1G  ----------kg \r")} << QStringList{"no-weight"};
        QTest::newRow("T: tare error") << Chunks{QByteArray("\nT1N  ----------kg \r")} << QStringList{"no-weight"};
        // This answer has three bytes instead of twenty. A decoder that waited for the full length
        // would swallow the start of the next reply, which the following row would show with "!".
        QTest::newRow("?: command not recognised") << Chunks{QByteArray("\n?\r")} << QStringList{"no-weight"};
        QTest::newRow("!: communication error, then a weight")
            << Chunks{QByteArray("\n!\r\n 1G       35000kg \r")} << QStringList{"no-weight", "035000 gross still kg"};
        QTest::newRow("? split over chunks") << Chunks{QByteArray("\n?"), QByteArray("\r")} << QStringList{"no-weight"};

        QTest::newRow("pounds, refused") << Chunks{QByteArray("\n 1G       35000lb \r")} << QStringList{"failed"};
        // Status and field have to agree. Digits under an error status could be shown as a good
        // weight, and dashes under a normal status have no explanation, so both rows fail.
        QTest::newRow("an error status with digits fails")
            << Chunks{QByteArray("\nE1G       35000kg \r")} << QStringList{"failed"};
        QTest::newRow("dashes without an error status fail")
            << Chunks{QByteArray("\n 1G  ----------kg \r")} << QStringList{"failed"};
        QTest::newRow("range 0 fails") << Chunks{QByteArray("\n 0G       35000kg \r")} << QStringList{"failed"};
        QTest::newRow("range 9 fails") << Chunks{QByteArray("\n 9G       35000kg \r")} << QStringList{"failed"};
        QTest::newRow("the reserved byte not blank fails")
            << Chunks{QByteArray("\n 1G X     35000kg \r")} << QStringList{"failed"};
        // The first reply lacks the blank after "kg", so its CR stands where the third unit
        // character belongs and the LF of the next reply falls on the twentieth byte. That LF must
        // not be used up with the failed reply, or the good one behind it would be lost.
        QTest::newRow("a 19-byte reply with a 2-character unit fails, cut by the next")
            << Chunks{QByteArray("\n 1G       35000kg\r\n 1G       35000kg \r")}
            << QStringList{"failed", "035000 gross still kg"};
    }

    void pollReplies() {
        QFETCH(Chunks, chunks);
        QFETCH(QStringList, frames);
        PollReplyDecoder decoder;
        QCOMPARE(framesOf(decoder, chunks), frames);
    }

    // The check byte is the two's complement of the seven low bits of the sum of STX to CR (Mettler Toledo
    // Wildcat technical manual, appendix 2, note 6), worked by hand for 35 000 kg, tare 0: 0x02 + 0x2A + 0x30
    // + 0x20 + "035000" (0x128) + "000000" (0x120) + 0x0D = 721; 721 mod 128 = 0x51; 0x80 - 0x51 = 0x2F.
    void statusByteCheck() {
        const QByteArray bytes("\x02*0 035000000000\r/");
        // checkByte() is given the 17 bytes from STX to CR. The check byte itself has to be cut
        // off first, as it is not part of the sum. decode() takes the same 17 bytes and so leaves
        // the comparison of the check to its caller.
        QCOMPARE(StatusByteDecoder::checkByte(QByteArrayView(bytes).chopped(1)), '/');
        QCOMPARE(describe(StatusByteDecoder::decode(QByteArrayView(bytes).chopped(1))),
                 QStringLiteral("035000 gross still kg"));
    }

    // Only the poll protocol asks for its readings.
    void pollRequests_data() {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("periodMs");
        // An empty request with a period of 0 marks a protocol whose indicator sends on its own.
        // Both values go together: a period without a request would leave a timer with nothing to
        // send.
        QTest::newRow("frame") << "frame" << QByteArray() << 0;
        QTest::newRow("status-bytes") << "status-bytes" << QByteArray() << 0;
        QTest::newRow("text") << "text" << QByteArray() << 0;
        // SMA: requests start with LF and end with CR.
        QTest::newRow("poll") << "poll" << QByteArray("\nW\r") << 100;
    }

    void pollRequests() {
        QFETCH(QString, protocol);
        QFETCH(QByteArray, request);
        QFETCH(int, periodMs);
        const std::unique_ptr<IndicatorDecoder> decoder =
            IndicatorDecoder::make(*IndicatorProtocols::fromName(protocol));
        QCOMPARE(decoder->pollRequest(), request);
        QCOMPARE(int(decoder->pollPeriod().count()), periodMs);
    }

    // The preference `indicatorProtocol`: an unknown or missing name keeps today's frame.
    void protocolPreference_data() {
        QTest::addColumn<QString>("stored"); // "-": none stored
        QTest::addColumn<QString>("protocol");
        // The row value "-" means that the key is not written at all, which is a different case
        // from a stored name that is unknown. Both end with the plain frame protocol.
        QTest::newRow("none") << "-"
                              << "frame";
        QTest::newRow("frame") << "frame"
                               << "frame";
        QTest::newRow("status-bytes") << "status-bytes"
                                      << "status-bytes";
        // Blanks around the name are ignored, but the case of the letters is not: " text " is
        // found, while "POLL" counts as unknown and falls back to "frame".
        QTest::newRow("text, with blanks") << " text "
                                           << "text";
        QTest::newRow("poll") << "poll"
                              << "poll";
        QTest::newRow("unknown") << "ascii"
                                 << "frame";
        QTest::newRow("upper case") << "POLL"
                                    << "frame";
    }

    void protocolPreference() {
        QFETCH(QString, stored);
        QFETCH(QString, protocol);
        // Each row gets its own directory, so a name stored by one row cannot be read by the
        // "none" row, and the user's real preferences are not touched. The directory is removed
        // when the object goes out of scope.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PreferenceStore store(dir.filePath(QStringLiteral("preferences.ini")));
        if (stored != QLatin1String("-"))
            store.setValue(QString::fromLatin1(PreferenceKey::indicatorProtocol), stored);
        QCOMPARE(IndicatorProtocols::name(IndicatorSettings::fromPreferences(store).protocol), protocol);
    }

    // More than one frame in ten over the last five seconds makes the line faulty.
    void lineQuality_data() {
        QTest::addColumn<int>("passed");
        QTest::addColumn<int>("failed");
        QTest::addColumn<bool>("faulty");
        QTest::newRow("none failed") << 50 << 0 << false;
        // The limit itself is still good: 1 of 10 is not more than a tenth, while 1 of 9 is. With
        // no frames at all the answer is also "not faulty", so a silent line has to be noticed by
        // other means.
        QTest::newRow("one in ten") << 9 << 1 << false;
        QTest::newRow("more than one in ten") << 8 << 1 << true;
        QTest::newRow("one in eleven") << 10 << 1 << false;
        QTest::newRow("every frame failed") << 0 << 3 << true;
        QTest::newRow("no frames") << 0 << 0 << false;
    }

    void lineQuality() {
        QFETCH(int, passed);
        QFETCH(int, failed);
        QFETCH(bool, faulty);
        LineQuality quality;
        std::chrono::milliseconds at{100000};
        // The failed frames come first and are therefore the oldest. At 90 ms apart the longest
        // row, 50 frames, spans 4.5 seconds, so no frame has left the five-second window when the
        // question is asked.
        for (int i = 0; i < passed + failed; ++i, at += std::chrono::milliseconds(90))
            quality.add(at, i >= failed);
        QCOMPARE(quality.isFaulty(at), faulty);
    }

    void failedFramesAgeOutOfTheWindow() {
        LineQuality quality;
        using std::chrono::milliseconds;
        quality.add(milliseconds(1000), false);
        for (int i = 1; i <= 5; ++i)
            quality.add(milliseconds(1000 + i * 100), true);
        // One failed frame of six is more than a tenth, so the line is faulty. The failure at 1000
        // ms is only half a second old here.
        QVERIFY(quality.isFaulty(milliseconds(1500)));
        QCOMPARE(quality.failedFrames(milliseconds(1500)), 1);
        // Five seconds on, the failed frame has left the window; of the first frames only the newest is in it.
        for (int i = 0; i < 5; ++i)
            quality.add(milliseconds(6000 + i * 100), true);
        QVERIFY(!quality.isFaulty(milliseconds(6400)));
        QCOMPARE(quality.failedFrames(milliseconds(6400)), 0);
        // At 6400 ms the window reaches back to 1400 ms, and a frame exactly five seconds old no
        // longer counts. That leaves the one at 1500 ms and the five from 6000 to 6400 ms, six in
        // all.
        QCOMPARE(quality.frames(milliseconds(6400)), 6);
        // A bucket reused after the window wrapped round starts from nothing: the frame at 6 s is gone.
        quality.add(milliseconds(11000), false);
        QCOMPARE(quality.failedFrames(milliseconds(11000)), 1);
        // Counted are the frames at 6100, 6200, 6300 and 6400 ms and the failed one at 11000 ms.
        // Had the old content of the bucket been kept, the frame at 6000 ms would make it six.
        QCOMPARE(quality.frames(milliseconds(11000)), 5);
    }
};

// The guiless main sets up a QCoreApplication, so the tests run without a display. The include
// below is needed because the class with Q_OBJECT is declared in a .cpp file: its generated
// meta-object code has to be compiled into this same file, after the class.
QTEST_GUILESS_MAIN(TestIndicatorFrames)
#include "test_indicator_frames.moc"
