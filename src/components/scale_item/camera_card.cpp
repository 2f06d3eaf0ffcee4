#include "components/scale_item/camera_card.h"

#include "cameras/camera_stream.h"
#include "components/scale_item/card_metrics.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "platform/log.h"
#include "platform/media_layer.h"
#include "widgets/busy_spinner.h"
#include "widgets/window_width.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The toolkit's spinner: 36 logical pixels across, here with a stroke of 4.
constexpr qreal kSpinnerDiameter = 36;
constexpr qreal kSpinnerStroke = 4;
constexpr int kNoticePixelSize = 16;
} // namespace

const QString CameraCard::libraryMissingText = QStringLiteral("Камерын сан (libmpv) ачаалагдсангүй");

CameraCard::CameraCard(int number, const QString& address, QThread::Priority playerPriority, QWidget* parent)
    : RoundedBox(AppColors::gray102, CardMetrics::radius, parent)
    , m_spinner(new BusySpinner(kSpinnerDiameter, kSpinnerStroke, ToolkitColors::accent, this))
    , m_notice(makeStyledLabel(libraryMissingText, kNoticePixelSize, QFont::Medium, ToolkitColors::grey700, this))
    , m_windowWidth(new WindowWidth(this, [this](int width) { setFixedSize(sizeFor(width)); })) {
    setObjectName(QStringLiteral("cameraCard"));
    m_spinner->setObjectName(QStringLiteral("spinner"));
    // The spinner stands in the middle of the card, on its fill.
    m_spinner->setBackground(fill());
    m_notice->setObjectName(QStringLiteral("cameraLibraryMissing"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_spinner, 0, Qt::AlignCenter);
    layout->addWidget(m_notice);
    showLibraryMissing(MediaLayer::failure().has_value());
    if (!address.isEmpty()) {
        m_stream = new CameraStream(number, address, playerPriority, this);
        connect(m_stream, &CameraStream::pictureChanged, this, qOverload<>(&QWidget::update));
        connect(m_stream, &CameraStream::stateChanged, this, &CameraCard::showState);
    }
}

CameraCard::~CameraCard() {
    // Before the spinner goes: the stream's last word (stopped) must not reach a card half gone.
    delete m_stream;
}

void CameraCard::paintEvent(QPaintEvent* event) {
    const QImage picture = isPlaying() ? m_stream->picture() : QImage();
    // The picture comes at the card's size with its corners cut: it is only copied.
    if (picture.isNull() || picture.size() != size() * devicePixelRatio()) {
        RoundedBox::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.drawImage(rect(), picture);
}

QSize CameraCard::sizeFor(int windowWidth) {
    return {qRound(widthShare * windowWidth), qRound(heightShare * windowWidth)};
}

void CameraCard::showEvent(QShowEvent* event) {
    RoundedBox::showEvent(event);
    m_windowWidth->follow();
    if (!m_stream)
        return;
    sendShape();
    // Once the event loop turns: a page is sometimes shown and hidden again while it is being put up.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible())
            return;
        try {
            m_stream->start();
            showLibraryMissing(false);
        } catch (const MediaLayerError& error) {
            logLine(QString::fromUtf8(error.what()));
            showLibraryMissing(true);
        } catch (const std::exception& error) {
            logLine(QString::fromUtf8(error.what()));
        }
    });
}

void CameraCard::hideEvent(QHideEvent* event) {
    RoundedBox::hideEvent(event);
    // Hidden with its page (covered by another, or the window minimised): the stream stops.
    if (m_stream)
        m_stream->stop();
}

void CameraCard::resizeEvent(QResizeEvent* event) {
    RoundedBox::resizeEvent(event);
    sendShape();
}

void CameraCard::sendShape() {
    if (!m_stream)
        return;
    const qreal ratio = devicePixelRatio();
    m_stream->setPictureShape(size() * ratio, radius() * ratio);
}

bool CameraCard::isPlaying() const {
    return m_stream && m_stream->state() == CameraStream::State::playing;
}

void CameraCard::showState() {
    m_spinner->setVisible(!isPlaying() && m_notice->isHidden());
    update();
}

void CameraCard::showLibraryMissing(bool missing) {
    m_notice->setVisible(missing);
    showState();
}
