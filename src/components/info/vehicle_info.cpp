#include "components/info/vehicle_info.h"

#include "components/info/section_layout.h"

#include <QVBoxLayout>

VehicleInfo::VehicleInfo(FormState& form, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vehicleInfo"));
    QVBoxLayout* layout = makeSectionLayout(this, QStringLiteral("Автомашин"));
    addSectionFields(layout, form,
                     {
                         {QStringLiteral("vehiclePlateNo"), QStringLiteral("Улсын дугаар"), validatePlateNo},
                         {QStringLiteral("unladedWeight"), QStringLiteral("Ачаагүй жин"), validateWeight},
                         {QStringLiteral("fullWeight"), QStringLiteral("Ачаатай жин"), validateWeight},
                         {QStringLiteral("totalWeight"), QStringLiteral("Цэвэр жин"), validateWeight},
                     },
                     this);
    layout->addStretch();
}
