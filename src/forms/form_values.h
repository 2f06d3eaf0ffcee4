#pragma once

#include <QMap>
#include <QString>
#include <optional>

// A form's values by field key. A text field's value is absent until its text first becomes non-empty.
using FormValues = QMap<QString, std::optional<QString>>;
