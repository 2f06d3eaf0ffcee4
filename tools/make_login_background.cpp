// Draws the login card's picture (assets/images/loginbg.jpg): a calm landscape of layered hills under a
// light sky, in the terminal's blues. Run: korvel_make_login_background <out.jpg>
#include "constants/colors.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 700;
constexpr int kHeight = 600;
constexpr int kJpegQuality = 82;

// Blends from a at t = 0 to b at t = 1. Alpha is not carried over, so the result is opaque.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// A ridge line across the picture: a sum of slow waves around `base`.
QPainterPath ridge(qreal base, qreal amplitude, qreal phase, qreal frequency) {
    QPainterPath path;
    // The path starts and ends at the bottom corners, so that closing it gives a filled hill and
    // not just a line.
    path.moveTo(0, kHeight);
    // The width is a multiple of the step, so the last point lands exactly on the right edge.
    for (int x = 0; x <= kWidth; x += 4) {
        const qreal u = static_cast<qreal>(x) / kWidth;
        // The shares 0.6 and 0.4 add up to 1, which keeps the ridge within amplitude of base: 300
        // and 34 give 266 to 334.
        const qreal y = base + amplitude * (std::sin(u * frequency * 6.2832 + phase) * 0.6 +
                                            std::sin(u * frequency * 2.3 * 6.2832 + phase * 1.7) * 0.4);
        path.lineTo(x, y);
    }
    path.lineTo(kWidth, kHeight);
    path.closeSubpath();
    return path;
}

} // namespace

int main(int argc, char* argv[]) {
    // Must come before the application object, which picks its platform plugin when constructed.
    // Offscreen needs no display, and a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out.jpg>\n", argv[0]);
        return 2;
    }

    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor sky = mix(AppColors::colorBlue, AppColors::white, 0.55);
    QLinearGradient skyGradient(0, 0, 0, kHeight);
    skyGradient.setColorAt(0.0, mix(AppColors::colorBlue, AppColors::white, 0.35));
    skyGradient.setColorAt(0.6, mix(sky, AppColors::white, 0.6));
    skyGradient.setColorAt(1.0, AppColors::white);
    // A new QImage holds undefined pixels, so this fill has to cover all of it.
    painter.fillRect(image.rect(), skyGradient);

    // A low sun, softly glowing.
    QRadialGradient glow(QPointF(520, 210), 170);
    QColor warm = mix(AppColors::colorYellow, AppColors::white, 0.55);
    glow.setColorAt(0.0, warm);
    // The same colour at zero alpha lets the glow fade into the sky without a visible rim.
    warm.setAlpha(0);
    glow.setColorAt(1.0, warm);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(520, 210), 170, 170);
    painter.setBrush(mix(AppColors::colorYellow, AppColors::white, 0.35));
    painter.drawEllipse(QPointF(520, 210), 46, 46);

    // Hills from far (pale) to near (deep).
    struct Layer {
        qreal base, amplitude, phase, frequency, depth;
    };
    // Order matters: y grows downwards, so each later hill sits lower and is painted over the ones
    // before it.
    const Layer layers[] = {
        {300, 34, 0.4, 1.1, 0.25}, {360, 30, 2.1, 1.4, 0.45}, {430, 26, 4.0, 0.9, 0.65}, {500, 20, 1.3, 1.2, 0.85}};
    for (const Layer& layer : layers) {
        // Depth is the share of the primary colour, so 0.25 stays close to the pale blue and 0.85
        // is nearly pure primary.
        painter.setBrush(mix(mix(AppColors::colorBlue, AppColors::white, 0.7), AppColors::primary, layer.depth));
        painter.drawPath(ridge(layer.base, layer.amplitude, layer.phase, layer.frequency));
    }
    // Painting ends before the image is read for saving.
    painter.end();

    if (!image.save(QString::fromLocal8Bit(argv[1]), "JPG", kJpegQuality)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
