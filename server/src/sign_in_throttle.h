#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

// How fast passwords may be guessed: wrong passwords within the last minute, counted for one user name from
// one client address, for one client address (whatever names it tries) and for one user name (from
// wherever). A name guessed from many addresses is slowed for addresses its user never signed in from; the
// user's own known addresses (SiteDatabase::isKnownAddress) are held back only by their own wrong passwords,
// so that the owner of a name goes on signing in while others guess it.
//
// A check is charged when it is admitted, before it runs, so that guesses sent side by side (on one
// connection or on many) cannot pass the limit before the first of them fails; a right password takes its
// charge back.
class SignInThrottle final {
public:
    static constexpr int kLimit = 5;
    static constexpr qint64 kWindowSeconds = 60;
    // How much of a user name or address a key keeps, so that a client cannot grow the counts with long names.
    static constexpr qsizetype kMaxKeyLength = 64;

    // The keys one check was charged to.
    struct Charge {
        QString byNameAndAddress;
        QString byAddress;
        QString byName;
    };

    // Seconds until a check of `name`'s password from `address` is taken; 0 now. `knownAddress`: the user
    // of that name signed in from that address before.
    qint64 waitFor(const QString& name, const QString& address, bool knownAddress, const QDateTime& now);
    Charge charge(const QString& name, const QString& address, const QDateTime& now);
    // The check turned out right: it was no guess.
    void refund(const Charge& charge);
    // Keys counted (each name, address and pair with a wrong password in the window).
    qsizetype size() const { return m_times.size(); }

private:
    static Charge keysOf(const QString& name, const QString& address);
    qint64 waitFor(const QString& key, const QDateTime& now);
    void record(const QString& key, const QDateTime& now);
    void forgetOne(const QString& key);
    void prune(const QDateTime& now);

    QHash<QString, QList<QDateTime>> m_times;
    QDateTime m_lastPruned;
};
