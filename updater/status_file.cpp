/*
 * Writes and reads the two hand-off files through paths from UserFolders, each call opening and
 * closing its file; an empty path, meaning no known user folder, makes every call do nothing or
 * return empty.
 */
#include "updater/status_file.h"

#include "updater/updater_names.h"

#include <fstream>

namespace fs = std::filesystem;

namespace zeb::updater {

void StatusFile::appendStatus(const std::string& line) const
{
    const fs::path path = folders.confDirPath(names::applicationName, names::statusFileName);
    if (path.empty())
        return;
    std::ofstream file(path, std::ios::out | std::ios::app); // text mode: the platform's line end
    if (file)
        file << line << '\n';
}

void StatusFile::writeUpdateDir(const fs::path& updateDir) const
{
    const fs::path path = folders.confDirPath(names::applicationName, names::updateDirFileName);
    if (path.empty())
        return;
    // Binary mode writes the UTF-8 bytes as they are, with no line-end translation.
    std::ofstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (file)
        file << updateDir.u8string();
}

fs::path StatusFile::readUpdateDir() const
{
    const fs::path path = folders.confDirPath(names::applicationName, names::updateDirFileName);
    if (path.empty())
        return {};
    std::ifstream file(path, std::ios::in | std::ios::binary);
    std::string line;
    if (!file || !std::getline(file, line))
        return {};
    // Drops a carriage return left by a file saved with Windows line ends.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    try {
        return fs::u8path(line);
    } catch (const std::exception&) {
        return {}; // not valid UTF-8
    }
}

} // namespace zeb::updater
