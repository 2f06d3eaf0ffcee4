#include "localdb/plate_key.h"

namespace PlateKey {

QString of(const QString& plate) {
    // Compatibility forms first, so full-width digits and composed or decomposed letters meet in one spelling.
    const QString folded = plate.normalized(QString::NormalizationForm_KC).toCaseFolded();
    QString key;
    key.reserve(folded.size());
    for (const QChar ch : folded) {
        if (!ch.isSpace() && ch.category() != QChar::Punctuation_Dash)
            key.append(ch);
    }
    return key;
}

} // namespace PlateKey
