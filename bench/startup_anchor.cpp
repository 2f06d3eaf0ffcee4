// The anchors that bench/startup measures the terminal against: the least a Qt Widgets program with one
// line edit does to its first frame, and the same after loading libmpv and initialising one handle, as the
// terminal must before it shows a window. Each quits on the turn after its first frame, as the terminal's
// --quit-after-first-frame does.
//
//   startup_anchor [--with-media [--media-options]]
//
// --media-options sets on the handle the options that the terminal's media layer sets (libmpv's built-in
// scripts off), so that an anchor with them shows what the terminal adds besides.

#include <QApplication>
#include <QEvent>
#include <QLibrary>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr QSize kPreferredWindowSize{1920, 1080};

using CreateFn = void* (*)();
using InitializeFn = int (*)(void*);
using TerminateDestroyFn = void (*)(void*);
using SetOptionStringFn = int (*)(void*, const char*, const char*);

constexpr std::pair<const char*, const char*> kMediaOptions[] = {
    {"ytdl", "no"}, {"load-stats-overlay", "no"}, {"load-osd-console", "no"}, {"load-auto-profiles", "no"}};

// Quits on the event loop's turn after the watched window was first painted.
class QuitAfterFirstPaint final : public QObject {
public:
    explicit QuitAfterFirstPaint(QWidget* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Paint) {
            m_window->removeEventFilter(this);
            QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        }
        return false;
    }

private:
    QWidget* m_window;
};

} // namespace

int main(int argc, char* argv[]) {
    const bool withMedia = argc > 1 && std::strcmp(argv[1], "--with-media") == 0;
    const bool withMediaOptions = withMedia && argc > 2 && std::strcmp(argv[2], "--media-options") == 0;
    QApplication application(argc, argv);

    QLibrary mpv(QStringLiteral("libmpv.so.2"));
    void* handle = nullptr;
    TerminateDestroyFn terminateDestroy = nullptr;
    if (withMedia) {
        if (!mpv.load()) {
            std::fprintf(stderr, "startup_anchor: %s\n", qPrintable(mpv.errorString()));
            return 1;
        }
        const auto create = reinterpret_cast<CreateFn>(mpv.resolve("mpv_create"));
        const auto initialize = reinterpret_cast<InitializeFn>(mpv.resolve("mpv_initialize"));
        terminateDestroy = reinterpret_cast<TerminateDestroyFn>(mpv.resolve("mpv_terminate_destroy"));
        if (!create || !initialize || !terminateDestroy)
            return 1;
        std::setlocale(LC_NUMERIC, "C");
        const auto setOption = reinterpret_cast<SetOptionStringFn>(mpv.resolve("mpv_set_option_string"));
        handle = create();
        if (handle && withMediaOptions && setOption)
            for (const auto& [name, value] : kMediaOptions)
                setOption(handle, name, value);
        if (!handle || initialize(handle) < 0)
            return 1;
    }

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLineEdit(&window));
    window.resize(kPreferredWindowSize.boundedTo(application.primaryScreen()->availableSize()));
    window.show();
    new QuitAfterFirstPaint(&window);
    const int status = QApplication::exec();
    if (handle)
        terminateDestroy(handle);
    return status;
}
