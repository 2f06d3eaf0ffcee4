/*
 * Draws the receipts kept in the outbox as rows of labels and buttons, and hides itself when there
 * is nothing to draw. Each change notice of the sender discards the rows and builds them anew from
 * its entries, so a row is not updated in place and an open delete question does not outlive a
 * rebuild. Resending and deleting do not touch the rows themselves: they queue a call to the
 * sender, and the rows follow with its next notice.
 */
#include "pages/scale/outbox_panel.h"

#include "components/ui/button.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "outbox/outbox_sender.h"
#include "parts/json.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

namespace {

constexpr int kButtonHeight = 36;
constexpr int kStateTagGap = 12;

// Gives a dash when the body is no object, the key is absent or its value is not a string, so an
// odd entry still gets its line: a receiptNo stored as the number 12 shows as "-".
QString textMember(const Json& body, const char* key) {
    if (body.is_object()) {
        const auto found = body.find(key);
        if (found != body.end() && found->is_string())
            return QString::fromStdString(found->get<std::string>());
    }
    return QStringLiteral("-");
}

// No parent is passed: the button gets one when it is added to a row's layout. With an empty
// onPressed the caller connects the click itself.
Button* smallButton(const QString& label, QColor color, std::function<void()> onPressed) {
    return new Button(Button::Params{.label = label,
                                     .color = std::move(color),
                                     .onPressed = std::move(onPressed),
                                     .isLoading = false,
                                     .height = kButtonHeight});
}

} // namespace

OutboxPanel::OutboxPanel(OutboxSender& outbox, QWidget* parent)
    : RoundedBox(AppColors::white, radius, parent), m_outbox(outbox), m_rows(new QVBoxLayout) {
    setObjectName(QStringLiteral("outboxPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(rowGap);
    auto* heading = makeStyledLabel(title, 16, QFont::Medium, AppColors::black, this);
    heading->setObjectName(QStringLiteral("outboxTitle"));
    layout->addWidget(heading);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(rowGap);
    // The rows have a layout of their own, so a rebuild can empty it without touching the heading
    // above.
    layout->addLayout(m_rows);
    connect(&m_outbox, &OutboxSender::changed, this, &OutboxPanel::_rebuild);
    // The outbox may hold receipts already, and no notice would come for those.
    _rebuild();
}

QString OutboxPanel::describe(const OutboxEntry& entry) {
    // A body that cannot be parsed counts as an empty object: its line shows three dashes and the
    // time.
    const Json body = JsonText::parse(entry.body).value_or(Json::object());
    // All four texts go in with one arg call, so a "%1" inside a plate is not taken for a place to
    // fill.
    return QStringLiteral("Баримт №%1 · %2 · Цэвэр жин %3 кг · %4")
        .arg(textMember(body, "receiptNo"), textMember(body, "vehiclePlateNo"), textMember(body, "totalWeight"),
             entry.confirmedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

void OutboxPanel::_rebuild() {
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // Deletion waits for the event loop, so without hiding, the old row could still be
            // seen among the new ones.
            row->hide();
            row->deleteLater();
        }
        // takeAt hands the item over to the caller, and deleting it does not delete its widget.
        delete item;
    }
    bool shown = false;
    const QList<OutboxEntry> entries = m_outbox.entries();
    for (const OutboxEntry& entry : entries) {
        // Another operator's waiting receipts are counted below, not shown one by one.
        if (entry.state == OutboxEntry::State::waiting && entry.userName != m_outbox.signedInUser())
            continue;
        m_rows->addWidget(_makeRow(entry));
        shown = true;
    }
    for (const OutboxWaiting& other : m_outbox.waitingForOthers()) {
        auto* line = makeStyledLabel(OutboxSender::waitingForOperatorMessage(other), textPixelSize, QFont::Medium,
                                     AppColors::primary, this);
        line->setObjectName(QStringLiteral("outboxOthers"));
        // The line names an operator, and a QLabel left to its default would read tag-like text as
        // markup.
        line->setTextFormat(Qt::PlainText);
        m_rows->addWidget(line);
        shown = true;
    }
    // Setting this last covers both loops: a panel with only other operators' receipts still
    // shows, and one with no lines disappears along with its heading.
    setVisible(shown);
}

QWidget* OutboxPanel::_makeRow(const OutboxEntry& entry) {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("outboxRow"));
    row->setProperty("entryId", entry.id);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(kStateTagGap);

    const bool refused = entry.state == OutboxEntry::State::refused;
    auto* tag = makeStyledLabel(refused ? refusedTag : waitingTag, textPixelSize, QFont::Bold,
                                refused ? AppColors::colorRed : AppColors::primary, row);
    tag->setObjectName(QStringLiteral("outboxTag"));
    line->addWidget(tag);
    auto* text = makeStyledLabel(describe(entry), textPixelSize, QFont::Normal, AppColors::black, row);
    text->setObjectName(QStringLiteral("outboxText"));
    line->addWidget(text);
    // Whose it is: the receipt goes only under this operator's session.
    auto* owner = makeStyledLabel(entry.userName.isEmpty() ? QStringLiteral("-") : entry.userName, textPixelSize,
                                  QFont::Medium, AppColors::black, row);
    owner->setObjectName(QStringLiteral("outboxOperator"));
    owner->setTextFormat(Qt::PlainText);
    line->addWidget(owner);
    if (!entry.lastError.isEmpty()) {
        // For a refused receipt the server's own words; for a waiting one why its last try failed.
        auto* reason = makeStyledLabel(entry.lastError, textPixelSize, QFont::Normal,
                                       refused ? AppColors::colorRed : AppColors::black, row);
        reason->setObjectName(QStringLiteral("outboxReason"));
        reason->setTextFormat(Qt::PlainText);
        reason->setWordWrap(true);
        // The reason takes the width left over, as the stretch does in the other branch, so any
        // buttons stay at the right end.
        line->addWidget(reason, 1);
    } else {
        line->addStretch(1);
    }
    if (refused) {
        // Copied for the handlers below, because the entry belongs to a list that is gone by the
        // time a button is pressed.
        const qint64 id = entry.id;
        // The outbox's change notice rebuilds the rows, this one included: after this press, not in it.
        Button* resend = smallButton(resendLabel, AppColors::white, [this, id] {
            // With the panel as context, a queued call is dropped if the panel is destroyed first.
            QMetaObject::invokeMethod(
                this, [this, id] { m_outbox.resendRefused(id); }, Qt::QueuedConnection);
        });
        resend->setObjectName(QStringLiteral("resendButton"));
        line->addWidget(resend);

        auto* question = makeStyledLabel(confirmQuestion, textPixelSize, QFont::Medium, AppColors::black, row);
        question->setObjectName(QStringLiteral("confirmQuestion"));
        // Remove and cancel only switch what the row shows, so they get no action here and are
        // connected below.
        Button* remove = smallButton(deleteLabel, AppColors::white, {});
        Button* confirm = smallButton(confirmLabel, AppColors::white, [this, id] {
            QMetaObject::invokeMethod(
                this, [this, id] { m_outbox.removeRefused(id); }, Qt::QueuedConnection);
        });
        Button* cancel = smallButton(cancelLabel, AppColors::white, {});
        remove->setObjectName(QStringLiteral("deleteButton"));
        confirm->setObjectName(QStringLiteral("confirmDeleteButton"));
        cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
        // Deleting asks first: the question and its two answers take the delete button's place.
        const auto asking = [resend, remove, question, confirm, cancel](bool ask) {
            // Resend goes too, so while the question is open the row offers only its two answers.
            resend->setVisible(!ask);
            remove->setVisible(!ask);
            question->setVisible(ask);
            confirm->setVisible(ask);
            cancel->setVisible(ask);
        };
        connect(remove, &QAbstractButton::clicked, row, [asking] { asking(true); });
        connect(cancel, &QAbstractButton::clicked, row, [asking] { asking(false); });
        // The casts give the list one element type, which could not be deduced from buttons and a
        // label together.
        for (QWidget* widget : {static_cast<QWidget*>(remove), static_cast<QWidget*>(question),
                                static_cast<QWidget*>(confirm), static_cast<QWidget*>(cancel)})
            line->addWidget(widget);
        // Runs after the widgets are in the layout, since showing a button that has no parent yet
        // would open it as a window of its own.
        asking(false);
    }
    return row;
}
