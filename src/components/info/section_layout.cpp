#include "components/info/section_layout.h"

#include "components/ui/text_style.h"
#include "constants/colors.h"

#include <QLabel>
#include <QVBoxLayout>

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
