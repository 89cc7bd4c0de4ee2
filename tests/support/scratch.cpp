/*
 * Implements the scratch-file helpers, environment save-and-restore and the test home; TestHome
 * builds on ScratchFolder for its folder and on one ScopedEnvironment for each setting
 * homeSettings() lists.
 */
#include "scratch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zebtest {

bool writeFileBytes(const QString& path, const QByteArray& bytes)
{
    // Makes the parent folders first; an existing folder counts as success.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // Truncate drops older content; a short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

bool ScratchFolder::writeFile(const QString& relative, const QByteArray& bytes) const
{
    return writeFileBytes(filePath(relative), bytes);
}

QByteArray ScratchFolder::readFile(const QString& relative) const
{
    return readFileBytes(filePath(relative));
}

bool ScratchFolder::makeFolder(const QString& relative) const
{
    return QDir().mkpath(filePath(relative));
}

// wasSet is kept apart from saved because qgetenv gives an empty value both for an unset variable
// and for one set to empty.
ScopedEnvironment::ScopedEnvironment(const char* variable, const QByteArray& value)
    : name(variable), saved(qgetenv(variable)), wasSet(qEnvironmentVariableIsSet(variable))
{
    qputenv(variable, value);
}

ScopedEnvironment::ScopedEnvironment(const char* variable)
    : name(variable), saved(qgetenv(variable)), wasSet(qEnvironmentVariableIsSet(variable))
{
    qunsetenv(variable);
}

ScopedEnvironment::~ScopedEnvironment()
{
    // A variable that was unset before is removed again rather than left set to empty.
    if (wasSet)
        qputenv(name.constData(), saved);
    else
        qunsetenv(name.constData());
}

QString homeFolderFor(const QString& folder)
{
#ifdef Q_OS_WIN
    return folder + "/" + qEnvironmentVariable("USERNAME");
#else
    return folder;
#endif
}

QList<QPair<QByteArray, QByteArray>> homeSettings(const QString& home)
{
    QList<QPair<QByteArray, QByteArray>> list{{"HOME", home.toLocal8Bit()}};
#ifdef Q_OS_WIN
    // The profiles folder is the parent of home, e.g. folder for a home of folder/<user name> from
    // homeFolderFor().
    list.append({"ZEB_TEST_PROFILES", QDir::toNativeSeparators(QFileInfo(home).path()).toLocal8Bit()});
    list.append({"USERPROFILE", QDir::toNativeSeparators(home).toLocal8Bit()});
#endif
    return list;
}

TestHome::TestHome()
{
    const QString folder = dir.filePath(QStringLiteral("J\u00fcrgen \u00d8deg\u00e5rd"));
    home = homeFolderFor(folder);
    QDir().mkpath(home);
    // A private folder, as a temporary folder is (Qt checks that of a runtime folder below it).
    QFile::setPermissions(home, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // settings is declared after dir, so these are destroyed first and the environment is put back
    // before the temporary folder is removed.
    for (const auto& setting : homeSettings(home))
        settings.push_back(std::make_unique<ScopedEnvironment>(setting.first.constData(), setting.second));
}

} // namespace zebtest
