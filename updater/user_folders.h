#pragma once

#include <filesystem>
#include <string>

namespace zeb::updater {

// The per-user folder tree below the user's folder: <user>/VantorelRovu/<application>/...
// Paths follow the standard joining rules, so an absolute part replaces what precedes it.
class UserFolders
{
public:
    explicit UserFolders(std::filesystem::path userFolder) : userFolder(std::move(userFolder)) {}

    // <user>/VantorelRovu/appName[/sub], created with all missing levels (sub included); empty when the
    // user folder is unknown.
    std::filesystem::path baseAppPath(const std::wstring& appName, const std::wstring& sub) const;

    // <base>/configs[/fileName]; creates the configs folder (or the file's folder); empty when the user
    // folder is unknown.
    std::filesystem::path confDirPath(const std::wstring& appName, const std::wstring& fileName) const;

private:
    std::filesystem::path userFolder;
};

} // namespace zeb::updater
