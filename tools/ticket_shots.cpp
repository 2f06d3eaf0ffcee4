// A picture of each ticket layout (docs/screenshots): the sample receipt drawn on A5 and on an 80 mm roll,
// without and with a camera's picture, each weight with its source, written as PDF and turned into PNG by pdftoppm.
//
//   korvel_ticket_shots --output DIR

#include "localdb/journal_mark.h"
#include "parts/json.h"
#include "printing/ticket.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace {

// Renders four ticket images from one fixed sample, so repeated runs differ only when the drawing
// or the conversion does. For each image, a fresh copy of the sample is painted onto a single PDF
// page, which an external converter rasterises before the PDF is deleted. The camera variants
// share one temporary JPEG, passed by path, so it has to exist before their shots start and stay
// until both end. A failed shot doesn't stop the later ones, but it makes the exit code 1.
Ticket::Content sample() {
    // The three weights agree with each other: 68400 - 15200 = 53200. Change them together, or the
    // ticket will show a sum that doesn't add up.
    const Json stored = JsonText::parse(QByteArray(R"({"_id": "65f0c1a2b3c4d5e6f7a8b9c0", "contractNo": "ГЭ-2024/001",
        "receiptNo": "000117", "receiptDate": "2024-03-05", "supplierName": "Уурхай ХХК",
        "buyerName": "Худалдан авагч ХХК", "productName": "Коксжих нүүрс", "routeName": "Уурхай - Боомт",
        "transportName": "Тээвэр ХХК", "vehiclePlateNo": "1234УБА", "trailerPlateNumbers": ["1001ЧТ", "1002ЧТ"],
        "fullWeight": 68400, "unladedWeight": 15200, "totalWeight": 53200, "containerNumbers": ["ABCD1234567"],
        "driverName": "Бат-Эрдэнэ", "driverPhone": "99112233", "driverRegisterNo": "УБ90010112",
        "driverPdlNumber": "40123", "createdAt": "2024-03-05T08:00:00.000Z", "updatedAt": "2024-03-05T08:00:00.000Z"})"))
                            .value();
    Ticket::Content content{Receipt::fromJson(stored), QStringLiteral("demo")};
    // A truck weighed in loaded and out empty, its unladed weight typed by the operator: every kind of note.
    const QDateTime weighedIn(QDate(2024, 3, 5), QTime(7, 40), Qt::UTC);
    content.sources = Ticket::WeightSources{WeightSource::typedByHand(), WeightSource::fromFirstWeighing(weighedIn),
                                            WeightSource::typedByHand()};
    // The journal's row of its confirmation.
    content.confirmation =
        JournalMark{1234, QByteArray::fromHex("3fa9c01b5d2e8f7a6b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a")};
    return content;
}

// A stand-in for a camera's picture: a 640 x 360 test pattern.
QString cameraPicture(const QDir& folder) {
    QImage picture(640, 360, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(120, 160, 200));
    sky.setColorAt(1, QColor(70, 70, 70));
    painter.fillRect(picture.rect(), sky);
    painter.fillRect(QRect(120, 150, 380, 120), QColor(200, 150, 40));
    painter.fillRect(QRect(420, 110, 110, 160), QColor(40, 90, 160));
    painter.setBrush(Qt::black);
    // Both rectangles end at y = 270 (150 + 120 and 110 + 160), while the circles span 252 to 308,
    // so they overlap that lower edge.
    for (const int x : {170, 260, 440, 500})
        painter.drawEllipse(QPoint(x, 280), 28, 28);
    // Painting has to end before the image is saved, while the painter is still in scope.
    painter.end();
    const QString path = folder.filePath(QStringLiteral("camera0.jpg"));
    picture.save(path, "JPG");
    return path;
}

bool shoot(const QDir& folder, const QString& name, const QSizeF& paperMm, Ticket::Layout layout,
           const QString& snapshotFile = {}) {
    // The inner block makes the painter and then the writer go out of scope, which completes the
    // PDF on disk before the converter opens it.
    const QString pdf = folder.filePath(name + QStringLiteral(".pdf"));
    {
        QPdfWriter writer(pdf);
        writer.setResolution(300);
        writer.setPageSize(QPageSize(paperMm, QPageSize::Millimeter));
        // With no margins, the writer's width and height cover the whole sheet; at 300 dpi, 148 mm
        // comes to about 1748 units.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        Ticket::Content content = sample();
        content.snapshotFile = snapshotFile;
        Ticket::paint(painter, QRectF(0, 0, writer.width(), writer.height()), writer.resolution(), content, layout);
    }
    QProcess convert;
    // With -singlefile the converter writes name.png without a page number, matching the path
    // reported below. At 110 dpi an A5 sheet becomes roughly 641 x 909 pixels.
    convert.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("110"),
                                               QStringLiteral("-singlefile"), pdf, folder.filePath(name)});
    // A converter that can't start or runs past 30 seconds fails the wait, so the exit code is
    // read only after it has finished.
    const bool ok = convert.waitForFinished(30000) && convert.exitCode() == 0;
    QFile::remove(pdf);
    std::fprintf(stderr, "korvel_ticket_shots: %s %s\n", ok ? "wrote" : "could not write",
                 qPrintable(folder.filePath(name + QStringLiteral(".png"))));
    return ok;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("output"), QStringLiteral("Folder for the pictures."), QStringLiteral("DIR"),
                      QStringLiteral(".")});
    parser.process(application);
    const QDir folder(parser.value(QStringLiteral("output")));
    // Missing parent folders are created too, and an existing folder is left as it is.
    QDir().mkpath(folder.path());
    const bool a5 = shoot(folder, QStringLiteral("ticket_a5"), QSizeF(148, 210), Ticket::Layout::a5);
    const bool roll = shoot(folder, QStringLiteral("ticket_roll80"), QSizeF(80, 225), Ticket::Layout::roll80);
    const QString picture = cameraPicture(folder);
    const bool a5Camera =
        shoot(folder, QStringLiteral("ticket_a5_camera"), QSizeF(148, 210), Ticket::Layout::a5, picture);
    // This roll is 275 mm long instead of 225, giving the layout with a picture 50 mm more.
    const bool rollCamera =
        shoot(folder, QStringLiteral("ticket_roll80_camera"), QSizeF(80, 275), Ticket::Layout::roll80, picture);
    QFile::remove(picture);
    return a5 && roll && a5Camera && rollCamera ? 0 : 1;
}
