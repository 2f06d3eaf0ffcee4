#pragma once

#include "constants/colors.h"

#include <QAbstractButton>
#include <functional>
#include <optional>

class BusySpinner;
class QLabel;
class QSpacerItem;

// A raised action button in `primary` with rounded corners: a centred row of an optional busy spinner
// and the caption. It stays pressable while the spinner shows; every press runs `onPressed`.
class Button final : public QAbstractButton {
    Q_OBJECT

public:
    struct Params {
        QString label{};
        QColor color = AppColors::white;
        std::function<void()> onPressed{};
        bool isLoading = false;
        // A fixed height with the caption centred in it (beside an input box); none: the padding decides.
        std::optional<int> height{};
    };

    explicit Button(Params params, QWidget* parent = nullptr);

    QString label() const { return text(); }
    bool isLoading() const { return m_isLoading; }
    void setLoading(bool loading);
    BusySpinner* spinner() const { return m_spinner; }

    static constexpr int radius = 10;
    static constexpr int paddingVertical = 20;
    static constexpr int paddingHorizontal = 16;
    static constexpr int spinnerEdge = 20;
    static constexpr qreal spinnerStroke = 2.5;
    static constexpr int spinnerGap = 15;
    static constexpr int captionPixelSize = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> m_onPressed;
    bool m_isLoading = false;
    BusySpinner* m_spinner;
    QSpacerItem* m_gap;
    QLabel* m_caption;
};
