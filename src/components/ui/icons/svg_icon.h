#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <optional>

// A square view of an SVG asset. With a colour, every shape is painted in it and the drawing's
// transparency is kept; without one the drawing keeps its own colours.
class SvgIcon : public QWidget {
    Q_OBJECT

public:
    // `assetPath` is relative to the assets folder, e.g. "svg/settings.svg".
    SvgIcon(const QString& assetPath, qreal size, std::optional<QColor> color, QWidget* parent = nullptr);

    qreal iconSize() const { return m_size; }
    std::optional<QColor> color() const { return m_color; }
    void setColor(std::optional<QColor> color);
    QSize sizeHint() const override;

    // The drawing at `size` x `size` logical pixels for the given pixel ratio; a null image when the
    // asset cannot be read.
    static QImage render(const QString& assetPath, qreal size, std::optional<QColor> color, qreal devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_assetPath;
    qreal m_size;
    std::optional<QColor> m_color;
    QImage m_cache;
};
