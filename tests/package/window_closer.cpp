// Test tool for the Windows package: starts a window program, waits for its main window, asks it to
// close as the title bar's close button does (WM_CLOSE), answers the closing question with its default
// button (Return), and waits for the program to end.
//
//   window_closer <program> <main window title> <question window title> <seconds>
//
// Prints one line per step reached ("window shown: ...", "question shown: ...", "exit code: N") and
// exits 0 when the program ended with exit code 0 within the time; otherwise 1 with the step that failed.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

struct Search
{
    DWORD processId;
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->processId || !IsWindowVisible(window))
        return TRUE;
    wchar_t title[512] = {};
    GetWindowTextW(window, title, 512);
    if (std::wcscmp(title, search->title) != 0)
        return TRUE;
    search->found = window;
    return FALSE;
}

// The visible top-level window of the process with that title, or null once the time is over.
HWND waitForWindow(const PROCESS_INFORMATION& process, const wchar_t* title, ULONGLONG deadline)
{
    while (GetTickCount64() < deadline) {
        Search search{process.dwProcessId, title, nullptr};
        EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
            return nullptr;
        Sleep(100);
    }
    return nullptr;
}

int fail(const PROCESS_INFORMATION& process, const char* step)
{
    std::printf("failed: %s\n", step);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code) && code != STILL_ACTIVE)
        std::printf("program ended early, exit code: %lu\n", static_cast<unsigned long>(code));
    else
        TerminateProcess(process.hProcess, 99);
    std::fflush(stdout);
    return 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: window_closer <program> <main window title> <question window title> <seconds>\n");
        return 2;
    }
    const std::wstring program = argv[1];
    const ULONGLONG deadline = GetTickCount64() + 1000ull * std::wcstoul(argv[4], nullptr, 10);

    std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process)) {
        std::printf("failed: cannot start the program (error %lu)\n", GetLastError());
        return 1;
    }

    HWND window = waitForWindow(process, argv[2], deadline);
    if (!window)
        return fail(process, "no main window");
    std::printf("window shown: %ls\n", argv[2]);
    std::fflush(stdout);
    PostMessageW(window, WM_CLOSE, 0, 0);

    HWND question = waitForWindow(process, argv[3], deadline);
    if (!question)
        return fail(process, "no closing question");
    std::printf("question shown: %ls\n", argv[3]);
    std::fflush(stdout);
    // Return presses the question's default button, until the program has gone.
    const LPARAM returnDown = 1 | (MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC) << 16);
    const LPARAM returnUp = returnDown | (1u << 30) | (1u << 31);
    while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT && GetTickCount64() < deadline) {
        if (IsWindow(question)) {
            PostMessageW(question, WM_KEYDOWN, VK_RETURN, returnDown);
            PostMessageW(question, WM_KEYUP, VK_RETURN, returnUp);
        }
        WaitForSingleObject(process.hProcess, 1000);
    }
    if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0)
        return fail(process, "the program did not end");
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("exit code: %lu\n", static_cast<unsigned long>(code));
    std::fflush(stdout);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0 ? 0 : 1;
}
