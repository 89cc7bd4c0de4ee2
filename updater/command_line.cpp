/*
 * Helpers for the Updater's Windows command lines. They look up an option's value among the split
 * arguments and quote arguments so that the Windows splitter returns them unchanged.
 */
#include "updater/command_line.h"

namespace zeb::updater {

std::wstring argValue(const std::vector<std::wstring>& args, const std::wstring& name)
{
    // The search starts after the program name and stops before the last argument, so an option
    // given last has no value to take.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == name)
            return args[i + 1];
    }
    return {};
}

std::wstring quoteCommandLineArgument(const std::wstring& argument)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    // Backslashes are only counted until the next character decides how many to write: before a
    // quote the count is doubled plus one, elsewhere it is written as it came.
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // 2n backslashes + \" : n backslashes and a literal quote after splitting.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // Backslashes before the closing quote would escape it; doubled they stay literal.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments)
{
    // The program path gets no escaping, because the splitter reads it up to the next quote.
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments) {
        line.push_back(L' ');
        line += quoteCommandLineArgument(argument);
    }
    return line;
}

} // namespace zeb::updater
