#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Where the value of a weight field came from, shown under the field and printed on the ticket next to the
// weight, so that a reader of the ticket knows which weights the bridge measured and which a person typed.
struct WeightSource {
    enum class Kind {
        scale,         // a stable weight of the indicator, captured at `at`
        firstWeighing, // the vehicle's first weighing on its way in, weighed at `at`
        storedTare,    // the vehicle's stored empty weight, weighed at `at`
        typed,         // typed by the operator
        computed,      // the net weight, full less unladed
    };

    static inline const QString typedText = QStringLiteral("Гараар оруулсан");
    static inline const QString computedText = QStringLiteral("Тооцоолсон");

    Kind kind = Kind::typed;
    // UTC; invalid for a typed or computed weight.
    QDateTime at;
    // A first weighing whose weight the operator typed instead of taking it from the scale.
    bool typedAtFirstWeighing = false;

    // The kind as the journal writes it: "scale", "firstWeighing", "storedTare", "typed", "computed".
    static const char* kindName(Kind kind);

    static WeightSource fromScale(const QDateTime& capturedAt);
    static WeightSource fromFirstWeighing(const QDateTime& weighedAt, bool typedThen = false);
    static WeightSource fromStoredTare(const QDateTime& weighedAt);
    static WeightSource typedByHand();
    static WeightSource computedNet();

    // Weighed on the bridge: a stable weight of the scale, or a first weighing taken from it. Only such an
    // empty weight is stored as the vehicle's tare.
    bool isMeasured() const;

    // The note under the field, in local time: "Жингээс 08:15", "Эхний жин 2024-03-05 07:40", "Хадгалсан
    // ачаагүй жин 2024-02-20", "Гараар оруулсан", "Тооцоолсон".
    QString fieldText() const;
    // The ticket's note: the field's, and for any weight that a person typed (also at its first weighing)
    // "Гараар оруулсан".
    QString ticketText() const;

    bool operator==(const WeightSource&) const = default;
};

// The net weight of a weighing from its full and unladed weights and where each came from.
struct NetWeight {
    enum class Status {
        computed,         // `kg` holds full less unladed
        typedByHand,      // a weight was typed (or is itself computed): the operator types the net weight too
        fullBelowUnladed, // refused: the full weight is less than the unladed one
    };

    static inline const QString fullBelowUnladedMessage = QStringLiteral("Ачаатай жин ачаагүй жингээс бага байна");

    Status status = Status::typedByHand;
    qint64 kg = 0;

    // Computed only when both weights came from the scale, a first weighing or a stored tare; a full weight
    // below the unladed one is refused whatever their sources.
    static NetWeight of(qint64 fullKg, const WeightSource& full, qint64 unladedKg, const WeightSource& unladed);

    bool operator==(const NetWeight&) const = default;
};
