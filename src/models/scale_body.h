#pragma once

#include "forms/form_values.h"
#include "models/receipt_fields.h"
#include "parts/json.h"

#include <QString>
#include <QStringList>

// The request body of one weighing: the receipt's eighteen fields as the operator entered them. The
// weights stay the typed texts of digits (the server turns them into integers); the live weight of the
// indicator is not part of it. The mapping from the form and to JSON lives in parts/scale_body.cpp.
struct ScaleBody : ReceiptFieldsOf<QString> {
    // From the weighing form's saved values. The sixteen single fields are required by the form, so one
    // without a value throws TypeFailure naming its key.
    static ScaleBody fromForm(const FormValues& values);
    // "trailerPlateNumber_0" then "_1", each when it has a value (the empty text of a cleared field too).
    static QStringList trailerPlateNumbersFrom(const FormValues& values);
    // For containers 0 to 3: the "_4" part followed directly by the "_7" part, when both have a value.
    static QStringList containerNumbersFrom(const FormValues& values);

    // The eighteen keys in field order; weights as JSON texts, the two lists as arrays of texts.
    Json toJson() const;

    bool operator==(const ScaleBody&) const = default;
};
