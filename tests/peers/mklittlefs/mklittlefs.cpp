// The littlefs image tool as a test peer: builds a real littlefs image from a folder.
//
//   mklittlefs -c <dir> -b <block size> -p <page size> -s <image size> <image>
//
// Formats an image of <image size> bytes (a whole number of blocks, at least two) with blocks of
// <block size> bytes, read and program sizes of <page size> bytes and on-disk version 2.0, copies
// every file and folder below <dir> into it with its name and bytes, and writes the image file.
// -b and -p default to 4096 and 256. A wrong command line exits with code 2 and a usage line; a
// folder that cannot be read or a file system that cannot take the files exits with code 1 and
// writes no image.
//
// ZEB_MKLITTLEFS_MODE picks a fault:
//   ok (or unset)  the image as above, exit 0
//   fail           prints a line on each of stdout and stderr, exit 3, no image
//   wrong-size     writes the image without its last byte, exit 0
//   no-image       writes nothing, exit 0
//   crash          aborts
//   slow:<ms>      sleeps <ms> milliseconds first, then behaves as ok
// ZEB_MKLITTLEFS_ARGS, when set, names a file that receives every argument, one a line.
// ZEB_MKLITTLEFS_PID, when set, names a file that receives the process id at start.

#include "lfs.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// ---- the few calls that differ between Windows and POSIX -----------------------------------------

#ifdef _WIN32
std::string toUtf8(const wchar_t* text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string out(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.resize(size_t(length - 1));
    return out;
}

// The arguments in UTF-8, whatever the console's code page.
std::vector<std::string> commandLine(int, char**)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i)
        args.push_back(toUtf8(wide[i]));
    if (wide)
        LocalFree(wide);
    return args;
}

std::optional<std::string> environmentText(const char* name)
{
    const std::wstring wideName(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (!value)
        return std::nullopt;
    return toUtf8(value);
}

long processId()
{
    return long(_getpid());
}
#else
std::vector<std::string> commandLine(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> environmentText(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

long processId()
{
    return long(getpid());
}
#endif

// ---- command line --------------------------------------------------------------------------------

constexpr uint32_t kDiskVersion = 0x00020000; // littlefs 2.0

struct Options
{
    std::string folder;
    std::string image;
    uint32_t blockSize = 4096;
    uint32_t pageSize = 256;
    uint32_t imageSize = 0;
};

int usage(const std::string& why)
{
    std::cerr << "mklittlefs: " << why << "\n"
              << "usage: mklittlefs -c <dir> -b <block size> -p <page size> -s <image size> <image>\n";
    return 2;
}

bool parseNumber(const std::string& text, uint32_t& value)
{
    if (text.empty() || text.size() > 10
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const unsigned long long number = std::stoull(text);
    if (number == 0 || number > 0xFFFFFFFFull)
        return false;
    value = uint32_t(number);
    return true;
}

// Empty when the command line is sound, else the reason.
std::string parseOptions(const std::vector<std::string>& args, Options& options)
{
    bool haveSize = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-c" || arg == "-b" || arg == "-p" || arg == "-s") {
            if (i + 1 >= args.size())
                return "option " + arg + " needs a value";
            const std::string& value = args[++i];
            if (arg == "-c") {
                options.folder = value;
            } else if (arg == "-b" && !parseNumber(value, options.blockSize)) {
                return "bad block size " + value;
            } else if (arg == "-p" && !parseNumber(value, options.pageSize)) {
                return "bad page size " + value;
            } else if (arg == "-s") {
                if (!parseNumber(value, options.imageSize))
                    return "bad image size " + value;
                haveSize = true;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return "unknown option " + arg;
        } else if (options.image.empty()) {
            options.image = arg;
        } else {
            return "more than one image named: " + arg;
        }
    }
    if (options.folder.empty())
        return "no folder given (-c)";
    if (!haveSize)
        return "no image size given (-s)";
    if (options.image.empty())
        return "no image file given";
    if (options.blockSize < 128 || options.blockSize % options.pageSize != 0)
        return "block size " + std::to_string(options.blockSize) + " is not a multiple of the page size "
               + std::to_string(options.pageSize) + " of at least 128";
    if (options.imageSize % options.blockSize != 0 || options.imageSize / options.blockSize < 2)
        return "image size " + std::to_string(options.imageSize) + " is not a whole number of at least two "
               + std::to_string(options.blockSize) + "-byte blocks";
    return {};
}

// ---- the image in memory as littlefs's block device --------------------------------------------

struct Device
{
    std::vector<uint8_t> bytes;
};

uint8_t* blockAt(const lfs_config* config, lfs_block_t block, lfs_off_t offset)
{
    auto* device = static_cast<Device*>(config->context);
    return device->bytes.data() + size_t(block) * config->block_size + offset;
}

int deviceRead(const lfs_config* config, lfs_block_t block, lfs_off_t offset, void* buffer, lfs_size_t size)
{
    std::memcpy(buffer, blockAt(config, block, offset), size);
    return 0;
}

int deviceProgram(const lfs_config* config, lfs_block_t block, lfs_off_t offset, const void* buffer, lfs_size_t size)
{
    std::memcpy(blockAt(config, block, offset), buffer, size);
    return 0;
}

int deviceErase(const lfs_config* config, lfs_block_t block)
{
    std::memset(blockAt(config, block, 0), 0xFF, config->block_size);
    return 0;
}

int deviceSync(const lfs_config*)
{
    return 0;
}

std::string errorName(int error)
{
    switch (error) {
    case LFS_ERR_NOSPC:
        return "no space left in the image";
    case LFS_ERR_NAMETOOLONG:
        return "name too long";
    case LFS_ERR_FBIG:
        return "file too large";
    case LFS_ERR_EXIST:
        return "entry exists";
    case LFS_ERR_NOMEM:
        return "out of memory";
    case LFS_ERR_INVAL:
        return "invalid parameter";
    case LFS_ERR_CORRUPT:
        return "corrupted";
    case LFS_ERR_IO:
        return "device error";
    default:
        return "error";
    }
}

int lfsFailure(int error, const std::string& what, const std::string& path)
{
    std::cerr << "lfs error: " << errorName(error) << " (" << error << ") while " << what << " " << path << "\n";
    return 1;
}

// ---- copying the folder in -----------------------------------------------------------------------

class ImageBuilder
{
public:
    explicit ImageBuilder(const Options& options) : options_(options)
    {
        device_.bytes.assign(options.imageSize, 0xFF);
        config_.context = &device_;
        config_.read = deviceRead;
        config_.prog = deviceProgram;
        config_.erase = deviceErase;
        config_.sync = deviceSync;
        config_.read_size = options.pageSize;
        config_.prog_size = options.pageSize;
        config_.block_size = options.blockSize;
        config_.block_count = options.imageSize / options.blockSize;
        config_.block_cycles = -1;
        config_.cache_size = options.pageSize;
        // One bit for every block, in whole 8-byte words.
        config_.lookahead_size = ((config_.block_count + 63) / 64) * 8;
        config_.disk_version = kDiskVersion;
    }

    // 0 once the image holds every file, else the exit code after a message.
    int build()
    {
        int error = lfs_format(&lfs_, &config_);
        if (error)
            return lfsFailure(error, "formatting", options_.image);
        error = lfs_mount(&lfs_, &config_);
        if (error)
            return lfsFailure(error, "mounting", options_.image);
        int result = addFolder(fs::u8path(options_.folder), "");
        error = lfs_unmount(&lfs_);
        if (!result && error)
            result = lfsFailure(error, "closing", options_.image);
        return result;
    }

    const std::vector<uint8_t>& bytes() const { return device_.bytes; }

private:
    int addFolder(const fs::path& folder, const std::string& inside)
    {
        std::error_code failure;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure))
            entries.push_back(*it);
        if (failure) {
            std::cerr << "mklittlefs: cannot read folder " << folder.u8string() << ": " << failure.message() << "\n";
            return 1;
        }
        std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
            return a.path().filename().u8string() < b.path().filename().u8string();
        });
        for (const fs::directory_entry& entry : entries) {
            const std::string path = inside + "/" + entry.path().filename().u8string();
            int result = 0;
            if (entry.is_directory(failure)) {
                const int error = lfs_mkdir(&lfs_, path.c_str());
                result = error ? lfsFailure(error, "adding folder", path) : addFolder(entry.path(), path);
            } else if (entry.is_regular_file(failure)) {
                result = addFile(entry.path(), path);
            } else {
                std::cerr << "mklittlefs: skipping " << entry.path().u8string() << ": not a file or folder\n";
            }
            if (result)
                return result;
        }
        return 0;
    }

    int addFile(const fs::path& source, const std::string& path)
    {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            std::cerr << "mklittlefs: cannot open " << source.u8string() << "\n";
            return 1;
        }
        lfs_file_t file;
        int error = lfs_file_open(&lfs_, &file, path.c_str(), LFS_O_WRONLY | LFS_O_CREAT | LFS_O_EXCL);
        if (error)
            return lfsFailure(error, "adding", path);
        std::vector<char> chunk(options_.blockSize);
        while (in) {
            in.read(chunk.data(), std::streamsize(chunk.size()));
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            const lfs_ssize_t written = lfs_file_write(&lfs_, &file, chunk.data(), lfs_size_t(got));
            if (written < 0) {
                lfs_file_close(&lfs_, &file);
                return lfsFailure(int(written), "adding", path);
            }
        }
        if (in.bad()) {
            lfs_file_close(&lfs_, &file);
            std::cerr << "mklittlefs: cannot read " << source.u8string() << "\n";
            return 1;
        }
        error = lfs_file_close(&lfs_, &file);
        if (error)
            return lfsFailure(error, "adding", path);
        std::cout << path << std::endl;
        return 0;
    }

    const Options& options_;
    Device device_;
    lfs_config config_{};
    lfs_t lfs_{};
};

bool writeImage(const std::string& image, const std::vector<uint8_t>& bytes, size_t length)
{
    std::ofstream out(fs::u8path(image), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(length));
    out.close();
    return bool(out);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args = commandLine(argc, argv);
    if (const auto pidFile = environmentText("ZEB_MKLITTLEFS_PID")) {
        std::ofstream out(fs::u8path(*pidFile), std::ios::trunc);
        out << processId() << "\n";
    }
    if (const auto argsFile = environmentText("ZEB_MKLITTLEFS_ARGS")) {
        std::ofstream out(fs::u8path(*argsFile), std::ios::binary | std::ios::trunc);
        for (const std::string& arg : args)
            out << arg << "\n";
    }

    const std::string mode = environmentText("ZEB_MKLITTLEFS_MODE").value_or("ok");
    if (mode.rfind("slow:", 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(mode.c_str() + 5)));

    Options options;
    const std::string wrong = parseOptions(args, options);
    if (!wrong.empty())
        return usage(wrong);
    std::error_code failure;
    if (!fs::is_directory(fs::u8path(options.folder), failure))
        return usage("no such folder " + options.folder);

    if (mode == "fail") {
        std::cout << "lfs error: simulated failure" << std::endl;
        std::cerr << "  while building " << fs::u8path(options.image).filename().u8string() << "  " << std::endl;
        return 3;
    }
    if (mode == "crash")
        std::abort();
    if (mode == "no-image")
        return 0;

    ImageBuilder builder(options);
    if (const int result = builder.build())
        return result;
    const size_t length = mode == "wrong-size" ? options.imageSize - 1 : options.imageSize;
    if (!writeImage(options.image, builder.bytes(), length)) {
        std::cerr << "mklittlefs: cannot write " << options.image << "\n";
        return 4;
    }
    return 0;
}
