#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// Points HOME at a fresh temporary folder while alive; the per-user folders follow it.
class TestHome
{
public:
    TestHome()
        : hadHome(qEnvironmentVariableIsSet("HOME")),
          savedHome(qgetenv("HOME"))
    {
        qputenv("HOME", dir.path().toLocal8Bit());
    }
    ~TestHome()
    {
        if (hadHome)
            qputenv("HOME", savedHome);
        else
            qunsetenv("HOME");
    }
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    QString path() const { return dir.path(); }
    // <home>/VantorelRovu/<app>
    QString appFolder(const QString& app) const { return dir.path() + "/VantorelRovu/" + app; }

private:
    QTemporaryDir dir;
    bool hadHome;
    QByteArray savedHome;
};

// HOME is a plain file, so no per-user folder can be made; the working folder is a
// scratch folder. Both are put back afterwards.
class HomeWithoutFolder
{
public:
    HomeWithoutFolder()
        : savedCwd(QDir::currentPath())
    {
        const QString file = home.path() + "/home-file";
        QFile(file).open(QIODevice::WriteOnly);
        qputenv("HOME", file.toLocal8Bit());
        QDir().mkpath(workDir());
        QDir::setCurrent(workDir());
    }
    ~HomeWithoutFolder() { QDir::setCurrent(savedCwd); }
    HomeWithoutFolder(const HomeWithoutFolder&) = delete;
    HomeWithoutFolder& operator=(const HomeWithoutFolder&) = delete;

    QString workDir() const { return home.path() + "/work"; }

private:
    TestHome home;
    QString savedCwd;
};
