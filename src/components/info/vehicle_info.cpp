#include "components/info/vehicle_info.h"

#include "components/info/section_layout.h"
#include "components/ui/button.h"
#include "components/ui/form_text_field.h"
#include "indicator/weight_reading.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

VehicleInfo::VehicleInfo(FormState& form, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("vehicleInfo"));
    QVBoxLayout* layout = makeSectionLayout(this, QStringLiteral("Автомашин"));
    layout->addWidget(makeSectionTextField(
        form, {QStringLiteral("vehiclePlateNo"), QStringLiteral("Улсын дугаар"), validatePlateNo}, this));
    layout->addSpacing(SectionMetrics::fieldGap);
    m_unladed = makeSectionTextField(
        form, {QStringLiteral("unladedWeight"), QStringLiteral("Ачаагүй жин"), validateWeight}, this);
    layout->addWidget(withCaptureButton(m_unladed, m_captureUnladed));
    layout->addSpacing(SectionMetrics::fieldGap);
    m_full =
        makeSectionTextField(form, {QStringLiteral("fullWeight"), QStringLiteral("Ачаатай жин"), validateWeight}, this);
    layout->addWidget(withCaptureButton(m_full, m_captureFull));
    layout->addSpacing(SectionMetrics::fieldGap);
    m_net =
        makeSectionTextField(form, {QStringLiteral("totalWeight"), QStringLiteral("Цэвэр жин"), validateWeight}, this);
    layout->addWidget(m_net);
    layout->addStretch();

    // Only the operator's own typing counts (textEdited); the net weight filled here does not.
    connect(m_net->input(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_netTypedByOperator = !text.isEmpty(); });
    setCapturableWeight(std::nullopt);
}

QWidget* VehicleInfo::withCaptureButton(FormTextField* field, Button*& button) {
    auto* row = new QWidget(this);
    // As tall as the field, like the fields without a button.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(captureGap);
    field->setParent(row);
    rowLayout->addWidget(field, 1, Qt::AlignTop);
    // The button stands beside the input box, as tall as it, whatever message shows under the box.
    button = new Button({.label = captureCaption,
                         .onPressed = [this, field] { capture(field); },
                         .height = field->input()->sizeHint().height()},
                        row);
    button->setObjectName(field->objectName() + QStringLiteral("Capture"));
    auto* buttonColumn = new QVBoxLayout;
    buttonColumn->setSpacing(0);
    buttonColumn->setContentsMargins(
        0, field->findChild<QLabel*>(QStringLiteral("label"))->sizeHint().height() + FormFieldFrame::captionGap, 0, 0);
    buttonColumn->addWidget(button, 0, Qt::AlignTop);
    rowLayout->addLayout(buttonColumn);
    return row;
}

void VehicleInfo::setCapturableWeight(std::optional<qint64> kilograms) {
    m_capturable = kilograms;
    m_captureUnladed->setEnabled(kilograms.has_value());
    m_captureFull->setEnabled(kilograms.has_value());
}

Button* VehicleInfo::captureButton(const QString& fieldName) const {
    if (fieldName == QLatin1String("unladedWeight"))
        return m_captureUnladed;
    if (fieldName == QLatin1String("fullWeight"))
        return m_captureFull;
    return nullptr;
}

void VehicleInfo::capture(FormTextField* field) {
    // The button may still be pressed in the moment the weight stops being capturable.
    if (!m_capturable)
        return;
    field->input()->setText(QString::number(*m_capturable));
    fillNetWeight();
}

void VehicleInfo::fillNetWeight() {
    if (m_netTypedByOperator)
        return;
    const std::optional<qint64> full = WeightText::kilograms(m_full->input()->text());
    const std::optional<qint64> unladed = WeightText::kilograms(m_unladed->input()->text());
    if (full && unladed && *full > *unladed)
        m_net->input()->setText(QString::number(*full - *unladed));
}
