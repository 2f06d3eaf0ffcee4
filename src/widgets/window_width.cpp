/*
 * Reports the width of the window around a widget, once on construction and then at each resize,
 * through an event filter on that window.
 */
#include "widgets/window_width.h"

#include <QEvent>
#include <QWidget>

WindowWidth::WindowWidth(QWidget* widget, std::function<void(int width)> onWidth)
    : QObject(widget), m_widget(widget), m_onWidth(std::move(onWidth)) {
    follow();
}

void WindowWidth::follow() {
    QWidget* current = m_widget->window();
    // After a move to another window the filter moves along; a widget that is its own window gets
    // no filter and no report.
    if (current != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = current;
        if (current != m_widget)
            current->installEventFilter(this);
    }
    if (current != m_widget)
        m_onWidth(current->width());
}

bool WindowWidth::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize)
        m_onWidth(m_window->width());
    return QObject::eventFilter(watched, event);
}
