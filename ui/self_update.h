#pragma once

// The installer's side of its self-update, apart from the window: version test, the update's files,
// the status file update.txt, unpacking, the start of the Updater, and the check at the next start.
//
// The update package is trusted because it came over TLS from the maker's server; the server sends
// no digest or signature that could be checked here. What is started is therefore limited to the
// Updater inside the freshly unpacked update folder.

#include "server/device_version_data.h"

#include <QString>
#include <QStringList>

// Names the installer shares with the Updater.
inline constexpr char kInstallerAppName[] = "ZEBDeviceInstaller";
inline constexpr char kUpdaterProgram[] = "Updater.exe";
inline constexpr char kInstallerProgram[] = "ZEBDeviceInstaller.exe";

// Longest wait for the unpacking of an update, in milliseconds.
inline constexpr int kInstallerUnpackTimeoutMs = 120000;

// Status file lines of the installer.
inline constexpr char kStatusStartUpdater[] = "status: start_updater";
inline constexpr char kStatusExpected[] = "expected:";
inline constexpr char kStatusBuildTime[] = "build time :";
inline constexpr char kStatusGitHash[] = "git hash :";
inline constexpr char kStatusUpdated[] = "status: updated";
inline constexpr char kStatusUpdateFixed[] = "status: update fixed";
// An attempt that failed before the Updater ran; followed by the text shown on the update page.
inline constexpr char kStatusInstallerFailed[] = "status: installer_update_failed:";

// Lines of the attempt file.
inline constexpr char kAttemptVersion[] = "version:";
inline constexpr char kAttemptBuildTime[] = "build time:";
inline constexpr char kAttemptGitHash[] = "git hash:";
inline constexpr char kAttemptFailed[] = "failed:";
// Why a build whose git hash did not match counts as failed.
inline constexpr char kHashMismatchReason[] = "the installed files are not the offered build";

// True when offered is newer than own: major, then minor, then patch; the texts are not compared.
bool isNewerInstallerVersion(const Version& offered, const Version& own = CurrentVersion);

// PowerShell's literal string: each single quote, the ASCII apostrophe and U+2018 to U+201B alike,
// doubled, the whole enclosed in single quotes.
QString quotePowerShellSingleArg(QString text);
// One argument of a Windows command line: enclosed in double quotes, with each double quote written
// \", when it holds white space or a double quote; otherwise unchanged. Backslashes stay as they are.
QString quoteWinArg(const QString& arg);
// The arguments through quoteWinArg, joined with single blanks.
QString joinWinArgs(const QStringList& args);
// The PowerShell command that unpacks zipPath into destDir.
QString expandArchiveCommand(const QString& zipPath, const QString& destDir);
// The Updater's first-stage command line.
QStringList updaterArguments(const QString& targetDir, const QString& updateDir);

// The files of one self-update.
struct InstallerUpdatePaths
{
    QString zip;         // the downloaded package
    QString updateDir;   // the unpacked update
    QString statusFile;  // update.txt
    QString attemptFile; // update_attempt.txt: the build last handed to the Updater

    QString updater() const;
    // The per-user places: downloads/ZEBDeviceInstallerUpdate.zip, ZEBDeviceInstallerUpdate,
    // configs/update.txt, configs/update_attempt.txt.
    static InstallerUpdatePaths standard();
};

// The identity a build compares an update against.
struct BuildIdentity
{
    QString gitHash;
    QString buildTime;

    static BuildIdentity compiledIn();
};

// The build time as "yyyy-MM-ddTHH:mm:ssZ": a time of the form "dd.MM.yyyy HH:mm" (local time) is
// converted to UTC, anything else is returned trimmed.
QString utcBuildTime(const QString& buildTime);

// Truncates the status file and writes the installer's four lines for offered. False when the file
// cannot be opened or written.
bool writeUpdateStartLines(const QString& statusFile, const Version& offered);
// Truncates the status file and records an attempt that failed before the Updater ran.
bool writeUpdateFailure(const QString& statusFile, const QString& reason);

// The build last handed to the Updater and, once a later start found that it did not take, why.
// Kept in a file of its own: the Updater appends to update.txt, and the installer truncates that file
// for each attempt and removes it after the check, so it cannot remember a build across starts.
// Lines "version: 1.4.16", "build time: ...", "git hash: ..." and, once failed, "failed: <reason>".
struct UpdateAttempt
{
    Version version;
    QString failure; // empty while the outcome is not known

    bool failed() const { return !failure.isEmpty(); }
    // The same version numbers and git hash.
    bool isBuild(const Version& offered) const;
};

bool writeUpdateAttempt(const QString& attemptFile, const UpdateAttempt& attempt);
// False when the file is missing or names no version.
bool readUpdateAttempt(const QString& attemptFile, UpdateAttempt& attempt);

// What the status file says, read line by line (trimmed, empty lines skipped).
struct UpdateStatusRecord
{
    bool fixed = false;           // "status: update fixed" anywhere
    bool updated = false;         // "status: updated"
    bool handOverStarted = false; // "status: start_updater"
    QString expectedBuild;
    QString expectedHash;
    QString failure;            // why the attempt failed, for the user; empty when nothing failed or it is unknown
    bool updaterFailed = false; // the failure was the Updater's own: the build did not take

    static UpdateStatusRecord parse(const QStringList& lines);
};

// The outcome of the check at start-up.
struct InstallerUpdateCheck
{
    enum class Result {
        None,         // no update under way; nothing said
        Confirmed,    // the update is in place; details for the user
        HashMismatch, // the Updater ran, but this is not the build it installed
        CleanedUp,    // an earlier check's leftovers removed
        Failed,       // the attempt failed; failure says what
    };
    Result result = Result::None;
    QString details;
    QString failure;
};

// Reads the status file while the update folder exists (or the file records a failed attempt),
// rewrites or removes it, removes the update folder when done, and logs the outcome. A build that
// did not take (a git hash mismatch, or a failure the Updater reported) is marked failed in the
// attempt file; a confirmed update removes that file.
InstallerUpdateCheck checkInstallerUpdateStatus(const InstallerUpdatePaths& paths, const BuildIdentity& own);

// Replaces destDir by the content of zipPath and deletes the ZIP. Logs the cause of a failure.
bool extractInstallerUpdate(const QString& zipPath, const QString& destDir, int timeoutMs = kInstallerUnpackTimeoutMs);
// Unpacks through PowerShell's Expand-Archive, waiting at most timeoutMs (the Windows program's way).
bool expandArchiveWithPowerShell(const QString& zipPath, const QString& destDir, int timeoutMs);
// Unpacks through the program's own ZIP reader, waiting at most timeoutMs.
bool unpackWithZipReader(const QString& zipPath, const QString& destDir, int timeoutMs);

// The Updater of the unpacked update: a plain file at the top of updateDir, with links resolved.
// Empty, with the reason logged, otherwise.
QString checkedUpdaterPath(const QString& updateDir);
// Starts updater's first stage for targetDir and updateDir without waiting for it. Windows asks for
// administrator rights through the shell; elsewhere the Updater runs detached with the user's rights.
bool launchUpdater(const QString& updater, const QString& targetDir, const QString& updateDir);
