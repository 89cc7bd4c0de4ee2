/*
 * POSIX forms of the platform calls: the program path comes from the /proc/self/exe link, programs
 * start through posix_spawn in a session of their own with the standard streams on /dev/null, and
 * environment values and paths pass through the UTF-8 helpers, so text that is not valid UTF-8
 * turns into nullopt or an empty path.
 */
#include "updater/platform.h"

#include "updater/utf8.h"

#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

// The current environment, handed unchanged to the started program.
extern char** environ;

namespace zeb::updater {

std::filesystem::path getExePath()
{
    std::vector<char> buffer(260);
    for (;;) {
        // readlink writes no terminating zero and silently cuts a path that does not fit, so a
        // result as long as the buffer may be cut: with 260 bytes and a 300-byte path it returns
        // 260, the buffer grows to 520, and the next call returns 300.
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0)
            return {};
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

// Owns the spawn attribute and file-action objects for one start.
class SpawnSetup
{
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

bool launchDetached(const std::filesystem::path& program, const std::vector<std::wstring>& arguments)
{
    // argv[0] is the path's native bytes; only the other arguments are converted, and one without
    // a UTF-8 form ends the start before anything is spawned.
    std::vector<std::string> texts{program.string()};
    for (const std::wstring& argument : arguments) {
        const std::optional<std::string> text = narrowUtf8(argument);
        if (!text)
            return false;
        texts.push_back(*text);
    }
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    // Detached: own session, no inherited standard streams, started in the program's folder.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&setup.actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    const std::string folder = program.parent_path().string();
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());
    // An empty signal mask keeps the child from inheriting signals blocked in this process.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    pid_t child = 0;
    return posix_spawn(&child, texts.front().c_str(), &setup.actions, &setup.attributes, argv.data(), environ) == 0;
}

std::optional<std::wstring> environmentValue(const std::wstring& name)
{
    const std::optional<std::string> narrowName = narrowUtf8(name);
    const char* value = narrowName ? std::getenv(narrowName->c_str()) : nullptr;
    if (!value)
        return std::nullopt;
    return widenUtf8(value);
}

std::filesystem::path pathFromWide(const std::wstring& text)
{
    return std::filesystem::path(narrowUtf8(text).value_or(std::string()));
}

std::wstring wideFromPath(const std::filesystem::path& path)
{
    return widenUtf8(path.string()).value_or(std::wstring());
}

std::filesystem::path userProfileFolder()
{
    // A USERPROFILE that is set but empty still wins and yields an empty path; HOME is read only
    // when USERPROFILE is unset.
    for (const char* name : {"USERPROFILE", "HOME"}) {
        if (const char* value = std::getenv(name))
            return std::filesystem::path(value);
    }
    return {};
}

} // namespace zeb::updater
