#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Cuts the scale indicator's byte stream into frames. Every byte is one character whose code is the byte's
// value (ISO 8859-1), so 0x00 and 0x80 and above count one character each.
//
// Indicators that start each frame with STX (0x02) are followed through a line opened in the middle of a
// frame, a lost byte or noise between frames: text before an STX is dropped, and so is a frame cut short by
// the next STX. An indicator that never sends STX is cut every twelve characters from the reader's start.
class FrameAssembler final {
public:
    static constexpr qsizetype frameLength = 12;
    static constexpr qsizetype weightPosition = 2;
    static constexpr qsizetype weightLength = 6;
    static constexpr QChar startOfText = QChar(0x02);

    // Appends `chunk` to `accumulated` and takes out every complete frame, in arrival order; what remains
    // (fewer than twelve characters) stays in `accumulated` for the next chunk. A chunk that carries the
    // text past twelve characters therefore still yields its frame instead of freezing the weight.
    static QStringList takeFrames(QString& accumulated, const QByteArray& chunk);

    // The weight text of a frame: characters 2 to 7, unchanged (not parsed, trimmed or checked).
    static QString weightText(const QString& frame);
};
