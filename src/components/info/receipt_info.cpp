/*
 * Lays a titled form section out as three side-by-side columns of required fields. The shared
 * helper puts the title on top, a horizontal row goes below it, and each column is a widget of its
 * own whose layout the constructor fills from top to bottom. Keys and captions are fixed here,
 * while values and checks go through the form passed in.
 */
#include "components/info/receipt_info.h"

#include "components/info/section_layout.h"
#include "components/ui/form_date_field.h"
#include "components/ui/form_text_field.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Answers the layout inside the new column, not the column itself, so callers add fields straight
// to it. The equal stretch of 1 shares the width, and the top alignment keeps the third column,
// with two fields against three, level with the others.
QVBoxLayout* addColumn(QHBoxLayout* row, QWidget* section) {
    auto* column = new QWidget(section);
    // Ignore the fields' own width wishes so the three columns share the row equally.
    column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SectionMetrics::fieldGap);
    row->addWidget(column, 1, Qt::AlignTop);
    return layout;
}

// The field is created as a child of the section, then adding it to the column's layout moves it
// under the column widget.
void addText(QVBoxLayout* column, FormState& form, const QString& name, const QString& label, QWidget* section) {
    column->addWidget(makeSectionTextField(form, {name, label, requiredCheck}, section));
}

} // namespace

ReceiptInfo::ReceiptInfo(FormState& form, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("receiptInfo"));
    QVBoxLayout* layout = makeSectionLayout(this, QStringLiteral("Баримт"));
    auto* row = new QHBoxLayout;
    row->setSpacing(SectionMetrics::columnGap);
    layout->addLayout(row);

    QVBoxLayout* first = addColumn(row, this);
    addText(first, form, QStringLiteral("receiptNo"), QStringLiteral("Баримтны дугаар"), this);
    addText(first, form, QStringLiteral("supplierName"), QStringLiteral("Худалдаалагч"), this);
    addText(first, form, QStringLiteral("transportName"), QStringLiteral("Тээвэрлэгч"), this);

    QVBoxLayout* second = addColumn(row, this);
    addText(second, form, QStringLiteral("contractNo"), QStringLiteral("Гэрээний дугаар"), this);
    addText(second, form, QStringLiteral("buyerName"), QStringLiteral("Худалдан авагч"), this);
    addText(second, form, QStringLiteral("routeName"), QStringLiteral("Чиглэл"), this);

    QVBoxLayout* third = addColumn(row, this);
    // Built directly because the section helper makes text fields only; the colours repeat that
    // helper's, so the date looks like its neighbours.
    third->addWidget(new FormDateField(form,
                                       {.name = QStringLiteral("receiptDate"),
                                        .label = QStringLiteral("Огноо"),
                                        .labelColor = AppColors::black,
                                        .textColor = AppColors::black,
                                        .fillColor = AppColors::gray102,
                                        .validator = {requiredCheck}},
                                       this));
    addText(third, form, QStringLiteral("productName"), QStringLiteral("Нүүрсний төрөл"), this);
}
