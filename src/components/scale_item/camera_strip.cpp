/*
 * Lays the camera cards out in a row that scrolls sideways without a scroll bar, with a height
 * that follows the window's width. It also saves pictures from the cards' streams, passing over
 * cameras that are not playing. For a receipt, the ticket's printing is tied to the first
 * picture's saving; for a plain name, the caller just gets the file paths.
 */
#include "components/scale_item/camera_strip.h"

#include "cameras/camera_settings.h"
#include "cameras/camera_stream.h"
#include "components/scale_item/camera_card.h"
#include "models/receipt.h"
#include "platform/log.h"
#include "printing/ticket.h"
#include "printing/ticket_printer.h"
#include "widgets/window_width.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QWheelEvent>

CameraStrip::CameraStrip(const CameraSettings& cameras, QWidget* parent)
    : QScrollArea(parent)
    , m_cameras(cameras)
    , m_windowWidth(new WindowWidth(this, [this](int width) { setFixedHeight(qRound(heightShare * width)); })) {
    setObjectName(QStringLiteral("cameraStrip"));
    setFrameShape(QFrame::NoFrame);
    // The cards fill the strip's height; a scroll bar would cover them. The wheel scrolls it sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    // Wheel events over the strip arrive at the viewport, and a filter sees them before the scroll
    // area handles them.
    viewport()->installEventFilter(this);

    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("cameraRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(cardGap);
    for (int i = 0; i < cameraCount; ++i) {
        // The same index picks the address and numbers the card.
        auto* card = new CameraCard(i, cameras.address(i), cameras.playerPriority(), row);
        m_cards.append(card);
        layout->addWidget(card);
    }
    layout->addStretch();
    // Called last, with the row's layout already in place; the scroll area takes ownership of the
    // row.
    setWidget(row);
}

// The ticket is printed from one place only: the first playing camera's callback, or the end of
// this method when no save was started. With camera 0 off and 1 and 2 playing, 1 carries the
// ticket and 2 is just saved.
void CameraStrip::keepSnapshots(const Ticket::Content& ticket, TicketPrinter& tickets) {
    const Receipt& receipt = ticket.receipt;
    bool ticketWaits = false;
    for (CameraCard* card : std::as_const(m_cards)) {
        CameraStream* stream = card->stream();
        if (!stream || stream->state() != CameraStream::State::playing)
            continue;
        const std::optional<QString> path = m_cameras.snapshotPath(receipt.id, stream->number());
        if (!path) {
            logLine(QStringLiteral("No camera pictures kept: the receipt's id is not a plain name"));
            // The id is the same for every camera, so the rest are not tried. If this happens at
            // the first playing one, the ticket is printed below without a picture.
            break;
        }
        if (ticketWaits) {
            stream->saveSnapshot(*path);
            continue;
        }
        // The first playing camera's picture goes onto the ticket once it is saved, or the ticket goes without.
        ticketWaits = true;
        // The ticket and path are captured by value because the callback may run after this method
        // has returned; the printer is only referenced.
        stream->saveSnapshot(*path, &tickets, [&tickets, ticket, file = *path](bool saved) {
            Ticket::Content withPicture = ticket;
            if (saved)
                withPicture.snapshotFile = file;
            tickets.print(withPicture);
        });
    }
    if (!ticketWaits)
        tickets.print(ticket);
}

// Returns the paths handed to the streams, in card order, without waiting to learn how each save
// went. The list is empty when no camera plays.
QStringList CameraStrip::saveSnapshots(const QString& name) {
    QStringList files;
    for (CameraCard* card : std::as_const(m_cards)) {
        CameraStream* stream = card->stream();
        if (!stream || stream->state() != CameraStream::State::playing)
            continue;
        const std::optional<QString> path = m_cameras.snapshotPath(name, stream->number());
        if (!path) {
            logLine(QStringLiteral("No camera pictures kept: ") + name + QStringLiteral(" is not a plain name"));
            break;
        }
        stream->saveSnapshot(*path);
        files.append(*path);
    }
    return files;
}

void CameraStrip::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    m_windowWidth->follow();
}

bool CameraStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport() && event->type() == QEvent::Wheel) {
        // A sideways wheel, or the wheel with Shift held, scrolls the strip; a plain wheel scrolls the page.
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint delta = wheel->angleDelta();
        // A real sideways movement wins over Shift with the plain wheel.
        const int sideways = delta.x() != 0 ? delta.x() : (wheel->modifiers() & Qt::ShiftModifier ? delta.y() : 0);
        if (sideways == 0)
            return false;
        QScrollBar* bar = horizontalScrollBar();
        // A positive delta scrolls to the left: 120 takes the bar from 300 to 180. `setValue`
        // keeps the result within the bar's range.
        bar->setValue(bar->value() - sideways);
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}
