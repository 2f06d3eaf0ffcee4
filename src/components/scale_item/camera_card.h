#pragma once

#include "components/ui/rounded_box.h"

#include <QPointer>

class BusySpinner;

// A placeholder for a camera picture: a grey box 0.25 x 0.14 of the window's width with a busy spinner
// in its centre for as long as it is shown. No picture is ever shown.
class CameraCard final : public RoundedBox {
    Q_OBJECT

public:
    explicit CameraCard(QWidget* parent = nullptr);

    BusySpinner* spinner() const { return m_spinner; }

    static constexpr qreal widthShare = 0.25;
    static constexpr qreal heightShare = 0.14;
    // The size the card takes in a window `windowWidth` logical pixels wide.
    static QSize sizeFor(int windowWidth);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followWindow();

    BusySpinner* m_spinner;
    QPointer<QWidget> m_window;
};
