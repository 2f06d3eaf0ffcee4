#pragma once

#include "forms/vehicle_checks.h"

#include <QWidget>
#include <optional>

class Button;
class FormState;
class FormTextField;

// The truck's plate and its three typed weights, titled "Автомашин", in one column. The weights are the
// operator's own figures; beside the unladed and the full weight, "Жин авах" takes the live weight into the
// field while the page offers one (live, stable and a number), and then fills the net weight as full minus
// unladed unless the operator typed it himself. Every field registers with `form`.
class VehicleInfo final : public QWidget {
    Q_OBJECT

public:
    static inline const QString captureCaption = QStringLiteral("Жин авах");
    static constexpr int captureGap = 10;

    explicit VehicleInfo(FormState& form, QWidget* parent = nullptr);

    // The weight the capture buttons take, or none: they are disabled then.
    void setCapturableWeight(std::optional<qint64> kilograms);
    std::optional<qint64> capturableWeight() const { return m_capturable; }

    // The capture button beside "unladedWeight" or "fullWeight"; null for any other field.
    Button* captureButton(const QString& fieldName) const;

private:
    QWidget* withCaptureButton(FormTextField* field, Button*& button);
    void capture(FormTextField* field);
    void fillNetWeight();

    FormTextField* m_unladed = nullptr;
    FormTextField* m_full = nullptr;
    FormTextField* m_net = nullptr;
    Button* m_captureUnladed = nullptr;
    Button* m_captureFull = nullptr;
    std::optional<qint64> m_capturable;
    // The operator typed a net weight of his own (and has not cleared it since).
    bool m_netTypedByOperator = false;
};
