/*
 * Builds the files and the served update package for the self-update tests. It covers reading and
 * writing whole files, text with the platform's line ends, and ZIP creation. On Windows the ZIPs
 * come from the in-process ZipTestWriter; elsewhere a zip tool or a Python script runs as a child
 * process. SelfUpdateRig::prepare lays out an installed program folder and a package below home,
 * zips the package, hands it to the test server and ends by calling offer. offer writes
 * servedName, which prepare sets, into the server's configuration, so it relies on prepare having
 * run first.
 */
#include "self_update_rig.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>

#ifdef Q_OS_WIN
#include "installer/zip_test_writer.h"

#include <QDirIterator>
#endif

bool writeFile(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are created first, so nested paths such as img/plug.png need one
    // call; a failed mkpath is not checked and surfaces as a failed open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // Both the open and a complete write must succeed; Truncate drops any longer old content.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QByteArray storedText(QByteArray text)
{
#ifdef Q_OS_WIN
    // Only under Windows each LF becomes CR LF: "a\nb\n" turns into "a\r\nb\r\n"; elsewhere the
    // text comes back unchanged.
    text.replace("\n", "\r\n");
#endif
    return text;
}

QStringList fileLines(const QString& path)
{
    // Splitting on storedText("\n") splits on CR LF under Windows, so no stray CR is left at the
    // end of a line.
    QStringList lines = QString::fromUtf8(readFile(path)).split(QString::fromLatin1(storedText("\n")));
    // A final line end leaves one empty last piece: "a\nb\n" gives a, b and "", and the "" is
    // dropped. An empty file gives a single "", so the result is an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

#ifdef Q_OS_WIN
// A Windows program gets nothing back from the build machine's tools (under wine): the archives are
// written by the tests' own ZIP writer, which also takes any name as it stands.
bool writeZipWithNames(const QString& zipPath, const QList<QPair<QString, QByteArray>>& entries)
{
    ZipTestWriter zip;
    // Entries go in the given order, each name as UTF-8 bytes without any change.
    for (const auto& entry : entries)
        zip.addDeflated(entry.first.toUtf8(), entry.second);
    return zip.writeTo(zipPath);
}

bool zipFolder(const QString& folder, const QString& zipPath)
{
    const QDir top(folder);
    QStringList names;
    // Files only, hidden ones included, through all subfolders; folders get no entries of their
    // own.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        names << top.relativeFilePath(it.next());
    // Sorting makes the entry order independent of the order the directory walk returns.
    names.sort();
    ZipTestWriter zip;
    for (const QString& name : names)
        zip.addDeflated(name.toUtf8(), readFile(top.filePath(name)));
    // An empty folder returns false without writing any archive.
    return !names.isEmpty() && zip.writeTo(zipPath);
}

bool haveZipTool()
{
    return true;
}
#else
namespace {

bool runTool(const QString& program, const QStringList& args, const QString& folder = QString())
{
    // An empty folder leaves the working directory as inherited.
    QProcess tool;
    if (!folder.isEmpty())
        tool.setWorkingDirectory(folder);
    tool.start(program, args);
    // Waits up to 20000 ms; a timeout, a crash or a nonzero exit code all count as failure.
    return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

bool writeZipWithNames(const QString& zipPath, const QList<QPair<QString, QByteArray>>& entries)
{
    // With -c, sys.argv[0] is "-c": the ZIP is argv[1], then name and hex content pairs.
    QString script =
        QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n");
    // args[1] holds the script, which is filled in once all entry lines exist.
    QStringList args{QStringLiteral("-c"), QString(), zipPath};
    for (int i = 0; i < entries.size(); ++i) {
        // Entry i reads its name from argv[2+2i] and its content from argv[3+2i]: two entries use
        // argv[2], argv[3], then argv[4], argv[5], matching the order args is extended in.
        script +=
            QStringLiteral("z.writestr(sys.argv[%1], bytes.fromhex(sys.argv[%2]))\n").arg(2 + 2 * i).arg(3 + 2 * i);
        // Content travels as hex text so any bytes survive the command line; bytes.fromhex
        // restores them.
        args << entries[i].first << QString::fromLatin1(entries[i].second.toHex());
    }
    script += QStringLiteral("z.close()\n");
    args[1] = script;
    return runTool(QStringLiteral(ZEB_TEST_PYTHON), args);
}

bool zipFolder(const QString& folder, const QString& zipPath)
{
    // Zipping "." from inside the folder makes entry names relative, such as img/plug.png, without
    // the folder's own path.
    return runTool(QStringLiteral(ZEB_TEST_ZIP_TOOL),
                   {QStringLiteral("-q"), QStringLiteral("-r"), zipPath, QStringLiteral(".")}, folder);
}

bool haveZipTool()
{
    return QFileInfo(QStringLiteral(ZEB_TEST_ZIP_TOOL)).isExecutable();
}
#endif

bool haveUpdater()
{
    return QFileInfo(updaterProgram()).isExecutable();
}

QString updaterProgram()
{
    return QStringLiteral(ZEB_TEST_UPDATER);
}

QString installerStandIn()
{
    return QStringLiteral(ZEB_TEST_INSTALLER_STANDIN);
}

void shortenUpdaterTiming()
{
    // Set in this process's environment, so only processes started after this call inherit the
    // values.
    qputenv("ZEB_UPDATER_TEST_MAIN_WAIT_MS", "50");
    qputenv("ZEB_UPDATER_TEST_ATTEMPTS", "3");
    qputenv("ZEB_UPDATER_TEST_PAUSE_MS", "10");
}

bool SelfUpdateRig::prepare(const QString& home, const QString& releaseText)
{
    const QString standIn = installerStandIn();
    installerDir = QDir(home).filePath(QStringLiteral("Program Files/ZEB Device Installer"));
    const QString packageDir = QDir(home).filePath(QStringLiteral("package"));
    // QFile::copy does not overwrite an existing file, so prepare needs a fresh home; the first
    // failure returns false and leaves the layout half made.
    if (!QDir().mkpath(installerDir) || !QFile::copy(standIn, installerDir + "/ZEBDeviceInstaller.exe")
        || !writeFile(installerDir + "/release.txt", "1.4.15") || !writeFile(installerDir + "/keep.txt", "mine"))
        return false;
    if (!QDir().mkpath(packageDir) || !QFile::copy(updaterProgram(), packageDir + "/Updater.exe")
        || !QFile::copy(standIn, packageDir + "/ZEBDeviceInstaller.exe")
        || !writeFile(packageDir + "/release.txt", releaseText.toUtf8())
        || !writeFile(packageDir + "/img/plug.png", "new picture"))
        return false;
    QString error;
    // A failed start is logged with the server's error text.
    if (!server.start(&error)) {
        qWarning() << "test server:" << error;
        return false;
    }
    // In the server's folder, where a server started outside the test (with_server.sh) reads it too.
    const QString zip = QDir(home).filePath(QStringLiteral("served.zip"));
    if (!zipFolder(packageDir, zip))
        return false;
    // The server returns the name its configuration uses; an empty name means failure and is
    // checked at the return.
    servedName = server.writeFile(QStringLiteral("served.zip"), readFile(zip));
    servedZip = QDir(server.folder()).filePath(QStringLiteral("served.zip"));
    // Offers 1.4.16, one patch above the installed release.txt.
    return !servedName.isEmpty() && offer(1, 4, 16);
}

bool SelfUpdateRig::offer(int major, int minor, int patch, const QString& gitHash)
{
    // The build time is always this build's; only the git hash can differ from this build's
    // identity.
    offered = Version{quint8(major), quint8(minor), quint8(patch), QString::fromLatin1(BuildTime), gitHash};
    // The whole configuration is read, changed and written back, so keys other than these two keep
    // their values.
    QJsonObject config = server.config();
    config[QStringLiteral("manifest")] = QJsonObject{
        {"version", QJsonArray{major, minor, patch}}, {"build_time", offered.buildTime}, {"git_hash", offered.gitHash}};
    config[QStringLiteral("update_package")] = servedName;
    return server.setConfig(config);
}
