#pragma once

#include <QSettings>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

// Keys of the persisted preferences and settings, in one place.
namespace PreferenceKey {
inline constexpr char accessToken[] = "accessToken";
inline constexpr char serialPort[] = "serialPort";
// The printer for weighing tickets: a printer's name, or "pdf" for PDF files; absent: no tickets.
inline constexpr char printer[] = "printer";
// The stream of camera N (0 to 3) on the weighing page is saved under "cameraUrl<N>"; absent: no picture.
inline constexpr char cameraUrl[] = "cameraUrl";
// How long the indicator's line may be silent before the weight is stale, in ms (default 1500).
inline constexpr char weightStaleMs[] = "weightStaleMs";
// The scale interval in kg: a weight is stable while a second's readings spread by at most this (default 20).
inline constexpr char scaleIntervalKg[] = "scaleIntervalKg";
// What the indicator's number is in: "kg" (the default) or "t".
inline constexpr char indicatorUnit[] = "indicatorUnit";
// Settings the operator does not choose; read once at start-up.
inline constexpr char serverBaseAddress[] = "serverBaseAddress";
inline constexpr char requestTimeoutSeconds[] = "requestTimeoutSeconds";
} // namespace PreferenceKey

class PreferenceError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The persisted text key-value store. Loaded from its file on first use in the process, then shared.
// The file may hold personal data, so it is created readable by its owner only.
class PreferenceStore final {
public:
    // The shared store, loaded on first use. Throws PreferenceError when the file cannot be used.
    static PreferenceStore& instance();

    // Points the shared store at another file (tests, a second terminal on one account). The next
    // instance() loads it.
    static void useFile(const QString& path);
    static QString defaultFilePath();

    explicit PreferenceStore(const QString& path);
    Q_DISABLE_COPY_MOVE(PreferenceStore)

    std::optional<QString> value(const QString& key) const;
    // The in-memory copy changes at once; the file follows on flush() or within the event loop's next turns.
    void setValue(const QString& key, const QString& value);
    void remove(const QString& key);
    // Writes pending changes to the file; throws PreferenceError when that fails.
    void flush();

    QString filePath() const { return m_settings->fileName(); }

private:
    std::unique_ptr<QSettings> m_settings;
};
