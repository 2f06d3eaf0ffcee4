#include "pages/main_page.h"

#include "app/app_context.h"

#include <QLabel>
#include <QVBoxLayout>

MainPage::MainPage(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("mainPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("MainPage"), this), 0, Qt::AlignCenter);
}
