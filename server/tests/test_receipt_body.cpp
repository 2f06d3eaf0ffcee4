#include "json_compare.h"
#include "receipt_body.h"

#include <QTest>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

Json validBody() {
    Json body;
    body["contractNo"] = "C-1";
    body["receiptNo"] = "R-1";
    body["receiptDate"] = "2024-03-05";
    body["supplierName"] = "Уурхай ХХК";
    body["buyerName"] = "B";
    body["productName"] = "P";
    body["routeName"] = "Route";
    body["transportName"] = "T";
    body["vehiclePlateNo"] = "1234УБА";
    body["trailerPlateNumbers"] = {"1001ЧТ"};
    body["fullWeight"] = "68400";
    body["unladedWeight"] = "15200";
    body["totalWeight"] = "53200";
    body["containerNumbers"] = Json::array();
    body["driverName"] = "Bat";
    body["driverPhone"] = "99112233";
    body["driverRegisterNo"] = "УБ90010112";
    body["driverPdlNumber"] = "40123";
    return body;
}

QByteArray bytes(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

QByteArray withMember(const char* key, const Json& value) {
    Json body = validBody();
    body[key] = value;
    return bytes(body);
}

QByteArray without(const char* key) {
    Json body = validBody();
    body.erase(key);
    return bytes(body);
}

} // namespace

class TestReceiptBody final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsAValidBody() {
        const ReceiptBodyReading reading = ReceiptBody::read(bytes(validBody()));
        QVERIFY(reading.ok());
        const ReceiptFields& fields = *reading.fields;
        QCOMPARE(fields.supplierName, QStringLiteral("Уурхай ХХК"));
        QCOMPARE(fields.trailerPlateNumbers, QStringList{QStringLiteral("1001ЧТ")});
        QVERIFY(fields.containerNumbers.isEmpty());
        QCOMPARE(fields.fullWeight, 68400);
        QCOMPARE(fields.unladedWeight, 15200);
        QCOMPARE(fields.totalWeight, 53200);
        QCOMPARE(fields.driverPdlNumber, QStringLiteral("40123"));
    }

    void weightTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "35000" << true << qint64(35000);
        QTest::newRow("zero") << "0" << true << qint64(0);
        QTest::newRow("leading zeros") << "000120" << true << qint64(120);
        QTest::newRow("largest 64-bit") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
        QTest::newRow("one past 64-bit") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("far past 64-bit") << "99999999999999999999999" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("minus") << "-5" << false << qint64(0);
        QTest::newRow("plus") << "+5" << false << qint64(0);
        QTest::newRow("decimal point") << "35000.0" << false << qint64(0);
        QTest::newRow("blank") << "35 000" << false << qint64(0);
        QTest::newRow("trailing blank") << "35000 " << false << qint64(0);
        QTest::newRow("non-ASCII digits") << "３５" << false << qint64(0);
    }
    void weightTexts() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(qint64, value);
        const ReceiptBodyReading reading = ReceiptBody::read(withMember("unladedWeight", text.toStdString()));
        QCOMPARE(reading.ok(), accepted);
        if (accepted) {
            QCOMPARE(reading.fields->unladedWeight, value);
        } else {
            QCOMPARE(reading.problemCode, QStringLiteral("invalid_field"));
            QCOMPARE(reading.problemField, QStringLiteral("unladedWeight"));
        }
    }

    void problems_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("field");
        QTest::newRow("not JSON") << QByteArray("{\"contractNo\": ") << "invalid_json"
                                  << "";
        QTest::newRow("empty body") << QByteArray() << "invalid_json"
                                    << "";
        QTest::newRow("invalid UTF-8") << QByteArray("{\"contractNo\": \"\xff\"}") << "invalid_json"
                                       << "";
        QTest::newRow("array") << QByteArray("[]") << "invalid_body"
                               << "";
        QTest::newRow("text") << QByteArray("\"receipt\"") << "invalid_body"
                              << "";
        QTest::newRow("null") << QByteArray("null") << "invalid_body"
                              << "";
        QTest::newRow("deeply nested") << QByteArray(30000, '[') + QByteArray(30000, ']') << "invalid_body"
                                       << "";
        QTest::newRow("empty object") << QByteArray("{}") << "missing_field"
                                      << "contractNo";
        QTest::newRow("first key missing") << without("contractNo") << "missing_field"
                                           << "contractNo";
        QTest::newRow("last key missing") << without("driverPdlNumber") << "missing_field"
                                          << "driverPdlNumber";
        QTest::newRow("weight missing") << without("totalWeight") << "missing_field"
                                        << "totalWeight";
        QTest::newRow("text null") << withMember("receiptNo", nullptr) << "invalid_field"
                                   << "receiptNo";
        QTest::newRow("text number") << withMember("driverPhone", 99112233) << "invalid_field"
                                     << "driverPhone";
        QTest::newRow("text array") << withMember("buyerName", {"a"}) << "invalid_field"
                                    << "buyerName";
        QTest::newRow("weight as integer") << withMember("fullWeight", 68400) << "invalid_field"
                                           << "fullWeight";
        QTest::newRow("weight as float") << withMember("fullWeight", 68400.0) << "invalid_field"
                                         << "fullWeight";
        QTest::newRow("weight null") << withMember("totalWeight", nullptr) << "invalid_field"
                                     << "totalWeight";
        QTest::newRow("list as text") << withMember("trailerPlateNumbers", "1001ЧТ") << "invalid_field"
                                      << "trailerPlateNumbers";
        QTest::newRow("list with number")
            << withMember("containerNumbers", Json::array({"ABCD1234567", 5})) << "invalid_field"
            << "containerNumbers";
        QTest::newRow("list with null") << withMember("containerNumbers", Json::array({nullptr})) << "invalid_field"
                                        << "containerNumbers";
        QTest::newRow("list null") << withMember("trailerPlateNumbers", nullptr) << "invalid_field"
                                   << "trailerPlateNumbers";
        QTest::newRow("unknown key") << withMember("fullweight", "1") << "unknown_field"
                                     << "fullweight";
        QTest::newRow("server's own key") << withMember("_id", "abc") << "unknown_field"
                                          << "_id";
        QTest::newRow("first problem in key order wins") <<
            [] {
                Json body = validBody();
                body["driverName"] = 1;
                body["receiptNo"] = 1;
                return bytes(body);
            }() << "invalid_field"
                                                         << "receiptNo";
    }
    void problems() {
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, field);
        const ReceiptBodyReading reading = ReceiptBody::read(body);
        QVERIFY(!reading.ok());
        QCOMPARE(reading.problemCode, code);
        QCOMPARE(reading.problemField, field);
    }

    void writesWhatTheTerminalReads() {
        StoredReceipt stored;
        stored.id = QStringLiteral("0123456789abcdef01234567");
        stored.fields = *ReceiptBody::read(bytes(validBody())).fields;
        stored.fields.fullWeight = std::numeric_limits<qint64>::max();
        stored.createdAt = QStringLiteral("2024-03-05T01:00:00.000Z");
        stored.updatedAt = QStringLiteral("2024-03-05T01:00:01.000Z");
        const Json json = ReceiptBody::write(stored);

        QStringList keys;
        for (auto it = json.begin(); it != json.end(); ++it)
            keys.append(QString::fromStdString(it.key()));
        QCOMPARE(keys, (QStringList{QStringLiteral("_id")} + ReceiptBody::keys() +
                        QStringList{QStringLiteral("createdAt"), QStringLiteral("updatedAt")}));
        QVERIFY(json["fullWeight"].is_number_integer());
        QCOMPARE(json["fullWeight"].get<std::int64_t>(), std::numeric_limits<qint64>::max());
        QVERIFY(json["unladedWeight"].is_number_integer());
        QVERIFY(json["totalWeight"].is_number_integer());
        QVERIFY(json["containerNumbers"].is_array() && json["containerNumbers"].empty());
        QCOMPARE(jsonText(json["_id"]), jsonText(Json("0123456789abcdef01234567")));
        QCOMPARE(jsonText(json["updatedAt"]), jsonText(Json("2024-03-05T01:00:01.000Z")));
        // Fields written and read back are the same receipt.
        Json resent = json;
        resent.erase("_id");
        resent.erase("createdAt");
        resent.erase("updatedAt");
        for (const char* weight : {"fullWeight", "unladedWeight", "totalWeight"})
            resent[weight] = std::to_string(resent[weight].get<std::int64_t>());
        const ReceiptBodyReading again = ReceiptBody::read(bytes(resent));
        QVERIFY(again.ok());
        QVERIFY(*again.fields == stored.fields);
    }
};

QTEST_GUILESS_MAIN(TestReceiptBody)
#include "test_receipt_body.moc"
