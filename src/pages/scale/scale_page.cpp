#include "pages/scale/scale_page.h"

#include "app/app_context.h"
#include "platform/alert_banner.h"
#include "platform/first_frame.h"
#include "platform/frame_assembler.h"
#include "platform/indicator_connection.h"
#include "platform/log.h"
#include "provider/user_provider.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kWeightPixelSize = 56;
} // namespace

ScalePage::ScalePage(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("scalePage"));
    _buildLayout();

    // The page's start: the reading step waits for the first frame, and the alert banner (which shows
    // this page's success message) does nothing when tapped.
    runAfterFirstFrame(this, [this] {
        // A page covered before its first frame was drawn never reads.
        if (isVisible())
            _readIndicator();
    });
    m_context.alerts.setTapAction([](const QVariantMap&) {});
}

ScalePage::~ScalePage() {
    if (m_connection)
        m_connection->detach(this);
}

QCoro::Task<> ScalePage::_readIndicator() {
    const QPointer<ScalePage> self(this);
    try {
        const std::optional<QString> portName = co_await m_context.userProvider.getSelectedSerialPort();
        if (self && portName) {
            IndicatorConnection& connection = IndicatorConnection::instance();
            if (connection.open(*portName) != IndicatorConnection::OpenResult::refused) {
                // The connection keeps the frame buffer, so a page that takes over a running reader stays
                // in step with the frames on the line.
                connection.attach(this, [this](const QString& frame) { _onFrame(frame); });
                m_connection = &connection;
            }
        }
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Unhandled error: ") + QString::fromUtf8(error.what()));
    }
    if (self)
        Q_EMIT readingStepEnded();
}

void ScalePage::_onFrame(const QString& frame) {
    // A covered page keeps its last weight; only the page on screen follows the line.
    if (!isVisible())
        return;
    m_weightText = FrameAssembler::weightText(frame);
    _redraw();
    Q_EMIT weightTextChanged(m_weightText);
}

void ScalePage::_redraw() {
    m_weightLabel->setText(m_weightText);
}

void ScalePage::_buildLayout() {
    // A plain weight label until the weighing form and its weight panel are laid out here.
    auto* layout = new QVBoxLayout(this);
    m_weightLabel = new QLabel(m_weightText, this);
    m_weightLabel->setObjectName(QStringLiteral("weight"));
    QFont font = m_weightLabel->font();
    font.setPixelSize(kWeightPixelSize);
    font.setWeight(QFont::Medium);
    m_weightLabel->setFont(font);
    layout->addWidget(m_weightLabel, 0, Qt::AlignCenter);
}
