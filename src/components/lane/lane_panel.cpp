/*
 * Builds a column of labels, a reason field and two buttons, and keeps them in step with a
 * LaneController. State comes in one way: the controller's `changed` signal runs redraw(), which
 * reads the lane afresh and rewrites the texts and the buttons. Clicks go the other way, as
 * openExit() or setManual(), once typedReason() has supplied a reason where one is needed. The
 * wording of stages and events sits in two static functions that need no panel. The controller is
 * held by reference, so it must stay alive as long as the panel is in use.
 */
#include "components/lane/lane_panel.h"

#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "forms/form_field.h"
#include "lane/lane_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kLanePadding = 16;
constexpr int kLaneGap = 8;
constexpr int kLaneTitlePixelSize = 16;
constexpr int kLaneTextPixelSize = 14;
constexpr int kLaneLampPixelSize = 15;
constexpr int kLaneErrorPixelSize = 12;

// The pointer to member lets both lights share one rule. Without a confirmed reading the answer is
// "unknown", never red: a lamp is not guessed from what was last ordered.
QString lampState(const std::optional<LaneOutputs>& confirmed, bool LaneOutputs::*green) {
    if (!confirmed)
        return QStringLiteral("unknown");
    return (*confirmed).*green ? QStringLiteral("green") : QStringLiteral("red");
}

// "unknown" falls through to grey, as would any other text.
QColor lampColor(const QString& state) {
    if (state == QLatin1String("green"))
        return AppColors::colorGreen;
    if (state == QLatin1String("red"))
        return AppColors::colorRed;
    return AppColors::gray102;
}

// A filled circle before the light's name, in the lamp's colour.
QString lampText(const QString& caption, const QString& state) {
    // Both arguments go in with a single arg() call, so a percent sign in the caption would not be
    // taken for a placeholder. The result is markup and needs a label in rich text format.
    return QStringLiteral("<span style=\"color:%1\">&#9679;</span> %2").arg(lampColor(state).name(), caption);
}

// `!broken` asks whether there is a reading at all, not whether the beam is whole. An optional
// holding false passes that test and ends at beamClear; an empty one gives beamUnknown.
QString beamText(const QString& caption, const std::optional<bool>& broken) {
    return caption + QStringLiteral(": ") +
           (!broken   ? LanePanel::beamUnknown
            : *broken ? LanePanel::beamBroken
                      : LanePanel::beamClear);
}

} // namespace

QString LanePanel::stageText(const LaneController& lane) {
    // Tested before the stage, so a lost module hides whatever stage the controller still reports.
    if (lane.moduleLost())
        return disconnected;
    switch (lane.stage()) {
    case LaneStage::idle:
        return lane.outputs().entryGreen ? QStringLiteral("Хоосон: машин орж болно")
                                         : QStringLiteral("Хоосон: жин тэгд ирээгүй");
    case LaneStage::entering:
        return QStringLiteral("Машин орж байна");
    case LaneStage::positioned:
        return QStringLiteral("Машин байрандаа: жин авч болно");
    case LaneStage::captured:
        return QStringLiteral("Жин авсан: баримт хүлээж байна");
    case LaneStage::released:
        return lane.exitHeld() ? QStringLiteral("Хязгаараас хэтэрсэн: ахлагчийн шалтгаан хэрэгтэй")
                               : QStringLiteral("Гарах зам нээлттэй");
    case LaneStage::manual:
        return QStringLiteral("Гар горим");
    }
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point out a new stage; until it gets a case, its text is empty.
    return {};
}

QString LanePanel::eventMessage(const LaneEvent& event) {
    // Carries its own leading space and brackets, so a message reads properly either way: 1200
    // gives " (1200 кг)", and no weight leaves nothing where %1 stood.
    const QString kg = event.kg ? QStringLiteral(" (%1 кг)").arg(*event.kg) : QString();
    switch (event.kind) {
    case LaneEventKind::weightWhileIdle:
        return QStringLiteral("Хоосон замд жин байна%1: хүн эсвэл улаан дээр орсон машин").arg(kg);
    case LaneEventKind::enteredAgainstRed:
        return QStringLiteral("Машин улаан гэрэл дээр орлоо");
    case LaneEventKind::leftWithoutRecord:
        return QStringLiteral("Машин баримтгүй гарлаа%1").arg(kg);
    case LaneEventKind::longStay:
        return QStringLiteral("Машин жин дээр удаан зогсож байна");
    case LaneEventKind::overLimit:
        return QStringLiteral("Жин хязгаараас хэтэрсэн%1: гарц хаалттай, ахлагчийн шалтгаан бичнэ үү").arg(kg);
    case LaneEventKind::moduleLost:
        return disconnected;
    // These kinds are listed rather than left to a default; they leave the switch and return the
    // empty text.
    case LaneEventKind::transition:
    case LaneEventKind::exitOpened:
    case LaneEventKind::manualChosen:
    case LaneEventKind::automaticChosen:
    case LaneEventKind::moduleBack:
        break;
    }
    return {};
}

LanePanel::LanePanel(LaneController& lane, QWidget* parent)
    : QWidget(parent)
    , m_lane(lane)
    , m_stage(makeStyledLabel(QString(), kLaneTextPixelSize, QFont::Medium, AppColors::black, this))
    , m_entry(makeStyledLabel(QString(), kLaneLampPixelSize, QFont::Medium, AppColors::black, this))
    , m_exit(makeStyledLabel(QString(), kLaneLampPixelSize, QFont::Medium, AppColors::black, this))
    , m_barrier(makeStyledLabel(QString(), kLaneTextPixelSize, QFont::Normal, AppColors::black, this))
    , m_beams(makeStyledLabel(QString(), kLaneTextPixelSize, QFont::Normal, AppColors::black, this))
    , m_reason(new QLineEdit(this))
    , m_reasonError(
          makeStyledLabel(FormMessages::required, kLaneErrorPixelSize, QFont::Normal, ToolkitColors::error, this))
    , m_openExit(new QPushButton(openExitCaption, this))
    , m_manual(new QPushButton(manualCaption, this)) {
    setObjectName(QStringLiteral("lanePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kLanePadding, kLanePadding, kLanePadding, kLanePadding);
    layout->setSpacing(kLaneGap);
    layout->addWidget(makeStyledLabel(title, kLaneTitlePixelSize, QFont::DemiBold, AppColors::black, this));
    m_stage->setObjectName(QStringLiteral("laneStage"));
    layout->addWidget(m_stage);
    auto* lights = new QHBoxLayout;
    for (QLabel* lamp : {m_entry, m_exit}) {
        // lampText() returns HTML, so the format is fixed here instead of being left to the
        // label's detection.
        lamp->setTextFormat(Qt::RichText);
        lights->addWidget(lamp);
    }
    m_entry->setObjectName(QStringLiteral("laneEntryLight"));
    m_exit->setObjectName(QStringLiteral("laneExitLight"));
    lights->addStretch();
    layout->addLayout(lights);
    m_barrier->setObjectName(QStringLiteral("laneBarrier"));
    layout->addWidget(m_barrier);
    m_beams->setObjectName(QStringLiteral("laneBeams"));
    layout->addWidget(m_beams);

    m_reason->setObjectName(QStringLiteral("laneReason"));
    m_reason->setPlaceholderText(reasonCaption);
    m_reason->setAccessibleName(reasonCaption);
    layout->addWidget(m_reason);
    m_reasonError->setObjectName(QStringLiteral("laneReasonError"));
    // Hidden explicitly, so it stays hidden when the panel is shown and takes no room in the
    // column.
    m_reasonError->hide();
    layout->addWidget(m_reasonError);
    auto* actions = new QHBoxLayout;
    m_openExit->setObjectName(QStringLiteral("laneOpenExit"));
    m_manual->setObjectName(QStringLiteral("laneManual"));
    actions->addWidget(m_openExit);
    actions->addWidget(m_manual);
    actions->addStretch();
    layout->addLayout(actions);

    // textEdited fires for the operator's typing but not for clear(), so the message goes away at
    // the first edit.
    connect(m_reason, &QLineEdit::textEdited, this, [this] { m_reasonError->hide(); });
    connect(m_openExit, &QPushButton::clicked, this, [this] {
        // typedReason() comes first and shows the message for a blank field, in which case
        // openExit() is not called. If the controller refuses, the text stays for another try.
        if (const std::optional<QString> reason = typedReason(); reason && m_lane.openExit(*reason))
            m_reason->clear();
    });
    connect(m_manual, &QPushButton::clicked, this, [this] {
        // Back to the terminal needs no reason; into manual does.
        if (m_lane.isManual() && !m_lane.moduleLost()) {
            // The field's text is passed on as it stands, possibly empty, and cleared whatever the
            // call returns.
            m_lane.setManual(false, m_reason->text());
            m_reason->clear();
            return;
        }
        if (const std::optional<QString> reason = typedReason(); reason && m_lane.setManual(true, *reason))
            m_reason->clear();
    });
    connect(&m_lane, &LaneController::changed, this, &LanePanel::redraw);
    // The labels start out empty and the signal reports only later changes, so the first state is
    // drawn here.
    redraw();
}

std::optional<QString> LanePanel::typedReason() {
    // Trimmed before the test, so a field of spaces counts as blank.
    const QString reason = m_reason->text().trimmed();
    if (reason.isEmpty()) {
        m_reasonError->show();
        return std::nullopt;
    }
    return reason;
}

void LanePanel::redraw() {
    const LaneIoState& io = m_lane.moduleState();
    m_stage->setText(stageText(m_lane));
    m_entryState = lampState(io.confirmed, &LaneOutputs::entryGreen);
    m_exitState = lampState(io.confirmed, &LaneOutputs::exitGreen);
    m_entry->setText(lampText(entryCaption, m_entryState));
    m_exit->setText(lampText(exitCaption, m_exitState));
    // The missing reading is tested first because the second condition dereferences it.
    m_barrier->setText(!io.confirmed ? barrierUnknown : io.confirmed->barrierUp ? barrierUp : barrierDown);
    m_beams->setText(beamText(frontBeam, io.frontBroken) + QStringLiteral(" · ") + beamText(backBeam, io.backBroken));
    // The same condition as in the button's click handler, so the caption names what a click will
    // do.
    const bool operatorManual = m_lane.isManual() && !m_lane.moduleLost();
    m_manual->setText(operatorManual ? automaticCaption : manualCaption);
    m_manual->setEnabled(!m_lane.moduleLost());
    // Opening the exit by hand is offered only outside manual mode and while the lane is not idle.
    m_openExit->setEnabled(!m_lane.isManual() && m_lane.stage() != LaneStage::idle);
}
