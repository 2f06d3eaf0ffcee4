#pragma once

#include "components/ui/rounded_box.h"

class FormState;

// One trailer's plate number on a `primary` box, with a large "3" at the right on every card. `index` only
// forms the field key "trailerPlateNumber_<index>". The field is not required.
class TrailerCard final : public RoundedBox {
    Q_OBJECT

public:
    TrailerCard(FormState& form, int index, QWidget* parent = nullptr);

    int index() const { return m_index; }

    static constexpr int cardWidth = 580;
    static constexpr int fieldWidth = 160;

private:
    int m_index;
};
