#pragma once

#include "forms/form_field.h"

#include <QString>
#include <initializer_list>

class FormState;
class FormTextField;
class QVBoxLayout;
class QWidget;

// The frame every weighing-form section shares: the title in 16 logical pixels, semi-bold, black, and
// 20 logical pixels below it the section's fields. Answers the layout that takes the fields.
QVBoxLayout* makeSectionLayout(QWidget* section, const QString& title);

// One text field of a section: its form key, its caption and its one check.
struct SectionField {
    QString name;
    QString label;
    FieldCheck check;
};

// A section's text field, registered with `form`: black caption and text in a gray102 box.
FormTextField* makeSectionTextField(FormState& form, const SectionField& field, QWidget* section);

// The fields one under another in `column`, fieldGap apart, in the order given.
void addSectionFields(QVBoxLayout* column, FormState& form, std::initializer_list<SectionField> fields,
                      QWidget* section);

// Sizes within a section.
namespace SectionMetrics {
inline constexpr int titlePixelSize = 16;
inline constexpr int titleGap = 20;
inline constexpr int fieldGap = 15;
inline constexpr int columnGap = 20;
} // namespace SectionMetrics
