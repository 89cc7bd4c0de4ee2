// Stand-in for a program the updater starts (the installer, or the updater's own copy). It records that it
// was started, with its arguments one per line, in "program_started.txt" in its working folder, written
// under another name first so a reader never sees half of it.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <stdlib.h>
#endif

namespace {

int record(const std::vector<std::string>& arguments)
{
    const std::filesystem::path record = std::filesystem::current_path() / "program_started.txt";
    const std::filesystem::path partial = std::filesystem::current_path() / "program_started.part";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << "started\n";
        for (const std::string& argument : arguments)
            file << argument << '\n';
        if (!file)
            return 1;
    }
    std::error_code error;
    std::filesystem::rename(partial, record, error);
    return error ? 1 : 0;
}

} // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    std::vector<std::string> arguments;
    for (int i = 1; i < __argc; ++i)
        arguments.push_back(std::filesystem::path(__wargv[i]).u8string());
    return record(arguments);
}
#else
int main(int argc, char** argv)
{
    return record(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
