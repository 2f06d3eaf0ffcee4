/*
 * Watches a widget through an event filter until its first paint event, then queues the action on
 * a zero timer and disposes of the watcher.
 */
#include "widgets/first_frame.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

class FirstFrameWatcher final : public QObject {
public:
    FirstFrameWatcher(QWidget* widget, std::function<void()> action)
        : QObject(widget), m_widget(widget), m_action(std::move(action)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_widget && event->type() == QEvent::Paint) {
            // Taken off first, so that a second paint event before the deferred deletion cannot
            // queue the moved-from action.
            m_widget->removeEventFilter(this);
            // The frame is drawn once this paint event ends; run on the loop's next turn.
            QTimer::singleShot(0, m_widget, [action = std::move(m_action)] { action(); });
            deleteLater();
        }
        // Not consumed: the widget must still get its paint event.
        return false;
    }

private:
    QWidget* m_widget;
    std::function<void()> m_action;
};

} // namespace

void runAfterFirstFrame(QWidget* widget, std::function<void()> action) {
    // Not leaked: the watcher is the widget's child.
    new FirstFrameWatcher(widget, std::move(action));
}
