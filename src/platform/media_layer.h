#pragma once

#include "platform/mpv_api.h"

#include <QLibrary>
#include <QString>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

class MediaLayerError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The media-playback layer: loads the libmpv shared library at run time and creates and initialises one
// mpv handle that lives for the run. Players (the camera cards) make handles of their own through api().
class MediaLayer final {
public:
    // libmpv starts one Lua interpreter on a thread of its own for each built-in script. These reach nothing
    // a terminal plays: the statistics overlay and the console open only by key bindings that libmpv leaves
    // out, conditional profiles come from configuration files that libmpv does not read, and the youtube-dl
    // hook would only delay the cameras' stream addresses. Off, initialising takes about a third of the time,
    // ending it nearly none, and the process holds about 6 MiB less. Every handle of the run sets them.
    static constexpr std::array<std::pair<const char*, const char*>, 4> withoutBuiltInScripts{{
        {"ytdl", "no"},
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
    }};

    // The library that is loaded: KORVEL_LIBMPV when set, else the platform's libmpv.
    static QString defaultLibraryName();

    // Throws MediaLayerError naming the library and the reason.
    static void initialize(const QString& libraryName = defaultLibraryName());
    static bool isInitialized();
    // Why the layer cannot be used: the message of the last initialize() that failed; none before one failed
    // and once one succeeded. The terminal runs without cameras then, and says so on every camera card.
    static std::optional<QString> failure();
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
