#include "components/info/scale_info.h"

#include "components/ui/button.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace {

QColor weightBoxFill() {
    QColor fill = AppColors::white;
    fill.setAlphaF(ScaleInfo::weightBoxOpacity);
    return fill;
}

// The colour the translucent box shows on the yellow panel, as the panel and the box paint it.
QColor weightBoxOnPanel() {
    static const QColor composed = [] {
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        pixel.fill(AppColors::colorYellow);
        QPainter painter(&pixel);
        painter.fillRect(pixel.rect(), weightBoxFill());
        painter.end();
        return pixel.pixelColor(0, 0);
    }();
    return composed;
}

// Gives `label` a fixed size that holds each of `texts` (it never shrinks), so a new text lays out nothing.
void holdTexts(QLabel* label, const QStringList& texts) {
    const QFontMetrics metrics(label->font());
    int width = 0;
    for (const QString& text : texts)
        width = std::max(width, metrics.horizontalAdvance(text));
    width += 2 * label->margin() + label->contentsMargins().left() + label->contentsMargins().right();
    const int height = label->sizeHint().height();
    if (width > label->minimumWidth() || height != label->minimumHeight())
        label->setFixedSize(std::max(width, label->minimumWidth()), height);
}

// The indicator's widest reading in `font`: a minus sign, its widest digit in every place and a point.
QString widestReading(const QFont& font) {
    const QFontMetrics metrics(font);
    QChar widest = QLatin1Char('0');
    for (char c = '0'; c <= '9'; ++c)
        if (metrics.horizontalAdvance(QLatin1Char(c)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(c);
    return QLatin1Char('-') + QString(WeightReading::digitCount, widest) + QLatin1Char('.');
}

// Whether `text` is one that a reading gives: digits, at most a sign and a point.
bool isReadingText(const QString& text) {
    return text.size() <= WeightReading::digitCount + 2 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                      c == QLatin1Char('.');
           });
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
    // The number changes up to 25 times a second. Painted opaque in the colour the box shows, it repaints
    // its own pixels only, not the box and the panels behind it; of a fixed size, a new number lays out
    // nothing.
    m_weight->setAutoFillBackground(true);
    boxLayout->addWidget(m_weight, 0, Qt::AlignHCenter);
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

    m_repeat = new QWidget(this);
    m_repeat->setObjectName(QStringLiteral("repeatQuestion"));
    auto* repeatLayout = new QVBoxLayout(m_repeat);
    repeatLayout->setContentsMargins(0, 0, 0, 0);
    repeatLayout->setSpacing(repeatGap);
    QLabel* question = makeStyledLabel(repeatQuestion, statePixelSize, QFont::Medium, AppColors::black, m_repeat);
    question->setAlignment(Qt::AlignCenter);
    question->setWordWrap(true);
    repeatLayout->addWidget(question);
    auto* answers = new QHBoxLayout;
    answers->setSpacing(repeatGap);
    // The answer is taken after the press has ended: it may start a send that redraws this panel.
    auto* yes = new Button({.label = repeatYesCaption,
                            .color = AppColors::white,
                            .onPressed =
                                [this] {
                                    showRepeatQuestion(false);
                                    if (std::function<void()> onYes = std::exchange(m_onRepeat, {}))
                                        QMetaObject::invokeMethod(this, std::move(onYes), Qt::QueuedConnection);
                                }},
                           m_repeat);
    yes->setObjectName(QStringLiteral("repeatYesButton"));
    auto* no = new Button({.label = repeatNoCaption,
                           .color = AppColors::white,
                           .onPressed =
                               [this] {
                                   m_onRepeat = nullptr;
                                   showRepeatQuestion(false);
                               }},
                          m_repeat);
    no->setObjectName(QStringLiteral("repeatNoButton"));
    answers->addWidget(yes, 1);
    answers->addWidget(no, 1);
    repeatLayout->addLayout(answers);
    layout->addWidget(m_repeat);
    m_repeat->hide();
    showWeightState(params.weightState, params.isStable);
}

void ScaleInfo::askToRepeat(std::function<void()> onYes) {
    m_onRepeat = std::move(onYes);
    showRepeatQuestion(true);
}

bool ScaleInfo::isAskingToRepeat() const {
    return !m_repeat->isHidden();
}

void ScaleInfo::showRepeatQuestion(bool shown) {
    m_confirm->setVisible(!shown);
    m_repeat->setVisible(shown);
}

void ScaleInfo::setWeightState(WeightState state, bool stable) {
    // The box's look changes with the state only; the line under the number also with stability.
    m_stable = stable;
    if (state == m_weightState)
        showLine();
    else
        showWeightState(state, stable);
}

void ScaleInfo::setReadingMarks(WeightVerdict::Mark mark, bool net) {
    if (mark == m_mark && net == m_net)
        return;
    m_mark = mark;
    m_net = net;
    showLine();
}

void ScaleInfo::showLine() {
    m_stateLine->setText(markedLine(m_weightState, m_stable));
    const bool alarming = m_weightState == WeightState::live &&
                          (m_mark == WeightVerdict::Mark::noWeight || m_mark == WeightVerdict::Mark::outOfRange);
    const QColor& color =
        alarming ? ToolkitColors::error : (m_weightState == WeightState::live ? AppColors::black : untrustedText());
    // Redrawn with every weight: restyled only when the colour changes.
    if (m_stateLine->palette().color(QPalette::WindowText) != color)
        applyTextStyle(m_stateLine, statePixelSize, QFont::Medium, color);
}

QString ScaleInfo::markedLine(WeightState state, bool stable) const {
    if (state != WeightState::live)
        return stateLine(state, stable);
    QString line;
    switch (m_mark) {
    case WeightVerdict::Mark::noWeight:
        line = noWeightText;
        break;
    case WeightVerdict::Mark::outOfRange:
        line = outOfRangeText;
        break;
    case WeightVerdict::Mark::notZeroed:
        line = notZeroedText;
        break;
    case WeightVerdict::Mark::expanded:
        line = expandedText;
        break;
    case WeightVerdict::Mark::none:
        line = stateLine(state, stable);
        break;
    }
    return m_net ? netText + QStringLiteral(" · ") + line : line;
}

QString ScaleInfo::stateLine(WeightState state, bool stable) {
    switch (state) {
    case WeightState::live:
        return stable ? stableText : unstableText;
    case WeightState::faulty:
        return faultyText;
    case WeightState::stale:
        return staleText;
    case WeightState::lost:
        break;
    }
    return lostText;
}

void ScaleInfo::showWeightState(WeightState state, bool stable) {
    m_weightState = state;
    m_stable = stable;
    const bool trusted = state == WeightState::live;
    m_weightBox->setFill(trusted ? weightBoxFill() : untrustedFill());
    const QColor& text = trusted ? AppColors::black : untrustedText();
    applyTextStyle(m_weight, weightPixelSize, QFont::Medium, text);
    showLine();
    QPalette palette = m_weight->palette();
    palette.setColor(QPalette::Window, trusted ? weightBoxOnPanel() : untrustedFill());
    m_weight->setPalette(palette);
    holdTexts(m_weight, {widestReading(m_weight->font()), m_weight->text()});
}

void ScaleInfo::fitWeight(const QString& weightText) {
    // A reading fits the size given with the font; only other text is measured.
    if (!isReadingText(weightText))
        holdTexts(m_weight, {weightText});
}

QString ScaleInfo::stateText() const {
    return m_stateLine->text();
}

void ScaleInfo::setWeightText(const QString& weightText) {
    // Only the weight label repaints; nothing else of the page is touched.
    if (m_weight->text() == weightText)
        return;
    fitWeight(weightText);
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
