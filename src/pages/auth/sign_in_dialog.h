#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class UserProvider;

// "Дахин нэвтэрнэ үү" over the screen when the server ended the operator's session (a confirm answered 401, or
// receipts waiting for one): the operator signs in again with the password alone, the user name being the one
// the session was for, without leaving the page, so the form stays as it is. The sign-in goes through the session
// store, whose notification sends the receipts that waited. Not modal: the operator may type the next truck
// meanwhile. A failed sign-in says why under the password and the dialog stays.
class SignInDialog final : public QDialog {
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Дахин нэвтэрнэ үү");
    static inline const QString signInCaption = QStringLiteral("Нэвтрэх");
    static inline const QString failedMessage = QStringLiteral("Нэвтэрч чадсангүй");

    SignInDialog(UserProvider& users, QString userName, QWidget* parent = nullptr);

    const QString& userName() const { return m_userName; }
    // What the dialog says of the receipts waiting; replaced each time the outbox asks again.
    void setMessage(const QString& message);
    QLineEdit* passwordInput() const { return m_password; }
    QPushButton* signInButton() const { return m_signIn; }
    QString errorText() const;

Q_SIGNALS:
    // A sign-in through the dialog ended.
    void signInEnded(bool signedIn);

private:
    QCoro::Task<> signIn();

    UserProvider& m_users;
    const QString m_userName;
    QLabel* m_message;
    QLineEdit* m_password;
    QLabel* m_error;
    QPushButton* m_signIn;
};
