/*
 * Draws a coloured banner near the top of its parent that hides itself after a set time or on a
 * press. showAlert() stores the kind and payload, fills the labels, places the banner and starts
 * the timer; painting reads the stored kind, and a press hands the stored payload to the tap
 * action. A new alert replaces the one on show.
 */
#include "widgets/alert_banner.h"

#include "constants/colors.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 560;
constexpr int kTopMargin = 16;
constexpr int kSideMargin = 16;
constexpr int kRadius = 10;
constexpr int kTitlePixelSize = 16;

QColor backgroundOf(AlertKind kind) {
    switch (kind) {
    case AlertKind::success:
        return AppColors::colorGreen;
    case AlertKind::error:
        return AppColors::colorRed;
    case AlertKind::warning:
        return AppColors::colorYellow;
    case AlertKind::info:
        break;
    }
    return AppColors::colorBlue;
}

// White reads badly on yellow: the warning's texts are black.
QColor textColorOf(AlertKind kind) {
    return kind == AlertKind::warning ? AppColors::black : AppColors::white;
}

QString textStyleOf(AlertKind kind) {
    return QStringLiteral("color: %1;").arg(textColorOf(kind).name());
}

// A text longer than the banner holds ends in an ellipsis at maxTextLength characters.
QString shortened(const QString& text) {
    if (text.size() <= AlertBanner::maxTextLength)
        return text;
    // One character is given up for the ellipsis, so the result is exactly maxTextLength long.
    return text.left(AlertBanner::maxTextLength - 1) + QChar(0x2026);
}

} // namespace

AlertBanner::AlertBanner(QWidget* parent)
    : QWidget(parent), m_title(new QLabel(this)), m_message(new QLabel(this)), m_hideTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("alertBanner"));
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);

    m_title->setObjectName(QStringLiteral("alertTitle"));
    m_message->setObjectName(QStringLiteral("alertMessage"));
    // The texts come from the server too: shown as they are, never read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    // The application font is set in pixels, so the title is sized in pixels too.
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(kTitlePixelSize);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(textStyleOf(m_kind));
    m_message->setStyleSheet(textStyleOf(m_kind));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 14);
    layout->setSpacing(4);
    layout->addWidget(m_title);
    layout->addWidget(m_message);

    m_hideTimer->setSingleShot(true);
    m_hideTimer->setInterval(visibleMilliseconds);
    connect(m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
    // Otherwise the banner would appear together with its parent, before any alert.
    hide();
}

void AlertBanner::showAlert(AlertKind kind, const QString& title, const QString& message, const QVariantMap& payload) {
    // Compared before m_kind changes. Success to error keeps white and skips the style sheets;
    // error to warning turns the texts black.
    if (textColorOf(kind) != textColorOf(m_kind)) {
        m_title->setStyleSheet(textStyleOf(kind));
        m_message->setStyleSheet(textStyleOf(kind));
    }
    m_kind = kind;
    m_payload = payload;
    m_title->setText(shortened(title));
    m_message->setText(shortened(message));
    // The texts are set first because the height depends on how they wrap.
    if (parentWidget())
        placeInHost(parentWidget()->size());
    show();
    raise();
    // A banner already on show needs this to repaint in the new kind's colour.
    update();
    // Restarts a running timer, so a replacing alert gets the full time.
    m_hideTimer->start();
}

QString AlertBanner::title() const {
    return m_title->text();
}

QString AlertBanner::message() const {
    return m_message->text();
}

void AlertBanner::placeInHost(const QSize& hostSize) {
    // A host 1000 wide gives 560, starting at x = 220; one 400 wide gives 368, starting at 16.
    const int width = std::min(kWidth, hostSize.width() - 2 * kSideMargin);
    // heightForWidth() is -1 when the layout's height does not depend on its width; the size hint
    // is used then.
    const int height = layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width) : sizeHint().height();
    setGeometry((hostSize.width() - width) / 2, kTopMargin, width, height);
}

void AlertBanner::mousePressEvent(QMouseEvent* event) {
    event->accept();
    hide();
    m_hideTimer->stop();
    // Runs last, so an alert shown by the action is not hidden again by this press.
    if (m_tapAction)
        m_tapAction(m_payload);
}

void AlertBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(backgroundOf(m_kind));
    painter.drawRoundedRect(rect(), kRadius, kRadius);
}
