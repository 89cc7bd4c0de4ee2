#pragma once

#include <optional>
#include <string>

namespace zeb::updater {

// UTF-8 to and from wide text (one wchar_t per code point, as on POSIX systems); nullopt for an invalid
// sequence or a code point that has no UTF-8 form.
std::optional<std::wstring> widenUtf8(const std::string& text);
std::optional<std::string> narrowUtf8(const std::wstring& text);

} // namespace zeb::updater
