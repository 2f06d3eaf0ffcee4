/*
 * Checks both ways out of ScaleBody::fromForm: the JSON that toJson makes from complete values,
 * and the TypeFailure thrown when a value is missing. completeForm supplies the filled base, and
 * the tests change just the entries they are about. One key list feeds that base and the failure
 * cases, so a key added to it is covered by both.
 */
#include "models/scale_body.h"
#include "parts/type_failure.h"

#include <QTest>
#include <nlohmann/json.hpp>

// The request body of a weighing, made from the form's saved values without any widget.
namespace {

// Sixteen keys with one value each; trailerPlateNumbers and containerNumbers, which are lists,
// bring the body to eighteen.
const char* const kSingleFields[] = {"contractNo",     "receiptNo",   "receiptDate",      "supplierName",
                                     "buyerName",      "productName", "routeName",        "transportName",
                                     "vehiclePlateNo", "fullWeight",  "unladedWeight",    "totalWeight",
                                     "driverName",     "driverPhone", "driverRegisterNo", "driverPdlNumber"};

FormValues completeForm() {
    FormValues values;
    for (const char* key : kSingleFields)
        values.insert(QString::fromLatin1(key), QStringLiteral("v-") + QString::fromLatin1(key));
    // Replaces the "v-fullWeight" set by the loop, so the test can see whether leading zeros
    // survive.
    values.insert(QStringLiteral("fullWeight"), QStringLiteral("0035000"));
    return values;
}

} // namespace

class TestScaleBody final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesTheEighteenKeysInOrderWithTextWeights() {
        FormValues values = completeForm();
        values.insert(QStringLiteral("trailerPlateNumber_1"), QStringLiteral("T1"));
        // The two parts of one container number sit under separate keys and come out joined:
        // "ABCD" and "1234567" give "ABCD1234567".
        values.insert(QStringLiteral("containerNumber_3_4"), QStringLiteral("ABCD"));
        values.insert(QStringLiteral("containerNumber_3_7"), QStringLiteral("1234567"));
        const Json body = ScaleBody::fromForm(values).toJson();
        // The comparison depends on order: a JSON type that sorted its keys would put buyerName
        // first and fail.
        QStringList keys;
        for (const auto& [key, value] : body.items())
            keys.append(QString::fromStdString(key));
        QCOMPARE(keys,
                 (QStringList{"contractNo", "receiptNo", "receiptDate", "supplierName", "buyerName", "productName",
                              "routeName", "transportName", "vehiclePlateNo", "trailerPlateNumbers", "fullWeight",
                              "unladedWeight", "totalWeight", "containerNumbers", "driverName", "driverPhone",
                              "driverRegisterNo", "driverPdlNumber"}));
        // The typed text goes as it is: a JSON text, leading zeros kept, never a number.
        QCOMPARE(body["fullWeight"].dump(), std::string(R"("0035000")"));
        QCOMPARE(body["trailerPlateNumbers"].dump(), std::string(R"(["T1"])"));
        QCOMPARE(body["containerNumbers"].dump(), std::string(R"(["ABCD1234567"])"));
    }

    void everySingleFieldMustHaveAValue_data() {
        QTest::addColumn<QString>("key");
        for (const char* key : kSingleFields)
            QTest::newRow(key) << QString::fromLatin1(key);
    }

    void everySingleFieldMustHaveAValue() {
        QFETCH(QString, key);
        FormValues values = completeForm();
        // The key stays in the form but holds no value; the remove further down covers a key that
        // is absent altogether.
        values.insert(key, std::nullopt);
        try {
            ScaleBody::fromForm(values);
            QFAIL("a body without a value was made");
        } catch (const TypeFailure& failure) {
            QCOMPARE(QString::fromStdString(failure.key()), key);
        }
        values.remove(key);
        QVERIFY_THROWS_EXCEPTION(TypeFailure, ScaleBody::fromForm(values));
    }
};

// The class with Q_OBJECT is defined in a .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestScaleBody)
#include "test_scale_body.moc"
