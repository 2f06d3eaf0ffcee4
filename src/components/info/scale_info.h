#pragma once

#include "components/ui/rounded_box.h"
#include "indicator/weight_reading.h"

#include <QString>
#include <functional>

class Button;
class QLabel;

// The weight panel of the weighing page: a yellow panel with the live weight in large type on a
// translucent white box, under it whether the weight can be trusted, and below that the confirm button.
// It keeps no state of its own: the page hands it the weight text and its state, the confirm action and
// the busy flag, and hands them again on every redraw.
//
// A live weight says whether it is stable; a faulty, stale or lost one turns the box grey and says why.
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

    QString weightText() const;
    // The line under the number.
    QString stateText() const;
    WeightState weightState() const { return m_weightState; }
    bool isBusy() const;
    Button* confirmButton() const { return m_confirm; }

    static inline const QString confirmCaption = QStringLiteral("Баталгаажуулах");
    static inline const QString stableText = QStringLiteral("Тогтвортой");
    static inline const QString unstableText = QStringLiteral("Тогтворжоогүй");
    static inline const QString staleText = QStringLiteral("Жин ирэхгүй байна");
    static inline const QString faultyText = QStringLiteral("Шугамд алдаа байна");
    static inline const QString lostText = QStringLiteral("Холболт салсан");
    static constexpr int statePixelSize = 18;
    static constexpr int radius = 10;
    static constexpr int padding = 20;
    static constexpr int weightPixelSize = 56;
    static constexpr int weightBoxPadding = 10;
    static constexpr qreal weightBoxOpacity = 0.4;
    static constexpr int confirmGap = 20;

private:
    static QString stateLine(WeightState state, bool stable);
    // Applies the state's line, box fill and text colour whatever was shown before.
    void showWeightState(WeightState state, bool stable);
    // Widens the number's fixed size when `weightText` is not a number of the indicator's digits and needs it.
    void fitWeight(const QString& weightText);

    RoundedBox* m_weightBox = nullptr;
    QLabel* m_weight = nullptr;
    QLabel* m_stateLine = nullptr;
    Button* m_confirm;
    WeightState m_weightState = WeightState::live;
};
