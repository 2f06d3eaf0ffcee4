#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

// Where the request layer reads the access token it sends with every call: none gives "Bearer null". The
// session store is the source in the terminal (set up by the root view); the request layer itself knows no
// store, so it can be built and tested alone.
using AccessTokenSource = std::function<QCoro::Task<std::optional<QString>>()>;
