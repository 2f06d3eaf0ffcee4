/*
 * Keeps a list of charge times per key, in the order they were recorded, and works out waits from
 * it as a sliding window. A sign-in asks waitFor() first; charge() then records the moment under
 * three keys, and refund() takes one time off each when the password was right. A key is erased
 * together with its last time, because constLast() and removeLast() need a list that is not empty.
 */
#include "sign_in_throttle.h"

#include <algorithm>

namespace {

// A key of the counts: what it counts and whom, each part at most kMaxKeyLength characters.
QString keyOf(const char* kind, const QString& whom, const QString& alsoWhom = {}) {
    // The leading kind keeps an address and a user name with the same text in separate counts.
    QString key = QLatin1String(kind) + QLatin1Char(' ') + whom.left(SignInThrottle::kMaxKeyLength);
    if (!alsoWhom.isNull())
        key += QLatin1Char(' ') + alsoWhom.left(SignInThrottle::kMaxKeyLength);
    return key;
}

} // namespace

SignInThrottle::Charge SignInThrottle::keysOf(const QString& name, const QString& address) {
    return {keyOf("pair", address, name), keyOf("address", address), keyOf("user", name)};
}

qint64 SignInThrottle::waitFor(const QString& name, const QString& address, bool knownAddress, const QDateTime& now) {
    const Charge keys = keysOf(name, address);
    qint64 wait = std::max(waitFor(keys.byNameAndAddress, now), waitFor(keys.byAddress, now));
    if (!knownAddress)
        wait = std::max(wait, waitFor(keys.byName, now));
    return wait;
}

// Does not check the limit itself, so waitFor() must have returned 0 beforehand.
SignInThrottle::Charge SignInThrottle::charge(const QString& name, const QString& address, const QDateTime& now) {
    Charge keys = keysOf(name, address);
    record(keys.byNameAndAddress, now);
    record(keys.byAddress, now);
    record(keys.byName, now);
    return keys;
}

void SignInThrottle::refund(const Charge& charge) {
    forgetOne(charge.byNameAndAddress);
    forgetOne(charge.byAddress);
    forgetOne(charge.byName);
}

qint64 SignInThrottle::waitFor(const QString& key, const QDateTime& now) {
    const auto found = m_times.find(key);
    if (found == m_times.end())
        return 0;
    QList<QDateTime>& times = *found;
    while (!times.isEmpty() && times.constFirst().secsTo(now) >= kWindowSeconds)
        times.removeFirst();
    if (times.isEmpty()) {
        m_times.erase(found);
        return 0;
    }
    if (times.size() < kLimit)
        return 0;
    // With charges at seconds 0, 10, 20, 30 and 40, a check at 45 waits 60 - 45 = 15 seconds,
    // until the oldest leaves the window.
    return std::max<qint64>(1, kWindowSeconds - times.constFirst().secsTo(now));
}

void SignInThrottle::forgetOne(const QString& key) {
    const auto found = m_times.find(key);
    if (found == m_times.end())
        return;
    // The newest time may belong to a later check on the same key; the count still drops by one.
    found->removeLast();
    if (found->isEmpty())
        m_times.erase(found);
}

void SignInThrottle::record(const QString& key, const QDateTime& now) {
    prune(now);
    m_times[key].append(now);
}

// A clock set back behind the last pruning also starts a new one.
void SignInThrottle::prune(const QDateTime& now) {
    // Many names or addresses tried once each must not pile up: once a window, what has left it goes.
    if (m_lastPruned.isValid() && m_lastPruned.secsTo(now) < kWindowSeconds && m_lastPruned <= now)
        return;
    m_lastPruned = now;
    // The newest time decides: once it has left the window, so have those before it.
    for (auto it = m_times.begin(); it != m_times.end();)
        it = it->constLast().secsTo(now) >= kWindowSeconds ? m_times.erase(it) : std::next(it);
}
