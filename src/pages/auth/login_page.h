#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>

class Button;
class FormState;
class FormTextField;
struct AppContext;

// The login screen: on `colorBlue`, a 1200 x 600 card with the picture on the left and, on the right, the
// title, the user name and password fields and the sign-in button. A sign-in that the server accepts
// pushes a new splash page; a refused one only clears the busy flag, and the typed values stay. A server that
// gave no reply at all (unreachable, wrong address, down) is said in the banner with the address tried.
class LoginPage final : public QWidget {
    Q_OBJECT

public:
    explicit LoginPage(AppContext& context, QWidget* parent = nullptr);

    bool isBusy() const { return m_busy; }
    FormState& form() const { return *m_form; }

    // Validates the form and signs in with its values; run by the sign-in button.
    QCoro::Task<> onSubmit();

    static inline const QString unreachableTitle = QStringLiteral("Сервертэй холбогдож чадсангүй");

    static constexpr QSize cardSize{1200, 600};
    static constexpr int cardRadius = 15;
    static constexpr QSize pictureSize{700, 600};
    static constexpr int columnWidth = 500;
    static constexpr int columnPaddingVertical = 30;
    static constexpr int titlePixelSize = 35;
    static constexpr int fieldWidth = 300;
    static constexpr int fieldGap = 20;
    static constexpr int buttonWidth = 250;

Q_SIGNALS:
    // A sign-in attempt ended: the next screen was pushed (true) or the busy flag was cleared (false).
    void submitEnded(bool signedIn);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setBusy(bool busy);

    AppContext& m_context;
    FormState* m_form;
    FormTextField* m_username = nullptr;
    FormTextField* m_password = nullptr;
    Button* m_button = nullptr;
    bool m_busy = false;
};
