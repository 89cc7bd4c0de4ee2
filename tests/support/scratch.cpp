#include "scratch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zebtest {

bool ScratchFolder::writeFile(const QString& relative, const QByteArray& bytes) const
{
    const QString target = filePath(relative);
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    QFile file(target);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray ScratchFolder::readFile(const QString& relative) const
{
    QFile file(filePath(relative));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

bool ScratchFolder::makeFolder(const QString& relative) const
{
    return QDir().mkpath(filePath(relative));
}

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
    if (wasSet)
        qputenv(name.constData(), saved);
    else
        qunsetenv(name.constData());
}

TestHome::TestHome() : home("HOME", dir.path().toLocal8Bit()) {}

} // namespace zebtest
