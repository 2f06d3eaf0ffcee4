#pragma once

#include <QString>
#include <QtGlobal>

// Holds a route-stack key of its own. It is registered at start-up but nothing navigates through it:
// every screen change goes through the route stack that holds the calling screen.
class NavigationService final {
public:
    NavigationService();
    Q_DISABLE_COPY_MOVE(NavigationService)

    const QString& routeStackKey() const { return m_routeStackKey; }

private:
    QString m_routeStackKey;
};
