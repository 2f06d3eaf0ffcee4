#include "platform/persistent_cookie_jar.h"

#include "platform/log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const QString kFileName = QStringLiteral("cookies.txt");

// A planted file (another user's, or a link to somewhere else) must not feed us a session.
bool isOwnedByUs(const QFileInfo& info) {
    if (info.isSymLink())
        return false;
#ifdef Q_OS_UNIX
    return info.ownerId() == ::getuid();
#else
    return true;
#endif
}

} // namespace

PersistentCookieJar::PersistentCookieJar(QString filePath, QObject* parent)
    : QNetworkCookieJar(parent), m_filePath(std::move(filePath)) {
    load();
}

QString PersistentCookieJar::filePathIn(const QString& directory) {
    return directory + QLatin1Char('/') + kFileName;
}

bool PersistentCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) {
    // The base class inserts and deletes cookie by cookie through the overrides below; one write will do.
    const QList<QNetworkCookie> before = allCookies();
    m_inBatch = true;
    const bool added = QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    m_inBatch = false;
    if (allCookies() != before)
        save();
    return added;
}

bool PersistentCookieJar::insertCookie(const QNetworkCookie& cookie) {
    return saveIfChanged(QNetworkCookieJar::insertCookie(cookie));
}

bool PersistentCookieJar::updateCookie(const QNetworkCookie& cookie) {
    return saveIfChanged(QNetworkCookieJar::updateCookie(cookie));
}

bool PersistentCookieJar::deleteCookie(const QNetworkCookie& cookie) {
    return saveIfChanged(QNetworkCookieJar::deleteCookie(cookie));
}

bool PersistentCookieJar::saveIfChanged(bool changed) {
    if (changed && !m_inBatch)
        save();
    return changed;
}

// One cookie a line: its domain exactly as the jar holds it (host-only, or with a leading dot), a tab, then
// its full Set-Cookie form. The domain is restored as it was, so the server's next Set-Cookie replaces the
// cookie instead of adding a second one of the same name.
void PersistentCookieJar::load() {
    const QFileInfo info(m_filePath);
    if (!info.exists())
        return;
    if (!isOwnedByUs(info)) {
        logLine(QStringLiteral("Cookie file ignored, it is not ours: ") + m_filePath);
        return;
    }
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Cookie file not read: ") + file.errorString());
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> cookies;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype tab = line.indexOf('\t');
        if (tab < 0)
            continue;
        for (QNetworkCookie cookie : QNetworkCookie::parseCookies(line.mid(tab + 1))) {
            if (!cookie.isSessionCookie() && cookie.expirationDate() < now)
                continue;
            cookie.setDomain(QString::fromUtf8(line.left(tab)));
            cookies.append(cookie);
        }
    }
    setAllCookies(cookies);
}

void PersistentCookieJar::save() const {
    // A saving file follows a link and would replace whatever it points to.
    if (QFileInfo(m_filePath).isSymLink()) {
        logLine(QStringLiteral("Cookies not saved: the cookie file is a link: ") + m_filePath);
        return;
    }
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        logLine(QStringLiteral("Cookies not saved: ") + file.errorString());
        return;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    for (const QNetworkCookie& cookie : allCookies())
        file.write(cookie.domain().toUtf8() + '\t' + cookie.toRawForm(QNetworkCookie::Full) + '\n');
    if (!file.commit())
        logLine(QStringLiteral("Cookies not saved: ") + file.errorString());
}
