#include "pages/auth/login_page.h"

#include "app/app_context.h"

#include <QLabel>
#include <QVBoxLayout>

LoginPage::LoginPage(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("loginPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("LoginPage"), this), 0, Qt::AlignCenter);
}
