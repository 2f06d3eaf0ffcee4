#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;

// Follows the width of the window a widget is shown in, for widgets whose size is a share of it. The
// widget may be moved into another window after it was made, so the window is looked up again each time the
// widget is shown. `onWidth` runs with the window's width when it is looked up and whenever it is resized;
// nothing runs while the widget is a window of its own.
class WindowWidth final : public QObject {
    Q_OBJECT

public:
    WindowWidth(QWidget* widget, std::function<void(int width)> onWidth);

    // Looks the widget's window up again (call it from the widget's showEvent) and hands its width on.
    void follow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_widget;
    std::function<void(int)> m_onWidth;
    QPointer<QWidget> m_window;
};
