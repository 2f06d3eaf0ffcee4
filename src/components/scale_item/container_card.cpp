/*
 * Builds one card: a title above a row that holds two text fields and a coloured tag. All of the
 * work happens in the constructor. The two fields are made by one helper from a character count,
 * and both are handed the caller's form under names built from the card's index. The card keeps
 * only its index, so what is typed must be looked up in the form.
 */
#include "components/scale_item/container_card.h"

#include "components/scale_item/card_metrics.h"
#include "components/ui/form_text_field.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "forms/length_check.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
// The row has 280 - 2 * 15 = 250 pixels. Two fields of 100 with this gap between them take 205,
// which leaves 45 for the tag's column. A wider field or gap narrows the tag.
constexpr int kFieldGap = 5;
constexpr int kColourTagGap = 5;
constexpr int kTagTop = 20;
constexpr int kFirstPartLength = 4;
constexpr int kSecondPartLength = 7;

// The length goes into both the field's name and its check: index 2 with length 4 gives
// "containerNumber_2_4". The two parts stay apart in the form only because their lengths differ,
// and cards sharing a form need different indexes.
FormTextField* makePart(FormState& form, int index, int length, const QString& caption, QWidget* parent) {
    return new FormTextField(form,
                             {.name = QStringLiteral("containerNumber_%1_%2").arg(index).arg(length),
                              .label = caption,
                              .width = ContainerCard::fieldWidth,
                              .labelColor = AppColors::black,
                              .textColor = AppColors::black,
                              .fillColor = AppColors::gray102,
                              .validator = {lengthCheck(length)}},
                             parent);
}
} // namespace

ContainerCard::ContainerCard(FormState& form, int index, const QColor& color, QWidget* parent)
    : RoundedBox(AppColors::gray101, CardMetrics::radius, parent), m_index(index) {
    setObjectName(QStringLiteral("containerCard_%1").arg(index));
    setFixedWidth(cardWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(CardMetrics::padding, CardMetrics::padding, CardMetrics::padding, CardMetrics::padding);
    layout->setSpacing(0);
    layout->addWidget(makeStyledLabel(QStringLiteral("Чингэлэг"), 16, QFont::DemiBold, AppColors::black, this));
    layout->addSpacing(CardMetrics::titleGap);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    layout->addLayout(row);
    row->addWidget(makePart(form, index, kFirstPartLength, QStringLiteral("AAAA"), this), 0, Qt::AlignTop);
    row->addSpacing(kFieldGap);
    row->addWidget(makePart(form, index, kSecondPartLength, QStringLiteral("0000000"), this), 0, Qt::AlignTop);

    auto* tag = new RoundedBox(color, CardMetrics::radius, this);
    tag->setObjectName(QStringLiteral("tag"));
    tag->setFixedHeight(tagHeight);
    tag->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* tagLayout = new QHBoxLayout(tag);
    tagLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* tagText = makeStyledLabel(QStringLiteral("1"), 16, QFont::Medium, AppColors::white, tag);
    tagText->setObjectName(QStringLiteral("tagText"));
    tagLayout->addWidget(tagText, 0, Qt::AlignCenter);

    auto* tagColumn = new QVBoxLayout;
    // The top margin lowers the tag beside the fields, and the stretch under it keeps it there
    // when the row grows taller.
    tagColumn->setContentsMargins(kColourTagGap, kTagTop, 0, 0);
    tagColumn->addWidget(tag);
    tagColumn->addStretch();
    row->addLayout(tagColumn, 1);
}
