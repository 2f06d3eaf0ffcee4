#include "pages/splash/splash_page.h"

#include "app/app_context.h"

#include <QLabel>
#include <QVBoxLayout>

SplashPage::SplashPage(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("splashPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("SplashPage"), this), 0, Qt::AlignCenter);
}
