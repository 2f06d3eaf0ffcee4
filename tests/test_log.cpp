#include "parts/json.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// What reaches the log, and the log file on disk.
class TestLog final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { stopLoggingToFile(); }

    // Whatever a line holds, it stays one line of at most 2 KiB, with its full size noted when cut.
    void linesAreMadeSafe_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << "GET => HttpHandler(statusCode: 500, message: null)"
                               << "GET => HttpHandler(statusCode: 500, message: null)";
        QTest::newRow("a forged second line") << "HttpHandler: ok\n2026-12-16 05:00:00.000 Signed in as admin"
                                              << "HttpHandler: ok\\n2026-12-16 05:00:00.000 Signed in as admin";
        QTest::newRow("carriage return and tab") << "a\rb\tc"
                                                 << "a\\rb\\tc";
        QTest::newRow("escape and NUL") << QString(QLatin1String("x") + QChar(0x1b) + QLatin1String("[2Jy") + QChar(0))
                                        << "x\\u001b[2Jy\\u0000";
        QTest::newRow("C1 control and DEL")
            << QString(QLatin1String("a") + QChar(0x85) + QLatin1String("b") + QChar(0x7f)) << "a\\u0085b\\u007f";
        QTest::newRow("Mongolian text is kept") << "Нэвтрээгүй байна."
                                                << "Нэвтрээгүй байна.";
        QTest::newRow("exactly 2 KiB") << QString(maxLogLineBytes, 'a') << QString(maxLogLineBytes, 'a');
        QTest::newRow("one byte more") << QString(maxLogLineBytes + 1, 'a')
                                       << QString(QString(maxLogLineBytes, 'a') + " ... (cut, 2049 bytes in all)");
        // Two bytes a letter: the cut falls between letters, never inside one.
        QTest::newRow("cut between two-byte letters")
            << QString(1500, QChar(0x0436)) << QString(QString(1024, QChar(0x0436)) + " ... (cut, 3000 bytes in all)");
        QTest::newRow("cut after a one-byte start")
            << QString("a" + QString(1500, QChar(0x0436)))
            << QString("a" + QString(1023, QChar(0x0436)) + " ... (cut, 3001 bytes in all)");
        QTest::newRow("a megabyte") << QString(1 << 20, 'z')
                                    << QString(QString(maxLogLineBytes, 'z') + " ... (cut, 1048576 bytes in all)");
    }

    void linesAreMadeSafe() {
        QFETCH(QString, line);
        QFETCH(QString, logged);
        LogCapture log;
        logLine(line);
        QCOMPARE(log.lines(), QStringList{logged});
    }

    // Secrets are left out wherever they lie in a body; everything else stays.
    void secretsAreLeftOutAtAnyDepth_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("logged");
        QTest::newRow("sign-in form") << R"({"email":"op","password":"pw"})"
                                      << R"({"email":"op"})";
        QTest::newRow("sign-in reply") << R"({"accessToken":"a","refreshToken":"r","user":{"name":"op"}})"
                                       << R"({"user":{"name":"op"}})";
        QTest::newRow("nested") << R"({"data":{"session":{"token":"t","expires":1}}})"
                                << R"({"data":{"session":{"expires":1}}})";
        QTest::newRow("inside a list") << R"([{"id":1,"token":"t"},{"id":2,"password":"p"}])"
                                       << R"([{"id":1},{"id":2}])";
        QTest::newRow("deep") << R"({"a":[{"b":{"c":[{"refreshToken":"r","d":true}]}}]})"
                              << R"({"a":[{"b":{"c":[{"d":true}]}}]})";
        QTest::newRow("a key's name as a value is kept") << R"({"field":"password","tokens":2})"
                                                         << R"({"field":"password","tokens":2})";
        QTest::newRow("no secret") << R"({"receiptNumber":"R-1","netWeight":"53200"})"
                                   << R"({"receiptNumber":"R-1","netWeight":"53200"})";
    }

    void secretsAreLeftOutAtAnyDepth() {
        QFETCH(QString, body);
        QFETCH(QString, logged);
        QCOMPARE(logJson(jsonOf(body.toStdString())), logged);
    }

    // Each line in the file has a local timestamp; the file is the owner's alone; it turns over at its size
    // limit, keeping three older files, and no line is lost or split between files.
    void theFileRotatesKeepingThreeOlderFiles() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("korvel.log"));
        constexpr qint64 limit = 1000;
        logToFile(path, limit, 3);
        QCOMPARE(logFilePath(), path);

        // 60 lines of about 100 bytes: six files' worth, so the oldest two are dropped.
        for (int n = 0; n < 60; ++n)
            logLine(QStringLiteral("line %1 ").arg(n, 2, 10, QLatin1Char('0')) + QString(64, 'x'));
        stopLoggingToFile();
        QVERIFY(logFilePath().isEmpty());

        const QStringList files = QDir(folder.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, (QStringList{"korvel.log", "korvel.log.1", "korvel.log.2", "korvel.log.3"}));
        const QRegularExpression stamped(
            QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} line (\d\d) x{64}$)"));
        QList<int> numbers;
        for (const char* name : {"korvel.log.3", "korvel.log.2", "korvel.log.1", "korvel.log"}) {
            const QString file = folder.filePath(QLatin1String(name));
            QVERIFY2(QFileInfo(file).size() <= limit, qPrintable(name));
#ifdef Q_OS_UNIX
            QCOMPARE(QFile::permissions(file) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
            for (const QByteArray& line : contents(file).split('\n')) {
                if (line.isEmpty())
                    continue;
                const QRegularExpressionMatch match = stamped.match(QString::fromUtf8(line));
                QVERIFY2(match.hasMatch(), line.constData());
                numbers.append(match.captured(1).toInt());
            }
        }
        // The newest lines, in order, without a gap.
        QVERIFY(numbers.size() >= 30);
        QCOMPARE(numbers.constLast(), 59);
        for (qsizetype i = 1; i < numbers.size(); ++i)
            QCOMPARE(numbers[i], numbers[i - 1] + 1);
    }

    // Where the file cannot be moved aside (another program holds it; here its new name is taken by a folder),
    // no line is lost and nothing throws: the lines go on into the open file, and the move is tried again once
    // it has grown by another limit's worth.
    void aRotationThatCannotMoveTheFileKeepsAppending() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("korvel.log"));
        QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("korvel.log.1/held")));
        constexpr qint64 limit = 1000;
        logToFile(path, limit, 1);
        for (int n = 0; n < 15; ++n)
            logLine(QStringLiteral("line %1 ").arg(n, 2, 10, QLatin1Char('0')) + QString(64, 'x'));
        QCOMPARE(contents(path).count('\n'), 15);
        QVERIFY(QFileInfo(path).size() > limit);

        // Freed: the next move succeeds, once the file has grown by another limit.
        QVERIFY(QDir(folder.filePath(QStringLiteral("korvel.log.1"))).removeRecursively());
        for (int n = 15; n < 30; ++n)
            logLine(QStringLiteral("line %1 ").arg(n, 2, 10, QLatin1Char('0')) + QString(64, 'x'));
        stopLoggingToFile();
        const QByteArray older = contents(folder.filePath(QStringLiteral("korvel.log.1")));
        const QByteArray newer = contents(path);
        // The failed move came at line 10 (97 bytes a line), so the next one comes a limit later, at line 20,
        // not at the first line after the folder went.
        QVERIFY(older.contains("line 00 ") && older.contains("line 19 "));
        QVERIFY(newer.contains(" line 20 ") && newer.contains(" line 29 ") && !newer.contains(" line 19 "));
        QCOMPARE(older.count('\n') + newer.count('\n'), 30);
    }

    // A later run appends to the file, and a file left readable by others is made private.
    void aLaterRunAppendsAndTightensTheMode() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("korvel.log"));
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("2026-12-15 10:00:00.000 from yesterday\n");
        earlier.close();
        QVERIFY(earlier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        logToFile(path);
        logLine(QStringLiteral("today"));
        stopLoggingToFile();
        const QList<QByteArray> lines = contents(path).split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QByteArray("2026-12-15 10:00:00.000 from yesterday"));
        QVERIFY(lines[1].endsWith(" today"));
#ifdef Q_OS_UNIX
        QVERIFY(!(QFile::permissions(path) & QFileDevice::ReadOther));
#endif
    }

    void aFileThatCannotBeOpenedIsReported() {
        QTemporaryDir folder;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, logToFile(folder.filePath(QStringLiteral("missing/korvel.log"))));
        QVERIFY(logFilePath().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "test_log.moc"
