#pragma once

#include <QColor>
#include <QWidget>

// The toolkit's circular busy spinner: an arc that grows, shrinks and turns. Every spinner draws from
// one shared animation clock that runs only while some spinner is on screen; a hidden spinner, one
// scrolled out of view or one in a window that is not exposed leaves the clock and costs nothing until
// it is painted again.
class BusySpinner final : public QWidget {
    Q_OBJECT

public:
    // `diameter` is the square's edge, `strokeWidth` the arc's width, both in logical pixels.
    BusySpinner(qreal diameter, qreal strokeWidth, const QColor& color, QWidget* parent = nullptr);
    ~BusySpinner() override;

    QSize sizeHint() const override;
    QColor color() const { return m_color; }
    qreal strokeWidth() const { return m_strokeWidth; }
    // The colour of what lies behind the spinner's square, when that is one colour. The spinner then
    // paints its square in it and every frame repaints the square alone, not the widgets behind it.
    void setBackground(const QColor& background);

    // Whether this spinner is currently driven by the clock.
    bool isAnimating() const;
    // How many spinners the clock drives and whether its timer runs (for tests and measurements).
    static int animatingCount();
    static bool clockRunning();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    qreal m_diameter;
    qreal m_strokeWidth;
    QColor m_color;
    QColor m_background;
};
