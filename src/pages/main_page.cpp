#include "pages/main_page.h"

#include "app/app_context.h"
#include "pages/scale/scale_page.h"

#include <QLabel>
#include <QVBoxLayout>

MainPage::MainPage(AppContext& context, QWidget* parent) : QWidget(parent), m_context(context) {
    setObjectName(QStringLiteral("mainPage"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("MainPage"), this), 0, Qt::AlignCenter);
    // Until the side navigation stands, the content area is the weighing page.
    layout->addWidget(new ScalePage(context, this), 1);
}
