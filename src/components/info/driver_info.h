#pragma once

#include "forms/driver_checks.h"

#include <QWidget>

class FormState;

// The driver's identity, titled "Жолооч", in one column. Every field registers with `form`.
class DriverInfo final : public QWidget {
    Q_OBJECT

public:
    explicit DriverInfo(FormState& form, QWidget* parent = nullptr);
};
