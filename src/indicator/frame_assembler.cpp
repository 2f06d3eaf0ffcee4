#include "indicator/frame_assembler.h"

namespace {

// Drops what cannot start a frame: text before an STX, or a frame that the next STX cuts short (a byte
// was lost). Text without any STX is left alone, for indicators that do not send one.
void alignToFrameStart(QString& accumulated) {
    if (!accumulated.startsWith(FrameAssembler::startOfText)) {
        if (const qsizetype start = accumulated.indexOf(FrameAssembler::startOfText); start > 0)
            accumulated.remove(0, start);
        return;
    }
    const qsizetype next = accumulated.indexOf(FrameAssembler::startOfText, 1);
    if (next > 0 && next < FrameAssembler::frameLength)
        accumulated.remove(0, next);
}

} // namespace

QStringList FrameAssembler::takeFrames(QString& accumulated, const QByteArray& chunk) {
    accumulated += QString::fromLatin1(chunk);
    QStringList frames;
    for (;;) {
        const qsizetype before = accumulated.size();
        alignToFrameStart(accumulated);
        if (accumulated.size() != before)
            continue; // a cut frame may be followed by another one
        if (accumulated.size() < frameLength)
            break;
        frames.append(accumulated.left(frameLength));
        accumulated.remove(0, frameLength);
    }
    return frames;
}

QString FrameAssembler::weightText(const QString& frame) {
    return frame.mid(weightPosition, weightLength);
}
