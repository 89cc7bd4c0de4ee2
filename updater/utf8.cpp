/*
 * Converts between UTF-8 bytes and wide text one code point at a time, rejecting the whole text at
 * the first invalid sequence or unencodable code point rather than replacing it.
 */
#include "updater/utf8.h"

namespace zeb::updater {

std::optional<std::wstring> widenUtf8(const std::string& text)
{
    std::wstring wide;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t point = 0;
        // The lead byte gives the sequence length and its payload bits; a stray continuation byte
        // (10xxxxxx) or a byte from 0xF8 up is rejected.
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            point = (point << 6) | (next & 0x3F);
        }
        // Smallest code point for each sequence length, indexed by length; C0 80 decodes to 0,
        // below 0x80, and is rejected as overlong.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return std::nullopt; // overlong, out of range or a surrogate
        wide.push_back(static_cast<wchar_t>(point));
        i += length;
    }
    return wide;
}

std::optional<std::string> narrowUtf8(const std::wstring& text)
{
    std::string narrow;
    for (const wchar_t c : text) {
        const auto point = static_cast<char32_t>(c);
        if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return std::nullopt;
        if (point < 0x80) {
            narrow.push_back(static_cast<char>(point));
        } else if (point < 0x800) {
            // Two bytes for U+0080 to U+07FF: U+00E9 gives 0xC0 | 0x3 = 0xC3 and 0x80 | 0x29 =
            // 0xA9.
            narrow.push_back(static_cast<char>(0xC0 | (point >> 6)));
            narrow.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else if (point < 0x10000) {
            narrow.push_back(static_cast<char>(0xE0 | (point >> 12)));
            narrow.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        } else {
            narrow.push_back(static_cast<char>(0xF0 | (point >> 18)));
            narrow.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
            narrow.push_back(static_cast<char>(0x80 | (point & 0x3F)));
        }
    }
    return narrow;
}

} // namespace zeb::updater
