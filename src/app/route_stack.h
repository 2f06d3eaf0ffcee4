#pragma once

#include <QWidget>
#include <functional>

class QStackedLayout;

// The stack of full-screen pages. It only grows: every navigation pushes a fresh page for the named route
// on top, and the pages underneath stay alive (hidden, state intact).
class RouteStack final : public QWidget {
    Q_OBJECT

public:
    using RouteFactory = std::function<QWidget*(const QString& routeName)>;

    explicit RouteStack(QWidget* parent = nullptr);

    void setRouteFactory(RouteFactory factory) { m_factory = std::move(factory); }

    // Makes the page for `routeName` and shows it on top. Returns the new page.
    QWidget* push(const QString& routeName);

    int depth() const;
    QWidget* top() const;
    QWidget* pageAt(int index) const;
    QString routeNameAt(int index) const;

Q_SIGNALS:
    void pushed(const QString& routeName, QWidget* page);

private:
    QStackedLayout* m_layout;
    RouteFactory m_factory;
};
