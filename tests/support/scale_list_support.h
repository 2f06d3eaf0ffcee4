#pragma once

#include "app/app_context.h"
#include "app/app_services.h"
#include "app/route_stack.h"
#include "pages/scale/list_page.h"
#include "platform/log.h"
#include "support/test_support.h"
#include "widgets/alert_banner.h"
#include "widgets/paginated_data_table.h"

#include <QTest>
#include <memory>

// What a page needs around it, as the root view hands it down: a terminal's owners (in a folder of their own,
// talking to the server at `serverAddress`), a route stack and an alert banner.
class ListPageHost final {
public:
    explicit ListPageHost(const QString& serverAddress)
        : m_services(m_folder.paths(), serverConfig(serverAddress))
        , m_routes(&m_window)
        , m_alerts(&m_window)
        , m_context{m_services.users,
                    m_routes,
                    m_alerts,
                    m_services.outbox,
                    m_services.tickets,
                    m_services.preferences,
                    m_services.truck,
                    m_services.indicator,
                    m_services.cameras,
                    m_services.portNames,
                    m_services.vehiclesOnSite,
                    m_services.storedTares,
                    m_services.journal,
                    m_services.identity,
                    m_services.paths.exportFolder,
                    m_services.lane,
                    m_services.config.serverBaseAddress} {}

    AppServices& services() { return m_services; }
    OutboxSender& outbox() { return m_services.outbox; }

    std::unique_ptr<ScaleListPage> makePage() { return std::make_unique<ScaleListPage>(m_context); }

private:
    TerminalFolder m_folder;
    AppServices m_services;
    QWidget m_window;
    RouteStack m_routes;
    AlertBanner m_alerts;
    AppContext m_context;
};

inline PaginatedDataTable* receiptTable(QWidget* page) {
    return page->findChild<PaginatedDataTable*>(QStringLiteral("receiptTable"));
}

// One letter per shown row: d a receipt, p progress marks, b blank.
inline QString rowKinds(const PaginatedDataTable& table) {
    QString kinds;
    for (int position = 0; position < table.shownRowCount(); ++position) {
        switch (table.shownRowKind(position)) {
        case PaginatedDataTable::RowKind::data:
            kinds += QLatin1Char('d');
            break;
        case PaginatedDataTable::RowKind::progress:
            kinds += QLatin1Char('p');
            break;
        case PaginatedDataTable::RowKind::blank:
            kinds += QLatin1Char('b');
            break;
        }
    }
    return kinds;
}

inline QString repeated(char kind, int times) {
    return QString(times, QLatin1Char(kind));
}

// The text of one cell of the shown page; empty for a row that is not a receipt.
inline QString cellText(const PaginatedDataTable& table, int position, int column) {
    const std::optional<DataTableRow> row = table.shownRow(position);
    return row ? row->cells.at(size_t(column)).lines.join(QLatin1Char('\n')) : QString();
}

// How many replies the request layer has handled (it logs each one) since `log` began.
inline int handledReplies(const LogCapture& log) {
    int handled = 0;
    for (const QString& line : log.lines())
        handled += line.startsWith(QLatin1String("HttpHandler:")) ? 1 : 0;
    return handled;
}

// Shows the page as the main page would, which starts its first fetch after the first frame.
inline bool showPage(QWidget& page) {
    page.resize(1920, 1080);
    page.show();
    return QTest::qWaitForWindowExposed(&page);
}
