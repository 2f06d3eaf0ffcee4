#include "components/scale_item/camera_card.h"

#include "constants/colors.h"
#include "widgets/busy_spinner.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {
constexpr int kRadius = 10;
// The toolkit's spinner: 36 logical pixels across, here with a stroke of 4.
constexpr qreal kSpinnerDiameter = 36;
constexpr qreal kSpinnerStroke = 4;
} // namespace

CameraCard::CameraCard(QWidget* parent)
    : RoundedBox(AppColors::gray102, kRadius, parent)
    , m_spinner(new BusySpinner(kSpinnerDiameter, kSpinnerStroke, ToolkitColors::accent, this)) {
    setObjectName(QStringLiteral("cameraCard"));
    m_spinner->setObjectName(QStringLiteral("spinner"));
    // The spinner stands in the middle of the card, on its fill.
    m_spinner->setBackground(fill());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_spinner, 0, Qt::AlignCenter);
    followWindow();
}

QSize CameraCard::sizeFor(int windowWidth) {
    return {qRound(widthShare * windowWidth), qRound(heightShare * windowWidth)};
}

void CameraCard::showEvent(QShowEvent* event) {
    RoundedBox::showEvent(event);
    followWindow();
}

bool CameraCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize)
        setFixedSize(sizeFor(m_window->width()));
    return RoundedBox::eventFilter(watched, event);
}

void CameraCard::followWindow() {
    // The card may have been moved into another window since it was made.
    QWidget* current = window();
    if (current != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = current;
        if (current != this)
            current->installEventFilter(this);
    }
    if (current != this)
        setFixedSize(sizeFor(current->width()));
}
