#pragma once

#include <QColor>
#include <QWidget>

// A box filled with one colour, its corners rounded; the base of the cards and panels.
class RoundedBox : public QWidget {
    Q_OBJECT

public:
    RoundedBox(const QColor& fill, qreal radius, QWidget* parent = nullptr);

    QColor fill() const { return m_fill; }
    void setFill(const QColor& fill);
    qreal radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    qreal m_radius;
};
