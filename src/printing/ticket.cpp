#include "printing/ticket.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <nlohmann/json.hpp>

namespace Ticket {

namespace {

constexpr qreal kRollLimitMm = 90;
// Drawing units: tenths of a millimetre.
constexpr qreal kUnitsPerMm = 10;

QString localTime(const QString& iso) {
    const QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return moment.isValid() ? moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : iso;
}

QString listed(const QStringList& items) {
    return items.isEmpty() ? QStringLiteral("-") : items.join(QStringLiteral(", "));
}

QFont fontOf(qreal heightMm, bool bold) {
    QFont font(QStringLiteral("Noto Sans"));
    font.setStyleHint(QFont::SansSerif);
    // Without shaping (which Cyrillic and Latin do not need) no ligature joins letters: a PDF ticket's ids and
    // tags read back, and are found by a search, as the characters they are ("ff" stays two letters).
    font.setStyleStrategy(QFont::PreferNoShaping);
    font.setPixelSize(qMax(1, qRound(heightMm * kUnitsPerMm)));
    font.setBold(bold);
    return font;
}

// Writes `text` in `box` (wrapping), gives the height it took.
qreal drawWrapped(QPainter& painter, const QRectF& box, const QString& text, int flags) {
    const QRectF needed = painter.boundingRect(box, flags | Qt::TextWordWrap, text);
    painter.drawText(QRectF(box.left(), box.top(), box.width(), needed.height()), flags | Qt::TextWordWrap, text);
    return needed.height();
}

} // namespace

Layout layoutFor(const QSizeF& paperMillimetres) {
    return paperMillimetres.width() > 0 && paperMillimetres.width() <= kRollLimitMm ? Layout::roll80 : Layout::a5;
}

QList<std::pair<QString, QString>> details(const Content& content) {
    const Receipt& r = content.receipt;
    QList<std::pair<QString, QString>> lines{
        {QStringLiteral("Баримтын дугаар"), r.receiptNo},
        {QStringLiteral("Гэрээний дугаар"), r.contractNo},
        {QStringLiteral("Баримтын огноо"), r.receiptDate},
        {QStringLiteral("Серверийн дугаар"), r.id},
        {QStringLiteral("Хадгалсан цаг"), localTime(r.createdAt)},
        {QStringLiteral("Улсын дугаар"), r.vehiclePlateNo},
        {QStringLiteral("Чиргүүл"), listed(r.trailerPlateNumbers)},
        {QStringLiteral("Чингэлэг"), listed(r.containerNumbers)},
        {QStringLiteral("Жолооч"), r.driverName},
        {QStringLiteral("Регистрийн дугаар"), r.driverRegisterNo},
        {QStringLiteral("Үнэмлэх (PDL)"), r.driverPdlNumber},
        {QStringLiteral("Утас"), r.driverPhone},
        {QStringLiteral("Худалдаалагч"), r.supplierName},
        {QStringLiteral("Худалдан авагч"), r.buyerName},
        {QStringLiteral("Нүүрсний төрөл"), r.productName},
        {QStringLiteral("Чиглэл"), r.routeName},
        {QStringLiteral("Тээвэрлэгч"), r.transportName},
    };
    // A receipt that waited in the outbox: when it was weighed and when it reached the server.
    const auto at = [](const QDateTime& moment) {
        return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    if (content.weighedAt.isValid())
        lines.insert(5, {QStringLiteral("Жигнэсэн цаг"), at(content.weighedAt)});
    if (content.deliveredAt.isValid())
        lines.insert(content.weighedAt.isValid() ? 6 : 5, {QStringLiteral("Илгээсэн цаг"), at(content.deliveredAt)});
    return lines;
}

std::optional<WeightSources> sourcesOfConfirmation(const Json& details) {
    if (!details.is_object() || !details.contains("weights") || !details.at("weights").is_object())
        return std::nullopt;
    const Json& weights = details.at("weights");
    const auto sourceOf = [&weights](const char* key) -> std::optional<WeightSource> {
        if (!weights.contains(key) || !weights.at(key).is_object())
            return std::nullopt;
        const Json source = weights.at(key).value("source", Json());
        if (!source.is_object() || !source.value("kind", Json()).is_string())
            return std::nullopt;
        const std::string kind = source.at("kind").get<std::string>();
        WeightSource read;
        bool known = false;
        for (const WeightSource::Kind each :
             {WeightSource::Kind::scale, WeightSource::Kind::firstWeighing, WeightSource::Kind::storedTare,
              WeightSource::Kind::typed, WeightSource::Kind::computed}) {
            if (kind == WeightSource::kindName(each)) {
                read.kind = each;
                known = true;
            }
        }
        if (!known)
            return std::nullopt;
        if (const Json at = source.value("at", Json()); at.is_string())
            read.at = QDateTime::fromString(QString::fromStdString(at.get<std::string>()), Qt::ISODateWithMs);
        read.typedAtFirstWeighing = source.value("typedAtFirstWeighing", false);
        return read;
    };
    const std::optional<WeightSource> unladed = sourceOf("unladedWeight");
    const std::optional<WeightSource> full = sourceOf("fullWeight");
    const std::optional<WeightSource> net = sourceOf("totalWeight");
    if (!unladed || !full || !net)
        return std::nullopt;
    return WeightSources{*unladed, *full, *net};
}

QList<WeightLine> weights(const Content& content) {
    const Receipt& r = content.receipt;
    const auto kg = [](qint64 weight) -> QString { return QString::number(weight) + QStringLiteral(" кг"); };
    const auto source = [&content](const WeightSource WeightSources::*which) -> QString {
        return content.sources ? ((*content.sources).*which).ticketText() : QString();
    };
    return {
        {QStringLiteral("Ачаагүй жин"), kg(r.unladedWeight), source(&WeightSources::unladed)},
        {QStringLiteral("Ачаатай жин"), kg(r.fullWeight), source(&WeightSources::full)},
        {QStringLiteral("Цэвэр жин"), kg(r.totalWeight), source(&WeightSources::net)},
    };
}

// A picture squeezed smaller than this would show nothing of the truck.
constexpr qreal kMinSnapshotHeightMm = 25;
// The share of a sheet's width the picture takes beside the weights.
constexpr qreal kSnapshotShare = 0.45;

void paint(QPainter& painter, const QRectF& page, qreal dotsPerInch, const Content& content, Layout layout) {
    painter.save();
    // From here on one unit is a tenth of a millimetre, whatever the printer's resolution.
    const qreal scale = dotsPerInch / 25.4 / kUnitsPerMm;
    painter.translate(page.topLeft());
    painter.scale(scale, scale);
    const bool roll = layout == Layout::roll80;
    const qreal margin = (roll ? 3 : 10) * kUnitsPerMm;
    const qreal width = page.width() / scale - 2 * margin;
    qreal y = margin;
    painter.setPen(Qt::black);

    painter.setFont(fontOf(roll ? 5 : 6, true));
    y += drawWrapped(painter, QRectF(margin, y, width, 0), title, Qt::AlignHCenter) + 3 * kUnitsPerMm;
    // A ticket printed again says so, so that it is never taken for a second weighing.
    if (content.reprint)
        y += drawWrapped(painter, QRectF(margin, y, width, 0), copyMark, Qt::AlignHCenter) + 3 * kUnitsPerMm;

    const QFont label = fontOf(roll ? 2.6 : 3, false);
    const QFont value = fontOf(roll ? 2.8 : 3.2, true);
    const qreal labelWidth = roll ? width : width * 0.42;
    const qreal gap = (roll ? 0.6 : 1.6) * kUnitsPerMm;
    for (const auto& [name, text] : details(content)) {
        painter.setFont(label);
        const qreal labelHeight = drawWrapped(painter, QRectF(margin, y, labelWidth, 0), name, Qt::AlignLeft);
        painter.setFont(value);
        if (roll) {
            y += labelHeight;
            y += drawWrapped(painter, QRectF(margin, y, width, 0), text, Qt::AlignLeft) + gap;
        } else {
            const qreal valueHeight =
                drawWrapped(painter, QRectF(margin + labelWidth, y, width - labelWidth, 0), text, Qt::AlignLeft);
            y += qMax(labelHeight, valueHeight) + gap;
        }
    }

    // The weights stand out: large, with a rule above them. On a sheet the camera's picture of the truck at the
    // moment the receipt was stored stands beside them, the weights' labels then above their values.
    const QImage snapshot = content.snapshotFile.isEmpty() ? QImage() : QImage(content.snapshotFile);
    const bool pictureBeside = !roll && !snapshot.isNull();
    const qreal pictureWidth = pictureBeside ? width * kSnapshotShare : 0;
    const qreal weightsLeft = margin + pictureWidth;
    const qreal weightsWidth = width - pictureWidth;
    y += 2 * kUnitsPerMm;
    painter.drawLine(QPointF(margin, y), QPointF(margin + width, y));
    y += 2 * kUnitsPerMm;
    const qreal weightsTop = y;
    const QFont weightLabel = fontOf(roll ? 3 : 3.6, false);
    const QFont weightValue = fontOf(roll ? 6 : 8, true);
    // Under each weight, right below its figure: where it came from, so a typed weight never reads as measured.
    const QFont weightSource = fontOf(roll ? 2.6 : 3, false);
    for (const WeightLine& line : weights(content)) {
        painter.setFont(weightLabel);
        const qreal labelHeight =
            drawWrapped(painter, QRectF(weightsLeft, y, weightsWidth, 0), line.label, Qt::AlignLeft);
        if (roll || pictureBeside)
            y += labelHeight;
        painter.setFont(weightValue);
        y += drawWrapped(painter, QRectF(weightsLeft, y, weightsWidth, 0), line.value, Qt::AlignRight);
        if (!line.source.isEmpty()) {
            painter.setFont(weightSource);
            y += drawWrapped(painter, QRectF(weightsLeft, y, weightsWidth, 0), line.source, Qt::AlignRight);
        }
        y += gap;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (pictureBeside) {
        const QSizeF shown =
            QSizeF(snapshot.size()).scaled(QSizeF(pictureWidth - 3 * kUnitsPerMm, y - weightsTop), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF(margin, weightsTop), shown), snapshot);
    }

    y += 2 * kUnitsPerMm;
    painter.drawLine(QPointF(margin, y), QPointF(margin + width, y));
    y += 2 * kUnitsPerMm;
    painter.setFont(label);
    y += drawWrapped(painter, QRectF(margin, y, width, 0), QStringLiteral("Оператор: ") + content.operatorName,
                     Qt::AlignLeft);
    // Where the weighing's record is found again, and whether it is still the one confirmed.
    if (content.confirmation)
        y += drawWrapped(painter, QRectF(margin, y, width, 0), content.confirmation->ticketText(), Qt::AlignLeft);

    // On a roll the picture comes last, across the column, when the paper has room for it.
    const qreal room = page.height() / scale - margin - (y + 2 * kUnitsPerMm);
    if (roll && !snapshot.isNull() && room >= kMinSnapshotHeightMm * kUnitsPerMm) {
        y += 2 * kUnitsPerMm;
        const QSizeF shown = QSizeF(snapshot.size()).scaled(QSizeF(width, room), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(QPointF(margin + (width - shown.width()) / 2, y), shown), snapshot);
    }
    painter.restore();
}

} // namespace Ticket
