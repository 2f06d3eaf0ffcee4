/*
 * Lists vehicles in a table and passes the operator's choices on through callbacks. The page calls
 * showVehicles with a full list each time, which rebuilds the rows and keeps the selection by
 * vehicle id. Row n of the table stands for entry n of m_vehicles, and both choosing and removing
 * rely on that match. Removal first opens a dialog for the reason and then calls onRemove; the row
 * stays until the page shows a new list.
 */
#include "components/scale_item/site_vehicles_panel.h"

#include "components/scale_item/site_removal_dialog.h"
#include "components/ui/button.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

namespace {

constexpr int kPanelTitlePixelSize = 16;
constexpr int kRowPixelSize = 14;
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kMinutesPerHour = 60;
constexpr int kIdRole = Qt::UserRole;

// The order must match the Column enum, because rows are filled by enum value while the headers
// are set by position.
const QStringList& headings() {
    static const QStringList texts = {QStringLiteral("Улсын дугаар"), QStringLiteral("Эхний жин"),
                                      QStringLiteral("Цаг"), QStringLiteral("Хугацаа")};
    return texts;
}

} // namespace

// Each callback may be left empty here: onChosen and onRemove are tested before they are called,
// and Button tests its own. The remove button's lambda captures the panel and runs only on a
// press, when construction is over.
SiteVehiclesPanel::SiteVehiclesPanel(Params params, QWidget* parent)
    : RoundedBox(AppColors::gray101, radius, parent)
    , m_onChosen(std::move(params.onChosen))
    , m_onRemove(std::move(params.onRemove))
    , m_list(new QTreeWidget(this))
    , m_firstWeighing(new Button({.label = firstWeighingCaption,
                                  .color = AppColors::white,
                                  .onPressed = std::move(params.onFirstWeighing),
                                  .height = buttonHeight},
                                 this))
    , m_storedTare(new Button({.label = storedTareCaption,
                               .color = AppColors::white,
                               .onPressed = std::move(params.onStoredTare),
                               .height = buttonHeight},
                              this))
    , m_remove(new Button({.label = removeCaption,
                           .color = AppColors::white,
                           .onPressed = [this] { askToRemove(); },
                           .height = buttonHeight},
                          this)) {
    setObjectName(QStringLiteral("siteVehiclesPanel"));
    m_firstWeighing->setObjectName(QStringLiteral("firstWeighingButton"));
    m_storedTare->setObjectName(QStringLiteral("storedTareButton"));
    m_remove->setObjectName(QStringLiteral("removeFromSiteButton"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(gap);
    auto* top = new QHBoxLayout;
    top->setSpacing(gap);
    QLabel* heading = makeStyledLabel(title, kPanelTitlePixelSize, QFont::DemiBold, AppColors::black, this);
    heading->setObjectName(QStringLiteral("title"));
    // On a narrow window the title wraps before the buttons are squeezed.
    heading->setWordWrap(true);
    top->addWidget(heading, 1);
    top->addWidget(m_firstWeighing);
    top->addWidget(m_storedTare);
    top->addWidget(m_remove);
    layout->addLayout(top);

    m_list->setObjectName(QStringLiteral("siteVehicles"));
    m_list->setColumnCount(static_cast<int>(headings().size()));
    m_list->setHeaderLabels(headings());
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->header()->setSectionResizeMode(QHeaderView::Stretch);
    QFont rowFont = m_list->font();
    rowFont.setPixelSize(kRowPixelSize);
    m_list->setFont(rowFont);
    // A few rows show; more scroll.
    const int rowHeight = QFontMetrics(rowFont).height() + gap;
    // The height is fixed at four rows plus the header and the frame. With a font 17 pixels high a
    // row counts as 27, so the rows take 108. It is worked out once, from the font set just above.
    m_list->setFixedHeight(m_list->header()->sizeHint().height() + visibleRows * rowHeight + 2 * m_list->frameWidth());
    layout->addWidget(m_list);

    // A click or Enter on a row chooses its vehicle.
    const auto choose = [this](QTreeWidgetItem* item) {
        // The row number is the index into m_vehicles, so sorting the table itself would hand over
        // the wrong vehicle.
        const int row = m_list->indexOfTopLevelItem(item);
        if (row < 0 || row >= m_vehicles.size() || !m_onChosen)
            return;
        // A copy: what the page does with it may show the list anew.
        const VehicleOnSite vehicle = m_vehicles.at(row);
        m_onChosen(vehicle);
    };
    // A double click can bring both a click and an activation, so onChosen may run more than once
    // for the same row and has to bear that.
    connect(m_list, &QTreeWidget::itemClicked, this, choose);
    connect(m_list, &QTreeWidget::itemActivated, this, choose);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_remove->setEnabled(!m_list->selectedItems().isEmpty()); });
    // Both buttons start disabled: nothing is selected yet, and the page has not yet said that a
    // stored weight exists.
    m_remove->setEnabled(false);
    m_storedTare->setEnabled(false);
}

void SiteVehiclesPanel::showVehicles(const QList<VehicleOnSite>& vehicles, const QDateTime& now,
                                     std::chrono::hours limit) {
    // The selection is read before m_vehicles is replaced and the rows are cleared, since
    // selected() needs the old rows and the old list together.
    const std::optional<VehicleOnSite> before = selected();
    m_vehicles = vehicles;
    m_list->clear();
    QTreeWidgetItem* reselected = nullptr;
    for (const VehicleOnSite& vehicle : vehicles) {
        auto* item = new QTreeWidgetItem(m_list);
        item->setText(plateColumn, vehicle.plate);
        item->setText(weightColumn, QString::number(vehicle.firstWeightKg) + QStringLiteral(" кг"));
        item->setText(timeColumn, vehicle.weighedAt.toLocalTime().toString(QStringLiteral("MM-dd HH:mm")));
        item->setText(sinceColumn, sinceText(vehicle.weighedAt, now));
        item->setData(plateColumn, kIdRole, vehicle.id);
        // The colour belongs to single cells, so it is set on each column to mark the whole row.
        if (vehicle.overstays(now, limit))
            for (int column = 0; column < m_list->columnCount(); ++column)
                item->setForeground(column, ToolkitColors::error);
        // Matching by id lets the selection follow a vehicle that moves. If vehicle 7 was in row 0
        // and a newer one now takes that row, vehicle 7 is selected again in row 1. If it is no
        // longer listed, nothing is selected.
        if (before && before->id == vehicle.id)
            reselected = item;
    }
    // This selects the row without a click or an activation, so a refresh does not call onChosen.
    if (reselected)
        m_list->setCurrentItem(reselected);
    // Sets the button from the final result, whatever selection changes were signalled while the
    // rows were rebuilt.
    m_remove->setEnabled(reselected != nullptr);
}

void SiteVehiclesPanel::setStoredTareAvailable(bool available) {
    m_storedTare->setEnabled(available);
}

// Answers a copy, which stays valid after the list is shown anew. Single selection means the first
// item is the only one.
std::optional<VehicleOnSite> SiteVehiclesPanel::selected() const {
    const QList<QTreeWidgetItem*> items = m_list->selectedItems();
    if (items.isEmpty())
        return std::nullopt;
    const int row = m_list->indexOfTopLevelItem(items.first());
    if (row < 0 || row >= m_vehicles.size())
        return std::nullopt;
    return m_vehicles.at(row);
}

// Whole minutes are counted and the rest is dropped: 11130 seconds give 185 minutes, so 3 hours
// and 185 % 60 = 5, written "3 цаг 05 мин". Under an hour the hours are left out, and 59 seconds
// give "0 мин". A start later than `now`, as when clocks differ, counts as 0. Hours do not turn
// into days: 26 hours stay 26.
QString SiteVehiclesPanel::sinceText(const QDateTime& from, const QDateTime& now) {
    const qint64 minutes = qMax<qint64>(0, from.secsTo(now) / kSecondsPerMinute);
    const qint64 hours = minutes / kMinutesPerHour;
    if (hours == 0)
        return QStringLiteral("%1 мин").arg(minutes);
    return QStringLiteral("%1 цаг %2 мин").arg(hours).arg(minutes % kMinutesPerHour, 2, 10, QLatin1Char('0'));
}

void SiteVehiclesPanel::askToRemove() {
    const std::optional<VehicleOnSite> vehicle = selected();
    if (!vehicle)
        return;
    // Window-modal and opened, not run: the page's weight and the send go on while the operator types.
    auto* dialog = new SiteRemovalDialog(vehicle->plate, this);
    // The dialog deletes itself after closing. Qt defers that deletion, so the handler below can
    // still read the reason from it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The vehicle is captured by value: the list may be refreshed or the selection moved while the
    // dialog is open, and the removal must still concern the vehicle whose plate the dialog shows.
    connect(dialog, &QDialog::accepted, this, [this, dialog, vehicle = *vehicle] {
        if (m_onRemove)
            m_onRemove(vehicle, dialog->reason());
    });
    dialog->open();
}
