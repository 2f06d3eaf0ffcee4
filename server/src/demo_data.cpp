/*
 * Fills a database with a demo user and six receipts whose values are computed from a small table
 * and a running index. The index sets numbers, plates and dates, so the receipts differ from each
 * other yet come out the same for the same `now`.
 */
#include "demo_data.h"

#include "credentials.h"
#include "site_database.h"

namespace DemoData {

void putDemoUser(SiteDatabase& database, const QByteArray& password) {
    database.putUser(kUserName, Credentials::hashPassword(password));
}

int addSampleReceipts(SiteDatabase& database, const QDateTime& now) {
    // A single receipt of whatever origin is enough to skip the samples, so a restart does not add
    // them twice.
    if (database.receiptCount() > 0)
        return 0;
    struct Sample {
        const char* plate;
        const char* driver;
        const char* registerNo;
        qint64 unladen;
        qint64 laden;
    };
    // The array has a fixed size: a row too many does not compile, while a missing row would leave
    // null texts and zero weights.
    const Sample samples[kSampleReceiptCount] = {
        {"1234УБА", "Bat", "УБ90010112", 15200, 68400},       {"5678ӨМА", "Dorj", "ӨМ85020233", 14800, 71250},
        {"9012ДГА", "Bold", "ДГ88030344", 16050, 69900},      {"3456УБВ", "Tuvshin", "УБ92040455", 15500, 70100},
        {"7890ӨМБ", "Ganbaatar", "ӨМ79050566", 14950, 67800}, {"2468ДГБ", "Sukh", "ДГ95060677", 15750, 72300},
    };
    int index = 0;
    for (const Sample& sample : samples) {
        ++index;
        ReceiptFields fields;
        fields.contractNo = QStringLiteral("ГЭ-2024/%1").arg(100 + index);
        // Padded to six digits: index 1 gives "000001".
        fields.receiptNo = QStringLiteral("%1").arg(index, 6, 10, QLatin1Char('0'));
        // Counts back from today: index 1 is five days ago, index 6 is today.
        fields.receiptDate = now.date().addDays(index - kSampleReceiptCount).toString(QStringLiteral("yyyy-MM-dd"));
        fields.supplierName = QStringLiteral("Уурхай ХХК");
        fields.buyerName = QStringLiteral("Худалдан авагч ХХК");
        fields.productName = index % 2 == 0 ? QStringLiteral("Коксжих нүүрс") : QStringLiteral("Эрчим хүчний нүүрс");
        fields.routeName = QStringLiteral("Уурхай - Боомт");
        fields.transportName = QStringLiteral("Тээвэр ХХК");
        fields.vehiclePlateNo = QString::fromUtf8(sample.plate);
        fields.trailerPlateNumbers = {QStringLiteral("%1ЧТ").arg(1000 + index)};
        // Even indexes get a second trailer, so both list lengths occur.
        if (index % 2 == 0)
            fields.trailerPlateNumbers.append(QStringLiteral("%1ЧТ").arg(2000 + index));
        fields.fullWeight = sample.laden;
        fields.unladedWeight = sample.unladen;
        // Derived, not typed in, so the net weight agrees with the other two: 68400 - 15200 =
        // 53200.
        fields.totalWeight = sample.laden - sample.unladen;
        fields.containerNumbers = {QStringLiteral("KRVU%1").arg(1000000 + index * 7)};
        fields.driverName = QString::fromUtf8(sample.driver);
        fields.driverPhone = QStringLiteral("9911%1").arg(index * 1111, 4, 10, QLatin1Char('0'));
        fields.driverRegisterNo = QString::fromUtf8(sample.registerNo);
        fields.driverPdlNumber = QStringLiteral("%1").arg(40000 + index * 123);
        // The times lie ten minutes apart and end at `now`: index 1 is 3000 seconds earlier.
        database.addReceipt(fields, 0, now.addSecs(static_cast<qint64>(index - kSampleReceiptCount) * 600));
    }
    return kSampleReceiptCount;
}

} // namespace DemoData
