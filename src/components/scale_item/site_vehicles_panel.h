#pragma once

#include "components/ui/rounded_box.h"
#include "localdb/vehicles_on_site.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class Button;
class QTreeWidget;

// The weighing page's panel of the vehicles on site, titled "Талбай дээрх машинууд": a row per vehicle (plate,
// first weight, when it was weighed, how long ago) in the order given, newest first; a vehicle on site for the
// limit or longer is written in the error colour. Its buttons: "Эхний жин хадгалах" stores the form's first
// weighing, "Хадгалсан ачаагүй жин" takes the plate's stored empty weight (enabled only while the page says
// there is one) and "Талбайгаас хасах" removes the selected vehicle once a reason is given. Choosing a row
// hands its vehicle to the page. It keeps no vehicle of its own beyond what the page last showed.
class SiteVehiclesPanel final : public RoundedBox {
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Талбай дээрх машинууд");
    static inline const QString firstWeighingCaption = QStringLiteral("Эхний жин хадгалах");
    static inline const QString storedTareCaption = QStringLiteral("Хадгалсан ачаагүй жин");
    static inline const QString removeCaption = QStringLiteral("Талбайгаас хасах");
    static constexpr int radius = 10;
    static constexpr int padding = 20;
    static constexpr int buttonHeight = 44;
    static constexpr int gap = 10;
    static constexpr int visibleRows = 4;

    // The list's columns.
    enum Column { plateColumn, weightColumn, timeColumn, sinceColumn };

    struct Params {
        std::function<void()> onFirstWeighing{};
        std::function<void()> onStoredTare{};
        std::function<void(const VehicleOnSite& vehicle)> onChosen{};
        std::function<void(const VehicleOnSite& vehicle, const QString& reason)> onRemove{};
    };

    explicit SiteVehiclesPanel(Params params, QWidget* parent = nullptr);

    // Shows `vehicles` as they stand at `now`; the selection stays on the vehicle it was on while it is listed.
    void showVehicles(const QList<VehicleOnSite>& vehicles, const QDateTime& now, std::chrono::hours limit);
    void setStoredTareAvailable(bool available);
    // The vehicle of the selected row, if any.
    std::optional<VehicleOnSite> selected() const;
    // The vehicles shown, in their rows' order.
    const QList<VehicleOnSite>& vehicles() const { return m_vehicles; }

    QTreeWidget* list() const { return m_list; }
    Button* firstWeighingButton() const { return m_firstWeighing; }
    Button* storedTareButton() const { return m_storedTare; }
    Button* removeButton() const { return m_remove; }

    // How long ago `from` was at `now`: "3 цаг 05 мин", "12 мин".
    static QString sinceText(const QDateTime& from, const QDateTime& now);

private:
    void askToRemove();

    QList<VehicleOnSite> m_vehicles;
    std::function<void(const VehicleOnSite&)> m_onChosen;
    std::function<void(const VehicleOnSite&, const QString&)> m_onRemove;
    QTreeWidget* m_list;
    Button* m_firstWeighing;
    Button* m_storedTare;
    Button* m_remove;
};
