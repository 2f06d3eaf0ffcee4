// The weighing journal's verification: N rows are written to a journal in a temporary folder (in batches of one
// transaction each, so the writing does not take a full synchronisation per row), then verify() reads every row
// and checks its tag and its link. Prints the time of the verification; checks that every row verified. Then the
// journal page's reads: the newest page of one plate's rows and a page deep into them, their count, and the CSV
// export of all of them.
//
//   journal [--rows 100000]

#include "localdb/journal.h"

#include "localdb/journal_export.h"
#include "localdb/local_database.h"
#include "platform/journal_key.h"
#include "support/bench_support.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

const Bench::Say say(QStringLiteral("journal "));
constexpr qint64 kRowsPerTransaction = 1000;

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOption({QStringLiteral("rows"), QStringLiteral("How many rows the journal holds."), QStringLiteral("N"),
                      QStringLiteral("100000")});
    parser.process(application);
    const qint64 rows = std::max<qint64>(1, parser.value(QStringLiteral("rows")).toLongLong());

    QTemporaryDir folder;
    LocalDatabase database(LocalDatabase::fileIn(folder.path()));
    Journal journal(database, JournalKey::fileIn(folder.path()));
    const Json receipt = Bench::sampleReceipt(QStringLiteral("000117"));
    QElapsedTimer writing;
    writing.start();
    for (qint64 written = 0; written < rows;) {
        database.transaction([&] {
            for (qint64 batch = 0; batch < kRowsPerTransaction && written < rows; ++batch, ++written)
                journal.append(Journal::Event::receiptConfirmed, QStringLiteral("operator"),
                               Json{{"idempotencyKey", "key"}, {"receipt", receipt}});
        });
    }
    say(QStringLiteral("wrote rows=%1 in %2 ms").arg(rows).arg(writing.elapsed()));

    QElapsedTimer verifying;
    verifying.start();
    const JournalCheck check = journal.verify();
    const qint64 verifyMs = verifying.elapsed();
    say(QStringLiteral("rows=%1 verify_ms=%2").arg(check.entries).arg(verifyMs));
    if (!check.ok() || check.entries != rows) {
        say(QStringLiteral("FAILED: ") + check.summary());
        return 1;
    }

    const JournalFilter plate{QString::fromStdString(receipt.at("vehiclePlateNo").get<std::string>())};
    QElapsedTimer reading;
    reading.start();
    const qsizetype newest = journal.newestFirst(plate, 0, 30).size();
    const qint64 newestMs = reading.restart();
    const qsizetype deep = journal.newestFirst(plate, rows / 2, 30).size();
    const qint64 deepMs = reading.restart();
    const qint64 counted = journal.count(plate);
    const qint64 countMs = reading.restart();
    say(QStringLiteral("page rows=%1 newest_ms=%2 deep_rows=%3 at_offset=%4 deep_ms=%5 count=%6 count_ms=%7")
            .arg(newest)
            .arg(newestMs)
            .arg(deep)
            .arg(rows / 2)
            .arg(deepMs)
            .arg(counted)
            .arg(countMs));

    JournalExport exporter(database.path(), folder.filePath(QStringLiteral("documents")));
    QEventLoop waiting;
    QString exported;
    QObject::connect(&exporter, &JournalExport::finished, &waiting, [&](const QString& path) {
        exported = path;
        waiting.quit();
    });
    QObject::connect(&exporter, &JournalExport::failed, &waiting, [&] { waiting.quit(); });
    reading.restart();
    exporter.start(plate);
    waiting.exec();
    const qint64 exportMs = reading.elapsed();
    if (exported.isEmpty()) {
        say(QStringLiteral("FAILED: the export"));
        return 1;
    }
    say(QStringLiteral("export rows=%1 bytes=%2 export_ms=%3")
            .arg(counted)
            .arg(QFileInfo(exported).size())
            .arg(exportMs));
    return 0;
}
