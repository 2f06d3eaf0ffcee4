/*
 * Loads libmpv at run time and keeps one initialised mpv handle for the process. initialize()
 * builds the layer into a function-local static, or records the failure's text and rethrows. api()
 * goes through initialize() first, while instance() and failure() only report the state they find.
 */
#include "platform/media_layer.h"

#include <QFileInfo>
#include <QtGlobal>
#include <clocale>
#include <memory>
#include <utility>

namespace {

std::unique_ptr<MediaLayer>& layerOfThisRun() {
    static std::unique_ptr<MediaLayer> layer;
    return layer;
}

std::optional<QString>& layerFailureOfThisRun() {
    static std::optional<QString> failure;
    return failure;
}

} // namespace

QString MediaLayer::defaultLibraryName() {
    const QString overridden = qEnvironmentVariable("KORVEL_LIBMPV");
    if (!overridden.isEmpty())
        return overridden;
#ifdef Q_OS_WIN
    return QStringLiteral("libmpv-2");
#else
    return QStringLiteral("libmpv.so.2");
#endif
}

void MediaLayer::initialize(const QString& libraryName) {
    // Once a layer exists, a later call ends here and its libraryName is ignored.
    if (layerOfThisRun())
        return;
    try {
        // A throwing constructor leaves the pointer empty, so the next call tries again.
        layerOfThisRun() = std::make_unique<MediaLayer>(libraryName);
        layerFailureOfThisRun().reset();
    } catch (const MediaLayerError& error) {
        layerFailureOfThisRun() = QString::fromUtf8(error.what());
        throw;
    }
}

std::optional<QString> MediaLayer::failure() {
    return layerFailureOfThisRun();
}

bool MediaLayer::isInitialized() {
    return layerOfThisRun() != nullptr;
}

MediaLayer* MediaLayer::instance() {
    return layerOfThisRun().get();
}

const MpvApi& MediaLayer::api() {
    initialize();
    return layerOfThisRun()->m_api;
}

MediaLayer::MediaLayer(const QString& libraryName) : m_library(libraryName) {
    const auto fail = [&](const QString& reason) {
        throw MediaLayerError(QStringLiteral("Media layer: cannot use %1: %2").arg(libraryName, reason).toStdString());
    };
    // Only an absolute path can be checked here; a bare name such as libmpv.so.2 is left to the
    // system's library search.
    if (QFileInfo(libraryName).isAbsolute() && !QFileInfo::exists(libraryName))
        fail(QStringLiteral("no such file"));
    if (!m_library.load())
        fail(m_library.errorString());
    if (!m_api.resolve(m_library))
        fail(QStringLiteral("it lacks the mpv client functions"));

    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    m_handle = m_api.create();
    if (!m_handle)
        fail(QStringLiteral("mpv_create failed"));
    // A libmpv built without Lua lacks these options, and has no scripts to leave out.
    // (libmpv already sets config=no, terminal=no, input-default-bindings=no and osc=no for its clients.)
    for (const auto& [name, value] : withoutBuiltInScripts)
        m_api.setOptionString(m_handle, name, value);
    if (const int status = m_api.initialize(m_handle); status < 0) {
        // The destructor does not run for a constructor that throws, so the handle must be ended
        // here, before fail().
        m_api.terminateDestroy(m_handle);
        m_handle = nullptr;
        fail(QStringLiteral("mpv_initialize failed: ") + QString::fromUtf8(m_api.errorString(status)));
    }
}

std::optional<QString> MediaLayer::property(const char* name) const {
    char* value = m_api.getPropertyString(m_handle, name);
    if (!value)
        return std::nullopt;
    // Copied before the release below: mpv allocated the text, and only its own free function may
    // release it.
    QString text = QString::fromUtf8(value);
    m_api.free(value);
    return text;
}

MediaLayer::~MediaLayer() {
    if (m_handle)
        m_api.terminateDestroy(m_handle);
}
