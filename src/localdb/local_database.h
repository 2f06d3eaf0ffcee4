#pragma once

#include <QList>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <stdexcept>
#include <type_traits>
#include <utility>

class LocalDatabaseError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The terminal's one local store: a SQLite file in the data folder that holds the outbox's receipts, the
// vehicles on site, the stored empty weights and the weighing journal. Every change is on disk when its call
// returns (write-ahead log, full synchronisation), so what the operator was told is kept survives a crash or a
// power cut. The file is readable by its owner only.
//
// Nothing is read at construction: the file is opened on the first statement (or open()), so the terminal's
// start does not wait for it. Opening brings the tables up to schemaVersion in one transaction, in place: a
// file an earlier run left keeps its rows. A file of a later version than this code knows is refused and left
// as it is. While the file cannot be opened every call throws LocalDatabaseError, and the next one tries again.
//
// One instance per file and thread; failures throw LocalDatabaseError.
class LocalDatabase final {
public:
    // The version of the tables this code reads and writes (SQLite's user_version of the file).
    static constexpr int schemaVersion = 4;

    // The store's file in a data folder: "outbox.sqlite", the name the outbox had before it held more.
    static QString fileIn(const QString& folder);

    explicit LocalDatabase(QString path);
    ~LocalDatabase();
    Q_DISABLE_COPY_MOVE(LocalDatabase)

    const QString& path() const { return m_path; }
    bool isOpen() const { return m_open; }
    // Opens the file and brings its tables up to date, unless it is open already.
    void open();

    // A text value for a NOT NULL column: SQLite takes a null QString as NULL.
    static QString notNull(const QString& text) { return text.isNull() ? QStringLiteral("") : text; }

    // Runs one statement with its named values (":name"), opening the file first.
    QSqlQuery run(const QString& sql, const QList<std::pair<QString, QVariant>>& values = {});

    // Runs `work` as one transaction: committed when it returns, rolled back when it throws (the exception goes
    // on to the caller). A transaction inside another belongs to it: it is undone alone when its own work
    // throws, and with the outer one when that is rolled back.
    template <typename Work> std::invoke_result_t<Work&> transaction(Work&& work) {
        begin();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
                commit();
            } else {
                std::invoke_result_t<Work&> result = work();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

private:
    void begin();
    void commit();
    void rollback() noexcept;
    void migrate();
    void close() noexcept;

    QString m_path;
    QString m_connectionName;
    bool m_open = false;
    // How many transactions are under way, the outermost one included.
    int m_depth = 0;
};
