/*
 * Checks both directions of a receipt's JSON form. ReceiptBody::read gets bytes and gives either
 * the fields or a problem code with the key at fault; ReceiptBody::write turns a stored receipt
 * back into JSON. Nearly all cases start from one valid body and change a single member, so the
 * refusal can only come from that change. Bodies that a JSON value cannot hold, such as broken
 * text or a repeated key, are written as raw bytes instead. The last test joins the two directions
 * by writing a receipt and reading it again.
 */
#include "json_compare.h"
#include "receipt_body.h"

#include <QTest>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// The base for the other cases, so it has to pass every check itself: the weights agree (68400 -
// 15200 = 53200) and each key the reader requires is there. The order of the assignments matters
// too, because ordered_json keeps it and a refusal names the first problem in that order.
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
    // Json::array() is spelled out because an empty pair of braces would make a null, which the
    // reader refuses for a list.
    body["containerNumbers"] = Json::array();
    body["driverName"] = "Bat";
    body["driverPhone"] = "99112233";
    body["driverRegisterNo"] = "УБ90010112";
    body["driverPdlNumber"] = "40123";
    return body;
}

// dump() throws on text that is not valid UTF-8, so a case with broken bytes cannot go through
// here and has to build its QByteArray by hand. Control characters do pass: they are written as
// JSON escapes.
QByteArray bytes(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

// Assigning to a key the body already has keeps its place in the order; a new key, as in the
// unknown-key rows, goes to the end, after all the valid ones.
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

// Qt Test runs each private slot as a test, and a slot named like another with "_data" added
// supplies its rows. A failing QVERIFY or QCOMPARE returns from the slot at once, which is why
// ok() is verified before the fields are dereferenced.
class TestReceiptBody final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsAValidBody() {
        const ReceiptBodyReading reading = ReceiptBody::read(bytes(validBody()));
        QVERIFY(reading.ok());
        // A reference into `reading`, so `reading` has to stay alive as long as the fields are
        // compared.
        const ReceiptFields& fields = *reading.fields;
        QCOMPARE(fields.supplierName, QStringLiteral("Уурхай ХХК"));
        QCOMPARE(fields.trailerPlateNumbers, QStringList{QStringLiteral("1001ЧТ")});
        QVERIFY(fields.containerNumbers.isEmpty());
        QCOMPARE(fields.fullWeight, 68400);
        QCOMPARE(fields.unladedWeight, 15200);
        QCOMPARE(fields.totalWeight, 53200);
        QCOMPARE(fields.driverPdlNumber, QStringLiteral("40123"));
    }

    // A weight is a text of ASCII digits from 0 to 200 000 kg; the unladed weight stands for all three.
    void weightTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "35000" << true << qint64(35000);
        QTest::newRow("zero") << "0" << true << qint64(0);
        QTest::newRow("leading zeros") << "000120" << true << qint64(120);
        QTest::newRow("the largest") << "200000" << true << qint64(200000);
        QTest::newRow("one kg more") << "200001" << false << qint64(0);
        // This number still fits a qint64, so only the range check can refuse it; the next two
        // rows no longer fit, and a conversion that wrapped or stopped early must not let them
        // through.
        QTest::newRow("largest 64-bit") << "9223372036854775807" << false << qint64(0);
        QTest::newRow("one past 64-bit") << "9223372036854775808" << false << qint64(0);
        QTest::newRow("far past 64-bit") << "99999999999999999999999" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("minus") << "-5" << false << qint64(0);
        QTest::newRow("plus") << "+5" << false << qint64(0);
        QTest::newRow("decimal point") << "35000.0" << false << qint64(0);
        QTest::newRow("blank") << "35 000" << false << qint64(0);
        QTest::newRow("trailing blank") << "35000 " << false << qint64(0);
        // Full-width digits count as digits in Unicode, so a check by character category would
        // accept them; the reader must look for '0' to '9' alone.
        QTest::newRow("non-ASCII digits") << "３５" << false << qint64(0);
    }
    void weightTexts() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(qint64, value);
        // Full and net agree with the unladed weight when it is read as `value`.
        Json body = validBody();
        body["unladedWeight"] = text.toStdString();
        body["fullWeight"] = "200000";
        // For "35000" the net is 200000 - 35000 = 165000, so the three weights agree. Refused rows
        // carry the value 0 and get a net of 200000: full and net are then valid texts by
        // themselves, and the refusal has to name the unladed weight.
        body["totalWeight"] = std::to_string(200000 - value);
        const ReceiptBodyReading reading = ReceiptBody::read(bytes(body));
        QCOMPARE(reading.ok(), accepted);
        if (accepted) {
            QCOMPARE(reading.fields->unladedWeight, value);
        } else {
            QCOMPARE(reading.problemCode, QStringLiteral("invalid_field"));
            QCOMPARE(reading.problemField, QStringLiteral("unladedWeight"));
        }
    }

    // What a receipt's values may be: each failure names its key.
    void receiptValues_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("field");
        const auto with = [](const char* key, const Json& value) { return withMember(key, value); };
        // 68400 - 15200 is 53200, so a net of 53201 is one kilogram off: the relation is exact,
        // with no tolerance.
        QTest::newRow("net not full minus unladed") << with("totalWeight", "53201") << "totalWeight";
        // Each weight is within its range, but 68400 - 70000 is -1600, which no net weight can
        // equal. The blame falls on totalWeight although unladedWeight was the member changed.
        QTest::newRow("net above full") << with("unladedWeight", "70000") << "totalWeight";
        QTest::newRow("blank plate") << with("vehiclePlateNo", "  ") << "vehiclePlateNo";
        QTest::newRow("empty receipt number") << with("receiptNo", "") << "receiptNo";
        QTest::newRow("text of 201 characters") << with("driverName", std::string(201, 'a')) << "driverName";
        // 201 Cyrillic letters take 402 bytes in UTF-8. Together with the 200 letters (400 bytes)
        // that theLongestPlainTextsAreTaken expects to pass, this shows that the limit of 200
        // counts characters and not bytes.
        QTest::newRow("Cyrillic text of 201 characters")
            << with("buyerName", QString(201, QChar(0x0436)).toStdString()) << "buyerName";
        // The explicit length 5 keeps the NUL; built from the bare literal, the string would end
        // before it and be the harmless "9911".
        QTest::newRow("NUL in a text") << with("driverPhone", std::string("9911\0", 5)) << "driverPhone";
        QTest::newRow("line break in a text") << with("routeName", "Уурхай\nБоомт") << "routeName";
        QTest::newRow("right-to-left override") << with("supplierName", "\u202eХХК") << "supplierName";
        QTest::newRow("isolate") << with("productName", "\u2067x\u2069") << "productName";
        // Unicode's format characters (category Cf, UnicodeData.txt): invisible, and another text to a comparison.
        QTest::newRow("zero-width joiner in a plate") << with("vehiclePlateNo", "1234\u200dУБА") << "vehiclePlateNo";
        QTest::newRow("zero-width space") << with("receiptNo", "0001\u200b") << "receiptNo";
        QTest::newRow("left-to-right mark") << with("driverRegisterNo", "\u200eУБ90010112") << "driverRegisterNo";
        QTest::newRow("zero-width no-break space (BOM) inside")
            << with("driverPdlNumber", "401\ufeff23") << "driverPdlNumber";
        QTest::newRow("soft hyphen") << with("transportName", "Тээ\u00adвэр") << "transportName";
        // In a QString this character is the surrogate pair DB40 DC01, and neither half has the
        // category Cf by itself, so the check has to look at whole code points.
        QTest::newRow("Cf beyond the BMP (language tag)") << with("buyerName", "\U000e0001ХХК") << "buyerName";
        QTest::newRow("zero-width joiner in a trailer plate")
            << with("trailerPlateNumbers", Json::array({"1001\u200dЧТ"})) << "trailerPlateNumbers";
        QTest::newRow("list item too long")
            << with("containerNumbers", Json::array({std::string(201, 'A')})) << "containerNumbers";
        // The literal is split because a hex escape takes every hex digit that follows: unsplit,
        // "\x07" would swallow the "01" after it.
        QTest::newRow("list item with a control") << with("trailerPlateNumbers", Json::array({"10\x07"
                                                                                              "01ЧТ"}))
                                                  << "trailerPlateNumbers";
        // Raw text, since a Json object holds a key once. The other keys are absent as well, so
        // the repeated key must be reported ahead of the missing ones.
        QTest::newRow("a key twice") << QByteArray(R"({"contractNo":"a","contractNo":"b"})") << "contractNo";
    }
    void receiptValues() {
        QFETCH(QByteArray, body);
        QFETCH(QString, field);
        const ReceiptBodyReading reading = ReceiptBody::read(body);
        QVERIFY(!reading.ok());
        QCOMPARE(reading.problemField, field);
        // The expected code is derived from the field: a new row that names contractNo is taken to
        // be a repeated key, so a case with another code for that key belongs in problems_data.
        QCOMPARE(reading.problemCode, field == QLatin1String("contractNo") ? QStringLiteral("duplicate_key")
                                                                           : QStringLiteral("invalid_field"));
    }

    void theLongestPlainTextsAreTaken() {
        Json body = validBody();
        body["driverName"] = QString(200, QChar(0x0436)).toStdString();
        body["containerNumbers"] = Json::array({std::string(200, 'A')});
        body["receiptNo"] = "0";
        QVERIFY(ReceiptBody::read(bytes(body)).ok());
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
        // From here to the nested arrays the text is well-formed JSON but no object at the top,
        // which has a code of its own, apart from text that does not parse.
        QTest::newRow("array") << QByteArray("[]") << "invalid_body"
                               << "";
        QTest::newRow("text") << QByteArray("\"receipt\"") << "invalid_body"
                              << "";
        QTest::newRow("null") << QByteArray("null") << "invalid_body"
                              << "";
        // Balanced brackets, so this is valid JSON 30000 arrays deep. Code that recursed once per
        // level could run out of stack here; the answer must be the same as for a plain array.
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
        // Weights are texts on the way in, though ReceiptBody::write gives them out as integers; a
        // number is refused even when its value is right.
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
        // Differs from fullWeight only in the case of one letter, so keys are matched exactly. The
        // real fullWeight is still present, which leaves the extra key as the only problem.
        QTest::newRow("unknown key") << withMember("fullweight", "1") << "unknown_field"
                                     << "fullweight";
        QTest::newRow("server's own key") << withMember("_id", "abc") << "unknown_field"
                                          << "_id";
        QTest::newRow("first problem in key order wins") <<
            [] {
                // driverName is spoiled first, but receiptNo stands second in the body and
                // driverName fifteenth, so receiptNo is the one reported.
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
        stored.fields.fullWeight = ReceiptBody::maxWeightKg;
        // The net follows the raised full weight; otherwise the receipt would break the weight
        // relation and be refused when it is read back below.
        stored.fields.totalWeight = ReceiptBody::maxWeightKg - stored.fields.unladedWeight;
        stored.createdAt = QStringLiteral("2024-03-05T01:00:00.000Z");
        stored.updatedAt = QStringLiteral("2024-03-05T01:00:01.000Z");
        const Json json = ReceiptBody::write(stored);

        QStringList keys;
        // ordered_json iterates in insertion order, so this compares the order in which the
        // members were written as well as their names.
        for (auto it = json.begin(); it != json.end(); ++it)
            keys.append(QString::fromStdString(it.key()));
        QCOMPARE(keys, (QStringList{QStringLiteral("_id")} + ReceiptBody::keys() +
                        QStringList{QStringLiteral("createdAt"), QStringLiteral("updatedAt")}));
        QVERIFY(json["fullWeight"].is_number_integer());
        QCOMPARE(json["fullWeight"].get<std::int64_t>(), ReceiptBody::maxWeightKg);
        QVERIFY(json["unladedWeight"].is_number_integer());
        QVERIFY(json["totalWeight"].is_number_integer());
        QVERIFY(json["containerNumbers"].is_array() && json["containerNumbers"].empty());
        QCOMPARE(jsonText(json["_id"]), jsonText(Json("0123456789abcdef01234567")));
        QCOMPARE(jsonText(json["updatedAt"]), jsonText(Json("2024-03-05T01:00:01.000Z")));
        // Fields written and read back are the same receipt.
        Json resent = json;
        // The members the server sets are not part of a body to be read: "_id" alone would bring
        // unknown_field.
        resent.erase("_id");
        resent.erase("createdAt");
        resent.erase("updatedAt");
        // The written integers become texts of digits again, 15200 turning into "15200", because
        // the reader takes weights in no other form.
        for (const char* weight : {"fullWeight", "unladedWeight", "totalWeight"})
            resent[weight] = std::to_string(resent[weight].get<std::int64_t>());
        const ReceiptBodyReading again = ReceiptBody::read(bytes(resent));
        QVERIFY(again.ok());
        QVERIFY(*again.fields == stored.fields);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc output is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestReceiptBody)
#include "test_receipt_body.moc"
