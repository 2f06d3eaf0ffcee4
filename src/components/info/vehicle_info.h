#pragma once

#include "forms/vehicle_checks.h"
#include "forms/weight_source.h"
#include "printing/ticket.h"

#include <QString>
#include <QWidget>
#include <array>
#include <optional>

class Button;
class FormState;
class FormTextField;
class QLabel;
class QPushButton;

// The truck's plate and its three weights, titled "Автомашин", in one column. Beside the unladed and the full
// weight, "Жин авах" takes the live weight into the field while the page offers one (live, stable and a
// number). Every weight knows where its value came from (the scale, the vehicle's first weighing, its stored
// empty weight, the operator's typing, or full less unladed) and says so in small grey text under it; typing
// into a field makes its weight typed. The net weight is full less unladed whenever the bridge gave both
// (NetWeight::of) and the operator has not typed his own; a full weight below the unladed one fails the full
// weight's check. Under the plate a note, when the page shows it, says the vehicle is on site. Every field
// registers with `form`.
//
// A weight the bridge measured (captured, a first weighing, a stored empty weight) belongs to the plate it was
// measured for: the plate in the field then, or, when the plate was not complete yet, the first complete plate
// typed after it. Changing the plate to another one clears every such weight and its source (a typed weight
// stays typed) and says why under the field, so that no truck's weight goes out under another truck's plate.
class VehicleInfo final : public QWidget {
    Q_OBJECT

public:
    // The keys of the form's fields in this section.
    static inline const QString plateKey = QStringLiteral("vehiclePlateNo");
    static inline const QString unladedKey = QStringLiteral("unladedWeight");
    static inline const QString fullKey = QStringLiteral("fullWeight");
    static inline const QString netKey = QStringLiteral("totalWeight");
    static inline const QString captureCaption = QStringLiteral("Жин авах");
    static constexpr int captureGap = 10;
    static constexpr int sourcePixelSize = 12;
    static constexpr int sourceGap = 4;
    // Under a measured weight that a change of the plate cleared.
    static inline const QString plateChangedNote = QStringLiteral("Улсын дугаар өөрчлөгдсөн: жинг дахин авна уу");

    // A weight the bridge gave, in the field it went into.
    struct Captured {
        QString fieldName;
        qint64 kilograms = 0;
        WeightSource source;
    };

    // What the section knows of one weight beyond its text: where it came from, the plate it belongs to, and
    // whether a change of the plate cleared it. Unladed, full, net.
    struct WeightState {
        std::optional<WeightSource> source;
        QString forPlate;
        bool clearedByPlate = false;
    };
    using WeightStates = std::array<WeightState, 3>;

    explicit VehicleInfo(FormState& form, QWidget* parent = nullptr);

    // The weights' states, to be put back on a page made again (the texts go back through the form first).
    WeightStates weightStates() const;
    void restoreWeightStates(const WeightStates& states);

    // The weight the capture buttons take, or none: they are disabled then.
    void setCapturableWeight(std::optional<qint64> kilograms);
    std::optional<qint64> capturableWeight() const { return m_capturable; }

    // The capture button beside "unladedWeight" or "fullWeight"; null for any other field.
    Button* captureButton(const QString& fieldName) const;

    // The weight field the operator chose last, by moving into it or by its "Жин авах": "unladedWeight" or
    // "fullWeight"; the unladed one while neither was chosen. The indicator's PRINT key takes its weight there.
    QString chosenWeightField() const;
    // Neither is chosen any more (a new receipt).
    void forgetChosenWeightField() { m_chosenIndex.reset(); }
    // What "Жин авах" beside `fieldName` does; false (and nothing taken) while no weight is capturable.
    bool captureInto(const QString& fieldName);

    // Where the value of "unladedWeight", "fullWeight" or "totalWeight" came from; none while the field is
    // empty, and for any other key.
    std::optional<WeightSource> source(const QString& fieldName) const;
    // The three weights' sources for the ticket; a field without one counts as typed.
    Ticket::WeightSources sources() const;
    // Puts `kilograms` into a weight field with where it came from; the net weight follows.
    void fillWeight(const QString& fieldName, qint64 kilograms, const WeightSource& source);
    // The unladed or full weight the scale gave, the one captured last when both were; none when neither was.
    std::optional<Captured> capturedWeight() const;

    // Forgets the notes that a change of the plate cleared a weight: the form is for the next truck.
    void clearPlateNotes();

    // Shows or hides the note under the plate that the vehicle is on site.
    void setOnSiteNote(bool shown);
    QPushButton* onSiteNote() const { return m_onSiteNote; }

Q_SIGNALS:
    // The plate's text changed, typed or filled in.
    void plateChanged(const QString& plate);
    // The operator pressed the note that the vehicle is on site.
    void onSiteNotePressed();
    // The operator took the indicator's weight into "unladedWeight" or "fullWeight".
    void weightCaptured(const QString& fieldName, qint64 kilograms, const WeightSource& source);

private:
    struct Weight {
        FormTextField* field = nullptr;
        QLabel* sourceLine = nullptr;
        std::optional<WeightSource> source;
        // The PlateKey of the plate a measured weight belongs to; empty until a complete plate is in the field.
        QString forPlate;
        // A change of the plate cleared this measured weight.
        bool clearedByPlate = false;
    };
    enum WeightIndex { unladedIndex, fullIndex, netIndex };

    QWidget* withCaptureButton(FormTextField* field, Button*& button);
    QLabel* addSourceLine(Weight& weight);
    void followTyping(int index);
    bool capture(int index);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The note under a field follows its source; after a change of the unladed or full weight, the net weight.
    void showSource(int index);
    void updateNetWeight();
    // Binds measured weights to a complete plate, and clears those of another plate.
    void followPlate(const QString& plate);
    // The PlateKey of the plate field when it holds a complete plate, else empty.
    QString completePlateKey() const;
    int indexOf(const QString& fieldName) const;

    std::array<Weight, 3> m_weights;
    FormTextField* m_plate = nullptr;
    Button* m_captureUnladed = nullptr;
    Button* m_captureFull = nullptr;
    QPushButton* m_onSiteNote = nullptr;
    std::optional<qint64> m_capturable;
    std::optional<int> m_chosenIndex;
};
