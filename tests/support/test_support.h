#pragma once

#include "parts/json.h"

#include <QCoroTask>
#include <QString>
#include <QTemporaryDir>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>

struct AppConfig;
struct AppPaths;
class UserProvider;

// A fresh folder for one terminal's files: the preferences, the token key, the cookies, the outbox and the
// tickets. Each terminal a test makes (CoreServices, AppServices) gets one; several live side by side.
class TerminalFolder final {
public:
    TerminalFolder();
    Q_DISABLE_COPY_MOVE(TerminalFolder)

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    AppPaths paths() const;
    QString preferenceFile() const;
    QString keyFile() const;
    QString outboxFile() const;
    // The raw text of the preference file as it lies on disk.
    QByteArray preferenceFileContents() const;

private:
    QTemporaryDir m_dir;
};

// Standard folders in test mode, and `folder` as this run's temporary directory. False when the folder could
// not be made.
bool isolateRunFolders(const QTemporaryDir& folder);

// The terminal talks to the server at `baseAddress`, giving up on a reply after `requestTimeoutSeconds`.
AppConfig serverConfig(const QString& baseAddress, int requestTimeoutSeconds = 10);

// "Nothing else happens within `milliseconds`": runs the event loop that long, checking `stillTrue` after
// every turn. False as soon as it fails. For what must not happen; what must happen is waited for with
// QTRY_VERIFY.
bool holdsFor(int milliseconds, const std::function<bool()>& stillTrue);

// Runs `statements` on the SQLite file `file` through a connection of the test's own, as another program (or
// anyone with the file) could. Empty when every one ran; else the statement that failed and why.
QString runSqlOn(const QString& file, const QStringList& statements);

// JSON text as a value; throws (failing the test) when the text is not JSON. The JSON parser is compiled here
// once rather than in every test that reads a literal.
Json jsonOf(std::string_view text);

// What a coroutine ended with: its value, or what it threw.
template <typename T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool failed() const { return error != nullptr; }
    // The text form of the thrown failure, or empty.
    QString errorText() const;
};

template <> struct Outcome<void> {
    std::exception_ptr error;
    bool failed() const { return error != nullptr; }
    QString errorText() const;
};

QString exceptionText(const std::exception_ptr& error);

// The access token in the session store: none when none is stored, "<failed: …>" when reading it failed.
std::optional<QString> storedToken(UserProvider& users);

// A certificate for 127.0.0.1 and its key (PEM files in `folder`), made for this run by the openssl tool. Empty
// paths when the tool failed; what it said is logged as a warning.
struct LoopbackCertificate {
    QString certificate;
    QString key;
};
LoopbackCertificate makeLoopbackCertificate(const QString& folder, int timeoutMs = 30000);

template <typename T> QString Outcome<T>::errorText() const {
    return exceptionText(error);
}
inline QString Outcome<void>::errorText() const {
    return exceptionText(error);
}

namespace detail {
template <typename T> QCoro::Task<Outcome<T>> catching(QCoro::Task<T> task) {
    Outcome<T> outcome;
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome.value = co_await std::move(task);
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}
} // namespace detail

// Runs the event loop until `task` ends and returns how it ended. QCoro::waitFor hangs on a task that
// throws, and QTest's macros cannot sit inside a coroutine, so tests await through this and assert after.
template <typename T> Outcome<T> awaitOutcome(QCoro::Task<T> task) {
    return QCoro::waitFor(detail::catching(std::move(task)));
}
