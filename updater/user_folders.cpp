/*
 * Builds per-user paths below the user's folder and creates their folders on each call, ignoring
 * creation errors, so a returned path may name a folder that does not exist.
 */
#include "updater/user_folders.h"

#include "updater/platform.h"

namespace fs = std::filesystem;

namespace zeb::updater {

fs::path UserFolders::baseAppPath(const std::wstring& appName, const std::wstring& sub) const
{
    if (userFolder.empty())
        return {};
    fs::path path = userFolder / "VantorelRovu" / pathFromWide(appName);
    if (!sub.empty())
        path /= pathFromWide(sub);
    std::error_code ignored;
    fs::create_directories(path, ignored);
    return path;
}

fs::path UserFolders::confDirPath(const std::wstring& appName, const std::wstring& fileName) const
{
    const fs::path base = baseAppPath(appName, L"");
    if (base.empty())
        return {};
    const fs::path configs = base / "configs";
    std::error_code ignored;
    if (fileName.empty()) {
        fs::create_directories(configs, ignored);
        return configs;
    }
    // fileName may hold subfolders, so the file's own parent folder is created, not only configs.
    const fs::path file = configs / pathFromWide(fileName);
    fs::create_directories(file.parent_path(), ignored);
    return file;
}

} // namespace zeb::updater
