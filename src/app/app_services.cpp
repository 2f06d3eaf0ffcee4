/*
 * Wires the application's services together once CoreServices is built. Both constructors do the
 * same work and differ only in whether the settings arrive ready or through a function that takes
 * the preferences. The ticket printer is given the journal, then two signals are connected. A
 * delivery from the outbox becomes a printed ticket, filled from the receipt, its first snapshot
 * and the journal; a sign-out drops the weighing draft.
 */
#include "app/app_services.h"

#include "localdb/journal.h"
#include "outbox/outbox_sender.h"
#include "platform/log.h"
#include "provider/user_provider.h"

#include <QDateTime>

AppServices::AppServices(const AppPaths& where, const std::function<AppConfig(const PreferenceStore&)>& configure)
    : CoreServices(where, configure), tickets(preferences, paths.ticketFolder), cameras(preferences, paths.dataFolder) {
    tickets.setJournal(&journal);
    printDeliveredTickets();
    dropDraftOnLogout();
}

AppServices::AppServices(const AppPaths& where, const AppConfig& settings)
    : CoreServices(where, settings), tickets(preferences, paths.ticketFolder), cameras(preferences, paths.dataFolder) {
    tickets.setJournal(&journal);
    printDeliveredTickets();
    dropDraftOnLogout();
}

void AppServices::dropDraftOnLogout() {
    // With `tickets` as the context object, Qt ends the connection when the printer is destroyed,
    // so the captured `this` is not used after that.
    QObject::connect(&users, &UserProvider::signedOut, &tickets, [this] { weighingDraft.drop(); });
}

void AppServices::printDeliveredTickets() {
    // A receipt that waited in the outbox gets its ticket when it reaches the server, so no driver leaves without
    // paper: as weighed, with the weights' sources and the confirmation's row from the journal, and the times of
    // the weighing and of the delivery.
    QObject::connect(&outbox, &OutboxSender::delivered, &tickets,
                     [this](const Receipt& receipt, const QString& userName, const QString& key) {
                         Ticket::Content ticket{receipt, userName, cameras.firstSnapshot(receipt.id)};
                         ticket.receiptKey = key;
                         ticket.deliveredAt = QDateTime::currentDateTimeUtc();
                         try {
                             // Without an entry for the key, the ticket still prints, with no
                             // journal mark, weighing time or sources.
                             if (const std::optional<JournalEntry> confirmed = journal.confirmationEntryOf(key)) {
                                 ticket.confirmation = JournalMark{confirmed->seq, confirmed->tag};
                                 ticket.weighedAt = QDateTime::fromString(confirmed->utcTime, Qt::ISODateWithMs);
                                 // Details that do not parse leave out only the sources; the mark
                                 // and weighing time set above stay.
                                 if (const std::optional<Json> details = JsonText::parse(confirmed->details.toUtf8()))
                                     ticket.sources = Ticket::sourcesOfConfirmation(*details);
                             }
                         } catch (const std::exception& error) {
                             // Logged and not rethrown, so a failed journal read cannot stop the
                             // print below.
                             logLine(QStringLiteral("The delivered receipt's confirmation was not read: ") +
                                     QString::fromUtf8(error.what()));
                         }
                         tickets.print(ticket);
                     });
}
