/*
 * Builds one form section from four field descriptions (form key, caption, check), which the
 * shared section helpers turn into a titled column of fields that validate through the form they
 * are given.
 */
#include "components/info/driver_info.h"

#include "components/info/section_layout.h"

#include <QVBoxLayout>

DriverInfo::DriverInfo(FormState& form, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("driverInfo"));
    QVBoxLayout* layout = makeSectionLayout(this, QStringLiteral("Жолооч"));
    addSectionFields(layout, form,
                     {
                         {QStringLiteral("driverRegisterNo"), QStringLiteral("Регистрийн дугаар"), validateRegisterNo},
                         {QStringLiteral("driverName"), QStringLiteral("Овог нэр"), validateText},
                         {QStringLiteral("driverPdlNumber"), QStringLiteral("Үнэмлэх (PDL)"), validatePdl},
                         {QStringLiteral("driverPhone"), QStringLiteral("Утас"), validateNumber},
                     },
                     this);
    // Takes up spare height at the bottom, so the fields stay packed under the title.
    layout->addStretch();
}
