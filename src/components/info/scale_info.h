#pragma once

#include "components/ui/rounded_box.h"
#include "indicator/weight_reading.h"
#include "indicator/weight_verdict.h"

#include <QString>
#include <functional>

class Button;
class QLabel;

// The weight panel of the weighing page: a yellow panel with the live weight in large type on a
// translucent white box, under it whether the weight can be trusted, and below that the confirm button.
// It keeps no state of its own: the page hands it the weight text and its state, the confirm action and
// the busy flag, and hands them again on every redraw.
//
// A live weight says whether it is stable, or what the indicator itself says of it instead (its own fault and
// over or under its range in the error colour, not zeroed since it was switched on, its expanded display), and
// marks a net weight (a tare taken on the indicator); a faulty, stale or lost one turns the box grey and says
// why.
class ScaleInfo final : public RoundedBox {
    Q_OBJECT

public:
    struct Params {
        QString weightText{};
        std::function<void()> onConfirm{};
        bool isBusy = false;
        WeightState weightState = WeightState::live;
        bool isStable = false;
    };

    explicit ScaleInfo(Params params, QWidget* parent = nullptr);

    // The page's redraw: the weight box shows `weightText` exactly as given.
    void setWeightText(const QString& weightText);
    // The page's redraw: the confirm button's busy spinner follows the busy flag; it stays pressable.
    void setBusy(bool busy);
    // The page's redraw: the weight box's colour and the line under the number.
    void setWeightState(WeightState state, bool stable);
    // The page's redraw: what the indicator says of the live reading. Its mark takes the stability's place on
    // the line; a net reading is marked as such before it.
    void setReadingMarks(WeightVerdict::Mark mark, bool net);

    // Asks whether the receipt just confirmed, the same as the last one delivered or kept, is to be sent
    // again: the question and its two answers take the confirm button's place until one is pressed.
    // "Тийм, дахин илгээх" runs `onYes`; "Болих" runs nothing.
    void askToRepeat(std::function<void()> onYes);
    bool isAskingToRepeat() const;

    QString weightText() const;
    // The line under the number.
    QString stateText() const;
    WeightState weightState() const { return m_weightState; }
    bool isBusy() const;
    Button* confirmButton() const { return m_confirm; }

    static inline const QString confirmCaption = QStringLiteral("Баталгаажуулах");
    static inline const QString repeatQuestion = QStringLiteral("Энэ баримтыг дахин илгээх үү?");
    static inline const QString repeatYesCaption = QStringLiteral("Тийм, дахин илгээх");
    static inline const QString repeatNoCaption = QStringLiteral("Болих");
    static inline const QString stableText = QStringLiteral("Тогтвортой");
    static inline const QString unstableText = QStringLiteral("Тогтворжоогүй");
    static inline const QString staleText = QStringLiteral("Жин ирэхгүй байна");
    static inline const QString faultyText = QStringLiteral("Шугамд алдаа байна");
    static inline const QString lostText = QStringLiteral("Холболт салсан");
    static inline const QString outOfRangeText = QStringLiteral("Хэмжээнээс хэтэрсэн");
    static inline const QString notZeroedText = QStringLiteral("Асаасны дараа тэглээгүй");
    static inline const QString expandedText = QStringLiteral("Өргөтгөсөн дэлгэц (×10)");
    static inline const QString noWeightText = QStringLiteral("Индикаторын алдаа");
    // What the number's place shows while the indicator reports its own fault: no weight.
    static inline const QString noWeightShown = QStringLiteral("------");
    static inline const QString netText = QStringLiteral("Цэвэр");
    static constexpr int statePixelSize = 18;
    static constexpr int radius = 10;
    static constexpr int padding = 20;
    static constexpr int weightPixelSize = 56;
    static constexpr int weightBoxPadding = 10;
    static constexpr qreal weightBoxOpacity = 0.4;
    static constexpr int confirmGap = 20;
    static constexpr int repeatGap = 10;

private:
    static QString stateLine(WeightState state, bool stable);
    // The state's line with the reading's marks.
    QString markedLine(WeightState state, bool stable) const;
    // Applies the state's line, box fill and text colour whatever was shown before.
    void showWeightState(WeightState state, bool stable);
    // The line's text and its colour: the error colour for a fault and a weight out of range.
    void showLine();
    // Widens the number's fixed size when `weightText` is not a number of the indicator's digits and needs it.
    void fitWeight(const QString& weightText);
    void showRepeatQuestion(bool shown);

    RoundedBox* m_weightBox = nullptr;
    QLabel* m_weight = nullptr;
    QLabel* m_stateLine = nullptr;
    bool m_stable = false;
    WeightVerdict::Mark m_mark = WeightVerdict::Mark::none;
    bool m_net = false;
    Button* m_confirm;
    QWidget* m_repeat = nullptr;
    std::function<void()> m_onRepeat;
    WeightState m_weightState = WeightState::live;
};
