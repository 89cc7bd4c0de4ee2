#pragma once

#include "updater/user_folders.h"

#include <filesystem>
#include <string>

namespace zeb::updater {

// The two hand-off files in the per-user configs folder of the installer: the status file update.txt
// (one line appended per step) and the path file update_dir.txt (the update folder, no line end).
// Neither reports a failure: a line or path that cannot be written is dropped.
class StatusFile
{
public:
    explicit StatusFile(const UserFolders& folders) : folders(folders) {}

    // Appends `line` and a line end to update.txt, opening and closing the file for each line.
    void appendStatus(const std::string& line) const;

    // Replaces update_dir.txt with `updateDir` (UTF-8 text, no line end).
    void writeUpdateDir(const std::filesystem::path& updateDir) const;

    // The first line of update_dir.txt; empty when the file is missing or unreadable.
    std::filesystem::path readUpdateDir() const;

private:
    const UserFolders& folders;
};

} // namespace zeb::updater
