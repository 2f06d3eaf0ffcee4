/*
 * Tags a weight with its origin, words that origin for the field and the ticket, and decides
 * whether a net weight may be calculated. The factories store times in UTC, and the notes convert
 * them back to local time. The ticket's note builds on the field's, while the net calculation
 * looks only at the two numbers and their kinds.
 */
#include "forms/weight_source.h"

namespace {

QString localText(const QDateTime& at, const QString& format) {
    return at.toLocalTime().toString(format);
}

// A weight a full and an unladed weight may be subtracted from: one the bridge gave, now or earlier.
bool isWeighed(const WeightSource& source) {
    using Kind = WeightSource::Kind;
    // A first weighing counts even when it was typed then, unlike in `isMeasured`.
    return source.kind == Kind::scale || source.kind == Kind::firstWeighing || source.kind == Kind::storedTare;
}

} // namespace

const char* WeightSource::kindName(Kind kind) {
    switch (kind) {
    case Kind::scale:
        return "scale";
    case Kind::firstWeighing:
        return "firstWeighing";
    case Kind::storedTare:
        return "storedTare";
    case Kind::typed:
        return "typed";
    case Kind::computed:
        return "computed";
    }
    return "unknown";
}

WeightSource WeightSource::fromScale(const QDateTime& capturedAt) {
    return {Kind::scale, capturedAt.toUTC(), false};
}

WeightSource WeightSource::fromFirstWeighing(const QDateTime& weighedAt, bool typedThen) {
    return {Kind::firstWeighing, weighedAt.toUTC(), typedThen};
}

WeightSource WeightSource::fromStoredTare(const QDateTime& weighedAt) {
    return {Kind::storedTare, weighedAt.toUTC(), false};
}

WeightSource WeightSource::typedByHand() {
    return {Kind::typed, QDateTime(), false};
}

WeightSource WeightSource::computedNet() {
    return {Kind::computed, QDateTime(), false};
}

bool WeightSource::isMeasured() const {
    // A stored tare gives false here, although `isWeighed` accepts it for the subtraction.
    return kind == Kind::scale || (kind == Kind::firstWeighing && !typedAtFirstWeighing);
}

QString WeightSource::fieldText() const {
    switch (kind) {
    case Kind::scale:
        return QStringLiteral("Жингээс ") + localText(at, QStringLiteral("HH:mm"));
    case Kind::firstWeighing:
        return QStringLiteral("Эхний жин ") + localText(at, QStringLiteral("yyyy-MM-dd HH:mm"));
    case Kind::storedTare:
        return QStringLiteral("Хадгалсан ачаагүй жин ") + localText(at, QStringLiteral("yyyy-MM-dd"));
    case Kind::typed:
        return typedText;
    case Kind::computed:
        return computedText;
    }
    return typedText;
}

QString WeightSource::ticketText() const {
    // A typed first weighing reads "Эхний жин 2024-03-05 07:40, Гараар оруулсан"; the typed kind
    // already gets its wording from `fieldText`.
    if (kind == Kind::firstWeighing && typedAtFirstWeighing)
        return fieldText() + QStringLiteral(", ") + typedText;
    return fieldText();
}

NetWeight NetWeight::of(qint64 fullKg, const WeightSource& full, qint64 unladedKg, const WeightSource& unladed) {
    // Tested before the sources, so 9000 full against 12000 unladed is refused even when both were
    // typed; equal weights pass and can give 0.
    if (fullKg < unladedKg)
        return {Status::fullBelowUnladed, 0};
    if (!isWeighed(full) || !isWeighed(unladed))
        return {Status::typedByHand, 0};
    return {Status::computed, fullKg - unladedKg};
}
