/*
 * Gives each instance a random UUID without braces as key.
 */
#include "services/navigation_service.h"

#include <QUuid>

NavigationService::NavigationService() : m_routeStackKey(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}
