#include "components/ui/icons/svg_icon.h"

#include "platform/asset_files.h"
#include "platform/log.h"

#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

SvgIcon::SvgIcon(const QString& assetPath, qreal size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_assetPath(assetPath), m_size(size), m_color(std::move(color)) {
    const int edge = static_cast<int>(std::ceil(size));
    setFixedSize(edge, edge);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SvgIcon::setColor(std::optional<QColor> color) {
    if (color == m_color)
        return;
    m_color = std::move(color);
    m_cache = QImage();
    update();
}

QSize SvgIcon::sizeHint() const {
    const int edge = static_cast<int>(std::ceil(m_size));
    return {edge, edge};
}

QImage SvgIcon::render(const QString& assetPath, qreal size, std::optional<QColor> color, qreal devicePixelRatio) {
    QSvgRenderer renderer(AssetFiles::path(assetPath));
    if (!renderer.isValid()) {
        logLine(QStringLiteral("Icon asset cannot be read: ") + assetPath);
        return {};
    }
    const int edge = static_cast<int>(std::ceil(size * devicePixelRatio));
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, edge, edge));
    if (color) {
        // Keeps each pixel's coverage and replaces its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), *color);
    }
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void SvgIcon::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    if (m_cache.isNull() || !qFuzzyCompare(m_cache.devicePixelRatio(), ratio))
        m_cache = render(m_assetPath, m_size, m_color, ratio);
    if (m_cache.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_cache);
}
