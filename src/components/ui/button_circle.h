#pragma once

#include <QAbstractButton>
#include <functional>

// A round button without elevation or shadow, in the toolkit's raised-button fill, with an icon view in
// its middle and 18 logical pixels around it. Every press runs `onPressed`.
class ButtonCircle final : public QAbstractButton {
    Q_OBJECT

public:
    // Takes ownership of `icon`.
    ButtonCircle(QWidget* icon, std::function<void()> onPressed, QWidget* parent = nullptr);

    QWidget* icon() const { return m_icon; }

    static constexpr int padding = 18;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QWidget* m_icon;
    std::function<void()> m_onPressed;
};
