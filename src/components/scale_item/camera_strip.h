#pragma once

#include "printing/ticket.h"

#include <QList>
#include <QScrollArea>
#include <QStringList>
#include <optional>

class CameraCard;
class CameraSettings;
class TicketPrinter;
class WindowWidth;
struct Receipt;

// The weighing page's row of four camera cards, 0.14 of the window's width high, scrolling sideways (a
// sideways wheel, or the wheel with Shift held; a plain wheel scrolls the page). When the server has taken a
// receipt, it keeps each playing camera's picture of that moment with it and puts the first one on the
// ticket; a vehicle's first weighing keeps them too.
class CameraStrip final : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int cameraCount = 4;
    static constexpr int cardGap = 20;
    static constexpr qreal heightShare = 0.14;

    // The cameras' addresses are read once, here; their pictures are kept where `cameras` says.
    explicit CameraStrip(const CameraSettings& cameras, QWidget* parent = nullptr);

    const QList<CameraCard*>& cards() const { return m_cards; }

    // Saves each playing camera's picture under the receipt's id, then hands `ticket` (its receipt, operator,
    // weights' sources and journal row) to `tickets` with the first picture saved (or without one); neither holds
    // up the caller.
    void keepSnapshots(const Ticket::Content& ticket, TicketPrinter& tickets);
    // Saves each playing camera's picture under `name` (a plain name, like a receipt's id) without holding up
    // the caller; answers the files they are being written to, none when no camera plays.
    QStringList saveSnapshots(const QString& name);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const CameraSettings& m_cameras;
    QList<CameraCard*> m_cards;
    WindowWidth* m_windowWidth;
};
