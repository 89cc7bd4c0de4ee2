#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include "support/scratch.h"

// HOME is a plain file, so no per-user folder can be made; the working folder is a
// scratch folder. Both are put back afterwards.
class HomeWithoutFolder
{
public:
    HomeWithoutFolder() : savedCwd(QDir::currentPath())
    {
        const QString file = zebtest::homeFolderFor(home.path() + "/home-file");
        QDir().mkpath(QFileInfo(file).path());
        QFile(file).open(QIODevice::WriteOnly);
        for (const auto& setting : zebtest::homeSettings(file))
            qputenv(setting.first.constData(), setting.second);
        QDir().mkpath(workDir());
        QDir::setCurrent(workDir());
    }
    ~HomeWithoutFolder() { QDir::setCurrent(savedCwd); }
    HomeWithoutFolder(const HomeWithoutFolder&) = delete;
    HomeWithoutFolder& operator=(const HomeWithoutFolder&) = delete;

    QString workDir() const { return home.path() + "/work"; }

private:
    zebtest::TestHome home;
    QString savedCwd;
};
