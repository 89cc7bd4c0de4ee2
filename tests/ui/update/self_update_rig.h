#pragma once

// Shared pieces of the self-update tests: files, ZIP archives made by outside tools (under Windows
// by the tests' own ZIP writer), and the rig (a test server offering an update package that holds
// the real Updater and an installer stand-in, and an installed program folder).

#include "server/device_version_data.h"
#include "zeb_test_server.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// The file's lines without their line ends (CR LF under Windows, where the programs write text).
QStringList fileLines(const QString& path);
// Text as the programs store it: each line feed as the platform's line end.
QByteArray storedText(QByteArray text);

// Writes a ZIP with the given entry names and contents through Python's zipfile module, which takes
// any name as it stands (Debian's zip tool would clean unsafe names up).
bool writeZipWithNames(const QString& zipPath, const QList<QPair<QString, QByteArray>>& entries);
// Zips the content of folder (not the folder itself) with Debian's zip.
bool zipFolder(const QString& folder, const QString& zipPath);

bool haveZipTool();
bool haveUpdater();
QString updaterProgram();
QString installerStandIn();

// Sets the Updater's test timing for the processes this one starts.
void shortenUpdaterTiming();

// The rig: below home, "Program Files/ZEB Device Installer" holds the installed stand-in, a
// release.txt of "1.4.15" and a keep.txt of its own; the served package holds the Updater, the
// stand-in, a release.txt of releaseText and img/plug.png. The server offers 1.4.16 with this
// build's identity.
struct SelfUpdateRig
{
    ZebTestServer server;
    QString installerDir;
    QString servedZip;  // the served package, in the server's folder
    QString servedName; // its name in the server's configuration
    Version offered;

    bool prepare(const QString& home, const QString& releaseText);
    // The manifest's version numbers, with this build's identity or another git hash.
    bool offer(int major, int minor, int patch, const QString& gitHash = QString::fromLatin1(BuildGitHash));
};
