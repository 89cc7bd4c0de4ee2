// Test stand-in for the littlefs image tool mklittlefs.exe.
//
// Accepts exactly: -c <folder> -b 4096 -p 256 -s <size> <absolute image path>
// and writes an image of <size> bytes: a text header listing the folder's files ("name size" lines,
// sorted), then 0xFF up to the size. Other command lines exit with code 2 and a usage line.
//
// ZEB_MKLITTLEFS_STANDIN_MODE picks a behaviour:
//   ok (or unset)  the image as above, exit 0
//   fail           prints a line on each of stdout and stderr, exit 3, no image
//   wrong-size     writes one byte less than asked, exit 0
//   no-image       writes nothing, exit 0
//   crash          aborts
//   slow:<ms>      sleeps <ms> milliseconds first, then behaves as ok
// ZEB_MKLITTLEFS_STANDIN_ARGS, when set, names a file that receives every argument, one a line.
// ZEB_MKLITTLEFS_STANDIN_PID, when set, names a file that receives the process id at start.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int usage(const std::string& why)
{
    std::cerr << "mklittlefs stand-in: " << why << "\n"
              << "usage: mklittlefs -c <dir> -b 4096 -p 256 -s <size> <image>\n";
    return 2;
}

bool parseSize(const std::string& text, unsigned long long& size)
{
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        }))
        return false;
    size = std::stoull(text);
    return size > 0 && size <= 0xFFFFFFFFull;
}

std::string listing(const fs::path& folder)
{
    std::vector<std::string> lines;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file())
            lines.push_back(entry.path().filename().string() + " " + std::to_string(entry.file_size()));
    }
    std::sort(lines.begin(), lines.end());
    std::string text = "littlefs stand-in image\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const char* pidFile = std::getenv("ZEB_MKLITTLEFS_STANDIN_PID")) {
        std::ofstream out(pidFile, std::ios::trunc);
        out << getpid() << "\n";
    }
    if (const char* argsFile = std::getenv("ZEB_MKLITTLEFS_STANDIN_ARGS")) {
        std::ofstream out(argsFile, std::ios::binary | std::ios::trunc);
        for (const std::string& arg : args)
            out << arg << "\n";
    }

    const std::string mode = std::getenv("ZEB_MKLITTLEFS_STANDIN_MODE") ? std::getenv("ZEB_MKLITTLEFS_STANDIN_MODE") : "ok";
    if (mode.rfind("slow:", 0) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(mode.c_str() + 5)));

    if (args.size() != 9 || args[0] != "-c" || args[2] != "-b" || args[3] != "4096" || args[4] != "-p"
        || args[5] != "256" || args[6] != "-s")
        return usage("unexpected command line");
    const fs::path folder = args[1];
    const fs::path image = args[8];
    unsigned long long size = 0;
    if (!parseSize(args[7], size))
        return usage("bad size " + args[7]);
    if (!fs::is_directory(folder))
        return usage("no such folder " + args[1]);
    if (!image.is_absolute() || !fs::is_directory(image.parent_path()))
        return usage("image path must be absolute inside an existing folder: " + args[8]);

    if (mode == "fail") {
        std::cout << "lfs error: simulated failure" << std::endl;
        std::cerr << "  while building " << image.filename().string() << "  " << std::endl;
        return 3;
    }
    if (mode == "crash")
        std::abort();
    if (mode == "no-image")
        return 0;

    const unsigned long long length = mode == "wrong-size" ? size - 1 : size;
    std::string content = listing(folder);
    content.resize(length, '\xFF');
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    out.write(content.data(), std::streamsize(content.size()));
    out.close();
    if (!out) {
        std::cerr << "mklittlefs stand-in: cannot write " << image.string() << "\n";
        return 4;
    }
    std::cout << "Wrote " << length << " bytes\n";
    return 0;
}
