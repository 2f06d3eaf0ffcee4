/*
 * Checks how receipts, result pages and users are read from JSON and written back, how a page
 * query becomes a query string, and which texts the JSON parser accepts. Most tests are table
 * driven: a data slot lists small JSON fragments with the expected outcome, and its partner slot
 * feeds each one to the real reader. The receipt tests start from one complete sample receipt and
 * swap or remove a single member, so a failure can be traced to that member. Readers are expected
 * to throw a TypeFailure carrying the path of the offending value, and that path is what the
 * tables compare. Two key lists and a marker for an absent member are shared by the tables and the
 * checks.
 */
#include "models/receipt.h"
#include "models/result.h"
#include "models/user.h"
#include "parts/json.h"
#include "support/test_support.h"
#include "utils/http_request.h"

#include <QTest>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

namespace {

// A receipt as the server sends it back: "_id" first, weights as integers, the three server fields.
Json sampleReceipt(const std::string& id = "65f0c0ffee", qint64 fullWeight = 35000) {
    // The id is pasted between quotes without escaping, so it must hold no quote or backslash. The
    // weight is pasted as bare digits, which makes it a JSON integer. Only the default satisfies
    // 35000 - 15000 = 20000; other values leave the two remaining weights unchanged, and the
    // reader is expected to accept that.
    return jsonOf(R"({
        "_id": ")" +
                  id +
                  R"(",
        "contractNo": "Г-2024/17", "receiptNo": "0001", "receiptDate": "2024-03-12",
        "supplierName": "Уурхай ХХК", "buyerName": "Худалдан авагч", "productName": "Коксжих нүүрс",
        "routeName": "Гашуунсухайт", "transportName": "Тээвэр ХХК", "vehiclePlateNo": "1234УБА",
        "trailerPlateNumbers": ["12-34ЧЧ", "56-78ЧЧ"],
        "fullWeight": )" +
                  std::to_string(fullWeight) + R"(, "unladedWeight": 15000, "totalWeight": 20000,
        "containerNumbers": ["ABCU1234567"],
        "driverName": "Бат Дорж", "driverPhone": "99112233", "driverRegisterNo": "УБ90010112",
        "driverPdlNumber": "PDL-77",
        "createdAt": "2024-03-12T08:15:00.000Z", "updatedAt": "2024-03-12T08:15:00.000Z"
    })");
}

// Order matters here: the list is compared element by element with the written keys. It is not
// alphabetical, so the comparison holds only while Json keeps members in insertion order. "_id",
// "createdAt" and "updatedAt" are missing because the writer must not send them.
const std::vector<std::string> kWrittenKeys = {
    "contractNo",       "receiptNo",           "receiptDate", "supplierName",
    "buyerName",        "productName",         "routeName",   "transportName",
    "vehiclePlateNo",   "trailerPlateNumbers", "fullWeight",  "unladedWeight",
    "totalWeight",      "containerNumbers",    "driverName",  "driverPhone",
    "driverRegisterNo", "driverPdlNumber",     "rows",        "count"};

// Text members the reader requires, including the three server fields that the writer leaves out.
// A new required text member belongs here to get its absent, null and number rows.
const std::vector<const char*> kTextKeys = {
    "_id",        "contractNo",  "receiptNo",        "receiptDate",     "supplierName",
    "buyerName",  "productName", "routeName",        "transportName",   "vehiclePlateNo",
    "driverName", "driverPhone", "driverRegisterNo", "driverPdlNumber", "createdAt",
    "updatedAt"};

// Marks "remove the member" in a value column. It is not valid JSON, so it cannot collide with a
// real value, but it must be compared before the value is parsed.
const char* const kAbsent = "<absent>";

// Keys come out in the object's own iteration order, so comparing the result checks order as well
// as presence.
std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// Reads with `read` and gives the failing key, or "" when the read succeeds.
template <typename Read> QString failingKey(Read read) {
    // Only TypeFailure is turned into a key. Any other exception passes through and fails the test
    // instead of being mistaken for an expected reading failure.
    try {
        read();
        return QString();
    } catch (const TypeFailure& failure) {
        return QString::fromStdString(failure.key());
    }
}

// Gives the receipt as bytes that can be spliced into a larger JSON text. With the default weight,
// the digits 35000 occur once in it, so tables can damage just fullWeight with a plain replace.
QByteArray receiptText(qint64 fullWeight = 35000) {
    return QByteArray::fromStdString(sampleReceipt("x", fullWeight).dump());
}

} // namespace

// Qt Test runs each private slot as a test and pairs it by name with a slot of the same name
// ending in _data, which runs first; the test then runs once per row. Renaming one of a pair
// without the other breaks the link.
class TestRecords final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One member of the sample receipt replaced (or removed); the key that fails, or "" for a good read.
    void receiptReader_data() {
        // Column names and types must match the QFETCH lines in the partner slot. A bare string
        // literal streams in as a QString, which is why values for byte columns are wrapped in
        // QByteArray.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("failingKey");

        // Replaces contractNo with the value it already has, so this row reads the untouched
        // sample. As the sample has no "rows" or "count", it also shows that both may be absent.
        QTest::newRow("complete") << "contractNo" << QByteArray(R"("Г-2024/17")") << "";
        QTest::newRow("unknown member ignored") << "extra" << QByteArray(R"({"a": [1]})") << "";
        // Three rows per key: a required text may be neither absent nor null, and a number is not
        // converted to text.
        for (const char* key : kTextKeys) {
            QTest::addRow("%s absent", key) << key << QByteArray(kAbsent) << key;
            QTest::addRow("%s null", key) << key << QByteArray("null") << key;
            QTest::addRow("%s number", key) << key << QByteArray("7") << key;
        }
        // Required means present and of the right kind, not filled in: an empty text passes.
        QTest::newRow("empty texts kept as they are") << "contractNo" << QByteArray(R"("")") << "";
        for (const char* key : {"fullWeight", "unladedWeight", "totalWeight"}) {
            // 35000.0 and 3.5e4 both equal 35000, yet they must fail: the reader goes by the kind
            // of JSON number, not by whether the value happens to be whole.
            QTest::addRow("%s with a fraction part", key) << key << QByteArray("35000.0") << key;
            QTest::addRow("%s in exponent form", key) << key << QByteArray("3.5e4") << key;
            QTest::addRow("%s text of digits", key) << key << QByteArray(R"("35000")") << key;
            QTest::addRow("%s null", key) << key << QByteArray("null") << key;
            QTest::addRow("%s boolean", key) << key << QByteArray("true") << key;
            QTest::addRow("%s absent", key) << key << QByteArray(kAbsent) << key;
            // 9223372036854775808 is 2^63, one more than a qint64 can hold though it fits an
            // unsigned 64-bit integer. The next row is ten times 2^64 and fits neither, so the two
            // rows reach the range check by different routes.
            QTest::addRow("%s above 64 bits", key) << key << QByteArray("9223372036854775808") << key;
            QTest::addRow("%s far above 64 bits", key) << key << QByteArray("184467440737095516160") << key;
            // The two ends of the qint64 range must still read, so the range check has to be
            // inclusive.
            QTest::addRow("%s largest 64-bit", key) << key << QByteArray("9223372036854775807") << "";
            QTest::addRow("%s smallest 64-bit", key) << key << QByteArray("-9223372036854775808") << "";
            QTest::addRow("%s zero", key) << key << QByteArray("0") << "";
        }
        for (const char* key : {"trailerPlateNumbers", "containerNumbers"}) {
            QTest::addRow("%s empty", key) << key << QByteArray("[]") << "";
            QTest::addRow("%s absent", key) << key << QByteArray(kAbsent) << key;
            QTest::addRow("%s null", key) << key << QByteArray("null") << key;
            QTest::addRow("%s a text", key) << key << QByteArray(R"("ABC")") << key;
            // List elements are reported by zero-based position: in ["A", 1] the first element is
            // fine and the failure is at key[1].
            QTest::addRow("%s with a number", key)
                << key << QByteArray(R"(["A", 1])") << QString::fromLatin1(key) + QStringLiteral("[1]");
            QTest::addRow("%s with null", key) << key << QByteArray("[null]") << QString::fromLatin1(key) + "[0]";
        }
        // Unlike the plate and container lists, "rows" inside a receipt may be null.
        QTest::newRow("rows null") << "rows" << QByteArray("null") << "";
        QTest::newRow("rows empty") << "rows" << QByteArray("[]") << "";
        QTest::newRow("rows a map") << "rows" << QByteArray("{}") << "rows";
        QTest::newRow("rows with a number") << "rows" << QByteArray("[1]") << "rows[0]";
        // Element 0 is a complete receipt, so the reader must get past it. Element 1 has only
        // "_id", and the expected key shows that contractNo is the first missing member reported
        // after it.
        QTest::newRow("rows with a bad receipt")
            << "rows" << (QByteArray("[") + receiptText() + ",{\"_id\":\"y\"}]") << "rows[1].contractNo";
        // The replace turns the weight into 35000.5. The expected path joins the list position and
        // the member name, so nested failures must keep the outer part of the path.
        QTest::newRow("rows nested bad weight")
            << "rows" << (QByteArray("[") + receiptText().replace("35000", "35000.5") + "]") << "rows[0].fullWeight";
        QTest::newRow("count null") << "count" << QByteArray("null") << "";
        QTest::newRow("count integer") << "count" << QByteArray("2") << "";
        // "count" may be null, but when it has a value it follows the same integer rule as the
        // weights: no fraction, text or boolean.
        QTest::newRow("count fractional") << "count" << QByteArray("2.5") << "count";
        QTest::newRow("count text") << "count" << QByteArray(R"("2")") << "count";
        QTest::newRow("count boolean") << "count" << QByteArray("false") << "count";
    }

    void receiptReader() {
        QFETCH(QString, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, failingKey);
        Json json = sampleReceipt();
        // Removing a member and setting it to null are different cases. The assignment branch also
        // adds members the sample lacks, such as "extra", "rows" and "count".
        if (value == kAbsent)
            json.erase(key.toStdString());
        else
            json[key.toStdString()] = jsonOf(value.toStdString());
        // The leading :: is needed because the fetched local variable failingKey hides the helper
        // function of that name.
        QCOMPARE(::failingKey([&] { Receipt::fromJson(json); }), failingKey);
    }

    void receiptReaderNeedsAMap_data() {
        QTest::addColumn<QByteArray>("json");
        // With no map to look into there is no member to blame, so the reader reports the fixed
        // name "receipt" for the whole value.
        QTest::newRow("list") << QByteArray("[]");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("text") << QByteArray(R"("receipt")");
        QTest::newRow("number") << QByteArray("1");
    }

    void receiptReaderNeedsAMap() {
        QFETCH(QByteArray, json);
        QCOMPARE(failingKey([&] { Receipt::fromJson(jsonOf(json.toStdString())); }), QStringLiteral("receipt"));
    }

    void receiptReadKeepsEveryValue() {
        const Receipt receipt = Receipt::fromJson(sampleReceipt());
        QCOMPARE(receipt.contractNo, QStringLiteral("Г-2024/17"));
        QCOMPARE(receipt.vehiclePlateNo, QStringLiteral("1234УБА"));
        // The outer parentheses keep the comma inside the braces from being taken as a separator
        // of macro arguments.
        QCOMPARE(receipt.trailerPlateNumbers, (QStringList{"12-34ЧЧ", "56-78ЧЧ"}));
        QCOMPARE(receipt.containerNumbers, QStringList{"ABCU1234567"});
        QCOMPARE(receipt.fullWeight, qint64(35000));
        QCOMPARE(receipt.unladedWeight, qint64(15000));
        QCOMPARE(receipt.totalWeight, qint64(20000));
        QCOMPARE(receipt.driverPdlNumber, QStringLiteral("PDL-77"));
        QCOMPARE(receipt.createdAt, QStringLiteral("2024-03-12T08:15:00.000Z"));
        // Members that were not sent stay disengaged instead of becoming an empty list or zero.
        QVERIFY(!receipt.rows.has_value());
        QVERIFY(!receipt.count.has_value());
    }

    void receiptWriterKeepsFieldOrderAndLeavesOutServerFields() {
        const Json written = Receipt::fromJson(sampleReceipt()).toJson();
        // This comparison has to come before the lookups below. QCOMPARE leaves the test on a
        // mismatch, and indexing a const Json with a missing key is undefined behaviour.
        QCOMPARE(keysOf(written), kWrittenKeys);
        QVERIFY(written["fullWeight"].is_number_integer());
        QVERIFY(written["unladedWeight"].is_number_integer());
        QVERIFY(written["totalWeight"].is_number_integer());
        QCOMPARE(written["fullWeight"].get<qint64>(), qint64(35000));
        // Disengaged "rows" and "count" are written as explicit nulls, not left out.
        QVERIFY(written["rows"].is_null());
        QVERIFY(written["count"].is_null());
        QCOMPARE(written["trailerPlateNumbers"].dump(), std::string(R"(["12-34ЧЧ","56-78ЧЧ"])"));

        // Read back (with the server's fields added again) it is the same receipt, written the same way.
        Json served = written;
        // The server fields land at the end here, while the sample has "_id" first, so equality
        // also shows that reading does not depend on member order. The written nulls for "rows"
        // and "count" must likewise read the same as their absence in the sample.
        served["_id"] = sampleReceipt()["_id"];
        served["createdAt"] = "2024-03-12T08:15:00.000Z";
        served["updatedAt"] = "2024-03-12T08:15:00.000Z";
        QCOMPARE(Receipt::fromJson(served), Receipt::fromJson(sampleReceipt()));
        QCOMPARE(Receipt::fromJson(served).toJson().dump(), written.dump());
    }

    void nestedRowsAreReadAndWrittenBack() {
        Json outer = sampleReceipt("outer");
        // Weights 1 and 2 differ so that the checks can tell the two rows apart and notice a
        // swapped order.
        outer["rows"] = Json::array({sampleReceipt("a", 1), sampleReceipt("b", 2)});
        outer["count"] = 2;
        const Receipt receipt = Receipt::fromJson(outer);
        QVERIFY(receipt.rows.has_value());
        QCOMPARE(receipt.rows->size(), std::size_t(2));
        QCOMPARE(receipt.rows->at(1).fullWeight, qint64(2));
        QCOMPARE(receipt.count, std::optional<qint64>(2));

        const Json written = receipt.toJson();
        QCOMPARE(written["rows"].size(), std::size_t(2));
        // Nested receipts go through the same writer rules: same key order, and no server fields
        // even though the rows read in had them.
        QCOMPARE(keysOf(written["rows"][0]), kWrittenKeys);
        QCOMPARE(written["rows"][1]["fullWeight"].get<qint64>(), qint64(2));
        QVERIFY(written["count"].is_number_integer());
        QCOMPARE(written["count"].get<qint64>(), qint64(2));
    }

    void failureTextNamesKeyAndKinds_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("text");
        // These rows fix the whole message, built as the quoted key, the kind wanted and the kind
        // found. Changing the wording in the reader means changing it here too.
        QTest::newRow("fraction") << QByteArray("fullWeight") << QByteArray("35000.0")
                                  << R"(type failure: "fullWeight" must be an integer, found a fractional number)";
        QTest::newRow("digits") << QByteArray("totalWeight") << QByteArray(R"("1")")
                                << R"(type failure: "totalWeight" must be an integer, found a text)";
        QTest::newRow("too big")
            << QByteArray("unladedWeight") << QByteArray("9223372036854775808")
            << R"(type failure: "unladedWeight" must be an integer, found an integer outside 64 bits)";
        QTest::newRow("absent") << QByteArray("updatedAt") << QByteArray(kAbsent)
                                << R"(type failure: "updatedAt" must be a text, found absent)";
        QTest::newRow("null id") << QByteArray("_id") << QByteArray("null")
                                 << R"(type failure: "_id" must be a text, found null)";
        // The first element is valid, so the message must name position 1 and describe the empty
        // map found there.
        QTest::newRow("list element") << QByteArray("containerNumbers") << QByteArray(R"(["a", {}])")
                                      << R"(type failure: "containerNumbers[1]" must be a text, found a map)";
    }

    void failureTextNamesKeyAndKinds() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        QFETCH(QString, text);
        Json json = sampleReceipt();
        if (value == kAbsent)
            json.erase(key.toStdString());
        else
            json[key.toStdString()] = jsonOf(value.toStdString());
        // Stays empty if nothing is thrown. As each row expects a non-empty text, a read that
        // wrongly succeeds fails the final comparison.
        QString thrown;
        try {
            Receipt::fromJson(json);
        } catch (const std::exception& failure) {
            thrown = QString::fromUtf8(failure.what());
        }
        QCOMPARE(thrown, text);
    }

    // The page reader: rows read (-1 when the read fails), the count ("none" when absent), the failing key.
    void resultReader_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("failingKey");
        const QByteArray r = receiptText();
        // A bare list carries no count, so the reader takes the number of elements: three receipts
        // give "3", and the empty list below gives "0".
        QTest::newRow("bare list of three") << "[" + r + "," + r + "," + r + "]" << 3 << "3"
                                            << "";
        QTest::newRow("bare empty list") << QByteArray("[]") << 0 << "0"
                                         << "";
        // In the map form the count is not derived from the rows. Null or absent stays "none",
        // even when one row is present.
        QTest::newRow("rows empty, count null") << QByteArray(R"({"rows": [], "count": null})") << 0 << "none"
                                                << "";
        QTest::newRow("rows, no count") << R"({"rows": [)" + r + "]}" << 1 << "none"
                                        << "";
        // One row with a count of 57 is valid: the count may be larger than the page, so the
        // reader must not check one against the other.
        QTest::newRow("rows and count") << R"({"rows": [)" + r + R"(], "count": 57})" << 1 << "57"
                                        << "";
        // A page in map form must have a "rows" list. Null is refused here, although a receipt's
        // own "rows" may be null.
        QTest::newRow("no rows") << QByteArray(R"({"count": 1})") << -1 << ""
                                 << "rows";
        QTest::newRow("empty map") << QByteArray("{}") << -1 << ""
                                   << "rows";
        QTest::newRow("rows null") << QByteArray(R"({"rows": null})") << -1 << ""
                                   << "rows";
        QTest::newRow("rows a map") << QByteArray(R"({"rows": {}})") << -1 << ""
                                    << "rows";
        QTest::newRow("rows element a number") << QByteArray(R"({"rows": [1]})") << -1 << ""
                                               << "rows[0]";
        // In a bare list the path starts with the position, without a "rows" prefix. An element
        // that is no map is reported by that position, not by the name "receipt".
        QTest::newRow("list element a list") << QByteArray("[[]]") << -1 << ""
                                             << "[0]";
        // An empty map lacks every required member; "_id" is expected because it is the first one
        // reported.
        QTest::newRow("second element bad") << "[" + r + ",{}]" << -1 << ""
                                            << "[1]._id";
        // The replace puts quotes around the digits, turning the weight into a text.
        QTest::newRow("bad weight in rows")
            << R"({"rows": [)" + receiptText().replace("35000", "\"35000\"") + "]}" << -1 << ""
            << "rows[0].fullWeight";
        QTest::newRow("count text") << QByteArray(R"({"rows": [], "count": "3"})") << -1 << ""
                                    << "count";
        QTest::newRow("count fractional") << QByteArray(R"({"rows": [], "count": 3.0})") << -1 << ""
                                          << "count";
        QTest::newRow("null") << QByteArray("null") << -1 << ""
                              << "page";
        QTest::newRow("text") << QByteArray(R"("rows")") << -1 << ""
                              << "page";
        QTest::newRow("number") << QByteArray("3") << -1 << ""
                                << "page";
    }

    void resultReader() {
        QFETCH(QByteArray, json);
        QFETCH(int, rows);
        QFETCH(QString, count);
        QFETCH(QString, failingKey);
        Result result;
        // Result does not know its element type: the function that reads one element is passed in,
        // here the receipt reader. The assignment happens only if the whole page reads.
        QCOMPARE(::failingKey([&] { result = Result::fromJson(jsonOf(json.toStdString()), &Receipt::fromJson); }),
                 failingKey);
        // Rows expecting a failure carry -1, and there is no page to compare for them.
        if (rows < 0)
            return;
        QCOMPARE(int(result.rows.size()), rows);
        QCOMPARE(result.count ? QString::number(*result.count) : QStringLiteral("none"), count);
    }

    void resultWriterAndFreshPage() {
        const Result fresh;
        QVERIFY(fresh.rows.empty());
        // A default page has a count of 0, which is different from an unknown count.
        QCOMPARE(fresh.count, std::optional<qint64>(0));

        // Reading a bare list sets the count to 1, so it has to be reset to reach the unknown
        // case, which must be written as null with its key kept.
        Result page = Result::fromJson(Json::array({sampleReceipt()}), &Receipt::fromJson);
        page.count.reset();
        const Json written = page.toJson();
        QCOMPARE(keysOf(written), (std::vector<std::string>{"rows", "count"}));
        QVERIFY(written["count"].is_null());
        QCOMPARE(keysOf(written["rows"][0]), kWrittenKeys);
    }

    // The user reader: the fields read ("-" for none) or the failing key.
    void userReader_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("failingKey");
        QTest::newRow("all texts") << QByteArray(R"({"id": "u1", "email": "op@site", "username": "op"})")
                                   << "u1|op@site|op"
                                   << "";
        // All three user members are optional, and absent and null read alike. A value of the
        // wrong kind still fails, as the later rows show.
        QTest::newRow("empty map") << QByteArray("{}") << "-|-|-"
                                   << "";
        QTest::newRow("all null") << QByteArray(R"({"id": null, "email": null, "username": null})") << "-|-|-"
                                  << "";
        QTest::newRow("other members ignored") << QByteArray(R"({"role": 3, "email": "e"})") << "-|e|-"
                                               << "";
        QTest::newRow("id a number") << QByteArray(R"({"id": 5, "email": "e"})") << ""
                                     << "id";
        QTest::newRow("email a boolean") << QByteArray(R"({"email": true})") << ""
                                         << "email";
        QTest::newRow("username a list") << QByteArray(R"({"username": []})") << ""
                                         << "username";
        QTest::newRow("a list") << QByteArray("[]") << ""
                                << "user";
    }

    void userReader() {
        QFETCH(QByteArray, json);
        QFETCH(QString, fields);
        QFETCH(QString, failingKey);
        User user;
        QCOMPARE(::failingKey([&] { user = User::fromJson(jsonOf(json.toStdString())); }), failingKey);
        if (!failingKey.isEmpty())
            return;
        // Only a disengaged member shows as "-"; an empty text would show as nothing between the
        // bars, so the two stay distinguishable.
        const auto shown = [](const std::optional<QString>& v) { return v.value_or(QStringLiteral("-")); };
        QCOMPARE(QStringList({shown(user.id), shown(user.email), shown(user.username)}).join(QLatin1Char('|')), fields);
    }

    void userWriters() {
        const User partial{QStringLiteral("1"), std::nullopt, QStringLiteral("op")};
        // A user's disengaged members are left out entirely, unlike a receipt's "rows" and
        // "count", which are written as null.
        QCOMPARE(partial.toJson().dump(), std::string(R"({"id":"1","username":"op"})"));
        QCOMPARE(User{}.toJson().dump(), std::string("{}"));
        const FormValues form{{QStringLiteral("password"), QStringLiteral("p@ss word")},
                              {QStringLiteral("username"), QStringLiteral("оператор")},
                              {QStringLiteral("remember"), QStringLiteral("yes")}};
        // The login body sends the form's "username" value under the key "email", puts it before
        // the password whatever the form order, and drops other form values such as "remember".
        QCOMPARE(User::toAuthJson(form).dump(), std::string(R"({"email":"оператор","password":"p@ss word"})"));
    }

    void accessTokenReader_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("token");
        QTest::newRow("token and more") << QByteArray(R"({"user": {"id": "1"}, "accessToken": "t.k.n"})") << "t.k.n";
        // An empty expected token means the read must fail. The member "token" is no substitute
        // for "accessToken", and the number 12345 is not turned into text.
        QTest::newRow("absent") << QByteArray(R"({"token": "t"})") << "";
        QTest::newRow("null") << QByteArray(R"({"accessToken": null})") << "";
        QTest::newRow("a number") << QByteArray(R"({"accessToken": 12345})") << "";
        QTest::newRow("a list") << QByteArray(R"(["t"])") << "";
    }

    void accessTokenReader() {
        QFETCH(QByteArray, json);
        QFETCH(QString, token);
        QString read;
        const QString failed = failingKey([&] { read = User::fromAuthJson(jsonOf(json.toStdString())); });
        // A throwing read leaves the variable empty, so this holds for failures too. The next
        // check is what tells a thrown failure from an empty token returned normally.
        QCOMPARE(read, token);
        QCOMPARE(failed.isEmpty(), !token.isEmpty());
    }

    // The page query as a map and on the wire.
    void queryMap_data() {
        QTest::addColumn<qint64>("page");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("map");
        QTest::addColumn<QString>("decodedQuery");
        QTest::newRow("page 1, limit 30")
            << qint64(1) << qint64(30) << R"({"offset":{"page":1,"limit":30},"filter":{}})"
            << "offset[page]=1&offset[limit]=30";
        // Zero and negative values are left out of the map, so page 0 sends only the limit. With
        // both negative, "offset" stays as an empty map and the query string is empty.
        QTest::newRow("page 0, limit 30") << qint64(0) << qint64(30) << R"({"offset":{"limit":30},"filter":{}})"
                                          << "offset[limit]=30";
        QTest::newRow("page 3, limit 0") << qint64(3) << qint64(0) << R"({"offset":{"page":3},"filter":{}})"
                                         << "offset[page]=3";
        QTest::newRow("both negative") << qint64(-1) << qint64(-30) << R"({"offset":{},"filter":{}})"
                                       << "";
        // The largest qint64 must keep all its digits; passing through a double would round it.
        QTest::newRow("largest") << qint64(9223372036854775807) << qint64(100)
                                 << R"({"offset":{"page":9223372036854775807,"limit":100},"filter":{}})"
                                 << "offset[page]=9223372036854775807&offset[limit]=100";
    }

    void queryMap() {
        QFETCH(qint64, page);
        QFETCH(qint64, limit);
        QFETCH(QString, map);
        QFETCH(QString, decodedQuery);
        ResultArguments arguments;
        arguments.offset = Offset{page, limit};
        const Json json = arguments.toJson();
        QCOMPARE(QString::fromStdString(json.dump()), map);
        const QByteArray wire = HttpRequest::queryFrom(json);
        QVERIFY2(!wire.contains('[') && !wire.contains(']'), wire.constData()); // brackets travel encoded
        // Decoded only for comparison, so the table can show readable brackets while the check
        // above makes sure the raw text has none.
        QCOMPARE(QUrlQuery(QString::fromLatin1(wire)).query(QUrl::FullyDecoded), decodedQuery);
    }

    void queryEncodesEveryValue() {
        // The first value contains "&" and "=", which would split it into extra items if left
        // unencoded. Null becomes an empty value, a list repeats its name once per element without
        // brackets, and nested maps add one bracket pair per level, giving m[k][z].
        const Json data = jsonOf(R"({"q": "a&b=c д", "n": null, "f": true, "list": [1, "x"], "m": {"k": {"z": 2}}})");
        const QUrlQuery query(QString::fromLatin1(HttpRequest::queryFrom(data)));
        const QList<std::pair<QString, QString>> expected = {{"q", "a&b=c д"}, {"n", ""},     {"f", "true"},
                                                             {"list", "1"},    {"list", "x"}, {"m[k][z]", "2"}};
        QCOMPARE(query.queryItems(QUrl::FullyDecoded), expected);
    }

    void jsonTextParsing_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("isJson");
        QTest::newRow("map") << QByteArray(R"({"a": 1})") << true;
        QTest::newRow("not json") << QByteArray("<html>") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("trailing garbage") << QByteArray("{} x") << false;
        // The byte 0xFF never occurs in valid UTF-8, so the parser must check encoding inside
        // texts as well as structure.
        QTest::newRow("bad utf-8 in a text") << QByteArray("[\"\xff\"]") << false;
        // The depth limit is inclusive: exactly maxDepth open lists parse, and one more is
        // refused.
        QTest::newRow("nested to the limit")
            << QByteArray(JsonText::maxDepth, '[') + QByteArray(JsonText::maxDepth, ']') << true;
        QTest::newRow("nested past the limit")
            << QByteArray(JsonText::maxDepth + 1, '[') + QByteArray(JsonText::maxDepth + 1, ']') << false;
        // Real nesting here is one list holding one text. The escaped quote does not end that
        // text, so the brace after it is still content; a depth count that ignored escapes or
        // texts would get this wrong.
        QTest::newRow("brackets inside texts do not nest")
            << QByteArray("[\"") + QByteArray(1000, '[') + QByteArray("\\\"{\"]") << true;
    }

    void jsonTextParsing() {
        QFETCH(QByteArray, text);
        QFETCH(bool, isJson);
        // Bad input is reported as an empty optional, not by an exception.
        QCOMPARE(JsonText::parse(text).has_value(), isJson);
    }
};

// Supplies a main that runs the slots under QCoreApplication, without a GUI. The moc include after
// it is needed because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
