#pragma once

#include "platform/media_layer.h"

#include <QString>
#include <QTest>

// The Windows build here has no libmpv-2.dll (the toolchain builds none): a case that needs the media layer loaded
// is skipped there when it cannot be loaded. Elsewhere it does nothing, and a missing libmpv fails the case.
#ifdef Q_OS_WIN
#define SKIP_WITHOUT_MEDIA_LAYER()                                                                                     \
    do {                                                                                                               \
        try {                                                                                                          \
            MediaLayer::initialize();                                                                                  \
        } catch (const MediaLayerError& error) {                                                                       \
            QSKIP(qPrintable(QStringLiteral("no libmpv-2.dll in the Windows toolchain (it builds none): ") +           \
                             QString::fromUtf8(error.what())));                                                        \
        }                                                                                                              \
    } while (false)
#else
#define SKIP_WITHOUT_MEDIA_LAYER()                                                                                     \
    do {                                                                                                               \
    } while (false)
#endif
