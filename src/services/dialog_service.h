#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>
#include <functional>
#include <memory>

// Shows error dialogs on behalf of code that has no screen of its own (the request layer). The listener
// is set by whoever can show something; without one, a request shows nothing.
class DialogService final {
public:
    using Listener = std::function<void(const QString& message)>;

    DialogService() = default;
    Q_DISABLE_COPY_MOVE(DialogService)

    void setShowErrorDialogListener(Listener listener) { m_showErrorDialogListener = std::move(listener); }
    bool hasShowErrorDialogListener() const { return static_cast<bool>(m_showErrorDialogListener); }

    // Makes a new one-shot pending completion (replacing any earlier one), calls the listener if one is
    // set, and returns the completion's future. Nobody waits for it.
    QFuture<void> showErrorDialog(const QString& message);

    // Completes the dialog that is pending, if any (whoever shows the dialog calls this when it closes).
    void completePendingDialog();

private:
    Listener m_showErrorDialogListener;
    std::unique_ptr<QPromise<void>> m_pending;
};
