/*
 * Turns lane events into JSON rows for the weighing journal, and turns such rows back into short
 * Mongolian text for the operator. `details` writes stages and events under the names that
 * `stageName` and `eventName` give; `stageTitle` and `summary` look those names up in tables built
 * by calling the same two functions, so both directions share one spelling. Nothing is kept
 * between calls but those constant tables, each filled the first time its function runs.
 */
#include "lane/lane_journal.h"

#include <QHash>
#include <nlohmann/json.hpp>

namespace LaneJournal {

// These names go into the rows and are the keys of `stageTitle`. After a rename, a row that holds
// the old name is shown by that raw name instead of its title.
QString stageName(LaneStage stage) {
    switch (stage) {
    case LaneStage::idle:
        return QStringLiteral("idle");
    case LaneStage::entering:
        return QStringLiteral("entering");
    case LaneStage::positioned:
        return QStringLiteral("positioned");
    case LaneStage::captured:
        return QStringLiteral("captured");
    case LaneStage::released:
        return QStringLiteral("released");
    case LaneStage::manual:
        return QStringLiteral("manual");
    }
    // The switch has no default, so a compiler can warn when a new stage lacks a case. Getting
    // here is undefined behaviour, so each enumerator needs its return.
    Q_UNREACHABLE();
}

QString eventName(LaneEventKind kind) {
    switch (kind) {
    case LaneEventKind::transition:
        return QStringLiteral("transition");
    case LaneEventKind::weightWhileIdle:
        return QStringLiteral("weight_while_idle");
    case LaneEventKind::enteredAgainstRed:
        return QStringLiteral("entered_against_red");
    case LaneEventKind::leftWithoutRecord:
        return QStringLiteral("left_without_record");
    case LaneEventKind::longStay:
        return QStringLiteral("long_stay");
    case LaneEventKind::overLimit:
        return QStringLiteral("over_limit");
    case LaneEventKind::exitOpened:
        return QStringLiteral("exit_opened");
    case LaneEventKind::manualChosen:
        return QStringLiteral("manual_chosen");
    case LaneEventKind::automaticChosen:
        return QStringLiteral("automatic_chosen");
    case LaneEventKind::moduleLost:
        return QStringLiteral("module_lost");
    case LaneEventKind::moduleBack:
        return QStringLiteral("module_back");
    }
    Q_UNREACHABLE();
}

// A transition gets "from" and "to" and no "event"; every other kind gets "event" and "stage".
// `summary` tells the two shapes apart by the presence of "from", so no other event may carry that
// key.
Json details(const LaneEvent& event, const QStringList& pictures) {
    Json row;
    if (event.kind == LaneEventKind::transition) {
        row["from"] = stageName(event.from).toStdString();
        row["to"] = stageName(event.to).toStdString();
    } else {
        row["event"] = eventName(event.kind).toStdString();
        row["stage"] = stageName(event.to).toStdString();
    }
    // An absent value leaves its key out instead of writing null or 0, so a reader can tell "no
    // weight" from a weight of zero.
    if (event.kg)
        row["weightKg"] = *event.kg;
    if (event.limitKg)
        row["limitKg"] = *event.limitKg;
    if (!event.reason.isEmpty())
        row["reason"] = event.reason.toStdString();
    if (!pictures.isEmpty()) {
        Json paths = Json::array();
        for (const QString& path : pictures)
            paths.push_back(path.toStdString());
        row["pictures"] = paths;
    }
    return row;
}

// A name missing from the table comes back unchanged, so an unknown stage still shows something.
QString stageTitle(const QString& name) {
    static const QHash<QString, QString> titles{
        {stageName(LaneStage::idle), QStringLiteral("Хоосон")},
        {stageName(LaneStage::entering), QStringLiteral("Орж байна")},
        {stageName(LaneStage::positioned), QStringLiteral("Байрандаа")},
        {stageName(LaneStage::captured), QStringLiteral("Жин авсан")},
        {stageName(LaneStage::released), QStringLiteral("Гарч байна")},
        {stageName(LaneStage::manual), QStringLiteral("Гар горим")},
    };
    return titles.value(name, name);
}

// Joins title, weight, limit and reason in that order. An "over_limit" row with weightKg 45000 and
// limitKg 40000 gives "Хязгаараас хэтэрсэн · 45000 кг · 40000 кг".
QString summary(const Json& details) {
    static const QHash<QString, QString> events{
        {eventName(LaneEventKind::weightWhileIdle), QStringLiteral("Хоосон замд жин")},
        {eventName(LaneEventKind::enteredAgainstRed), QStringLiteral("Улаан дээр орсон")},
        {eventName(LaneEventKind::leftWithoutRecord), QStringLiteral("Баримтгүй гарсан")},
        {eventName(LaneEventKind::longStay), QStringLiteral("Удаан зогссон")},
        {eventName(LaneEventKind::overLimit), QStringLiteral("Хязгаараас хэтэрсэн")},
        {eventName(LaneEventKind::exitOpened), QStringLiteral("Гарц гараар нээсэн")},
        {eventName(LaneEventKind::manualChosen), QStringLiteral("Гар горимд шилжсэн")},
        {eventName(LaneEventKind::automaticChosen), QStringLiteral("Автомат горимд шилжсэн")},
        {eventName(LaneEventKind::moduleLost), QStringLiteral("Зам: холболт салсан")},
        {eventName(LaneEventKind::moduleBack), QStringLiteral("Зам: холболт сэргэсэн")},
    };
    // A missing key or a value of another type gives an empty string, where a bare `get` would
    // throw on a wrong type.
    const auto text = [&details](const char* key) {
        const auto found = details.find(key);
        return found != details.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                            : QString();
    };
    QStringList parts;
    if (details.contains("from"))
        parts << stageTitle(text("from")) + QStringLiteral(" → ") + stageTitle(text("to"));
    else
        parts << events.value(text("event"), text("event"));
    // A number stored with a fraction is skipped, as is a missing one.
    for (const char* key : {"weightKg", "limitKg"}) {
        if (const auto found = details.find(key); found != details.end() && found->is_number_integer())
            parts << QString::number(found->get<qint64>()) + QStringLiteral(" кг");
    }
    parts << text("reason");
    // Drops the empty parts, such as a missing reason, so that the joined text has no stray
    // separators.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

} // namespace LaneJournal
