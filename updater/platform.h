#pragma once

// The few operating-system calls of the updater. Windows: platform_windows.cpp (GetModuleFileNameW,
// CreateProcessW, USERPROFILE); elsewhere: platform_posix.cpp (/proc/self/exe, posix_spawn in a new
// session, USERPROFILE or else HOME). Everything else of the updater is shared.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zeb::updater {

// Full path of the running program file; empty when it cannot be read.
std::filesystem::path getExePath();

// Starts `program` with `arguments`, detached (no console, handles not inherited, working folder = the
// program's folder), without waiting for it. True when the program was started.
bool launchDetached(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);

// The user's folder ("USERPROFILE"; on POSIX "HOME" when that is unset); empty when unknown.
std::filesystem::path userProfileFolder();

// The value of an environment variable, if set.
std::optional<std::wstring> environmentValue(const std::wstring& name);

// Wide text and paths: the native form on Windows; UTF-8 file names on POSIX, converted here rather
// than through the "C" locale, which knows ASCII only.
std::filesystem::path pathFromWide(const std::wstring& text);
std::wstring wideFromPath(const std::filesystem::path& path);

// The object the stages use, so tests can name another program file or user folder.
class ProcessPlatform
{
public:
    virtual ~ProcessPlatform() = default;
    virtual std::filesystem::path exePath() const { return getExePath(); }
    virtual std::filesystem::path userFolder() const { return userProfileFolder(); }
    virtual bool launch(const std::filesystem::path& program, const std::vector<std::wstring>& arguments)
    {
        return launchDetached(program, arguments);
    }
};

} // namespace zeb::updater
