/*
 * Manages the libcurl cookie jar that holds the login session in a per-user file: its paths,
 * whether it holds a session, migration from older places, owner-only permissions and deletion.
 * setCookies runs for each request: it migrates first, then creates and restricts the file, then
 * points both cookie options at it. Files are read as libcurl's tab-separated cookie format, where
 * an HttpOnly cookie is a line with the "#HttpOnly_" prefix.
 */
#include "server/session_cookie_file.h"

#include "foundation/app_storage_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTextStream>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
// Qt's counter that turns on NTFS owner lookups while it is above zero; raised and lowered around
// the single lookup below.
extern Q_CORE_EXPORT int qt_ntfs_permission_lookup;
#endif

static const QString kAppName = QStringLiteral("ZEBDeviceInstaller");

QString cookieFilePath()
{
    return baseAppPath(kAppName, QStringLiteral("/Session.txt"));
}

QStringList legacyCookieFilePaths()
{
    // The order matters: migrateLegacyCookieFile takes the first file in this list that holds a
    // session.
    return {baseAppPath(QStringLiteral("Varnelo"), QStringLiteral("/Session.txt")),
            QCoreApplication::applicationDirPath() + QStringLiteral("/configs/Session.txt")};
}

SessionCookieFiles SessionCookieFiles::standard()
{
    return {cookieFilePath(), legacyCookieFilePaths()};
}

bool cookieFileHasSession(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        const QString trimmed = line.trimmed();
        // A quick test with no check of domain, path or expiry; cookieFileHoldsUsableSession makes
        // the full check.
        if (trimmed.startsWith(QLatin1String("#HttpOnly_")) || trimmed.contains(QLatin1String("\tid\t")))
            return true;
    }
    return false;
}

bool parseSetCookie(const QByteArray& header, SetCookie& cookie)
{
    // split always gives at least one part, so first() exists even for an empty header. "a=b=c"
    // gives name a and value "b=c"; "=x" gives an empty name and false.
    const QList<QByteArray> parts = header.split(';');
    const QByteArray pair = parts.first();
    const qsizetype equals = pair.indexOf('=');
    if (equals < 0)
        return false;
    cookie.name = pair.left(equals).trimmed();
    cookie.value = pair.mid(equals + 1).trimmed();
    if (cookie.name.isEmpty())
        return false;
    cookie.httpOnly = false;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Trimmed and lowered, so " HTTPONLY" counts as well; other attributes are ignored.
        if (parts[i].trimmed().toLower() == "httponly")
            cookie.httpOnly = true;
    }
    return true;
}

static bool countsAsSession(bool httpOnly, const QString& name)
{
    return httpOnly || name == QLatin1String("id");
}

bool cookieFileHoldsUsableSession(const QString& path, const QString& host, const QList<SetCookie>& setByAnswer)
{
    // Only session-like cookies from the answer narrow the match; an answer that set none leaves
    // this empty, and then any stored session counts.
    QList<SetCookie> sessions;
    for (const SetCookie& cookie : setByAnswer) {
        if (countsAsSession(cookie.httpOnly, QString::fromUtf8(cookie.name)))
            sessions.append(cookie);
    }
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QLatin1String httpOnlyPrefix("#HttpOnly_");
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        line = line.trimmed();
        const bool httpOnly = line.startsWith(httpOnlyPrefix);
        // HttpOnly lines start with '#', so the prefix is removed before the comment skip;
        // otherwise they would be skipped like comments.
        if (httpOnly)
            line.remove(0, httpOnlyPrefix.size());
        else if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // domain, subdomain flag, path, secure flag, expiry, name, value
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() < 7 || !countsAsSession(httpOnly, fields[5]))
            continue;
        QString domain = fields[0];
        if (domain.startsWith(QLatin1Char('.')))
            domain.remove(0, 1);
        // With stored domain ".b.lan", host "b.lan" is always covered, but host "x.b.lan" only
        // when the subdomain flag is TRUE.
        const bool domainCovers =
            host.compare(domain, Qt::CaseInsensitive) == 0
            || (fields[1] == QLatin1String("TRUE") && host.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive));
        bool numberOk = false;
        const qint64 expiry = fields[4].toLongLong(&numberOk);
        // An expiry of 0 marks a cookie kept for the browsing session and is treated as still
        // valid; the path must be exactly "/".
        if (!domainCovers || fields[2] != QLatin1String("/") || !numberOk || (expiry != 0 && expiry <= now))
            continue;
        if (sessions.isEmpty())
            return true;
        for (const SetCookie& cookie : sessions) {
            if (fields[5] == QString::fromUtf8(cookie.name) && fields[6] == QString::fromUtf8(cookie.value))
                return true;
        }
    }
    return false;
}

bool isOwnedByCurrentUser(const QString& path)
{
#if defined(Q_OS_UNIX)
    // On Unix the owner's id is compared with the effective user id.
    return QFileInfo(path).ownerId() == static_cast<uint>(::geteuid());
#elif defined(Q_OS_WIN)
    ++qt_ntfs_permission_lookup;
    const QString owner = QFileInfo(path).owner();
    --qt_ntfs_permission_lookup;
    // On Windows the owner name is compared with USERNAME, ignoring case; an owner that cannot be
    // read never matches.
    return !owner.isEmpty() && owner.compare(qEnvironmentVariable("USERNAME"), Qt::CaseInsensitive) == 0;
#else
    Q_UNUSED(path);
    // Elsewhere no file counts as owned, so no legacy session is ever migrated.
    return false;
#endif
}

void restrictCookieFile(const QString& path)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    // Opening for writing creates a missing file empty; an existing file is not opened, so its
    // content stays as it is.
    if (!file.exists() && !file.open(QIODevice::WriteOnly))
        return;
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void migrateLegacyCookieFile(const SessionCookieFiles& files)
{
    const QString& current = files.current;
    // A current file that already holds a session is never overwritten.
    if (current.isEmpty() || cookieFileHasSession(current))
        return;
    for (const QString& older : files.legacy) {
        if (older.isEmpty() || older == current || !cookieFileHasSession(older))
            continue;
        if (!isOwnedByCurrentUser(older)) {
            qWarning() << "Saved server session not migrated, file belongs to another user:" << older;
            continue;
        }
        QDir().mkpath(QFileInfo(current).absolutePath());
        // QFile::copy does not overwrite an existing target, so the current file is removed first.
        QFile::remove(current);
        if (QFile::copy(older, current)) {
            restrictCookieFile(current);
            qInfo() << "Migrated saved server session";
        } else {
            qWarning() << "Failed to migrate saved server session" << older << "->" << current;
        }
        // Stops after the first owned candidate, whether the copy worked or not.
        return;
    }
}

void migrateLegacyCookieFile()
{
    migrateLegacyCookieFile(SessionCookieFiles::standard());
}

void setCookies(CURL* handle, const SessionCookieFiles& files)
{
    migrateLegacyCookieFile(files);
    if (files.current.isEmpty()) {
        // No per-user folder: cookies live only for this request.
        curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
        return;
    }
    QDir().mkpath(QFileInfo(files.current).absolutePath());
    // libcurl keeps the mode of an existing jar when it rewrites it, so the file stays owner-only.
    restrictCookieFile(files.current);
    const QByteArray path = files.current.toLocal8Bit();
    // libcurl reads the cookies from COOKIEFILE and writes them back to COOKIEJAR when the handle
    // is cleaned up. Both point at one file, so a login carries over to later requests.
    curl_easy_setopt(handle, CURLOPT_COOKIEJAR, path.constData());
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, path.constData());
}

void clearSessionFiles(const SessionCookieFiles& files)
{
    // Legacy files are removed too, so that a later migration cannot bring a cleared session back.
    QFile::remove(files.current);
    for (const QString& older : files.legacy)
        QFile::remove(older);
}
