#pragma once

// Temporary folders and environment settings a test puts back when it ends.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace zebtest {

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

// HOME points at a fresh temporary folder while alive; the per-user folders follow it.
class TestHome
{
public:
    TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    QString path() const { return dir.path(); }
    // <home>/VantorelRovu/<app>
    QString appFolder(const QString& app) const { return dir.path() + "/VantorelRovu/" + app; }

private:
    ScratchFolder dir;
    ScopedEnvironment home;
};

} // namespace zebtest
