#include "components/info/scale_info.h"

#include "components/ui/button.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QColor weightBoxFill() {
    QColor fill = AppColors::white;
    fill.setAlphaF(ScaleInfo::weightBoxOpacity);
    return fill;
}

// A weight that is not the scale's now is greyed out, box and number alike.
const QColor& untrustedFill() {
    return AppColors::gray102;
}

const QColor& untrustedText() {
    return ToolkitColors::grey700;
}

} // namespace

ScaleInfo::ScaleInfo(Params params, QWidget* parent)
    : RoundedBox(AppColors::colorYellow, radius, parent)
    , m_confirm(new Button({.label = confirmCaption,
                            .color = AppColors::white,
                            .onPressed = std::move(params.onConfirm),
                            .isLoading = params.isBusy},
                           this)) {
    setObjectName(QStringLiteral("scaleInfo"));
    m_confirm->setObjectName(QStringLiteral("confirmButton"));

    m_weightBox = new RoundedBox(weightBoxFill(), radius, this);
    m_weightBox->setObjectName(QStringLiteral("weightBox"));
    auto* boxLayout = new QVBoxLayout(m_weightBox);
    boxLayout->setContentsMargins(weightBoxPadding, weightBoxPadding, weightBoxPadding, weightBoxPadding);
    boxLayout->setSpacing(0);
    m_weight = makeStyledLabel(params.weightText, weightPixelSize, QFont::Medium, AppColors::black, m_weightBox);
    m_weight->setObjectName(QStringLiteral("weight"));
    // The indicator's six characters are shown as they came, never read as markup.
    m_weight->setTextFormat(Qt::PlainText);
    m_weight->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(m_weight);
    m_stateLine = makeStyledLabel(QString(), statePixelSize, QFont::Medium, AppColors::black, m_weightBox);
    m_stateLine->setObjectName(QStringLiteral("weightState"));
    m_stateLine->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(m_stateLine);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    layout->addWidget(m_weightBox);
    layout->addSpacing(confirmGap);
    layout->addWidget(m_confirm);
    showWeightState(params.weightState, params.isStable);
}

void ScaleInfo::setWeightState(WeightState state, bool stable) {
    // The box's look changes with the state only; the line under the number also with stability.
    if (state == m_weightState)
        m_stateLine->setText(stateLine(state, stable));
    else
        showWeightState(state, stable);
}

QString ScaleInfo::stateLine(WeightState state, bool stable) {
    return state == WeightState::stale  ? staleText
           : state == WeightState::lost ? lostText
           : stable                     ? stableText
                                        : unstableText;
}

void ScaleInfo::showWeightState(WeightState state, bool stable) {
    m_weightState = state;
    m_stateLine->setText(stateLine(state, stable));
    const bool trusted = state == WeightState::live;
    m_weightBox->setFill(trusted ? weightBoxFill() : untrustedFill());
    const QColor& text = trusted ? AppColors::black : untrustedText();
    applyTextStyle(m_weight, weightPixelSize, QFont::Medium, text);
    applyTextStyle(m_stateLine, statePixelSize, QFont::Medium, text);
}

QString ScaleInfo::stateText() const {
    return m_stateLine->text();
}

void ScaleInfo::setWeightText(const QString& weightText) {
    // Only the weight label repaints; nothing else of the page is touched.
    if (m_weight->text() != weightText)
        m_weight->setText(weightText);
}

void ScaleInfo::setBusy(bool busy) {
    m_confirm->setLoading(busy);
}

QString ScaleInfo::weightText() const {
    return m_weight->text();
}

bool ScaleInfo::isBusy() const {
    return m_confirm->isLoading();
}
