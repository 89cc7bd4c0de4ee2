#pragma once

#include "updater/file_replacement.h"
#include "updater/platform.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <set>
#include <vector>

namespace updater_test {

namespace fs = std::filesystem;

fs::path toPath(const QString& text);
QString fromPath(const fs::path& path);

void writeFile(const fs::path& file, const QByteArray& content);
QByteArray readFile(const fs::path& file);                  // empty when missing
void copyProgram(const fs::path& from, const fs::path& to); // keeps the execute permission

// The per-user folder tree below a home folder, as the installer names it.
fs::path userConfigs(const fs::path& home);
// The status file's lines without their line ends.
QStringList statusLines(const fs::path& home);

// The record a started stand-in program left in its working folder: "started", then one line per
// argument; empty while it has not run.
QStringList startRecord(const fs::path& folder);
fs::path startRecordFile(const fs::path& folder);

// The four lines the installer writes before it starts the updater.
QStringList installerLines();
void writeInstallerLines(const fs::path& home);

// Three folders of one self-update in a temporary folder: the user's home, the installer's folder and
// the unpacked update.
class UpdateFolders
{
public:
    UpdateFolders();
    bool isValid() const { return dir.isValid(); }
    fs::path root;
    fs::path home;
    fs::path installer;
    fs::path update;

private:
    QTemporaryDir dir;
};

// The real process platform with the program file and the user's folder named by the test.
class TestPlatform : public zeb::updater::ProcessPlatform
{
public:
    TestPlatform(fs::path exe, fs::path home) : exe(std::move(exe)), home(std::move(home)) {}
    fs::path exePath() const override { return exe; }
    fs::path userFolder() const override { return home; }

private:
    fs::path exe;
    fs::path home;
};

// Real file operations, except that the files named here stay in place (held by another process) or
// cannot be written; pauses are counted instead of slept.
class FaultyFileOperations : public zeb::updater::FileOperations
{
public:
    std::set<fs::path> heldFiles;
    std::set<fs::path> unwritableFiles;
    int removeCalls = 0;
    int copyCalls = 0;
    std::vector<std::chrono::milliseconds> pauses;

    void removeFile(const fs::path& file, std::error_code& error) override;
    void copyFile(const fs::path& from, const fs::path& to, std::error_code& error) override;
    void pause(std::chrono::milliseconds duration) override { pauses.push_back(duration); }
};

} // namespace updater_test
