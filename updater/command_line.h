#pragma once

#include <string>
#include <vector>

namespace zeb::updater {

// The value that follows the first argument equal to `name` (whole argument, case significant),
// looking at args[1] .. args[size - 2]; empty when the option is absent or is the last argument.
// args[0] is the program name.
std::wstring argValue(const std::vector<std::wstring>& args, const std::wstring& name);

// One argument in double quotes, escaped so that the Windows command-line splitter
// (CommandLineToArgvW and the C runtime) gives back exactly `argument`: backslashes that precede a
// double quote or the closing quote are doubled, every double quote is preceded by a backslash, and an
// empty argument stays as "".
std::wstring quoteCommandLineArgument(const std::wstring& argument);

// The whole command line for starting `program` with `arguments`: the program path in double quotes
// (the splitter takes the first item up to the next quote, without escapes), then each argument quoted
// as above, separated by single blanks.
std::wstring buildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

} // namespace zeb::updater
