#pragma once

#include <QLibrary>
#include <QString>
#include <optional>
#include <stdexcept>

class MediaLayerError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The media-playback layer: loads the libmpv shared library at run time and creates and initialises one
// mpv handle that lives for the run. Nothing plays media yet.
class MediaLayer final {
public:
    // The library that is loaded: KORVEL_LIBMPV when set, else the platform's libmpv.
    static QString defaultLibraryName();

    // Throws MediaLayerError naming the library and the reason.
    static void initialize(const QString& libraryName = defaultLibraryName());
    static bool isInitialized();
    // The layer of this run, or none before initialize().
    static MediaLayer* instance();

    // An option or property of the mpv handle as text; none when mpv has no such name.
    std::optional<QString> property(const char* name) const;

    MediaLayer(const QString& libraryName);
    ~MediaLayer();
    Q_DISABLE_COPY_MOVE(MediaLayer)

private:
    QLibrary m_library;
    void* m_handle = nullptr;
    void (*m_terminateDestroy)(void*) = nullptr;
    char* (*m_getProperty)(void*, const char*) = nullptr;
    void (*m_free)(void*) = nullptr;
};
