#pragma once

#include "updater/file_replacement.h"
#include "updater/platform.h"
#include "updater/status_file.h"
#include "updater/user_folders.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zeb::updater {

// Exit codes of the updater.
enum ExitCode : int {
    ExitOk = 0,              // next program started; or main stage without an update folder
    ExitBadCommandLine = 1,  // command line not split; bootstrap without a target folder
    ExitBootstrapCopy = 2,   // own path unknown, old copy not removed, or self-copy failed
    ExitBootstrapLaunch = 3, // main stage not started
    ExitRelaunchFailed = 5,  // installer not started again
};

struct StageTiming
{
    RetryPolicy retry;
    std::chrono::milliseconds mainStageWait{3000}; // lets the installer's process end and free its files
};

// The two stages of a self-update. The bootstrap stage, run from the update folder, copies the updater
// into the installer's folder and starts that copy as the main stage; the main stage copies the update
// over the installer's folder and starts the installer again. Each step appends a status line.
class UpdaterStages
{
public:
    UpdaterStages(ProcessPlatform& platform, FileOperations& operations, StageTiming timing);

    // The program's command line (args[0] the program) to its exit code.
    int run(const std::vector<std::wstring>& args);

    int runBootstrap(const std::filesystem::path& targetDir, const std::filesystem::path& updateDir);
    int runMain(const std::filesystem::path& updateDirArgument);

private:
    std::filesystem::path resolveUpdateDir(const std::filesystem::path& updateDirArgument) const;
    void moveInstallerConfigs(const std::filesystem::path& installerDir);

    ProcessPlatform& platform;
    FileOperations& operations;
    StageTiming timing;
    UserFolders folders;
    StatusFile statusFile;
    FileReplacer replacer;
};

} // namespace zeb::updater
