#include "widgets/busy_spinner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// About 17 frames a second. Every frame costs the window a repaint and a flush to the display whatever
// it draws (about 0.7 ms of CPU under X11 with shared-memory images, nearly all of it in the exchange
// with the display server, 0.1 % of a core without frames), so the rate is what an idle page with four
// turning cards pays: 1.9 % of a core at 25 frames, 1.6 % at 20, 1.3 % at 17.
constexpr int kFrameMilliseconds = 60;
// One turn of the whole drawing, and one grow-and-shrink cycle of the arc.
constexpr double kTurnMilliseconds = 1568.0;
constexpr double kCycleMilliseconds = 1333.0;
constexpr double kMaxSweepDegrees = 270.0;
constexpr double kMinSweepDegrees = 10.0;

double easeInOut(double t) {
    return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
}

bool isOnScreen(const QWidget* widget) {
    if (!widget->isVisible())
        return false;
    const QWindow* window = widget->window()->windowHandle();
    if (!window || !window->isExposed())
        return false;
    return !widget->visibleRegion().isEmpty();
}

// The one animation timer behind every spinner. A spinner joins when it paints and leaves when it is
// hidden, destroyed or found off screen at a tick; the timer runs only while someone is in.
//
// Each repaint of a window costs about as much as what it draws, so the spinners do not ask their windows
// for repaints of their own while something else repaints them often (the live weight, up to 25 times a
// second): when a window repaints and the spinners' next frame is less than half a frame away, they draw it in
// that same repaint and the timer starts its wait again.
class SpinnerClock final : public QObject {
public:
    explicit SpinnerClock(QObject* parent) : QObject(parent) {
        m_timer.setInterval(kFrameMilliseconds);
        connect(&m_timer, &QTimer::timeout, this, &SpinnerClock::tick);
        m_elapsed.start();
    }

    static SpinnerClock* instance(bool create) {
        static QPointer<SpinnerClock> clock;
        if (!clock && create && QCoreApplication::instance())
            clock = new SpinnerClock(QCoreApplication::instance());
        return clock;
    }

    qint64 elapsed() const { return m_elapsed.elapsed(); }

    void join(BusySpinner* spinner) {
        if (contains(spinner))
            return;
        m_spinners.push_back(spinner);
        watch(spinner->window());
        if (!m_timer.isActive())
            m_timer.start();
    }

    void leave(const BusySpinner* spinner) {
        std::erase(m_spinners, spinner);
        if (m_spinners.empty()) {
            m_timer.stop();
            for (const QPointer<QWidget>& window : std::exchange(m_windows, {}))
                if (window)
                    window->removeEventFilter(this);
        }
    }

    bool contains(const BusySpinner* spinner) const {
        return std::find(m_spinners.begin(), m_spinners.end(), spinner) != m_spinners.end();
    }
    int count() const { return static_cast<int>(m_spinners.size()); }
    bool running() const { return m_timer.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The window is about to repaint what is marked: the spinners' frames join in when they are nearly due.
        if (event->type() == QEvent::UpdateRequest && m_timer.isActive() &&
            m_timer.remainingTime() <= kFrameMilliseconds / 2) {
            m_timer.start();
            tick();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QWidget* window) {
        if (std::find(m_windows.begin(), m_windows.end(), window) != m_windows.end())
            return;
        std::erase_if(m_windows, [](const QPointer<QWidget>& gone) { return gone.isNull(); });
        m_windows.emplace_back(window);
        window->installEventFilter(this);
    }

    void tick() {
        const std::vector<BusySpinner*> spinners = m_spinners;
        for (BusySpinner* spinner : spinners) {
            if (isOnScreen(spinner))
                spinner->update();
            else
                leave(spinner);
        }
    }

    QTimer m_timer;
    QElapsedTimer m_elapsed;
    std::vector<BusySpinner*> m_spinners;
    // The windows whose repaints the spinners' frames join.
    std::vector<QPointer<QWidget>> m_windows;
};

} // namespace

BusySpinner::BusySpinner(qreal diameter, qreal strokeWidth, const QColor& color, QWidget* parent)
    : QWidget(parent), m_diameter(diameter), m_strokeWidth(strokeWidth), m_color(color) {
    const int edge = static_cast<int>(std::ceil(diameter));
    setFixedSize(edge, edge);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

BusySpinner::~BusySpinner() {
    if (SpinnerClock* clock = SpinnerClock::instance(false))
        clock->leave(this);
}

QSize BusySpinner::sizeHint() const {
    const int edge = static_cast<int>(std::ceil(m_diameter));
    return {edge, edge};
}

bool BusySpinner::isAnimating() const {
    const SpinnerClock* clock = SpinnerClock::instance(false);
    return clock && clock->contains(this);
}

int BusySpinner::animatingCount() {
    const SpinnerClock* clock = SpinnerClock::instance(false);
    return clock ? clock->count() : 0;
}

bool BusySpinner::clockRunning() {
    const SpinnerClock* clock = SpinnerClock::instance(false);
    return clock && clock->running();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    SpinnerClock* clock = SpinnerClock::instance(true);
    if (!clock)
        return;
    clock->join(this);

    const double now = static_cast<double>(clock->elapsed());
    const double cycles = std::floor(now / kCycleMilliseconds);
    const double phase = (now - cycles * kCycleMilliseconds) / kCycleMilliseconds;
    const double travel = kMaxSweepDegrees - kMinSweepDegrees;
    // First half of a cycle the head runs ahead, second half the tail catches up; each cycle ends
    // `travel` degrees further on, so the next one starts where this one stopped.
    const double head = phase < 0.5 ? easeInOut(phase * 2) * travel : travel;
    const double tail = phase < 0.5 ? 0.0 : easeInOut((phase - 0.5) * 2) * travel;
    const double rotation = std::fmod(now / kTurnMilliseconds * 360.0 + cycles * travel, 360.0);
    const double start = rotation + tail;
    const double sweep = head - tail + kMinSweepDegrees;

    QPainter painter(this);
    if (m_background.isValid())
        painter.fillRect(rect(), m_background);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color, m_strokeWidth);
    pen.setCapStyle(Qt::SquareCap);
    painter.setPen(pen);
    const qreal inset = m_strokeWidth / 2;
    const QRectF arcRect(inset, inset, m_diameter - m_strokeWidth, m_diameter - m_strokeWidth);
    // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock; the arc turns
    // clockwise from twelve.
    painter.drawArc(arcRect, static_cast<int>((90.0 - start) * 16), static_cast<int>(-sweep * 16));
}

void BusySpinner::setBackground(const QColor& background) {
    m_background = background;
    setAttribute(Qt::WA_OpaquePaintEvent, background.isValid() && background.alpha() == 255);
    update();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (SpinnerClock* clock = SpinnerClock::instance(false))
        clock->leave(this);
}
