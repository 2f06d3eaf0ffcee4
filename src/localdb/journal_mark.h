#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Where a ticket names a row of the weighing journal (its receipt's confirmation): the row's number and its tag.
struct JournalMark {
    qint64 seq = 0;
    QByteArray tag;

    // "Журнал № 1234 · 3fa9c01b": the number and the tag's first 8 hexadecimal digits.
    QString ticketText() const;
    bool operator==(const JournalMark&) const = default;
};
