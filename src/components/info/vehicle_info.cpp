#include "components/info/vehicle_info.h"

#include "components/info/section_layout.h"
#include "components/ui/form_text_field.h"

#include <QVBoxLayout>

namespace {
struct FieldSpec {
    QString name;
    QString label;
    FieldCheck check;
};
} // namespace

VehicleInfo::VehicleInfo(FormState& form, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vehicleInfo"));
    QVBoxLayout* layout = makeSectionLayout(this, QStringLiteral("Автомашин"));
    const FieldSpec fields[] = {
        {QStringLiteral("vehiclePlateNo"), QStringLiteral("Улсын дугаар"), validatePlateNo},
        {QStringLiteral("unladedWeight"), QStringLiteral("Ачаагүй жин"), validateWeight},
        {QStringLiteral("fullWeight"), QStringLiteral("Ачаатай жин"), validateWeight},
        {QStringLiteral("totalWeight"), QStringLiteral("Цэвэр жин"), validateWeight},
    };
    bool first = true;
    for (const FieldSpec& spec : fields) {
        if (!first)
            layout->addSpacing(SectionMetrics::fieldGap);
        first = false;
        layout->addWidget(new FormTextField(form,
                                            {.name = spec.name,
                                             .label = spec.label,
                                             .labelColor = AppColors::black,
                                             .textColor = AppColors::black,
                                             .fillColor = AppColors::gray102,
                                             .validator = {spec.check}},
                                            this));
    }
    layout->addStretch();
}
