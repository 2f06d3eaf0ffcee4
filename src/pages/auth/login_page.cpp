/*
 * Lays out the sign-in screen and runs the sign-in itself. The constructor nests two fixed-size
 * halves, a painted picture and a column with the form, in a card centred on the page. Pressing
 * the button starts a coroutine that validates the shared form state, raises the busy flag, awaits
 * the user provider's login and then either pushes the next route or logs the failure and lets the
 * user try again. The page can be destroyed during that wait, so nothing of it is touched
 * afterwards until a guard has been checked.
 */
#include "pages/auth/login_page.h"

#include "app/app_context.h"
#include "app/route_names.h"
#include "app/route_stack.h"
#include "components/ui/button.h"
#include "components/ui/form_text_field.h"
#include "components/ui/rounded_box.h"
#include "components/ui/text_style.h"
#include "constants/colors.h"
#include "forms/form_state.h"
#include "platform/asset_files.h"
#include "platform/log.h"
#include "provider/user_provider.h"
#include "utils/http_handler.h"
#include "widgets/alert_banner.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

const QString kPictureAsset = QStringLiteral("images/loginbg.jpg");

// The card's picture: it covers its box, the left corners rounded like the card's and the right ones
// square where the column meets it.
class LoginPicture final : public QWidget {
public:
    // Loads the image once, so repaints only scale it. A file that cannot be read is logged and
    // leaves an empty box of the same size, which keeps the card's layout unchanged.
    LoginPicture(QSize size, qreal radius, QWidget* parent)
        : QWidget(parent), m_radius(radius), m_image(AssetFiles::path(kPictureAsset)) {
        setObjectName(QStringLiteral("loginPicture"));
        setFixedSize(size);
        if (m_image.isNull())
            logLine(QStringLiteral("Login picture cannot be read: ") + kPictureAsset);
    }

protected:
    // Builds the outline clockwise from the top right corner, then draws the scaled image through
    // it as a clip.
    void paintEvent(QPaintEvent*) override {
        if (m_image.isNull())
            return;
        const QRectF box(rect());
        QPainterPath shape;
        shape.moveTo(box.topRight());
        shape.lineTo(box.bottomRight());
        shape.lineTo(box.left() + m_radius, box.bottom());
        // Qt measures arc angles counterclockwise from three o'clock, so 270 is the bottom of the
        // corner circle and a sweep of -90 runs clockwise to its left side. The arc at the top
        // left goes on from 180 to the top in the same way.
        shape.arcTo(QRectF(box.left(), box.bottom() - 2 * m_radius, 2 * m_radius, 2 * m_radius), 270, -90);
        shape.lineTo(box.left(), box.top() + m_radius);
        shape.arcTo(QRectF(box.left(), box.top(), 2 * m_radius, 2 * m_radius), 180, -90);
        shape.closeSubpath();

        // Scaled to cover the box, centred, the overflow cut off.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
        // The target may start outside the box. An image of 1400 x 1000 in a box of 700 x 600 is
        // scaled by 0.6 to 840 x 600, so it starts at x = 350 - 420 = -70 and loses 70 pixels on
        // each side.
        const QRectF target(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);

        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Must be set before the image is drawn, since a clip affects only later drawing; without
        // it the picture's square corners would cover the card's rounded ones.
        painter.setClipPath(shape);
        painter.drawImage(target, m_image);
    }

private:
    qreal m_radius;
    QImage m_image;
};

} // namespace

LoginPage::LoginPage(AppContext& context, QWidget* parent)
    : QWidget(parent), m_context(context), m_form(new FormState(this)) {
    setObjectName(QStringLiteral("loginPage"));

    auto* card = new RoundedBox(AppColors::gray101, cardRadius, this);
    card->setObjectName(QStringLiteral("loginCard"));
    card->setFixedSize(cardSize);

    // The column's 500 pixels and the picture's 700 add up to the card's 1200. A change to one
    // width needs the others adjusted.
    auto* column = new QWidget(card);
    column->setObjectName(QStringLiteral("loginColumn"));
    column->setFixedSize(columnWidth, cardSize.height());

    auto* title = makeStyledLabel(QStringLiteral("Нэвтрэх"), titlePixelSize, QFont::DemiBold, AppColors::black, column);
    title->setObjectName(QStringLiteral("loginTitle"));

    auto* formBox = new QWidget(column);
    formBox->setObjectName(QStringLiteral("loginForm"));
    // Both fields register with the same form state, which is what onSubmit() validates and reads.
    // Their names are the keys the sign-in dialog also passes to login, so the two places must
    // agree.
    m_username = new FormTextField(*m_form,
                                   FormTextField::Params{.name = QStringLiteral("username"),
                                                         .label = QStringLiteral("Нэвтрэх нэр"),
                                                         .width = fieldWidth,
                                                         .labelColor = AppColors::black,
                                                         .textColor = AppColors::black,
                                                         .fillColor = AppColors::gray102,
                                                         .validator = {requiredCheck}},
                                   formBox);
    m_password = new FormTextField(*m_form,
                                   FormTextField::Params{.name = QStringLiteral("password"),
                                                         .label = QStringLiteral("Нууц үг"),
                                                         .width = fieldWidth,
                                                         .labelColor = AppColors::black,
                                                         .textColor = AppColors::black,
                                                         .fillColor = AppColors::gray102,
                                                         .validator = {requiredCheck},
                                                         .isPassword = true},
                                   formBox);
    auto* formLayout = new QVBoxLayout(formBox);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    formLayout->addWidget(m_username);
    formLayout->addSpacing(fieldGap);
    formLayout->addWidget(m_password);

    // The returned task is dropped here: a QCoro task starts at once and runs on without its
    // handle, so the result is reported through submitEnded.
    m_button = new Button(Button::Params{.label = QStringLiteral("Нэвтрэх"),
                                         .color = AppColors::white,
                                         .onPressed = [this] { onSubmit(); },
                                         .isLoading = false},
                          column);
    m_button->setObjectName(QStringLiteral("loginButton"));
    m_button->setFixedWidth(buttonWidth);
    // Enter in the password field presses the sign-in button.
    connect(m_password->input(), &QLineEdit::returnPressed, m_button, &QAbstractButton::click);

    // Title, form and button spread from top to bottom with equal space between them.
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, columnPaddingVertical, 0, columnPaddingVertical);
    columnLayout->setSpacing(0);
    columnLayout->addWidget(title, 0, Qt::AlignHCenter);
    columnLayout->addStretch(1);
    columnLayout->addWidget(formBox, 0, Qt::AlignHCenter);
    columnLayout->addStretch(1);
    columnLayout->addWidget(m_button, 0, Qt::AlignHCenter);

    auto* cardLayout = new QHBoxLayout(card);
    // No margins or spacing, as the two halves already fill the card's width exactly.
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    cardLayout->addWidget(new LoginPicture(pictureSize, cardRadius, card));
    cardLayout->addWidget(column);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card, 0, 0, Qt::AlignCenter);
}

void LoginPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::colorBlue);
}

// Keeps the flag behind isBusy() and the button's loading look in step; change the flag only
// through here.
void LoginPage::setBusy(bool busy) {
    m_busy = busy;
    m_button->setLoading(busy);
}

// Returns without any signal when validation fails; submitEnded follows only an attempt that
// reached the provider and whose page still exists at its end.
QCoro::Task<> LoginPage::onSubmit() {
    if (!m_form->saveAndValidate())
        co_return;
    setBusy(true);

    // Taken before the wait, because afterwards `this` may point to a destroyed page and only this
    // local can tell.
    const QPointer<LoginPage> self(this);
    UserProvider& provider = m_context.userProvider;
    bool signedIn = false;
    bool noReply = false;
    QString failure;
    try {
        co_await provider.login(m_form->values());
        signedIn = true;
    } catch (const HttpHandler& error) {
        // Handlers are tried in order, so this one has to come before the general one, which has
        // no status code to look at.
        failure = QString::fromUtf8(error.what());
        // A refusal's message is shown by the request layer; a server that never answered would show nothing.
        noReply = !error.statusCode().has_value();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Everything below uses members, so it must stay behind this check. A page that has gone
    // reports nothing, not even to the log.
    if (!self)
        co_return;
    if (signedIn) {
        // The busy flag stays: this page stays under the new route as it is.
        m_context.routes.push(RouteName::splashPage);
    } else {
        logLine(failure);
        // The address tried goes into the banner, so a wrongly configured one can be spotted on
        // the screen.
        if (noReply)
            m_context.alerts.showAlert(AlertKind::error, unreachableTitle, m_context.serverAddress);
        setBusy(false);
    }
    // Emitted last, when the route or the busy flag is already settled for whoever listens.
    Q_EMIT submitEnded(signedIn);
}
