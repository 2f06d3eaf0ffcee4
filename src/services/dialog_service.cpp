/*
 * Keeps at most one error dialog's completion pending.
 */
#include "services/dialog_service.h"

QFuture<void> DialogService::showErrorDialog(const QString& message) {
    if (m_pending)
        m_pending->finish();
    m_pending = std::make_unique<QPromise<void>>();
    m_pending->start();
    // Taken before the listener runs, since a listener that completes the dialog at once destroys
    // the promise.
    QFuture<void> future = m_pending->future();
    if (m_showErrorDialogListener)
        m_showErrorDialogListener(message);
    return future;
}

void DialogService::completePendingDialog() {
    if (!m_pending)
        return;
    m_pending->finish();
    m_pending.reset();
}
