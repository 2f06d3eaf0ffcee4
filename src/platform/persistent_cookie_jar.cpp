#include "platform/persistent_cookie_jar.h"

#include "platform/log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

const QString kFilePrefix = QStringLiteral("korvel-cookies-");
const QString kFileSuffix = QStringLiteral(".txt");

// Only letters, digits, '.', '_' and '-' reach the file name.
QString fileNameSafe(const QString& name) {
    QString safe;
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                           c == QLatin1Char('_') || c == QLatin1Char('-');
        safe.append(plain ? c : QLatin1Char('_'));
    }
    return safe;
}

QString currentUserName() {
#ifdef Q_OS_UNIX
    const uid_t uid = ::getuid();
    if (const passwd* entry = ::getpwuid(uid); entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("uid") + QString::number(uid);
#else
    const QString name = qEnvironmentVariable("USERNAME");
    return name.isEmpty() ? QStringLiteral("user") : name;
#endif
}

// A planted file (another user's, or a link to somewhere else) must not feed us a session.
bool isOwnedByUs(const QFileInfo& info) {
#ifdef Q_OS_UNIX
    return !info.isSymLink() && info.ownerId() == ::getuid();
#else
    Q_UNUSED(info);
    return true;
#endif
}

} // namespace

PersistentCookieJar::PersistentCookieJar(QString filePath, QObject* parent)
    : QNetworkCookieJar(parent), m_filePath(std::move(filePath)) {
    load();
}

QString PersistentCookieJar::filePathIn(const QString& directory) {
    return directory + QLatin1Char('/') + kFilePrefix + fileNameSafe(currentUserName()) + kFileSuffix;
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
