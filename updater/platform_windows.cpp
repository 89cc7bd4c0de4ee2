/*
 * Windows forms of the platform calls, working on wide text and native wide paths directly, so the
 * path and text conversions are plain copies.
 */
#include "updater/platform.h"

#include "updater/command_line.h"

#include <windows.h>

namespace zeb::updater {

std::filesystem::path getExePath()
{
    std::vector<wchar_t> buffer(260);
    for (;;) {
        // GetModuleFileNameW returns the buffer size when it had to cut the path, so only a length
        // below the size is the whole path.
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2); // cut: ask again with a larger buffer
    }
}

bool launchDetached(const std::filesystem::path& program, const std::vector<std::wstring>& arguments)
{
    const std::wstring commandLine = buildCommandLine(program.wstring(), arguments);
    // CreateProcessW may write into its command line, so it gets a writable, zero-ended copy.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');

    const std::wstring folder = program.parent_path().wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // DETACHED_PROCESS gives the child no console, FALSE lets it inherit no handles, and a program
    // path without a folder part starts it in this process's current folder.
    const BOOL started = CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                                        nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    if (!started)
        return false;
    // Nothing waits for the child, so both handles are closed at once.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

std::optional<std::wstring> environmentValue(const std::wstring& name)
{
    // Asked with no buffer, the call returns the size needed including the terminating zero, or 0
    // when the variable is not set; the second call returns the length without that zero.
    const DWORD needed = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (needed == 0)
        return std::nullopt;
    std::vector<wchar_t> buffer(needed);
    const DWORD length = GetEnvironmentVariableW(name.c_str(), buffer.data(), needed);
    if (length >= needed)
        return std::nullopt; // changed between the two calls
    return std::wstring(buffer.data(), length);
}

std::filesystem::path pathFromWide(const std::wstring& text)
{
    return std::filesystem::path(text);
}

std::wstring wideFromPath(const std::filesystem::path& path)
{
    return path.wstring();
}

std::filesystem::path userProfileFolder()
{
    const std::optional<std::wstring> profile = environmentValue(L"USERPROFILE");
    if (!profile || profile->empty())
        return {};
    return std::filesystem::path(*profile);
}

} // namespace zeb::updater
