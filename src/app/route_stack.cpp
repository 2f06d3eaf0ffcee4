/*
 * Makes pages through the factory, keeps them in a stacked layout in push order, and stores the
 * route name as a property on the page, so lookups by index need no second list.
 */
#include "app/route_stack.h"

#include <QStackedLayout>

namespace {
const char kRouteNameProperty[] = "korvelRouteName";
}

RouteStack::RouteStack(QWidget* parent) : QWidget(parent), m_layout(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("routeStack"));
    m_layout->setContentsMargins(0, 0, 0, 0);
}

QWidget* RouteStack::push(const QString& routeName) {
    // The factory must be set before the first push; a release build does not check this.
    Q_ASSERT(m_factory);
    QWidget* page = m_factory(routeName);
    page->setProperty(kRouteNameProperty, routeName);
    m_layout->addWidget(page);
    m_layout->setCurrentWidget(page);
    Q_EMIT pushed(routeName, page);
    return page;
}

int RouteStack::depth() const {
    return m_layout->count();
}

QWidget* RouteStack::top() const {
    return m_layout->currentWidget();
}

QWidget* RouteStack::pageAt(int index) const {
    return m_layout->widget(index);
}

QString RouteStack::routeNameAt(int index) const {
    QWidget* page = pageAt(index);
    // An index outside the stack yields a null page and so an empty name.
    return page ? page->property(kRouteNameProperty).toString() : QString();
}
