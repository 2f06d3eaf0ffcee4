#pragma once

#include "sign_in_throttle.h"
#include "site_database.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <nlohmann/json.hpp>
#include <optional>

// What the site server's endpoints read of a request.
struct SiteRequest {
    QByteArray method;
    QString path; // decoded
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // in the order they came, each as often as it came
    QByteArray body;
    QHostAddress peer;

    QByteArray header(const char* name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
};

// What an endpoint answers: the status, the JSON body and any headers besides the usual ones.
struct SiteReply {
    int status = 200;
    nlohmann::ordered_json body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// A sign-in admitted for its password check: who asks, from where, what the throttle was charged.
struct SignInCheck {
    QString address;
    SignInThrottle::Charge charge;
    std::optional<SiteUser> user; // none: no such name (the check takes its time all the same)
    QByteArray password;
};
