#pragma once

#include "forms/vehicle_checks.h"

#include <QWidget>

class FormState;

// The truck's plate and its three typed weights, titled "Автомашин", in one column. The weights are the
// operator's own figures, independent of the live weight. Every field registers with `form`.
class VehicleInfo final : public QWidget {
    Q_OBJECT

public:
    explicit VehicleInfo(FormState& form, QWidget* parent = nullptr);
};
