#pragma once

#include "components/ui/rounded_box.h"

#include <QString>
#include <functional>

class Button;
class QLabel;

// The weight panel of the weighing page: a yellow panel with the live weight in large type on a
// translucent white box and, below it, the confirm button. It keeps no state of its own: the page hands
// it the weight text, the confirm action and the busy flag, and hands them again on every redraw.
class ScaleInfo final : public RoundedBox {
    Q_OBJECT

public:
    struct Params {
        QString weightText{};
        std::function<void()> onConfirm{};
        bool isBusy = false;
    };

    explicit ScaleInfo(Params params, QWidget* parent = nullptr);

    // The page's redraw: the weight box shows `weightText` exactly as given.
    void setWeightText(const QString& weightText);
    // The page's redraw: the confirm button's busy spinner follows the busy flag; it stays pressable.
    void setBusy(bool busy);

    QString weightText() const;
    bool isBusy() const;
    Button* confirmButton() const { return m_confirm; }

    static inline const QString confirmCaption = QStringLiteral("Баталгаажуулах");
    static constexpr int radius = 10;
    static constexpr int padding = 20;
    static constexpr int weightPixelSize = 56;
    static constexpr int weightBoxPadding = 10;
    static constexpr qreal weightBoxOpacity = 0.4;
    static constexpr int confirmGap = 20;

private:
    QLabel* m_weight = nullptr;
    Button* m_confirm;
};
