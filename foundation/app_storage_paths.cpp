/*
 * Builds the per-user folder tree below the home folder, and copies or moves folder trees.
 * baseAppPath and confDirPath make the roots. Their two-argument forms hand those roots to
 * pathBelow, and the fixed sub-folders chain through subFolder, creating folders on each call. An
 * empty root passes through as an empty result, except in makeDailyLogPath and targetsConfDirPath,
 * which fall back to a bare relative name.
 */
#include "foundation/app_storage_paths.h"

#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const char* const kVendorFolder = "VantorelRovu";

bool startsWithSeparator(const QString& path)
{
    return path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\'));
}

// Whether sub names a place of its own rather than a path below the base folder.
// Callers write sub-paths as "/Session.txt" or "\downloads\x.zip" and mean the base
// folder, so a rooted path counts as relative; only a path with a drive of its own
// (which exists on Windows alone) is taken as it stands.
bool isOwnAbsolutePath(const QString& sub)
{
    return !startsWithSeparator(sub) && QDir::isAbsolutePath(sub);
}

// Drops every leading separator, then joins and cleans. For example, base "/h/V/app" with sub
// "//logs/a.txt" gives "/h/V/app/logs/a.txt", and only "/h/V/app/logs" is created.
QString pathBelow(const QString& base, QString sub)
{
    // An empty base gives an empty result, so nothing is created in the working folder.
    if (base.isEmpty())
        return QString();
    if (sub.isEmpty())
        return QDir::cleanPath(base);

    if (isOwnAbsolutePath(sub)) {
        QDir().mkpath(QFileInfo(sub).absolutePath());
        return QDir::cleanPath(sub);
    }

    while (startsWithSeparator(sub))
        sub.remove(0, 1);
    const QString full = QDir(base).filePath(sub);
    QDir().mkpath(QFileInfo(full).absolutePath());
    return QDir::cleanPath(full);
}

// Creates name in parent (success ignored) and returns the joined path;
// an empty parent gives an empty result.
QString subFolder(const QString& parent, const QString& name)
{
    if (parent.isEmpty())
        return QString();
    // mkdir fails on an existing folder, which is harmless here, and the path is returned whether
    // or not the folder exists.
    QDir(parent).mkdir(name);
    return QDir(parent).filePath(name);
}

} // namespace

QString baseAppPath(const QString& appName)
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    if (home.isEmpty())
        return QString();
    const QString relative = QDir(QString::fromLatin1(kVendorFolder)).filePath(appName);
    // mkpath creates every missing level and also succeeds when the folder already exists.
    if (!QDir(home).mkpath(relative))
        return QString();
    return QDir(home).filePath(relative);
}

QString baseAppPath(const QString& appName, QString sub)
{
    return pathBelow(baseAppPath(appName), std::move(sub));
}

QString confDirPath(const QString& appName)
{
    const QString base = baseAppPath(appName);
    if (base.isEmpty())
        return QString();
    if (!QDir(base).mkpath(QStringLiteral("configs")))
        return QString();
    return QDir(base).filePath(QStringLiteral("configs"));
}

QString confDirPath(const QString& appName, QString sub)
{
    return pathBelow(confDirPath(appName), std::move(sub));
}

QString makeDailyLogPath(const QString& appName)
{
    // pathBelow creates only the parent of "<base>/logs", so the logs folder itself is made below.
    const QString logs = baseAppPath(appName, QStringLiteral("logs"));
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QString name = QStringLiteral("%1_%2.log").arg(appName, date);
    // A bare file name tells callers there is no per-user folder; the logger then keeps no file.
    if (logs.isEmpty())
        return name;
    QDir().mkpath(logs);
    return QDir(logs).filePath(name);
}

QString scriptsDirPath(const QString& appName)
{
    return subFolder(baseAppPath(appName), QStringLiteral("scripts"));
}

QString scriptsExamplesDirPath(const QString& appName)
{
    return subFolder(scriptsDirPath(appName), QStringLiteral("examples"));
}

QString programmerUtilsDirPath(const QString& appName)
{
    return subFolder(baseAppPath(appName), QStringLiteral("programmer_utils"));
}

QString programmerUtilsStLinkPath(const QString& appName)
{
    return subFolder(programmerUtilsDirPath(appName), QStringLiteral("stlink"));
}

QString programmerUtilsUsbdmPath(const QString& appName)
{
    return subFolder(programmerUtilsDirPath(appName), QStringLiteral("usbdm"));
}

QString targetsConfDirPath(const QString& appName)
{
    // Without a configs folder this falls back to "targets" in the working folder.
    const QString parent = confDirPath(appName);
    // QDir of an empty path is the working folder, so this mkdir also creates the fallback
    // "targets" folder there.
    QDir(parent).mkdir(QStringLiteral("targets"));
    return parent.isEmpty() ? QStringLiteral("targets") : QDir(parent).filePath(QStringLiteral("targets"));
}

bool copyFolderRecursively(const QString& source, const QString& destination, bool move)
{
    QDir sourceDir(source);
    if (!sourceDir.exists())
        return true;
    if (!QDir(destination).exists() && !QDir().mkpath(destination))
        return false;

    const QFileInfoList entries = sourceDir.entryInfoList(
        QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString from = entry.absoluteFilePath();
        const QString to = QDir(destination).filePath(entry.fileName());
        bool ok = false;
        if (entry.isDir()) {
            ok = copyFolderRecursively(from, to, move);
        } else {
            // QFile::copy will not overwrite an existing file, so an old target is removed first.
            // If the removal fails, the copy fails and the walk stops.
            if (QFile::exists(to) && !QFile::remove(to))
                qWarning() << "copyFolderRecursively: Failed to remove existing file:" << to;
            if (move) {
                // A rename can fail where a copy works, for example across volumes; the source is
                // then removed after copying, and that removal's result is ignored.
                if (QFile::rename(from, to)) {
                    ok = true;
                } else if (QFile::copy(from, to)) {
                    QFile::remove(from);
                    ok = true;
                }
            } else {
                ok = QFile::copy(from, to);
            }
        }
        if (!ok)
            return false;
    }
    // rmdir removes only an empty folder, so a source that still holds entries stays in place.
    if (move)
        QDir().rmdir(source);
    return true;
}
