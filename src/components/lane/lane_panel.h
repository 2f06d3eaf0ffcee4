#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class LaneController;
struct LaneEvent;
class QLabel;
class QLineEdit;
class QPushButton;

// The lane on the weighing page: both lights, the barrier and the beams as the module last read them back
// (grey while unknown), the lane's stage in words, and the operator's overrides: opening the exit and switching
// the lane to manual or back, each with a typed reason ("Шалтгаан"; a blank one shows the required message and
// does nothing). It draws and forwards: the lane is the controller's.
class LanePanel final : public QWidget {
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Зам");
    static inline const QString entryCaption = QStringLiteral("Орох");
    static inline const QString exitCaption = QStringLiteral("Гарах");
    static inline const QString barrierUp = QStringLiteral("Хаалт: нээлттэй");
    static inline const QString barrierDown = QStringLiteral("Хаалт: хаалттай");
    static inline const QString barrierUnknown = QStringLiteral("Хаалт: тодорхойгүй");
    static inline const QString frontBeam = QStringLiteral("Урд мэдрэгч");
    static inline const QString backBeam = QStringLiteral("Хойд мэдрэгч");
    static inline const QString beamBroken = QStringLiteral("тасарсан");
    static inline const QString beamClear = QStringLiteral("чөлөөтэй");
    static inline const QString beamUnknown = QStringLiteral("тодорхойгүй");
    static inline const QString disconnected = QStringLiteral("Зам: холболт салсан");
    static inline const QString reasonCaption = QStringLiteral("Шалтгаан");
    static inline const QString openExitCaption = QStringLiteral("Гарц нээх");
    static inline const QString manualCaption = QStringLiteral("Гар горим");
    static inline const QString automaticCaption = QStringLiteral("Автомат горим");

    // The stage in the operator's words.
    static QString stageText(const LaneController& lane);
    // What the banner tells the operator of a lane's event; empty for one the banner does not show.
    static QString eventMessage(const LaneEvent& event);

    explicit LanePanel(LaneController& lane, QWidget* parent = nullptr);

    // The lamps' states as shown: "green", "red" or "unknown" (what a test reads).
    QString entryLight() const { return m_entryState; }
    QString exitLight() const { return m_exitState; }

private:
    void redraw();
    // The typed reason, or none after showing the required message.
    std::optional<QString> typedReason();

    LaneController& m_lane;
    QLabel* m_stage;
    QLabel* m_entry;
    QLabel* m_exit;
    QLabel* m_barrier;
    QLabel* m_beams;
    QLineEdit* m_reason;
    QLabel* m_reasonError;
    QPushButton* m_openExit;
    QPushButton* m_manual;
    QString m_entryState;
    QString m_exitState;
};
