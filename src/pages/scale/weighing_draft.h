#pragma once

#include "components/info/vehicle_info.h"
#include "forms/form_values.h"
#include "localdb/vehicles_on_site.h"

#include <QString>
#include <optional>

// What the weighing page held for the truck on the bridge when it went (the operator turned to another page): its
// fields as typed, where each weight came from and which plate it belongs to, the vehicle on site chosen, and the
// commercial fields carried over from the truck before. The next weighing page of the same operator takes it up
// again. Owned beyond the pages (AppServices); dropped at a logout.
struct WeighingDraft {
    // Whose draft it is; empty: there is none.
    QString operatorName;
    FormValues values;
    VehicleInfo::WeightStates weights;
    std::optional<VehicleOnSite> chosen;
    FormValues carried;

    bool isEmpty() const { return operatorName.isEmpty(); }
    void drop() { *this = WeighingDraft(); }
};
