/*
 * Does the file and process work behind the installer's self-update: standard paths, two small
 * line-based text files, unpacking the downloaded archive and starting the Updater. Before the
 * hand-over, writeUpdateStartLines puts the expected build into the status file and
 * writeUpdateAttempt records the build being tried. At the next start, checkInstallerUpdateStatus
 * parses the status file with UpdateStatusRecord::parse, compares the expected git hash with the
 * compiled-in one, and then cleans up, reports a failure or confirms. Updater failures and hash
 * mismatches are written back into the attempt record, where readUpdateAttempt finds them later.
 */
#include "ui/self_update.h"

#include "foundation/app_storage_paths.h"
#include "installer/package_zip_reader.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// PowerShell also reads the typographic single quotes U+2018 to U+201B as quotes. They are
// therefore treated like the ASCII apostrophe, and quotePowerShellSingleArg doubles each of them.
bool isPowerShellSingleQuote(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\'' || (u >= 0x2018 && u <= 0x201B);
}

QString appName()
{
    return QString::fromLatin1(kInstallerAppName);
}

// The text after the last occurrence of key in line, trimmed.
QString valueAfter(const QString& line, const QString& key)
{
    // If key is absent, lastIndexOf gives -1 and the result starts at key.size() - 1, which is why
    // parse calls this only after contains(key). For example, "a: b: c" with key "b:" gives "c".
    return line.mid(line.lastIndexOf(key) + key.size()).trimmed();
}

// Updater lines after which it stops, each with what it means for the user.
struct UpdaterFailureLine
{
    const char* line;
    const char* meaning;
};

// Matched by equality with the whole trimmed line; the first entry that matches gives the meaning.
const UpdaterFailureLine kUpdaterFailures[] = {
    {"status: bootstrap_remove_failed", "the Updater could not replace its old copy in the installer's folder"},
    {"status: bootstrap_copy_failed", "the Updater could not copy itself into the installer's folder"},
    {"status: bootstrap_launch_main_failed", "the Updater could not start its second stage"},
    {"status: update_dir_missing", "the Updater did not find the unpacked update"},
    {"status: copy_failed",
     "the Updater could not replace every installer file (antivirus software may have blocked it)"},
    {"status: nothing_copied", "the update held no file to install"},
};

QString updaterFailureMeaning(const QString& line)
{
    for (const UpdaterFailureLine& failure : kUpdaterFailures) {
        if (line == QLatin1String(failure.line))
            return QString::fromLatin1(failure.meaning);
    }
    // An empty result means the line is not a known Updater failure; parse tests for that.
    return QString();
}

// Truncates the file and writes each line as UTF-8 followed by a newline. Returns false on a
// failed open, write or flush, and a partly written file may then remain.
bool writeLines(const QString& path, const QStringList& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    for (const QString& line : lines) {
        if (file.write(line.toUtf8() + '\n') < 0)
            return false;
    }
    return file.flush();
}

// "major.minor.patch", each 0 to 255, into version's numbers.
bool parseVersionNumbers(const QString& text, Version& version)
{
    // For example, "1.12.3" gives 1, 12 and 3. "1.2", "1.256.0" and "1.x.0" are rejected. version
    // is assigned only after all three parts pass, so a rejection leaves it unchanged.
    const QStringList numbers = text.split(u'.');
    if (numbers.size() != 3)
        return false;
    uint parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        parts[i] = numbers[i].toUInt(&ok);
        if (!ok || parts[i] > 255)
            return false;
    }
    version.major = quint8(parts[0]);
    version.minor = quint8(parts[1]);
    version.patch = quint8(parts[2]);
    return true;
}

// Marks the build last handed to the Updater as one that does not take.
void markAttemptFailed(const InstallerUpdatePaths& paths, const QString& reason)
{
    UpdateAttempt attempt;
    // Without a readable record carrying a valid version there is nothing to mark. Otherwise only
    // the failure is set and the build fields are kept.
    if (!readUpdateAttempt(paths.attemptFile, attempt))
        return;
    attempt.failure = reason;
    if (!writeUpdateAttempt(paths.attemptFile, attempt))
        qWarning() << "Failed write installer update attempt file" << paths.attemptFile;
}

void removeUpdateFiles(const InstallerUpdatePaths& paths)
{
    // The attempt file is left in place, because it holds failure marks that later offers are
    // checked against.
    if (!QDir(paths.updateDir).removeRecursively())
        qWarning() << "Failed remove installer update directory" << paths.updateDir;
    QFile::remove(paths.statusFile);
}

#ifndef Q_OS_WIN
// The ZIP reader keeps no file modes; the two programs of the hand-over must be startable.
void markProgramsExecutable(const QString& destDir)
{
    // A program that is missing is skipped. The program that is present gets the owner and user
    // execute bits added to its current permissions.
    for (const char* name : {kUpdaterProgram, kInstallerProgram}) {
        QFile program(QDir(destDir).filePath(QString::fromLatin1(name)));
        if (program.exists())
            program.setPermissions(program.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    }
}
#endif

} // namespace

bool isNewerInstallerVersion(const Version& offered, const Version& own)
{
    return compareVersions(own, offered);
}

// Inside a single-quoted PowerShell literal only a doubled quote character is special, so $ and
// the backtick stay literal. For example, it's becomes 'it''s'.
QString quotePowerShellSingleArg(QString text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'\'';
    for (const QChar c : text) {
        quoted += c;
        if (isPowerShellSingleQuote(c))
            quoted += c;
    }
    quoted += u'\'';
    return quoted;
}

QString quoteWinArg(const QString& arg)
{
    // Text with no whitespace and no double quote passes unchanged. An empty argument is still
    // quoted as "" so it remains an argument.
    static const QRegularExpression needsQuotes(QStringLiteral("[\\s\"]"));
    if (!arg.isEmpty() && !arg.contains(needsQuotes))
        return arg;
    // Backslashes count only before a double quote: there they are doubled, so that neither an
    // inner quote nor the closing one is taken as escaped.
    QString quoted(u'"');
    int backslashes = 0;
    for (const QChar c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Before a double quote, 2n+1 backslashes are written: 2n stand for the n original
        // backslashes and one escapes the quote. For example, a\"b becomes a\\\"b inside the
        // quotes.
        if (c == u'"')
            quoted += QString(backslashes * 2 + 1, u'\\');
        else
            quoted += QString(backslashes, u'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted += QString(backslashes * 2, u'\\');
    quoted += u'"';
    return quoted;
}

QString joinWinArgs(const QStringList& args)
{
    QStringList quoted;
    for (const QString& arg : args)
        quoted << quoteWinArg(arg);
    return quoted.join(u' ');
}

QString expandArchiveCommand(const QString& zipPath, const QString& destDir)
{
    // -LiteralPath keeps wildcard characters in the path from being expanded, and -Force lets
    // files in the destination be overwritten.
    return QStringLiteral("Expand-Archive -LiteralPath %1 -DestinationPath %2 -Force")
        .arg(quotePowerShellSingleArg(QDir::toNativeSeparators(zipPath)),
             quotePowerShellSingleArg(QDir::toNativeSeparators(destDir)));
}

QStringList updaterArguments(const QString& targetDir, const QString& updateDir)
{
    // Three flag and value pairs. The paths are not quoted here: joinWinArgs quotes them on
    // Windows, and QProcess passes them as separate arguments elsewhere.
    return {QStringLiteral("--stage"),      QStringLiteral("bootstrap"),
            QStringLiteral("--target-dir"), targetDir,
            QStringLiteral("--update-dir"), updateDir};
}

QString InstallerUpdatePaths::updater() const
{
    // checkedUpdaterPath builds this same path itself and then checks it.
    return updateDir + u'/' + QString::fromLatin1(kUpdaterProgram);
}

InstallerUpdatePaths InstallerUpdatePaths::standard()
{
    // The archive and the unpack folder come from baseAppPath; the status file and the attempt
    // file come from confDirPath.
    return {baseAppPath(appName(), QStringLiteral("/downloads/ZEBDeviceInstallerUpdate.zip")),
            baseAppPath(appName(), QStringLiteral("/ZEBDeviceInstallerUpdate")),
            confDirPath(appName(), QStringLiteral("update.txt")),
            confDirPath(appName(), QStringLiteral("update_attempt.txt"))};
}

BuildIdentity BuildIdentity::compiledIn()
{
    return {QString::fromLatin1(BuildGitHash), QString::fromLatin1(BuildTime)};
}

QString utcBuildTime(const QString& buildTime)
{
    // Text of the form day.month.year hours:minutes is read as local time and returned in ISO form
    // in UTC. Any other text is returned trimmed and unchanged, so a comparison then uses the raw
    // text.
    const QString trimmed = buildTime.trimmed();
    QDateTime local = QDateTime::fromString(trimmed, QStringLiteral("dd.MM.yyyy HH:mm"));
    if (!local.isValid())
        return trimmed;
    local.setTimeSpec(Qt::LocalTime);
    return local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

bool writeUpdateStartLines(const QString& statusFile, const Version& offered)
{
    // The third and fourth lines carry the offered build time and git hash, which parse reads back
    // as expectedBuild and expectedHash. The first line, matched exactly, sets handOverStarted.
    return writeLines(statusFile, {QString::fromLatin1(kStatusStartUpdater), QString::fromLatin1(kStatusExpected),
                                   QString::fromLatin1(kStatusBuildTime) + offered.buildTime,
                                   QString::fromLatin1(kStatusGitHash) + offered.gitHash});
}

bool writeUpdateFailure(const QString& statusFile, const QString& reason)
{
    // Overwrites the whole status file with one line: the failure key, a space, then the reason.
    return writeLines(statusFile, {QString::fromLatin1(kStatusInstallerFailed) + u' ' + reason});
}

bool UpdateAttempt::isBuild(const Version& offered) const
{
    // Build time is left out of the comparison.
    return version.major == offered.major && version.minor == offered.minor && version.patch == offered.patch
           && version.gitHash == offered.gitHash;
}

bool writeUpdateAttempt(const QString& attemptFile, const UpdateAttempt& attempt)
{
    // Each line is the key, a space and the value. The failure line is written only when the
    // attempt has failed.
    const auto line = [](const char* key, const QString& value) { return QString::fromLatin1(key) + u' ' + value; };
    QStringList lines{line(kAttemptVersion, versionText(attempt.version)),
                      line(kAttemptBuildTime, attempt.version.buildTime),
                      line(kAttemptGitHash, attempt.version.gitHash)};
    if (attempt.failed())
        lines << line(kAttemptFailed, attempt.failure);
    return writeLines(attemptFile, lines);
}

bool readUpdateAttempt(const QString& attemptFile, UpdateAttempt& attempt)
{
    QFile file(attemptFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Unknown lines are skipped, and a later line for the same key overrides an earlier one.
    // Without a valid version line, attempt is left unchanged and false is returned.
    UpdateAttempt read;
    bool haveVersion = false;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        const auto value = [&line](const char* key) { return line.mid(int(qstrlen(key))).trimmed(); };
        if (line.startsWith(QLatin1String(kAttemptVersion))) {
            haveVersion = parseVersionNumbers(value(kAttemptVersion), read.version);
        } else if (line.startsWith(QLatin1String(kAttemptBuildTime))) {
            read.version.buildTime = value(kAttemptBuildTime);
        } else if (line.startsWith(QLatin1String(kAttemptGitHash))) {
            read.version.gitHash = value(kAttemptGitHash);
        } else if (line.startsWith(QLatin1String(kAttemptFailed))) {
            read.failure = value(kAttemptFailed);
        }
    }
    if (!haveVersion)
        return false;
    attempt = read;
    return true;
}

// A line containing the fixed marker ends parsing at once, with only fixed set. Otherwise one line
// may set several fields. An installer-failure line always replaces the failure, while a known
// Updater line fills it only when it is still empty and then also sets updaterFailed.
UpdateStatusRecord UpdateStatusRecord::parse(const QStringList& lines)
{
    const QString fixed = QString::fromLatin1(kStatusUpdateFixed);
    const QString buildTime = QString::fromLatin1(kStatusBuildTime);
    const QString gitHash = QString::fromLatin1(kStatusGitHash);
    const QString updated = QString::fromLatin1(kStatusUpdated);
    const QString installerFailed = QString::fromLatin1(kStatusInstallerFailed);

    UpdateStatusRecord record;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // Keys are found with contains, not equality, so surrounding text on the line is allowed.
        if (line.contains(fixed)) {
            record.fixed = true;
            return record;
        }
        if (line.contains(buildTime))
            record.expectedBuild = valueAfter(line, buildTime);
        if (line.contains(gitHash))
            record.expectedHash = valueAfter(line, gitHash);
        if (line.contains(updated))
            record.updated = true;
        if (line == QLatin1String(kStatusStartUpdater))
            record.handOverStarted = true;
        if (line.startsWith(installerFailed))
            record.failure = line.mid(installerFailed.size()).trimmed();
        const QString meaning = updaterFailureMeaning(line);
        if (!meaning.isEmpty() && record.failure.isEmpty()) {
            record.failure = meaning;
            record.updaterFailed = true;
        }
    }
    return record;
}

InstallerUpdateCheck checkInstallerUpdateStatus(const InstallerUpdatePaths& paths, const BuildIdentity& own)
{
    // The default result, None, is returned whenever the status file is missing or cannot be
    // opened for reading and writing.
    InstallerUpdateCheck check;
    const bool folderExists = QDir(paths.updateDir).exists();
    QFile file(paths.statusFile);
    if (!file.exists() || !file.open(QIODevice::ReadWrite | QIODevice::Text))
        return check;

    QStringList lines;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd())
        lines << in.readLine();
    const UpdateStatusRecord record = UpdateStatusRecord::parse(lines);

    // Without the update folder only an attempt that failed before the Updater ran is of interest.
    if (!folderExists && (record.fixed || record.updated || record.failure.isEmpty()))
        return check;

    // A fixed marker means this outcome has already been handled at an earlier start, so only
    // cleanup remains.
    if (record.fixed) {
        file.close();
        removeUpdateFiles(paths);
        check.result = InstallerUpdateCheck::Result::CleanedUp;
        return check;
    }

    if (!record.updated) {
        if (record.failure.isEmpty())
            return check; // not begun, or the Updater may still be at work
        file.close();
        qCritical().noquote() << "Last ZEB installer update failed:" << record.failure;
        // Only Updater failures mark the attempt record. A failure the installer wrote itself
        // (download, unpacking or permission) leaves the build unmarked.
        if (record.updaterFailed)
            markAttemptFailed(paths, record.failure);
        removeUpdateFiles(paths);
        check.result = InstallerUpdateCheck::Result::Failed;
        check.failure = record.failure;
        return check;
    }

    const QString actualBuild = utcBuildTime(own.buildTime);
    qInfo() << "ZEB update expected" << record.expectedHash << record.expectedBuild;
    qInfo() << "ZEB update actual" << own.gitHash << actualBuild;

    // The status file becomes the fixed marker alone before the comparison, so a later start only
    // cleans up, whatever the outcome here.
    file.resize(0);
    file.seek(0);
    file.write(QByteArray(kStatusUpdateFixed) + '\n');
    file.close();

    // An empty expected hash counts as a mismatch. The build time below only gives a warning,
    // because utcBuildTime may differ with the local time zone.
    if (record.expectedHash.isEmpty() || record.expectedHash != own.gitHash) {
        qCritical() << "On last ZEB installer update: git hash mismatch";
        qCritical() << "Please check ZEBDeviceInstallerUpdate folder, maybe antivirus blocked replacing files";
        markAttemptFailed(paths, QString::fromLatin1(kHashMismatchReason));
        check.result = InstallerUpdateCheck::Result::HashMismatch;
        return check;
    }
    if (!record.expectedBuild.isEmpty() && record.expectedBuild != actualBuild) {
        qWarning() << "ZEB installer update build time differs, accepting matching git hash"
                   << "expected:" << record.expectedBuild << "actual:" << actualBuild;
    }
    // The attempt record is removed only on confirmation; on a mismatch it keeps the failure mark.
    if (!QDir(paths.updateDir).removeRecursively())
        qWarning() << "Failed remove installer update directory" << paths.updateDir;
    QFile::remove(paths.attemptFile);
    check.result = InstallerUpdateCheck::Result::Confirmed;
    check.details = QStringLiteral("Build: %1 (%2)").arg(actualBuild, own.gitHash);
    qInfo() << "[SUCCESS] ZEB installer update check passed";
    return check;
}

// The steps run in order: remove the old folder, create it, unpack, then delete the archive. A
// failure at any step returns false, and a failed unpack leaves the archive in place.
bool extractInstallerUpdate(const QString& zipPath, const QString& destDir, int timeoutMs)
{
    if (!QFileInfo::exists(zipPath)) {
        qCritical() << "Installer update zip not found" << zipPath;
        return false;
    }
    QDir dest(destDir);
    if (dest.exists() && !dest.removeRecursively()) {
        qCritical() << "Failed remove old installer update directory" << destDir;
        return false;
    }
    if (!QDir().mkpath(destDir)) {
        qCritical() << "Failed create installer update directory" << destDir;
        return false;
    }
#ifdef Q_OS_WIN
    const bool unpacked = expandArchiveWithPowerShell(zipPath, destDir, timeoutMs);
#else
    const bool unpacked = unpackWithZipReader(zipPath, destDir, timeoutMs);
    if (unpacked)
        markProgramsExecutable(destDir);
#endif
    if (!unpacked)
        return false;
    if (!QFile::remove(zipPath))
        qWarning() << "Failed delete installer update zip" << zipPath;
    return true;
}

bool expandArchiveWithPowerShell(const QString& zipPath, const QString& destDir, int timeoutMs)
{
    QProcess powershell;
    powershell.start(QStringLiteral("powershell"),
                     {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                      QStringLiteral("-Command"), expandArchiveCommand(zipPath, destDir)},
                     QIODevice::ReadWrite);
    // waitForFinished also returns false when the process never started; the process state tells
    // that case apart from a time-out. After a kill it waits up to 5 seconds for the process to
    // end.
    if (!powershell.waitForFinished(timeoutMs)) {
        if (powershell.state() == QProcess::NotRunning) {
            qCritical() << "Installer update unzip failed" << powershell.errorString();
            return false;
        }
        qCritical() << "Installer update unzip timed out";
        powershell.kill();
        powershell.waitForFinished(5000);
        return false;
    }
    // A crash or a non-zero exit code counts as failure, and the process's error output is logged.
    if (powershell.exitStatus() != QProcess::NormalExit || powershell.exitCode() != 0) {
        qCritical() << "Installer update unzip failed" << QString::fromLocal8Bit(powershell.readAllStandardError());
        return false;
    }
    return true;
}

bool unpackWithZipReader(const QString& zipPath, const QString& destDir, int timeoutMs)
{
    // The reader cannot be stopped; on a time-out it finishes on its own thread, unobserved.
    auto outcome = std::make_shared<std::promise<bool>>();
    std::future<bool> unpacked = outcome->get_future();
    std::thread([zipPath, destDir, outcome] { outcome->set_value(extractZipArchive(zipPath, destDir)); }).detach();
    if (unpacked.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        qCritical() << "Installer update unzip timed out";
        return false;
    }
    if (!unpacked.get()) {
        qCritical() << "Installer update unzip failed" << zipPath;
        return false;
    }
    return true;
}

QString checkedUpdaterPath(const QString& updateDir)
{
    const QString expected = updateDir + u'/' + QString::fromLatin1(kUpdaterProgram);
    const QFileInfo updater(expected);
    if (!updater.exists()) {
        qCritical() << "Updater.exe not found in installer update" << expected;
        return QString();
    }
    // Canonical paths resolve links. The Updater must be a regular file, not a link, and its
    // canonical folder must equal the update folder's canonical path. An empty return means it was
    // rejected.
    const QString folder = QFileInfo(updateDir).canonicalFilePath();
    const QString resolved = updater.canonicalFilePath();
    if (updater.isSymLink() || !updater.isFile() || folder.isEmpty() || QFileInfo(resolved).absolutePath() != folder) {
        qCritical() << "Updater.exe of installer update is not a file of the update folder" << expected;
        return QString();
    }
    return resolved;
}

bool launchUpdater(const QString& updater, const QString& targetDir, const QString& updateDir)
{
    const QStringList arguments = updaterArguments(targetDir, updateDir);
#ifdef Q_OS_WIN
    const std::wstring file = QDir::toNativeSeparators(updater).toStdWString();
    const std::wstring parameters = joinWinArgs(arguments).toStdWString();
    // The "runas" verb asks Windows for elevation, which brings up the consent prompt.
    const HINSTANCE result = ShellExecuteW(nullptr, L"runas", file.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
    // ShellExecuteW signals success with a value above 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
#else
    // Elsewhere the Updater starts detached, with its own folder as the working directory.
    return QProcess::startDetached(updater, arguments, QFileInfo(updater).absolutePath());
#endif
}
