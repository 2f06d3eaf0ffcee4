/*
 * Carries a stop request from where the system delivers it into the Qt event loop. On POSIX the
 * signal handler writes a byte to one end of a socket pair, and a notifier on the other end emits
 * the signal; on Windows a queued call does this. Both routes go through process-wide state, set
 * by the constructor and cleared by the destructor.
 */
#include "stop_signals.h"

#include <QCoreApplication>
#include <QPointer>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
QPointer<StopSignals>& instance() {
    static QPointer<StopSignals> current;
    return current;
}

BOOL WINAPI onConsoleEvent(DWORD) {
    // Windows calls this on a thread of its own, so the emit is queued to the object's thread.
    // TRUE marks the event as handled, which keeps the default handler from ending the process.
    if (StopSignals* target = instance().data())
        QMetaObject::invokeMethod(target, &StopSignals::stopRequested, Qt::QueuedConnection);
    return TRUE;
}
#else
// A signal handler may only do async-signal-safe work: it writes one byte that the event loop then reads.
int wakeFds[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFds[0], &byte, 1);
}
#endif

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
#ifdef Q_OS_WIN
    instance() = this;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, wakeFds) != 0)
        return;
    m_notifier = new QSocketNotifier(wakeFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeFds[1], &byte, 1);
        Q_EMIT stopRequested();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

StopSignals::~StopSignals() {
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    instance() = nullptr;
#else
    if (wakeFds[0] < 0)
        return;
    // Default handling returns before the descriptors close, so a late signal cannot write to a
    // closed or reused descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    delete m_notifier;
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
    wakeFds[0] = wakeFds[1] = -1;
#endif
}
