#include "server/session_cookie_file.h"

#include "foundation/app_storage_paths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
extern Q_CORE_EXPORT int qt_ntfs_permission_lookup;
#endif

static const QString kAppName = QStringLiteral("ZEBDeviceInstaller");

QString cookieFilePath()
{
    return baseAppPath(kAppName, QStringLiteral("/Session.txt"));
}

QStringList legacyCookieFilePaths()
{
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
        if (trimmed.startsWith(QLatin1String("#HttpOnly_")) || trimmed.contains(QLatin1String("\tid\t")))
            return true;
    }
    return false;
}

bool isOwnedByCurrentUser(const QString& path)
{
#if defined(Q_OS_UNIX)
    return QFileInfo(path).ownerId() == static_cast<uint>(::geteuid());
#elif defined(Q_OS_WIN)
    ++qt_ntfs_permission_lookup;
    const QString owner = QFileInfo(path).owner();
    --qt_ntfs_permission_lookup;
    return !owner.isEmpty() && owner.compare(qEnvironmentVariable("USERNAME"), Qt::CaseInsensitive) == 0;
#else
    Q_UNUSED(path);
    return false;
#endif
}

void restrictCookieFile(const QString& path)
{
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.exists() && !file.open(QIODevice::WriteOnly))
        return;
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void migrateLegacyCookieFile(const SessionCookieFiles& files)
{
    const QString& current = files.current;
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
        QFile::remove(current);
        if (QFile::copy(older, current)) {
            restrictCookieFile(current);
            qInfo() << "Migrated saved server session";
        } else {
            qWarning() << "Failed to migrate saved server session" << older << "->" << current;
        }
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
    curl_easy_setopt(handle, CURLOPT_COOKIEJAR, path.constData());
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, path.constData());
}

void clearSessionFiles(const SessionCookieFiles& files)
{
    QFile::remove(files.current);
    for (const QString& older : files.legacy)
        QFile::remove(older);
}
