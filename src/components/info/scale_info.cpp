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

    auto* weightBox = new RoundedBox(weightBoxFill(), radius, this);
    weightBox->setObjectName(QStringLiteral("weightBox"));
    auto* boxLayout = new QVBoxLayout(weightBox);
    boxLayout->setContentsMargins(weightBoxPadding, weightBoxPadding, weightBoxPadding, weightBoxPadding);
    m_weight = makeStyledLabel(params.weightText, weightPixelSize, QFont::Medium, AppColors::black, weightBox);
    m_weight->setObjectName(QStringLiteral("weight"));
    // The indicator's six characters are shown as they came, never read as markup.
    m_weight->setTextFormat(Qt::PlainText);
    m_weight->setAlignment(Qt::AlignCenter);
    boxLayout->addWidget(m_weight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    layout->addWidget(weightBox);
    layout->addSpacing(confirmGap);
    layout->addWidget(m_confirm);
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
