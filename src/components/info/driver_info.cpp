#include "components/info/driver_info.h"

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

DriverInfo::DriverInfo(FormState& form, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("driverInfo"));
    QVBoxLayout* layout = makeSectionLayout(this, QStringLiteral("Жолооч"));
    const FieldSpec fields[] = {
        {QStringLiteral("driverRegisterNo"), QStringLiteral("Регистрийн дугаар"), validateRegisterNo},
        {QStringLiteral("driverName"), QStringLiteral("Овог нэр"), validateText},
        {QStringLiteral("driverPdlNumber"), QStringLiteral("Үнэмлэх (PDL)"), validatePdl},
        {QStringLiteral("driverPhone"), QStringLiteral("Утас"), validateNumber},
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
