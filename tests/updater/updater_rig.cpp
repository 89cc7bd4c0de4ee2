/*
 * Test helpers for the updater. They convert paths between Qt strings and std::filesystem through
 * UTF-8, read and write whole files, and build the status file and start record a self-update
 * leaves. They also lay out a temporary folder tree for one update and provide file operations
 * that fail on chosen files. statusLines and startRecord both split text through linesOf, so CRLF
 * line ends and a final newline compare equal to a plain list of lines.
 */
#include "updater_rig.h"

#include <QDir>
#include <QFile>

namespace updater_test {

fs::path toPath(const QString& text)
{
    // UTF-8 on both sides keeps non-ASCII folder names intact on Windows, where the narrow native
    // encoding may differ.
    return fs::u8path(text.toStdString());
}

QString fromPath(const fs::path& path)
{
    return QString::fromStdString(path.u8string());
}

void writeFile(const fs::path& file, const QByteArray& content)
{
    fs::create_directories(file.parent_path());
    QFile out(fromPath(file));
    // A failed open or a short write ends the run, so no later check reads a partial file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size())
        qFatal("cannot write test file %s", qPrintable(fromPath(file)));
}

QByteArray readFile(const fs::path& file)
{
    QFile in(fromPath(file));
    // A missing or unreadable file gives an empty array, which linesOf turns into an empty list.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void copyProgram(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to.parent_path());
    // Overwriting lets a test put a program over an earlier copy at the same place.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

fs::path userConfigs(const fs::path& home)
{
    return home / "VantorelRovu" / "ZEBDeviceInstaller" / "configs";
}

static QStringList linesOf(const QByteArray& content)
{
    QStringList lines = QString::fromUtf8(content).split('\n');
    // "a\nb\n" splits into a, b and an empty string, and the empty last entry is dropped; empty
    // content splits into one empty string and becomes an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        // "a\r\nb\r\n" thus reads as a and b.
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

QStringList statusLines(const fs::path& home)
{
    return linesOf(readFile(userConfigs(home) / "update.txt"));
}

fs::path startRecordFile(const fs::path& folder)
{
    return folder / "program_started.txt";
}

QStringList startRecord(const fs::path& folder)
{
    return linesOf(readFile(startRecordFile(folder)));
}

QStringList installerLines()
{
    return {"status: start_updater", "expected:", "build time :2026-11-02T09:14:55Z", "git hash :4f2a9c1"};
}

void writeInstallerLines(const fs::path& home)
{
    // The final newline matches how linesOf drops the last empty entry, so statusLines reads back
    // exactly installerLines().
    writeFile(userConfigs(home) / "update.txt", installerLines().join('\n').toUtf8() + '\n');
}

UpdateFolders::UpdateFolders()
{
    // The QTemporaryDir member is created before this body runs, so its path is ready.
    root = toPath(dir.path());
    home = root / "home";
    installer = root / "Program Files" / "ZEB Device Installer";
    update = root / "unpacked update";
    fs::create_directories(home);
    fs::create_directories(installer);
    fs::create_directories(update);
}

void FaultyFileOperations::removeFile(const fs::path& file, std::error_code& error)
{
    ++removeCalls;
    // The file is normalized before lookup but set entries are compared as stored, so tests must
    // add them normalized.
    if (heldFiles.count(file.lexically_normal())) {
        // The attempt is counted above even though the file stays in place.
        error = std::make_error_code(std::errc::device_or_resource_busy);
        return;
    }
    FileOperations::removeFile(file, error);
}

void FaultyFileOperations::copyFile(const fs::path& from, const fs::path& to, std::error_code& error)
{
    ++copyCalls;
    if (unwritableFiles.count(to.lexically_normal())) {
        error = std::make_error_code(std::errc::permission_denied);
        return;
    }
    FileOperations::copyFile(from, to, error);
}

} // namespace updater_test
