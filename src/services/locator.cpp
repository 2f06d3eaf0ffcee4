/*
 * Creates the shared registry on the first call, then returns it.
 */
#include "services/locator.h"

ServiceLocator& locator() {
    static ServiceLocator instance;
    return instance;
}
