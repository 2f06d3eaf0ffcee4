#include "localdb/journal_export.h"

#include "localdb/local_database.h"
#include "platform/log.h"
#include "platform/owner_only_file.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>
#include <array>
#include <nlohmann/json.hpp>

namespace {

// The order is that of the weight columns in headerLine(): index 0 fills the unladed pair, 1 the
// full pair, 2 the net pair.
const char* const kExportWeightKeys[] = {"unladedWeight", "fullWeight", "totalWeight"};

// A weight of a row and where it came from, as the file writes them.
struct ExportReading {
    QString kg;
    QString source;
};

// A string is written without its JSON quotes and null as an empty field; anything else keeps its
// JSON form, so the number 12500 becomes "12500".
QString exportText(const Json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_null())
        return {};
    return QString::fromStdString(value.dump());
}

QString exportSourceKind(const Json& source) {
    return source.is_object() && source.contains("kind") ? exportText(source.at("kind")) : QString();
}

// The unladed, full and net weights a row holds: each of a confirmed receipt's, or the one captured.
std::array<ExportReading, 3> exportReadingsOf(const JournalEntry& row) {
    // Details that do not parse, or are not an object, leave all three readings empty; the row is
    // still exported with its columns in place.
    std::array<ExportReading, 3> readings;
    const std::optional<Json> details = JsonText::parse(row.details.toUtf8());
    if (!details || !details->is_object())
        return readings;
    for (size_t i = 0; i < readings.size(); ++i) {
        const char* key = kExportWeightKeys[i];
        if (details->contains("weights") && details->at("weights").is_object() &&
            details->at("weights").contains(key)) {
            const Json& weight = details->at("weights").at(key);
            readings[i] = {exportText(weight.value("kg", Json())), exportSourceKind(weight.value("source", Json()))};
        } else if (row.kind == Journal::kindName(Journal::Event::weightCaptured) &&
                   details->value("field", std::string()) == key) {
            // A captured weight fills one pair only: with "field" "fullWeight" and "weightKg"
            // 12500, readings[1] gets "12500" and the other two stay empty.
            readings[i] = {exportText(details->value("weightKg", Json())),
                           exportSourceKind(details->value("source", Json()))};
        }
    }
    return readings;
}

// A text cell as a spreadsheet must show it: one that begins with a character a spreadsheet reads as the start of
// a formula (=, +, -, @, a tab, a carriage return) gets a leading apostrophe, so it is shown as the text it is and
// never evaluated (a plate typed as "=1+2+39", a user name "@SUM(9)"). Quoting alone does not stop that.
QString spreadsheetText(const QString& text) {
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formulaStarts.contains(text.front()))
        return QLatin1Char('\'') + text;
    return text;
}

// The export's name in `folder`, or the first of "name (2).csv", "name (3).csv"… that no file has: a rename
// that would replace a file fails, so an export never overwrites one, however many run at once.
QString placeWithoutOverwriting(QFile& written, const QString& folder, const QString& name) {
    const QString stem = name.chopped(4);
    constexpr int kMostNames = 10000;
    for (int n = 1; n <= kMostNames; ++n) {
        const QString candidate = QDir(folder).filePath(n == 1 ? name : QStringLiteral("%1 (%2).csv").arg(stem).arg(n));
        if (QFileInfo::exists(candidate))
            continue;
        if (written.rename(candidate))
            return candidate;
        if (!QFileInfo::exists(candidate))
            throw LocalDatabaseError(written.errorString().toStdString());
    }
    throw LocalDatabaseError("no free name for the export in " + folder.toStdString());
}

// The first ten characters of the ISO local time are its yyyy-MM-dd date, so the file is named by
// local days, as the filter counts them.
QDate exportDateOf(const JournalEntry& row) {
    return QDate::fromString(row.localTime.left(10), Qt::ISODate);
}

} // namespace

JournalExport::JournalExport(QString databaseFile, QString folder, QObject* parent)
    : QObject(parent), m_databaseFile(std::move(databaseFile)), m_folder(std::move(folder)) {}

JournalExport::~JournalExport() {
    if (m_worker) {
        // The flag must be set before the wait, or the wait would last until the whole export is
        // written.
        m_stop = true;
        m_worker->wait();
    }
}

bool JournalExport::isRunning() const {
    return m_worker && m_worker->isRunning();
}

QString JournalExport::fileName(const QDate& from, const QDate& to) {
    return QStringLiteral("journal-%1-%2.csv")
        .arg(from.toString(QStringLiteral("yyyy-MM-dd")), to.toString(QStringLiteral("yyyy-MM-dd")));
}

// Column order must match rowLine(): six row fields, three weight and source pairs, details and
// tag, 14 in all.
QByteArray JournalExport::headerLine() {
    return Journal::csvLine({QStringLiteral("seq"), QStringLiteral("local_time"), QStringLiteral("utc_time"),
                             QStringLiteral("operator"), QStringLiteral("event"), QStringLiteral("plate"),
                             QStringLiteral("unladed_kg"), QStringLiteral("unladed_source"), QStringLiteral("full_kg"),
                             QStringLiteral("full_source"), QStringLiteral("net_kg"), QStringLiteral("net_source"),
                             QStringLiteral("details"), QStringLiteral("tag")},
                            ';');
}

QByteArray JournalExport::rowLine(const JournalEntry& row) {
    // The number and the weights are numbers and stay so; every text cell is made safe for a spreadsheet.
    QStringList fields{QString::number(row.seq),
                       spreadsheetText(row.localTime),
                       spreadsheetText(row.utcTime),
                       spreadsheetText(row.operatorName),
                       spreadsheetText(Journal::eventTitle(row.kind)),
                       spreadsheetText(row.plate)};
    for (const ExportReading& reading : exportReadingsOf(row)) {
        bool isNumber = false;
        reading.kg.toLongLong(&isNumber);
        fields << (isNumber ? reading.kg : spreadsheetText(reading.kg)) << spreadsheetText(reading.source);
    }
    fields << spreadsheetText(row.details) << QString::fromLatin1(row.tag.toHex());
    return Journal::csvLine(fields, ';');
}

bool JournalExport::start(const JournalFilter& filter) {
    if (isRunning())
        return false;
    if (m_worker)
        m_worker->wait();
    m_stop = false;
    const QString databaseFile = m_databaseFile;
    const QString folder = m_folder;
    m_worker.reset(QThread::create([this, databaseFile, folder, filter] {
        // The destructor waits for this thread, so `this` is whole while it runs; what is handed over is dropped
        // when the object is gone before its turn comes.
        const auto report = [this](auto&& signal) { QMetaObject::invokeMethod(this, signal, Qt::QueuedConnection); };
        try {
            LocalDatabase database(databaseFile);
            const qint64 total = Journal::countIn(database, filter);
            QDate from = filter.from;
            QDate to = filter.to;
            if (!from.isValid() || !to.isValid()) {
                const QList<JournalEntry> first = Journal::entriesIn(database, filter, 0, 1);
                const QList<JournalEntry> last = Journal::newestFirstIn(database, filter, 0, 1);
                if (!from.isValid())
                    from = first.isEmpty() ? QDate::currentDate() : exportDateOf(first.first());
                if (!to.isValid())
                    to = last.isEmpty() ? QDate::currentDate() : exportDateOf(last.first());
            }
            if (!QDir().mkpath(folder))
                throw LocalDatabaseError("the folder " + folder.toStdString() + " cannot be made");
            // Written under a temporary name beside its own, which it takes only once it is complete.
            QTemporaryFile file(QDir(folder).filePath(QStringLiteral(".journal-export-XXXXXX")));
            // The rows name operators, drivers and plates: the file is its owner's alone, as tickets are.
            if (!file.open() || !file.setPermissions(OwnerOnlyFile::permissions))
                throw LocalDatabaseError(file.errorString().toStdString());
            file.write("\xEF\xBB\xBF");
            file.write(headerLine());
            qint64 written = 0;
            qint64 after = 0;
            while (!m_stop) {
                const QList<JournalEntry> rows = Journal::entriesIn(database, filter, after, chunkRows);
                if (rows.isEmpty())
                    break;
                QByteArray chunk;
                for (const JournalEntry& row : rows)
                    chunk += rowLine(row);
                if (file.write(chunk) != chunk.size())
                    throw LocalDatabaseError(file.errorString().toStdString());
                written += rows.size();
                after = rows.last().seq;
                report([this, written, total] { Q_EMIT progressed(written, std::max(total, written)); });
            }
            if (m_stop)
                return;
            if (!file.flush())
                throw LocalDatabaseError(file.errorString().toStdString());
            file.close();
            const QString path = placeWithoutOverwriting(file, folder, fileName(from, to));
            file.setAutoRemove(false);
            report([this, path] { Q_EMIT finished(path); });
        } catch (const std::exception& error) {
            const QString reason = QString::fromUtf8(error.what());
            logLine(QStringLiteral("Journal export failed: ") + reason);
            report([this, reason] { Q_EMIT failed(reason); });
        }
    }));
    m_worker->start();
    return true;
}
