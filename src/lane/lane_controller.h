#pragma once

#include "lane/lane_io.h"
#include "lane/lane_settings.h"
#include "lane/lane_state_machine.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class IndicatorConnection;
class Journal;
class QTimer;
struct WeightReading;

// The run's lane: the module's I/O thread, the lane's stages and the indicator's weight brought together, one
// per run beside the indicator connection (no page owns the lane: a covered page leaves it driving). It steps
// the stages on every state of the module, every checked reading and once a second (for a long stay), sends
// the outputs the stage asks for to the module, and records every transition and every event in the journal,
// the events with the cameras' pictures when a page lends its cameras. With no module configured it does
// nothing, and a weight may be taken as without a lane.
class LaneController final : public QObject {
    Q_OBJECT

public:
    // How often the stages are stepped when nothing else happens (a stay's length is found so).
    static constexpr std::chrono::milliseconds tickInterval{1000};

    // Follows `indicator`'s readings; the weighing journal takes the rows. `scaleIntervalKg` bounds what reads
    // as zero (the indicator's setting).
    LaneController(LaneSettings settings, qint64 scaleIntervalKg, IndicatorConnection& indicator, Journal& journal,
                   QObject* parent = nullptr);
    ~LaneController() override;
    Q_DISABLE_COPY_MOVE(LaneController)

    bool isConfigured() const { return m_settings.configured(); }
    const LaneSettings& settings() const { return m_settings; }
    // Drives the lane `settings` name from now on (the preferences changed): the module before is let go, and
    // the lane starts again from manual, as at start-up. Started when it was.
    void configure(LaneSettings settings);
    // Starts driving the module (a configured lane only).
    void start();
    // Stops the module's thread.
    void stop();

    // Who the journal's rows name.
    void setOperatorSource(std::function<QString()> operatorName) { m_operatorName = std::move(operatorName); }
    // Saves the cameras' pictures under a name and gives their paths; none while no page lends its cameras.
    using PictureTaker = std::function<QStringList(const QString& name)>;
    void setPictureTaker(QObject* owner, PictureTaker take);

    // Whether a weight may be taken now: the truck in position or the lane in manual; always without a lane.
    bool canCapture() const;
    // A weight was taken into the form: with the truck in position the lane holds it, and a gross above the
    // site's limit keeps the exit red until a reason is typed.
    void weightCaptured(qint64 grossKg);
    // The truck's receipt was stored or kept, or its first weighing kept.
    void recordKept();
    // The operator opens the exit with a reason; false (and nothing done) for a blank reason or an empty lane.
    bool openExit(const QString& reason);
    // The operator switches the lane to manual (a reason needed) or back.
    bool setManual(bool manual, const QString& reason);

    LaneStage stage() const { return m_machine.stage(); }
    const LaneIoState& moduleState() const { return m_io; }
    // What the lane asks of the module now.
    LaneOutputs outputs() const { return m_machine.outputs(); }
    bool exitHeld() const { return m_machine.exitHeld(); }
    bool isManual() const { return m_machine.stage() == LaneStage::manual; }
    bool moduleLost() const { return m_machine.moduleLost(); }

    // The lane as the weight it steps on: from the indicator's newest checked reading (public for its tests).
    static LaneWeight weightOf(const IndicatorConnection& indicator);

Q_SIGNALS:
    // The stage, the module's state or the outputs changed.
    void changed();
    // Something the operator is told of (everything but the transitions), after its journal row.
    void reported(const LaneEvent& event);

private:
    void step();
    void take(const std::vector<LaneEvent>& events);
    std::chrono::milliseconds now() const;

    void makeModule();

    LaneSettings m_settings;
    qint64 m_scaleIntervalKg;
    bool m_started = false;
    IndicatorConnection& m_indicator;
    Journal& m_journal;
    std::unique_ptr<LaneIo> m_module;
    LaneStateMachine m_machine;
    LaneIoState m_io;
    QTimer* m_tick;
    std::chrono::steady_clock::time_point m_clockStart;
    struct Shown {
        LaneStage stage = LaneStage::manual;
        LaneOutputs outputs;
        bool exitHeld = false;
        LaneIoState io;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    std::optional<Shown> m_shown;
    std::function<QString()> m_operatorName;
    QPointer<QObject> m_pictureOwner;
    PictureTaker m_takePictures;
};
