// korvel-icon-pictures SVG-FOLDER OUTPUT-FOLDER: draws every NAME.svg of the folder as OUTPUT-FOLDER/NAME-EDGE.png
// at the edges the screens draw icons at (one and two pixels per point) and at 256, which the terminal scales
// for any other edge. The drawings keep their own colours; the terminal paints them in an icon's colour.
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <array>
#include <cstdio>

namespace {

constexpr std::array kEdges{16, 20, 24, 25, 32, 36, 48, 50, 64, 96, 128, 256};

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvel-icon-pictures SVG-FOLDER OUTPUT-FOLDER\n");
        return 2;
    }
    const QDir input(QString::fromLocal8Bit(argv[1]));
    const QString output = QString::fromLocal8Bit(argv[2]);
    if (!QDir().mkpath(output)) {
        std::fprintf(stderr, "korvel-icon-pictures: cannot make %s\n", argv[2]);
        return 1;
    }
    const QFileInfoList files = input.entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    if (files.isEmpty()) {
        std::fprintf(stderr, "korvel-icon-pictures: no SVG file in %s\n", argv[1]);
        return 1;
    }
    for (const QFileInfo& file : files) {
        QSvgRenderer renderer(file.absoluteFilePath());
        if (!renderer.isValid()) {
            std::fprintf(stderr, "korvel-icon-pictures: cannot read %s\n", qPrintable(file.filePath()));
            return 1;
        }
        for (const int edge : kEdges) {
            // Drawn as the terminal draws an SVG icon itself (components/ui/icons/svg_icon.cpp).
            QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, edge, edge));
            painter.end();
            const QString target = QStringLiteral("%1/%2-%3.png").arg(output, file.completeBaseName()).arg(edge);
            if (!image.save(target, "PNG")) {
                std::fprintf(stderr, "korvel-icon-pictures: cannot write %s\n", qPrintable(target));
                return 1;
            }
        }
    }
    return 0;
}
