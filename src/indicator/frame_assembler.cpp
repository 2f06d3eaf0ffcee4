#include "indicator/frame_assembler.h"

QStringList FrameAssembler::takeFrames(QString& accumulated, const QByteArray& chunk) {
    accumulated += QString::fromLatin1(chunk);
    QStringList frames;
    qsizetype taken = 0;
    while (accumulated.size() - taken >= frameLength) {
        frames.append(accumulated.mid(taken, frameLength));
        taken += frameLength;
    }
    accumulated.remove(0, taken);
    return frames;
}

QString FrameAssembler::weightText(const QString& frame) {
    return frame.mid(weightPosition, weightLength);
}
