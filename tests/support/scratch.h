#pragma once

// Temporary folders and environment settings a test puts back when it ends.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace zebtest {

// Writes the file at path (making its folders); false when it could not.
bool writeFileBytes(const QString& path, const QByteArray& bytes);
// The bytes of the file at path; "<missing>" when it cannot be read.
QByteArray readFileBytes(const QString& path);

// A fresh temporary folder, removed with everything in it at the end.
class ScratchFolder
{
public:
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool isValid() const { return dir.isValid(); }
    QString path() const { return dir.path(); }
    QString filePath(const QString& relative) const { return dir.filePath(relative); }
    // Writes the file (making its folders); false when it could not.
    bool writeFile(const QString& relative, const QByteArray& bytes) const;
    // The file's bytes; "<missing>" when it cannot be read.
    QByteArray readFile(const QString& relative) const;
    bool makeFolder(const QString& relative) const;

private:
    QTemporaryDir dir;
};

// Sets (or, with unset(), removes) one environment variable and puts its old value back at the end.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const QByteArray& value);
    explicit ScopedEnvironment(const char* name);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    QByteArray name;
    QByteArray saved;
    bool wasSet;
};

// Qt's home location follows HOME. Under Windows it is the user's profile folder, which the system
// gives as <profiles folder>/<user name>; the wine prefix of the tests takes its profiles folder from
// ZEB_TEST_PROFILES (tests/windows/wine_run.sh), and USERPROFILE names the same folder.
// homeFolderFor(folder) is a home folder in folder: folder itself, under Windows folder/<user name>;
// homeSettings(home) are the environment settings that make such a folder the home folder.
QString homeFolderFor(const QString& folder);
QList<QPair<QByteArray, QByteArray>> homeSettings(const QString& home);

// The home folder is a fresh temporary folder while alive, and the per-user folders follow it. Its
// name carries letters beyond ASCII ("Jürgen Ødegård"), as many user folders do.
class TestHome
{
public:
    TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    QString path() const { return home; }
    // <home>/VantorelRovu/<app>
    QString appFolder(const QString& app) const { return home + "/VantorelRovu/" + app; }

private:
    ScratchFolder dir;
    QString home;
    std::vector<std::unique_ptr<ScopedEnvironment>> settings;
};

} // namespace zebtest
