#pragma once

#include "platform/mpv_api.h"

#include <QLibrary>
#include <QString>
#include <optional>
#include <stdexcept>

class MediaLayerError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The media-playback layer: loads the libmpv shared library at run time and creates and initialises one
// mpv handle that lives for the run. Players (the camera cards) make handles of their own through api().
class MediaLayer final {
public:
    // The library that is loaded: KORVEL_LIBMPV when set, else the platform's libmpv.
    static QString defaultLibraryName();

    // Throws MediaLayerError naming the library and the reason.
    static void initialize(const QString& libraryName = defaultLibraryName());
    static bool isInitialized();
    // The layer of this run, or none before initialize().
    static MediaLayer* instance();
    // The library's functions; initialises the layer first when that has not happened (throws as initialize()).
    static const MpvApi& api();

    // An option or property of the mpv handle as text; none when mpv has no such name.
    std::optional<QString> property(const char* name) const;

    MediaLayer(const QString& libraryName);
    ~MediaLayer();
    Q_DISABLE_COPY_MOVE(MediaLayer)

private:
    QLibrary m_library;
    MpvApi m_api;
    mpv_handle* m_handle = nullptr;
};
