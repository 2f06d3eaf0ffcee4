#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QString>
#include <QUrl>

// The server's cookies, kept in a file that outlives the run. The file holds a session, so it belongs to
// one operating-system user: it lies in the user's own data folder and is readable by its owner only. A
// file that someone else owns, or a link, is neither read nor written. Every change the server makes is
// written at once.
class PersistentCookieJar final : public QNetworkCookieJar {
    Q_OBJECT

public:
    // Loads the cookies saved in `filePath`, if any.
    explicit PersistentCookieJar(QString filePath, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(PersistentCookieJar)

    // The cookie file in the user's data folder `directory`.
    static QString filePathIn(const QString& directory);

    const QString& filePath() const { return m_filePath; }

    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override;
    bool insertCookie(const QNetworkCookie& cookie) override;
    bool updateCookie(const QNetworkCookie& cookie) override;
    bool deleteCookie(const QNetworkCookie& cookie) override;

private:
    void load();
    void save() const;
    bool saveIfChanged(bool changed);

    QString m_filePath;
    bool m_inBatch = false;
};
