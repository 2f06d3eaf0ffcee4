// The weighing journal's verification: N rows are written to a journal in a temporary folder (in batches of one
// transaction each, so the writing does not take a full synchronisation per row), then verify() reads every row
// and checks its tag and its link. Prints the time of the verification; checks that every row verified.
//
//   journal [--rows 100000]

#include "localdb/journal.h"

#include "localdb/local_database.h"
#include "platform/journal_key.h"
#include "support/bench_support.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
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
    return 0;
}
