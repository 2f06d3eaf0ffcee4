#pragma once

#include "lane/lane_state_machine.h"
#include "parts/json.h"

#include <QString>
#include <QStringList>

// The lane's rows in the weighing journal: one owner of their details' keys. A transition is a row of its own
// kind ("lane_transition": from, to, and the weight taken where there is one); every other event is a
// "lane_event" row (its event's name, the stage, the weight and limit where it has them, the operator's reason,
// the cameras' pictures).
namespace LaneJournal {

// "idle", "entering", "positioned", "captured", "released", "manual".
QString stageName(LaneStage stage);
// "weight_while_idle", "entered_against_red", "left_without_record", "long_stay", "over_limit", "exit_opened",
// "manual_chosen", "automatic_chosen", "module_lost", "module_back" (and "transition").
QString eventName(LaneEventKind kind);

Json details(const LaneEvent& event, const QStringList& pictures = {});

// A lane row's details in short for the journal page, in the operator's words ("Хоосон → Орж байна",
// "Улаан дээр орсон · 7000 кг · шалтгаан").
QString summary(const Json& details);
// A stage in the operator's words.
QString stageTitle(const QString& name);

} // namespace LaneJournal
