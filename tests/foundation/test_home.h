#pragma once

#include <QByteArray>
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
