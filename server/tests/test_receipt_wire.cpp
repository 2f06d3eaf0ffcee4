// The receipt's keys on the wire, held here as a literal list: what the terminal writes and what the
// reference server reads must both match it, key for key and in order.
#include "models/receipt.h"
#include "models/scale_body.h"
#include "receipt_body.h"

#include <QTest>
#include <nlohmann/json.hpp>

namespace {

// The lists are compared position by position, so a key that is moved fails the tests just as one
// that is renamed or dropped. A new key has to be added here at its place in the written order.
const QStringList kWireKeys = {
    "contractNo",  "receiptNo",        "receiptDate",    "supplierName",        "buyerName",        "productName",
    "routeName",   "transportName",    "vehiclePlateNo", "trailerPlateNumbers", "fullWeight",       "unladedWeight",
    "totalWeight", "containerNumbers", "driverName",     "driverPhone",         "driverRegisterNo", "driverPdlNumber",
};

// Takes the keys in the order the object iterates them. The order checks depend on Json keeping
// the order of insertion, as the expected list is not alphabetical.
QStringList keysOf(const Json& object) {
    QStringList keys;
    for (const auto& item : object.items())
        keys.append(QString::fromStdString(item.key()));
    return keys;
}

// A body the server accepts: the weights satisfy 68400 - 15200 = 53200. The receipt number has
// leading zeros, which are lost if anything on the way treats it as a number.
ScaleBody typedBody() {
    ScaleBody body;
    body.contractNo = QStringLiteral("C-7");
    body.receiptNo = QStringLiteral("000042");
    body.receiptDate = QStringLiteral("2024-03-05");
    body.supplierName = QStringLiteral("Уурхай ХХК");
    body.buyerName = QStringLiteral("Худалдан авагч");
    body.productName = QStringLiteral("Нүүрс");
    body.routeName = QStringLiteral("Уурхай - Боомт");
    body.transportName = QStringLiteral("Тээвэр ХХК");
    body.vehiclePlateNo = QStringLiteral("1234УБА");
    body.trailerPlateNumbers = {QStringLiteral("1001ЧТ"), QStringLiteral("1002ЧТ")};
    body.fullWeight = QStringLiteral("68400");
    body.unladedWeight = QStringLiteral("15200");
    body.totalWeight = QStringLiteral("53200");
    body.containerNumbers = {QStringLiteral("ABCU1234567")};
    body.driverName = QStringLiteral("Бат");
    body.driverPhone = QStringLiteral("99112233");
    body.driverRegisterNo = QStringLiteral("УБ90010112");
    body.driverPdlNumber = QStringLiteral("40123");
    return body;
}

} // namespace

class TestReceiptWire final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writersFollowTheWireOrder() {
        QCOMPARE(keysOf(typedBody().toJson()), kWireKeys);
        // A receipt with nothing filled in must still write every shared key, with its own two
        // after them.
        QCOMPARE(keysOf(Receipt{}.toJson()), kWireKeys + QStringList({"rows", "count"}));
    }

    void serverReadsTheWireKeys() { QCOMPARE(ReceiptBody::keys(), kWireKeys); }

    // What the terminal sends, the server reads back field for field, the weights as integers.
    void serverReadsWhatTheTerminalWrites() {
        const ScaleBody body = typedBody();
        // Goes through real UTF-8 bytes rather than handing over the Json object, so the escaping
        // and the Cyrillic letters are part of the check.
        const ReceiptBodyReading reading = ReceiptBody::read(JsonText::dump(body.toJson()).toUtf8());
        QVERIFY2(reading.ok(), qPrintable(reading.problemCode + QLatin1Char(' ') + reading.problemField));

        ReceiptFields expected;
        expected.contractNo = body.contractNo;
        expected.receiptNo = body.receiptNo;
        expected.receiptDate = body.receiptDate;
        expected.supplierName = body.supplierName;
        expected.buyerName = body.buyerName;
        expected.productName = body.productName;
        expected.routeName = body.routeName;
        expected.transportName = body.transportName;
        expected.vehiclePlateNo = body.vehiclePlateNo;
        expected.trailerPlateNumbers = body.trailerPlateNumbers;
        // The weights are spelled out as numbers instead of being converted from the texts in
        // `body`, so that a mistake in a conversion cannot appear on both sides and cancel out.
        expected.fullWeight = 68400;
        expected.unladedWeight = 15200;
        expected.totalWeight = 53200;
        expected.containerNumbers = body.containerNumbers;
        expected.driverName = body.driverName;
        expected.driverPhone = body.driverPhone;
        expected.driverRegisterNo = body.driverRegisterNo;
        expected.driverPdlNumber = body.driverPdlNumber;
        QCOMPARE(*reading.fields, expected);
    }

    void serverNamesEachMissingKey_data() {
        QTest::addColumn<QString>("key");
        // One row for each key in the list, named after it, so a failure tells which key went
        // unnoticed and a key added to the list is covered without more work.
        for (const QString& key : kWireKeys)
            QTest::newRow(qPrintable(key)) << key;
    }

    void serverNamesEachMissingKey() {
        QFETCH(QString, key);
        Json json = typedBody().toJson();
        // Exactly one key is absent, so the reader has a single key to name whatever order it
        // checks them in.
        json.erase(key.toStdString());
        const ReceiptBodyReading reading = ReceiptBody::read(JsonText::dump(json).toUtf8());
        QVERIFY(!reading.ok());
        QCOMPARE(reading.problemCode, QStringLiteral("missing_field"));
        QCOMPARE(reading.problemField, key);
    }
};

QTEST_GUILESS_MAIN(TestReceiptWire)
#include "test_receipt_wire.moc"
