/*
 * Runs one stage per process: run picks the stage from --stage, the bootstrap stage copies this
 * program next to the installer and starts that copy, and the main stage resolves the update
 * folder, moves old configs out, copies the update and restarts the installer. Both stages share
 * the status file, the per-user folders and the file replacer built in the constructor, and hand
 * the update folder over both on the command line and through update_dir.txt.
 */
#include "updater/updater_stages.h"

#include "updater/command_line.h"
#include "updater/updater_names.h"

namespace fs = std::filesystem;

namespace zeb::updater {

// Members start in declaration order, and statusFile keeps a reference to folders, so folders must
// stay declared before statusFile.
UpdaterStages::UpdaterStages(ProcessPlatform& platform, FileOperations& operations, StageTiming timing)
    : platform(platform),
      operations(operations),
      timing(timing),
      folders(platform.userFolder()),
      statusFile(folders),
      replacer(operations, timing.retry)
{}

int UpdaterStages::run(const std::vector<std::wstring>& args)
{
    const std::wstring stage = argValue(args, names::stageOption);
    if (stage == names::bootstrapStage) {
        const std::wstring targetDir = argValue(args, names::targetDirOption);
        if (targetDir.empty())
            return ExitBadCommandLine;
        return runBootstrap(pathFromWide(targetDir), pathFromWide(argValue(args, names::updateDirOption)));
    }
    // Any --stage value other than bootstrap, or none at all, runs the main stage; an empty
    // --update-dir is resolved later by resolveUpdateDir.
    return runMain(pathFromWide(argValue(args, names::updateDirOption)));
}

namespace {

// The main stage runs in another working folder, so relative paths are fixed here.
fs::path absoluteOrSame(const fs::path& path)
{
    if (path.empty())
        return path;
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute;
}

// The listing is closed again before the caller deletes the folder (Windows keeps an open folder).
bool hasEntries(const fs::path& folder)
{
    std::error_code error;
    const fs::directory_iterator listing(folder, error);
    return !error && listing != fs::directory_iterator();
}

} // namespace

int UpdaterStages::runBootstrap(const fs::path& targetDirArgument, const fs::path& updateDirArgument)
{
    statusFile.appendStatus(status::bootstrapStart);
    const fs::path self = platform.exePath();
    if (self.empty())
        return ExitBootstrapCopy;

    const fs::path targetDir = absoluteOrSame(targetDirArgument);
    const fs::path updateDir = absoluteOrSame(updateDirArgument);
    std::error_code ignored;
    fs::create_directories(targetDir, ignored); // a failure shows in the copy

    const fs::path destination = targetDir / self.filename();
    // Started from the target folder itself: the copy is already in place, and removing it would lose it.
    if (!denotesSameFile(self, destination)) {
        // Removal comes before the copy; either failure ends the stage with ExitBootstrapCopy and
        // no main stage is started.
        if (!replacer.removeFileWithRetry(destination)) {
            statusFile.appendStatus(status::bootstrapRemoveFailed);
            return ExitBootstrapCopy;
        }
        if (!replacer.copyFileWithRetry(self, destination)) {
            statusFile.appendStatus(status::bootstrapCopyFailed);
            return ExitBootstrapCopy;
        }
    }
    statusFile.appendStatus(status::bootstrapCopied);

    std::vector<std::wstring> mainArguments{names::stageOption, names::mainStage};
    if (!updateDir.empty()) {
        // The update folder goes both into update_dir.txt and onto the command line; with an empty
        // path neither is written, and the main stage falls back to whatever update_dir.txt
        // already holds, or to the default folder.
        statusFile.writeUpdateDir(updateDir);
        mainArguments.push_back(names::updateDirOption);
        mainArguments.push_back(wideFromPath(updateDir));
    }
    if (!platform.launch(destination, mainArguments)) {
        statusFile.appendStatus(status::bootstrapLaunchMainFailed);
        return ExitBootstrapLaunch;
    }
    statusFile.appendStatus(status::bootstrapLaunchMainOk);
    return ExitOk;
}

fs::path UpdaterStages::resolveUpdateDir(const fs::path& updateDirArgument) const
{
    // First non-empty wins: the argument, then the recorded path, then the default update folder
    // below the application folder, which baseAppPath creates and which is empty when the user
    // folder is unknown.
    if (!updateDirArgument.empty())
        return updateDirArgument;
    const fs::path recorded = statusFile.readUpdateDir();
    if (!recorded.empty())
        return recorded;
    return folders.baseAppPath(names::applicationName, names::defaultUpdateFolder);
}

void UpdaterStages::moveInstallerConfigs(const fs::path& installerDir)
{
    const fs::path configs = installerDir / names::configsFolder;
    std::error_code error;
    if (!fs::is_directory(configs, error))
        return;
    if (!hasEntries(configs))
        return; // unreadable or empty: left in place

    const fs::path userConfigs = folders.confDirPath(names::applicationName, L"");
    if (userConfigs.empty())
        return;
    // The hand-off files of the update under way stay as they are.
    const std::vector<fs::path> keep{userConfigs / names::statusFileName, userConfigs / names::updateDirFileName};
    // The installer's configs folder is deleted only after a successful copy; a failed copy leaves
    // it in place, to be tried again by the next main stage.
    if (replacer.copyOverwriteRecursive(configs, userConfigs, keep).succeeded)
        fs::remove_all(configs, error);
}

int UpdaterStages::runMain(const fs::path& updateDirArgument)
{
    statusFile.appendStatus(status::mainStart);
    operations.pause(timing.mainStageWait);

    const fs::path exe = platform.exePath();
    const fs::path installerDir = exe.parent_path();

    const fs::path updateDir = resolveUpdateDir(updateDirArgument);
    std::error_code error;
    const fs::file_status updateStatus = fs::status(updateDir, error);
    // A status error counts as missing; the stage then ends with ExitOk without starting the
    // installer again.
    if (error || !fs::exists(updateStatus)) {
        statusFile.appendStatus(status::updateDirMissing);
        return ExitOk;
    }

    // Configs are moved before the update is copied, so a configs folder that the update brings
    // stays in the installer's folder.
    moveInstallerConfigs(installerDir);

    // The running updater's own program file is passed as the file to keep.
    const CopyOutcome copy = replacer.copyOverwriteRecursive(updateDir, installerDir, {exe});
    if (!copy.succeeded) {
        statusFile.appendStatus(status::copyFailed);
        statusFile.appendStatus(status::copyBestEffortFailed);
    } else if (copy.filesCopied == 0) {
        statusFile.appendStatus(status::nothingCopied);
    } else {
        statusFile.appendStatus(status::updated);
    }

    // The installer is started whatever the copy outcome, under its fixed program name in the
    // installer's folder.
    if (!platform.launch(installerDir / names::installerProgram, {})) {
        statusFile.appendStatus(status::relaunchFailed);
        return ExitRelaunchFailed;
    }
    statusFile.appendStatus(status::relaunchOk);
    return ExitOk;
}

} // namespace zeb::updater
