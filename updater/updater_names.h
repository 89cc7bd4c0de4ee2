/*
 * Fixed names shared by the updater and the installer: file and folder names, the command-line
 * options and stage values, and the status lines appended to update.txt, one per step.
 */
#pragma once

// Names both programs of the self-update agree on.
namespace zeb::updater::names {

inline constexpr const wchar_t* applicationName = L"ZEBDeviceInstaller";
inline constexpr const wchar_t* installerProgram = L"ZEBDeviceInstaller.exe";
// Folder below the per-user application folder that the main stage falls back to when neither the
// command line nor update_dir.txt names an update folder.
inline constexpr const wchar_t* defaultUpdateFolder = L"ZEBDeviceInstallerUpdate";
inline constexpr const wchar_t* configsFolder = L"configs";
inline constexpr const wchar_t* statusFileName = L"update.txt";
// Written by the bootstrap stage and read by the main stage when it gets no --update-dir.
inline constexpr const wchar_t* updateDirFileName = L"update_dir.txt";

inline constexpr const wchar_t* stageOption = L"--stage";
inline constexpr const wchar_t* targetDirOption = L"--target-dir";
inline constexpr const wchar_t* updateDirOption = L"--update-dir";
inline constexpr const wchar_t* bootstrapStage = L"bootstrap";
inline constexpr const wchar_t* mainStage = L"main";

} // namespace zeb::updater::names

// The lines the updater appends to the status file.
namespace zeb::updater::status {

inline constexpr const char* bootstrapStart = "status: bootstrap_start";
inline constexpr const char* bootstrapRemoveFailed = "status: bootstrap_remove_failed";
inline constexpr const char* bootstrapCopyFailed = "status: bootstrap_copy_failed";
inline constexpr const char* bootstrapCopied = "status: bootstrap_copied";
inline constexpr const char* bootstrapLaunchMainOk = "status: bootstrap_launch_main_ok";
inline constexpr const char* bootstrapLaunchMainFailed = "status: bootstrap_launch_main_failed";
inline constexpr const char* mainStart = "status: main_start";
inline constexpr const char* updateDirMissing = "status: update_dir_missing";
inline constexpr const char* updated = "status: updated";
inline constexpr const char* nothingCopied = "status: nothing_copied"; // the update replaced no file
// A failed copy appends this line and then copyBestEffortFailed, so the two always appear
// together.
inline constexpr const char* copyFailed = "status: copy_failed";
inline constexpr const char* copyBestEffortFailed = "status: copy_best_effort_failed";
inline constexpr const char* relaunchOk = "status: relaunch_ok";
inline constexpr const char* relaunchFailed = "status: relaunch_failed";

} // namespace zeb::updater::status
