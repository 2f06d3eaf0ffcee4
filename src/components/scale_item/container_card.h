#pragma once

#include "components/ui/rounded_box.h"

class FormState;

// One container's number in two parts, "AAAA" (4 characters) and "0000000" (7 characters), beside a
// colour tag. `index` only forms the field keys "containerNumber_<index>_4" and "containerNumber_<index>_7";
// the tag shows "1" on every card. Neither field is required.
class ContainerCard final : public RoundedBox {
    Q_OBJECT

public:
    ContainerCard(FormState& form, int index, const QColor& color, QWidget* parent = nullptr);

    int index() const { return m_index; }

    static constexpr int cardWidth = 280;
    static constexpr int fieldWidth = 100;
    static constexpr int tagHeight = 36;

private:
    int m_index;
};
