#pragma once

#include <QWidget>

class FormState;

// The receipt's commercial details, titled "Баримт": eight required fields in three columns of equal
// width. Every field registers with `form`.
class ReceiptInfo final : public QWidget {
    Q_OBJECT

public:
    explicit ReceiptInfo(FormState& form, QWidget* parent = nullptr);
};
