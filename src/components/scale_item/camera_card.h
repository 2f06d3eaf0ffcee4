#pragma once

#include "components/ui/rounded_box.h"

#include <QThread>

class BusySpinner;
class CameraStream;
class QLabel;
class WindowWidth;

// A camera's picture: a box 0.25 x 0.14 of the window's width. With a stream address it plays the stream
// while it is shown (stopping when hidden, covered or gone) and shows a busy spinner until the first frame
// and whenever the stream is lost; without one it stays a grey box with its spinner. While the camera
// library (libmpv) cannot be loaded, every card says so instead of the spinner.
class CameraCard final : public RoundedBox {
    Q_OBJECT

public:
    // `number` counts from 0; an empty `address` means no camera.
    explicit CameraCard(int number = 0, const QString& address = {},
                        QThread::Priority playerPriority = QThread::IdlePriority, QWidget* parent = nullptr);
    ~CameraCard() override;

    // What a card says while the camera library cannot be loaded.
    static const QString libraryMissingText;

    BusySpinner* spinner() const { return m_spinner; }
    // The card's line that the camera library is missing (named "cameraLibraryMissing"), hidden otherwise.
    QLabel* notice() const { return m_notice; }
    // The card's stream; none without an address.
    CameraStream* stream() const { return m_stream; }
    // Whether the card shows its camera's picture (a stream that plays).
    bool isPlaying() const;

    static constexpr qreal widthShare = 0.25;
    static constexpr qreal heightShare = 0.14;
    // The size the card takes in a window `windowWidth` logical pixels wide.
    static QSize sizeFor(int windowWidth);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showState();
    void sendShape();
    void showLibraryMissing(bool missing);

    BusySpinner* m_spinner;
    QLabel* m_notice;
    CameraStream* m_stream = nullptr;
    WindowWidth* m_windowWidth;
};
