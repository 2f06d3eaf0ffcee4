/*
 * Builds one wide card with a title and a plate field at the left and a large digit at the right.
 * The constructor does all of it and hands the field to the caller's form. The card keeps only its
 * index, so the typed plate is reached through the form and not through the card.
 */
#include "components/scale_item/trailer_card.h"

#include "components/scale_item/card_metrics.h"
#include "components/ui/form_text_field.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "forms/length_check.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kNumberSpace = 20;
constexpr int kPlateLength = 6;
} // namespace

TrailerCard::TrailerCard(FormState& form, int index, QWidget* parent)
    : RoundedBox(AppColors::primary, CardMetrics::radius, parent), m_index(index) {
    setObjectName(QStringLiteral("trailerCard_%1").arg(index));
    setFixedWidth(cardWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(CardMetrics::padding, CardMetrics::padding, CardMetrics::padding, CardMetrics::padding);
    row->setSpacing(0);

    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addWidget(makeStyledLabel(QStringLiteral("Чиргүүл"), 16, QFont::DemiBold, AppColors::white, this));
    left->addSpacing(CardMetrics::titleGap);
    left->addWidget(new FormTextField(form,
                                      {.name = QStringLiteral("trailerPlateNumber_%1").arg(index),
                                       .label = QStringLiteral("Улсын дугаар"),
                                       .width = fieldWidth,
                                       .labelColor = AppColors::white,
                                       .textColor = AppColors::black,
                                       .fillColor = AppColors::white,
                                       .validator = {lengthCheck(kPlateLength)}},
                                      this));
    row->addLayout(left);
    // The stretch takes the width left over, which holds the field at the left and pushes the
    // digit to the right edge.
    row->addStretch();

    QLabel* number = makeStyledLabel(QStringLiteral("3"), 28, QFont::Medium, AppColors::white, this);
    number->setObjectName(QStringLiteral("number"));
    // The 20 pixels at each side add to the card's padding of 15, so the digit ends 35 pixels from
    // the card's right edge.
    number->setContentsMargins(kNumberSpace, 0, kNumberSpace, 0);
    row->addWidget(number, 0, Qt::AlignVCenter);
}
