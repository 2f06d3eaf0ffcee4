/*
 * Asks a known user for the password again and signs in through the user provider, without leaving
 * the current screen. The user name is fixed at construction and only displayed. The button and
 * the Return key both lead to one coroutine, which uses the button's enabled state as its lock
 * while a login is under way.
 */
#include "pages/auth/sign_in_dialog.h"

#include "outbox/receipt_submission.h"
#include "platform/log.h"
#include "provider/user_provider.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

SignInDialog::SignInDialog(UserProvider& users, QString userName, QWidget* parent)
    : QDialog(parent)
    , m_users(users)
    , m_userName(std::move(userName))
    , m_message(new QLabel(this))
    , m_password(new QLineEdit(this))
    , m_error(new QLabel(this))
    , m_signIn(new QPushButton(signInCaption, this)) {
    setObjectName(QStringLiteral("signInDialog"));
    setWindowTitle(title);
    // Other windows stay usable while the dialog is open.
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    auto* user = new QLabel(m_userName, this);
    user->setObjectName(QStringLiteral("userName"));
    // A QLabel otherwise detects rich text by itself; the name has to appear exactly as it is, as
    // does the error text below, which may come from the server.
    user->setTextFormat(Qt::PlainText);
    layout->addWidget(user);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_password);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setStyleSheet(QStringLiteral("color: #d32f2f;"));
    m_error->hide();
    layout->addWidget(m_error);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    m_signIn->setDefault(true);
    layout->addWidget(m_signIn);
    connect(m_signIn, &QPushButton::clicked, this, [this] { signIn(); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { signIn(); });
}

void SignInDialog::setMessage(const QString& message) {
    m_message->setText(message);
}

QString SignInDialog::errorText() const {
    // A widget counts as visible only when its parents are shown too, so this is empty while the
    // dialog itself is hidden.
    return m_error->isVisible() ? m_error->text() : QString();
}

QCoro::Task<> SignInDialog::signIn() {
    // Return in the password field can also trigger the default button, so one key press may ask
    // twice; the disabled button stops the second attempt.
    if (!m_signIn->isEnabled() || m_password->text().isEmpty())
        co_return;
    m_signIn->setEnabled(false);
    m_error->hide();
    const QPointer<SignInDialog> self(this);
    FormValues values{{QStringLiteral("username"), m_userName}, {QStringLiteral("password"), m_password->text()}};
    bool signedIn = false;
    QString failure;
    try {
        co_await m_users.login(std::move(values));
        signedIn = true;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Sign-in from the dialog failed: ") + QString::fromUtf8(error.what()));
        // Same wording as for a failed receipt: the server's own message if it gave one, the
        // no-connection text when there was no status code, otherwise the unreadable-reply text.
        failure = ReceiptSubmission::failureMessage(error).value_or(failedMessage);
    }
    // The dialog may have been destroyed during the wait; its widgets are off limits until this
    // has passed.
    if (!self)
        co_return;
    // Cleared after success and failure alike, so another attempt needs the password typed again.
    m_password->clear();
    m_signIn->setEnabled(true);
    if (signedIn) {
        accept();
    } else {
        m_error->setText(failure);
        m_error->show();
    }
    Q_EMIT signInEnded(signedIn);
}
