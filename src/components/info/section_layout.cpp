/*
 * Supplies the common building blocks of the form sections: a titled vertical layout, a text field
 * in the shared colours, and a loop that stacks such fields.
 */
#include "components/info/section_layout.h"

#include "components/ui/form_text_field.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"

#include <QLabel>
#include <QVBoxLayout>

// The new layout installs itself on the section, so the section must not have one yet. Its spacing
// is zero, which leaves every gap below the title for the caller to add.
QVBoxLayout* makeSectionLayout(QWidget* section, const QString& title) {
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QLabel* heading =
        makeStyledLabel(title, SectionMetrics::titlePixelSize, QFont::DemiBold, AppColors::black, section);
    heading->setObjectName(QStringLiteral("title"));
    layout->addWidget(heading);
    layout->addSpacing(SectionMetrics::titleGap);
    return layout;
}

FormTextField* makeSectionTextField(FormState& form, const SectionField& field, QWidget* section) {
    return new FormTextField(form,
                             {.name = field.name,
                              .label = field.label,
                              .labelColor = AppColors::black,
                              .textColor = AppColors::black,
                              .fillColor = AppColors::gray102,
                              .validator = {field.check}},
                             section);
}

// Gaps go between fields only, none before the first or after the last: four fields get three
// gaps, 3 * 15 = 45 pixels.
void addSectionFields(QVBoxLayout* column, FormState& form, std::initializer_list<SectionField> fields,
                      QWidget* section) {
    bool first = true;
    for (const SectionField& field : fields) {
        if (!first)
            column->addSpacing(SectionMetrics::fieldGap);
        first = false;
        column->addWidget(makeSectionTextField(form, field, section));
    }
}
