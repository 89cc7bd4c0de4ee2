// Test stand-in for powershell.exe: runs the one Expand-Archive command line of the installer's
// self-update (see README.md beside this file).

#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// Writes the reason to stderr and returns exit code 1, so each refusal is a one-line return in its
// caller.
int refuse(const std::string& why)
{
    std::cerr << why << "\n";
    return 1;
}

// Counts the curly single quotes U+2018 to U+201B as quotes as well as the ASCII apostrophe, so a
// literal opened with one kind may be closed with another.
bool isSingleQuote(char32_t c)
{
    return c == U'\'' || (c >= 0x2018 && c <= 0x201B);
}

// UTF-8 text to code points and back; the command arrives as UTF-8 on every platform here.
std::u32string decodeUtf8(const std::string& text)
{
    // Returns an empty string on a bad lead byte or a sequence cut off by the end of the text, and
    // run() refuses an empty command, so bad input cannot slip through.
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Counts the continuation bytes from the lead byte's top bits: 0xxxxxxx gives 0, 110xxxxx
        // gives 1, 1110xxxx gives 2, 11110xxx gives 3, and anything else (such as a stray
        // 10xxxxxx) gives -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        // For ASCII the right side is size + 1, which i never reaches. Otherwise the sequence
        // needs bytes up to i + extra inside the text: with 'é' (C3 A9) as the whole text, i = 0
        // and extra = 1 gives 1 >= 2, which is false, so it is accepted.
        if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0))
            return {};
        // Keeps the payload bits of the lead byte; each continuation byte then adds its low six
        // bits. For C3 A9: 0x03 << 6 | 0x29 = 0xE9.
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (int k = 1; k <= extra; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += c;
        i += 1 + extra;
    }
    return out;
}

// The inverse of decodeUtf8. It picks the 1 to 4 byte form from the code point's range, so a
// quoted path turns back into the bytes it came in as.
std::string encodeUtf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The command's tokens: bare words, and single-quoted literals (marked by a leading quote flag).
struct Token
{
    std::u32string text;
    bool quoted = false;
};

// Splits on spaces and tabs only. It returns nullopt when a literal is never closed, when a
// closing quote runs straight into other text, or when a bare word holds any quote or double
// quote, so only the plain form run() expects gets through.
std::optional<std::vector<Token>> tokenize(const std::u32string& command)
{
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < command.size()) {
        if (command[i] == U' ' || command[i] == U'\t') {
            ++i;
            continue;
        }
        Token token;
        if (isSingleQuote(command[i])) {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < command.size()) {
                if (isSingleQuote(command[i])) {
                    // Inside a literal, two quotes in a row stand for one quote character. It
                    // keeps the second of the pair, so 'it''s' yields it's.
                    if (i + 1 < command.size() && isSingleQuote(command[i + 1])) {
                        token.text += command[i + 1];
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                token.text += command[i++];
            }
            if (!closed)
                return std::nullopt;
            // A closing quote must be followed by whitespace or the end, so 'a'b is refused rather
            // than joined into one token.
            if (i < command.size() && command[i] != U' ' && command[i] != U'\t')
                return std::nullopt;
        } else {
            while (i < command.size() && command[i] != U' ' && command[i] != U'\t') {
                if (isSingleQuote(command[i]) || command[i] == U'"')
                    return std::nullopt;
                token.text += command[i++];
            }
        }
        tokens.push_back(token);
    }
    return tokens;
}

// On Windows the UTF-8 bytes are widened to UTF-16 first, so non-ASCII names reach the file system
// intact. Elsewhere the bytes are used as the path unchanged.
fs::path pathFromUtf8(const std::string& text)
{
#ifdef _WIN32
    std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0)),
                      L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), int(wide.size()));
    return fs::path(wide);
#else
    return fs::path(text);
#endif
}

// Reads a little-endian value at the offset with no bounds check. Each caller must first make sure
// that at + 1 (or at + 3 for le32) lies inside d.
uint32_t le16(const std::string& d, size_t at)
{
    return uint32_t(static_cast<unsigned char>(d[at])) | uint32_t(static_cast<unsigned char>(d[at + 1])) << 8;
}

uint32_t le32(const std::string& d, size_t at)
{
    return le16(d, at) | le16(d, at + 2) << 16;
}

// A negative window size makes zlib expect raw deflate data with no zlib header, which is the form
// zip entries use. The output is sized in advance to the size the directory states.
bool inflateRaw(const std::string& in, size_t size, std::string& out)
{
    out.assign(size, '\0');
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    // Succeeds only when the stream ended and filled exactly the stated size. Data that is cut
    // short, or that decodes to a different length, is refused.
    const bool complete = result == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    return complete;
}

// True when the entry name stays below the destination: relative, no drive, no "..".
bool staysInside(const std::string& name)
{
    // Refuses any colon, which covers drive letters such as C:.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    // Uses <= so that the part after a trailing separator is checked too. Each part between
    // separators is compared as a whole: "a/../b" is refused, "a/..b" is accepted.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

int expandArchive(const fs::path& zip, const fs::path& destination)
{
    // Compared in lower case, so Update.ZIP is accepted.
    std::string extension = zip.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".zip")
        return refuse("Expand-Archive : .zip is the only supported archive file format.");
    std::ifstream file(zip, std::ios::binary);
    if (!file)
        return refuse("Expand-Archive : The path '" + zip.u8string()
                      + "' either does not exist or is not a valid file system path.");
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    // End of central directory: 22 bytes plus a comment of at most 65535 bytes.
    size_t eocd = std::string::npos;
    // Scans backwards for the end-of-central-directory signature, from the last possible 22-byte
    // record to the longest comment. A file shorter than 22 bytes never enters the loop and is
    // refused below.
    for (size_t back = 22; back <= data.size() && back <= 22 + 65535; ++back) {
        if (le32(data, data.size() - back) == 0x06054b50) {
            eocd = data.size() - back;
            break;
        }
    }
    if (eocd == std::string::npos)
        return refuse("Expand-Archive : The archive file '" + zip.u8string() + "' is not a valid zip archive.");
    // The total entry count is at offset 10 of that record, and the offset of the central
    // directory is at 16.
    const uint32_t count = le16(data, eocd + 10);
    size_t entry = le32(data, eocd + 16);

    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
        return refuse("Expand-Archive : cannot create '" + destination.u8string() + "': " + error.message());

    // Walks the central directory's 46-byte fixed headers. Each one gives the method, the CRC,
    // both sizes, and the lengths of the name, extra field and comment; together these lead to the
    // next header and to the entry's local header.
    for (uint32_t n = 0; n < count; ++n) {
        if (entry + 46 > data.size() || le32(data, entry) != 0x02014b50)
            return refuse("Expand-Archive : broken central directory in '" + zip.u8string() + "'.");
        const uint32_t method = le16(data, entry + 10);
        const uint32_t crc = le32(data, entry + 16);
        const uint32_t packed = le32(data, entry + 20);
        const uint32_t size = le32(data, entry + 24);
        const uint32_t nameLength = le16(data, entry + 28);
        const size_t next = entry + 46 + nameLength + le16(data, entry + 30) + le16(data, entry + 32);
        const size_t local = le32(data, entry + 42);
        if (entry + 46 + nameLength > data.size())
            return refuse("Expand-Archive : broken central directory in '" + zip.u8string() + "'.");
        const std::string name = data.substr(entry + 46, nameLength);
        // Advanced before the checks below, so a directory entry's continue still moves on to the
        // next header.
        entry = next;

        if (!staysInside(name))
            return refuse("Expand-Archive : The archive entry '" + name + "' is outside the destination folder.");
        const fs::path target = destination / pathFromUtf8(name);
        // The name is not empty here, because staysInside refuses an empty name. A trailing slash
        // marks a folder, which is only created.
        if (name.back() == '/' || name.back() == '\\') {
            fs::create_directories(target, error);
            if (error)
                return refuse("Expand-Archive : cannot create '" + target.u8string() + "'.");
            continue;
        }
        if (local + 30 > data.size() || le32(data, local) != 0x04034b50)
            return refuse("Expand-Archive : broken entry '" + name + "'.");
        // The data starts after the 30-byte local header plus that header's own name and extra
        // lengths. These may differ from the central directory's lengths, so they are read again
        // here.
        const size_t start = local + 30 + le16(data, local + 26) + le16(data, local + 28);
        if (start + packed > data.size())
            return refuse("Expand-Archive : broken entry '" + name + "'.");
        const std::string stored = data.substr(start, packed);
        std::string content;
        // A stored entry (method 0) is used as it is only if both sizes agree. Every other method
        // except deflate (8) is refused.
        if (method == 0 && packed == size)
            content = stored;
        else if (method != 8 || !inflateRaw(stored, size, content))
            return refuse("Expand-Archive : cannot read entry '" + name + "'.");
        // Each entry's content must match the CRC-32 the directory records before anything is
        // written.
        if (crc32(0L, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())) != crc)
            return refuse("Expand-Archive : CRC mismatch in entry '" + name + "'.");

        fs::create_directories(target.parent_path(), error);
        // Truncates an existing file, so entries overwrite what is already in the destination. A
        // failure to open or write is seen through the stream state after close.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
        out.close();
        if (!out)
            return refuse("Expand-Archive : cannot write '" + target.u8string() + "'.");
    }
    return 0;
}

int run(const std::vector<std::string>& args)
{
    // Writes every argument, one per line, before any check, so a test can see what was passed
    // even when the call is then refused.
    if (const char* record = std::getenv("ZEB_POWERSHELL_STANDIN_ARGS")) {
        std::ofstream out(pathFromUtf8(record), std::ios::binary | std::ios::trunc);
        for (const std::string& arg : args)
            out << arg << "\n";
    }
    if (args.size() != 5 || args[0] != "-NoProfile" || args[1] != "-ExecutionPolicy" || args[2] != "Bypass"
        || args[3] != "-Command")
        return refuse("powershell stand-in: expected -NoProfile -ExecutionPolicy Bypass -Command <command>");
    // Accepts exactly the form powershell -NoProfile -ExecutionPolicy Bypass -Command
    // "Expand-Archive -LiteralPath '<zip>' -DestinationPath '<folder>' -Force", with both paths
    // quoted literals and the other four tokens bare words.
    const std::u32string command = decodeUtf8(args[4]);
    const std::optional<std::vector<Token>> tokens = tokenize(command);
    // Dereferences tokens without a check. The condition below calls it only after tokens has been
    // found present with exactly six entries, and || stops at the first failure.
    const auto word = [&](size_t i, const char32_t* text) { return !(*tokens)[i].quoted && (*tokens)[i].text == text; };
    if (command.empty() || !tokens || tokens->size() != 6 || !word(0, U"Expand-Archive") || !word(1, U"-LiteralPath")
        || !(*tokens)[2].quoted || !word(3, U"-DestinationPath") || !(*tokens)[4].quoted || !word(5, U"-Force"))
        return refuse(
            "powershell stand-in: expected Expand-Archive -LiteralPath '<zip>' -DestinationPath '<folder>' -Force");
    return expandArchive(pathFromUtf8(encodeUtf8((*tokens)[2].text)), pathFromUtf8(encodeUtf8((*tokens)[4].text)));
}

} // namespace

#ifdef _WIN32
// On Windows the wide arguments are turned into UTF-8, so run() sees the same encoding as main()
// on other platforms.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring wide(argv[i]);
        std::string text(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0,
                                                                 nullptr, nullptr)),
                         '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), text.data(), int(text.size()), nullptr, nullptr);
        args.push_back(text);
    }
    return run(args);
}
#else
int main(int argc, char** argv)
{
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
