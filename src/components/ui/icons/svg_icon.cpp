/*
 * Draws an SVG asset into an image once and paints that image from then on. paintEvent() asks
 * render() for a new image when the cache is empty or the screen's pixel ratio has changed, and
 * setColor() empties the cache. Depending on the build switch, render() starts from a ready-made
 * picture or from Qt's SVG renderer; tinting is the same for both.
 */
#include "components/ui/icons/svg_icon.h"

#include "platform/asset_files.h"
#include "platform/log.h"

#include <QPainter>
#include <cmath>

#ifdef KORVEL_ICON_PICTURES
#include <QFileInfo>
#include <QImageReader>
#else
#include <QSvgRenderer>
#endif

namespace {

#ifdef KORVEL_ICON_PICTURES
// Where Qt SVG is absent the build draws every SVG asset as pictures, "svg/NAME.svg" as "icons/NAME-EDGE.png"
// for the edges the screens use (tools/icon_pictures) and a large one that other edges are scaled from.
constexpr int kSvgIconLargestPicture = 256;

// For "svg/user.svg" at edge 48 this tries "icons/user-48.png" and then scales
// "icons/user-256.png" down. If neither can be read the result stays a null image, which render()
// reports.
QImage svgIconPicture(const QString& assetPath, int edge) {
    const QString name = QFileInfo(assetPath).completeBaseName();
    const auto picture = [&name](int pictureEdge) {
        return AssetFiles::path(QStringLiteral("icons/%1-%2.png").arg(name).arg(pictureEdge));
    };
    QImage image = QImageReader(picture(edge)).read();
    if (image.isNull()) {
        image = QImageReader(picture(kSvgIconLargestPicture)).read();
        if (!image.isNull())
            image = image.scaled(edge, edge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Tinting needs an alpha channel, which a picture file may not bring in its own format.
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
#endif

} // namespace

SvgIcon::SvgIcon(const QString& assetPath, qreal size, std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), m_assetPath(assetPath), m_size(size), m_color(std::move(color)) {
    // Rounded up so that a fractional size is not clipped: 22.5 gives a widget of 23.
    const int edge = static_cast<int>(std::ceil(size));
    setFixedSize(edge, edge);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SvgIcon::setColor(std::optional<QColor> color) {
    if (color == m_color)
        return;
    m_color = std::move(color);
    // The cache check in paintEvent() compares only pixel ratios, so a kept image would go on
    // showing the old colour.
    m_cache = QImage();
    // Gives a drawing that failed before another try at the next paint.
    m_unreadable = false;
    update();
}

QSize SvgIcon::sizeHint() const {
    const int edge = static_cast<int>(std::ceil(m_size));
    return {edge, edge};
}

QImage SvgIcon::render(const QString& assetPath, qreal size, std::optional<QColor> color, qreal devicePixelRatio) {
    // Counts device pixels, rounded up: size 25 at ratio 1.25 is 31.25 and gives an edge of 32.
    const int edge = static_cast<int>(std::ceil(size * devicePixelRatio));
#ifdef KORVEL_ICON_PICTURES
    QImage image = svgIconPicture(assetPath, edge);
    if (image.isNull()) {
        logLine(QStringLiteral("Icon asset cannot be read: ") + assetPath);
        return {};
    }
    QPainter painter(&image);
#else
    QSvgRenderer renderer(AssetFiles::path(assetPath));
    if (!renderer.isValid()) {
        logLine(QStringLiteral("Icon asset cannot be read: ") + assetPath);
        return {};
    }
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, edge, edge));
#endif
    if (color) {
        // Keeps each pixel's coverage and replaces its colour.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), *color);
    }
    // The painter has to let go of the image before it is changed and returned. The ratio is set
    // only now because the drawing and tinting above work in device pixels; set earlier, it would
    // scale them.
    painter.end();
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

void SvgIcon::paintEvent(QPaintEvent*) {
    if (m_unreadable)
        return;
    const qreal ratio = devicePixelRatioF();
    // The ratio changes when the window moves to a screen of another density; reusing the image
    // there would look blurred or needlessly fine.
    if (m_cache.isNull() || !qFuzzyCompare(m_cache.devicePixelRatio(), ratio))
        m_cache = render(m_assetPath, m_size, m_color, ratio);
    if (m_cache.isNull()) {
        // Logged once; the icon stays empty rather than asking the disk again on every paint.
        m_unreadable = true;
        return;
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_cache);
}
