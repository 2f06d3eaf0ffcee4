#include "forms/driver_checks.h"
#include "forms/form_field.h"
#include "forms/length_check.h"
#include "forms/vehicle_checks.h"

#include <QTest>

namespace {

// "absent" stands for a value that was never typed; every other text is the value itself.
const QString kAbsent = QStringLiteral("<absent>");

FieldValue valueOf(const QString& text) {
    return text == kAbsent ? FieldValue() : FieldValue(text);
}

const QString kPass;
const QString kRequired = QStringLiteral("Заавал бөглөнө үү.");
const QString kInvalid = QStringLiteral("Алдаа!");

QString answer(const FieldMessage& message) {
    return message.value_or(QString());
}

// Arabic-Indic and extended Arabic-Indic digits: Unicode digits that are not ASCII 0-9.
QString arabicIndic(const QString& ascii) {
    QString text;
    for (QChar c : ascii)
        text.append(QChar(0x0660 + (c.unicode() - '0')));
    return text;
}

} // namespace

class TestFormChecks final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requiredCheck_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << kAbsent << kRequired;
        QTest::newRow("cleared") << "" << kRequired;
        QTest::newRow("blanks") << "   " << kRequired;
        QTest::newRow("tab and line break") << "\t\n" << kRequired;
        QTest::newRow("no-break space") << QStringLiteral("\u00A0") << kRequired;
        QTest::newRow("letter between blanks") << "  a  " << kPass;
        QTest::newRow("one digit") << "0" << kPass;
        QTest::newRow("cyrillic") << "Баримт" << kPass;
    }
    void requiredCheck() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(answer(::requiredCheck(valueOf(value))), expected);
    }

    void driverAndVehicleChecks_data() {
        QTest::addColumn<QString>("check");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        const QStringList all = {"number", "pdl", "text", "registerNo", "weight", "plate"};
        for (const QString& check : all) {
            QTest::addRow("%s absent", qPrintable(check)) << check << kAbsent << kInvalid;
            QTest::addRow("%s empty", qPrintable(check)) << check << "" << kInvalid;
        }

        QTest::newRow("phone 8 digits") << "number"
                                        << "99112233" << kPass;
        QTest::newRow("phone 7 digits") << "number"
                                        << "9911223" << kInvalid;
        QTest::newRow("phone 9 digits") << "number"
                                        << "991122334" << kInvalid;
        QTest::newRow("phone 8 digits with blank") << "number"
                                                   << "9911 2233" << kInvalid;
        QTest::newRow("phone trailing blank") << "number"
                                              << "99112233 " << kInvalid;
        QTest::newRow("phone leading blank") << "number"
                                             << " 99112233" << kInvalid;
        QTest::newRow("phone final line break") << "number"
                                                << "12345678\n"
                                                << kInvalid;
        QTest::newRow("phone 7 digits and line break") << "number"
                                                       << "1234567\n"
                                                       << kInvalid;
        QTest::newRow("phone arabic-indic digits") << "number" << arabicIndic("12345678") << kInvalid;
        QTest::newRow("phone fullwidth digits") << "number" << QStringLiteral("１２３４５６７８") << kInvalid;
        QTest::newRow("phone sign") << "number"
                                    << "+9911223" << kInvalid;

        QTest::newRow("pdl 5 digits") << "pdl"
                                      << "12345" << kPass;
        QTest::newRow("pdl 4 digits") << "pdl"
                                      << "1234" << kInvalid;
        QTest::newRow("pdl 6 digits") << "pdl"
                                      << "123456" << kInvalid;
        QTest::newRow("pdl final line break") << "pdl"
                                              << "12345\n"
                                              << kInvalid;
        QTest::newRow("pdl arabic-indic digits") << "pdl" << arabicIndic("12345") << kInvalid;
        QTest::newRow("pdl letters") << "pdl"
                                     << "1234a" << kInvalid;

        QTest::newRow("name latin") << "text"
                                    << "Bat" << kPass;
        QTest::newRow("name one letter") << "text"
                                         << "b" << kPass;
        QTest::newRow("name mixed case") << "text"
                                         << "BatErdene" << kPass;
        QTest::newRow("name two words") << "text"
                                        << "Bat Erdene" << kInvalid;
        QTest::newRow("name hyphen") << "text"
                                     << "Bat-Erdene" << kInvalid;
        QTest::newRow("name digit") << "text"
                                    << "Bat1" << kInvalid;
        QTest::newRow("name cyrillic") << "text"
                                       << "Бат" << kInvalid;
        QTest::newRow("name latin with accent") << "text"
                                                << "Batè" << kInvalid;
        QTest::newRow("name final line break") << "text"
                                               << "Bat\n"
                                               << kInvalid;
        QTest::newRow("name trailing blank") << "text"
                                             << "Bat " << kInvalid;

        QTest::newRow("register upper") << "registerNo"
                                        << "УБ99112233" << kPass;
        QTest::newRow("register lower") << "registerNo"
                                        << "уб99112233" << kPass;
        QTest::newRow("register mixed case") << "registerNo"
                                             << "Уб99112233" << kPass;
        QTest::newRow("register ё Ё") << "registerNo"
                                      << "ёЁ12345678" << kPass;
        QTest::newRow("register ө Ө") << "registerNo"
                                      << "өӨ12345678" << kPass;
        QTest::newRow("register ү Ү") << "registerNo"
                                      << "үҮ12345678" << kPass;
        QTest::newRow("register range ends а я") << "registerNo"
                                                 << "ая12345678" << kPass;
        QTest::newRow("register range ends А Я") << "registerNo"
                                                 << "АЯ12345678" << kPass;
        QTest::newRow("register anything before") << "registerNo"
                                                  << "x 1-УБ99112233" << kPass;
        QTest::newRow("register leading blank") << "registerNo"
                                                << " УБ99112233" << kPass;
        QTest::newRow("register three letters") << "registerNo"
                                                << "АУБ99112233" << kPass;
        QTest::newRow("register latin letters") << "registerNo"
                                                << "UB99112233" << kInvalid;
        QTest::newRow("register one letter") << "registerNo"
                                             << "У99112233" << kInvalid;
        QTest::newRow("register 7 digits") << "registerNo"
                                           << "УБ9911223" << kInvalid;
        QTest::newRow("register 9 digits") << "registerNo"
                                           << "УБ991122334" << kInvalid;
        QTest::newRow("register character after") << "registerNo"
                                                  << "УБ99112233x" << kInvalid;
        QTest::newRow("register trailing blank") << "registerNo"
                                                 << "УБ99112233 " << kInvalid;
        QTest::newRow("register final line break") << "registerNo"
                                                   << "УБ12345678\n"
                                                   << kInvalid;
        QTest::newRow("register arabic-indic digits") << "registerNo"
                                                      << "УБ" + arabicIndic("12345678") << kInvalid;
        QTest::newRow("register ѐ just past я") << "registerNo" << QStringLiteral("\u0450Б12345678") << kInvalid;
        QTest::newRow("register Ѐ just before А") << "registerNo" << QStringLiteral("\u0400Б12345678") << kInvalid;
        QTest::newRow("register Ә outside the set") << "registerNo"
                                                    << "ӘБ12345678" << kInvalid;
        QTest::newRow("register Ұ outside the set") << "registerNo"
                                                    << "ҰБ12345678" << kInvalid;

        QTest::newRow("weight zero") << "weight"
                                     << "0" << kPass;
        QTest::newRow("weight long") << "weight"
                                     << "123456789012345678901234567890" << kPass;
        QTest::newRow("weight decimal") << "weight"
                                        << "12.5" << kInvalid;
        QTest::newRow("weight comma") << "weight"
                                      << "12,5" << kInvalid;
        QTest::newRow("weight negative") << "weight"
                                         << "-5" << kInvalid;
        QTest::newRow("weight thousands") << "weight"
                                          << "35 000" << kInvalid;
        QTest::newRow("weight final line break") << "weight"
                                                 << "35000\n"
                                                 << kInvalid;
        QTest::newRow("weight arabic-indic digits") << "weight" << arabicIndic("35000") << kInvalid;

        QTest::newRow("plate latin and digits") << "plate"
                                                << "1234UBA" << kPass;
        QTest::newRow("plate cyrillic counts one each") << "plate"
                                                        << "1234УБА" << kPass;
        QTest::newRow("plate seven blanks") << "plate"
                                            << "       " << kPass;
        QTest::newRow("plate six") << "plate"
                                   << "1234УБ" << kInvalid;
        QTest::newRow("plate eight") << "plate"
                                     << "1234УБАА" << kInvalid;
        QTest::newRow("plate six and a surrogate pair") << "plate" << QStringLiteral("123456\U0001F69A") << kInvalid;
    }
    void driverAndVehicleChecks() {
        QFETCH(QString, check);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const std::map<QString, FieldCheck> checks = {{"number", validateNumber}, {"pdl", validatePdl},
                                                      {"text", validateText},     {"registerNo", validateRegisterNo},
                                                      {"weight", validateWeight}, {"plate", validatePlateNo}};
        QCOMPARE(answer(checks.at(check)(valueOf(value))), expected);
    }

    void lengthCheck_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        for (int length : {4, 6, 7}) {
            QTest::addRow("%d absent", length) << length << kAbsent << kPass;
            QTest::addRow("%d cleared", length) << length << "" << kPass;
            QTest::addRow("%d exact digits", length) << length << QString(length, '7') << kPass;
            QTest::addRow("%d exact letters", length) << length << QString(length, QChar(0x0411)) << kPass;
            QTest::addRow("%d exact blanks", length) << length << QString(length, ' ') << kPass;
            QTest::addRow("%d one short", length) << length << QString(length - 1, 'A') << kInvalid;
            QTest::addRow("%d one long", length) << length << QString(length + 1, 'A') << kInvalid;
            QTest::addRow("%d untrimmed", length) << length << " " + QString(length, 'A') << kInvalid;
        }
        QTest::newRow("4 with a surrogate pair counts two") << 4 << QStringLiteral("AB\U0001F69A") << kPass;
    }
    void lengthCheck() {
        QFETCH(int, length);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(answer(::lengthCheck(length)(valueOf(value))), expected);
    }

    void firstMessageWinsInListOrder() {
        int laterRuns = 0;
        const FieldValidator validator = {
            [](const FieldValue&) -> FieldMessage { return std::nullopt; },
            [](const FieldValue&) -> FieldMessage { return QStringLiteral("first"); },
            [&laterRuns](const FieldValue&) -> FieldMessage {
                ++laterRuns;
                return QStringLiteral("second");
            },
        };
        QCOMPARE(firstMessage(validator, QStringLiteral("x")), FieldMessage(QStringLiteral("first")));
        QCOMPARE(laterRuns, 0);
        QCOMPARE(firstMessage({}, std::nullopt), FieldMessage());
        QCOMPARE(firstMessage({::requiredCheck, validateWeight}, QStringLiteral("1.5")), FieldMessage(kInvalid));
        QCOMPARE(firstMessage({::requiredCheck, validateWeight}, QStringLiteral(" ")), FieldMessage(kRequired));
    }
};

QTEST_GUILESS_MAIN(TestFormChecks)
#include "test_form_checks.moc"
