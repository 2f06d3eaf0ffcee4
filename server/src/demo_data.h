#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

class SiteDatabase;

// What `--demo` puts in the database: the user "demo" and a handful of sample receipts.
namespace DemoData {

inline const QString kUserName = QStringLiteral("demo");
inline const char* const kPasswordVariable = "KORVEL_DEMO_PASSWORD";
inline const QByteArray kDefaultPassword = QByteArrayLiteral("demo");
constexpr int kSampleReceiptCount = 6;

// Creates the demo user, or gives it `password` when it exists already.
void putDemoUser(SiteDatabase& database, const QByteArray& password);
// Adds the sample receipts unless the database holds receipts already; returns how many it added.
int addSampleReceipts(SiteDatabase& database, const QDateTime& now);

} // namespace DemoData
