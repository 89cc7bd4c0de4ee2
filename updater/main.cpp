// Updater: replaces the installer's files from an unpacked update and starts the installer again.
// Started as "--stage bootstrap --target-dir <installer folder> --update-dir <update folder>"; the
// bootstrap stage starts its copy in the installer's folder as "--stage main [--update-dir <folder>]".

#include "updater/platform.h"
#include "updater/updater_stages.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include "updater/utf8.h"
#endif

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zeb::updater;

#ifdef ZEB_UPDATER_TEST_HOOKS
// Test builds only: shorter retries and main-stage wait, so tests of held files do not wait a minute.
std::optional<long> testSetting(const wchar_t* name)
{
    const std::optional<std::wstring> value = environmentValue(name);
    if (!value || value->empty())
        return std::nullopt;
    try {
        return std::stol(*value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
#endif

StageTiming stageTiming()
{
    StageTiming timing;
#ifdef ZEB_UPDATER_TEST_HOOKS
    if (const auto attempts = testSetting(L"ZEB_UPDATER_TEST_ATTEMPTS"))
        timing.retry.attempts = static_cast<int>(*attempts);
    if (const auto pause = testSetting(L"ZEB_UPDATER_TEST_PAUSE_MS"))
        timing.retry.pause = std::chrono::milliseconds(*pause);
    if (const auto wait = testSetting(L"ZEB_UPDATER_TEST_MAIN_WAIT_MS"))
        timing.mainStageWait = std::chrono::milliseconds(*wait);
#endif
    return timing;
}

int runUpdater(const std::vector<std::wstring>& args)
{
    ProcessPlatform platform;
    FileOperations operations;
    UpdaterStages stages(platform, operations, stageTiming());
    return stages.run(args);
}

} // namespace

#ifdef _WIN32

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return ExitBadCommandLine;
    const std::vector<std::wstring> args(argv, argv + argc);
    LocalFree(argv);
    return runUpdater(args);
}

#else

int main(int argc, char** argv)
{
    std::vector<std::wstring> args;
    for (int i = 0; i < argc; ++i) {
        const std::optional<std::wstring> arg = widenUtf8(argv[i]);
        if (!arg)
            return ExitBadCommandLine; // not UTF-8
        args.push_back(*arg);
    }
    return runUpdater(args);
}

#endif
