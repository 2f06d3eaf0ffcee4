#include "platform/media_layer.h"

#include <QFileInfo>
#include <QtGlobal>
#include <clocale>
#include <memory>

namespace {

std::unique_ptr<MediaLayer>& instance() {
    static std::unique_ptr<MediaLayer> layer;
    return layer;
}

using CreateFn = void* (*)();
using InitializeFn = int (*)(void*);
using TerminateDestroyFn = void (*)(void*);
using ErrorStringFn = const char* (*)(int);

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
    if (!instance())
        instance() = std::make_unique<MediaLayer>(libraryName);
}

bool MediaLayer::isInitialized() {
    return instance() != nullptr;
}

MediaLayer::MediaLayer(const QString& libraryName) : m_library(libraryName) {
    const auto fail = [&](const QString& reason) {
        throw MediaLayerError(QStringLiteral("Media layer: cannot use %1: %2").arg(libraryName, reason).toStdString());
    };
    if (QFileInfo(libraryName).isAbsolute() && !QFileInfo::exists(libraryName))
        fail(QStringLiteral("no such file"));
    if (!m_library.load())
        fail(m_library.errorString());
    const auto create = reinterpret_cast<CreateFn>(m_library.resolve("mpv_create"));
    const auto init = reinterpret_cast<InitializeFn>(m_library.resolve("mpv_initialize"));
    m_terminateDestroy = reinterpret_cast<TerminateDestroyFn>(m_library.resolve("mpv_terminate_destroy"));
    const auto errorString = reinterpret_cast<ErrorStringFn>(m_library.resolve("mpv_error_string"));
    if (!create || !init || !m_terminateDestroy || !errorString)
        fail(QStringLiteral("it lacks the mpv client functions"));

    // libmpv refuses to start unless numbers are formatted the C way.
    std::setlocale(LC_NUMERIC, "C");
    m_handle = create();
    if (!m_handle)
        fail(QStringLiteral("mpv_create failed"));
    if (const int status = init(m_handle); status < 0) {
        m_terminateDestroy(m_handle);
        m_handle = nullptr;
        fail(QStringLiteral("mpv_initialize failed: ") + QString::fromUtf8(errorString(status)));
    }
}

MediaLayer::~MediaLayer() {
    if (m_handle)
        m_terminateDestroy(m_handle);
}
