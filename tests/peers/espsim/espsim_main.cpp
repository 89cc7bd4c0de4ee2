// Runs one simulated chip on a pseudo-terminal until interrupted; prints the port to open.
//
//   espsim_run [family] [--paced] [--counters <file>]
//
// --paced: the chip keeps the line rate the host set (from the start, the connection included).
// --counters: the chip's counters, rewritten within milliseconds of a change as one line of
// "name=value" words (from_host, to_host, lag_frames_ns, lag_max_ns, late_pieces, requests).
#include "espsim.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [ESP8266|ESP32|ESP32-S2|ESP32-S3|ESP32-C2/ESP8684|ESP32-C3|ESP32-C6|ESP32-H2] [--paced] "
                 "[--counters <file>]\n",
                 program);
    return 2;
}

std::string countersLine(const espsim::SimulatedChip& chip)
{
    const espsim::Counters c = chip.counters();
    char line[256];
    std::snprintf(line, sizeof line,
                  "from_host=%llu to_host=%llu lag_frames_ns=%llu lag_max_ns=%llu late_pieces=%llu requests=%llu\n",
                  static_cast<unsigned long long>(c.bytesFromHost), static_cast<unsigned long long>(c.bytesToHost),
                  static_cast<unsigned long long>(c.lagFramesNs), static_cast<unsigned long long>(c.lagMaxNs),
                  static_cast<unsigned long long>(c.latePieces), static_cast<unsigned long long>(c.requestsTaken));
    return line;
}

// Written beside and renamed over, so a reader never sees half a line.
bool writeCounters(const std::string& path, const std::string& line)
{
    const std::string temporary = path + ".new";
    FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file)
        return false;
    const bool written = std::fputs(line.c_str(), file) >= 0;
    return std::fclose(file) == 0 && written && std::rename(temporary.c_str(), path.c_str()) == 0;
}
} // namespace

int main(int argc, char** argv)
{
    espsim::Family family = espsim::Family::Esp32S3;
    bool paced = false;
    std::string countersPath;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--paced") == 0) {
            paced = true;
        } else if (std::strcmp(argv[i], "--counters") == 0 && i + 1 < argc) {
            countersPath = argv[++i];
        } else {
            bool known = false;
            for (espsim::Family f : espsim::allFamilies()) {
                if (std::strcmp(argv[i], espsim::facts(f).name) == 0) {
                    family = f;
                    known = true;
                }
            }
            if (!known)
                return usage(argv[0]);
        }
    }
    espsim::SimulatedChip chip(family);
    if (!chip.start()) {
        std::fprintf(stderr, "%s\n", chip.errorText().c_str());
        return 1;
    }
    // Without modem lines on a pty the chip starts in its boot loader.
    chip.resetIntoBootloader();
    chip.setPaced(paced);
    std::string written;
    if (!countersPath.empty()) {
        written = countersLine(chip);
        if (!writeCounters(countersPath, written)) {
            std::fprintf(stderr, "cannot write the counters file %s\n", countersPath.c_str());
            return 1;
        }
    }
    std::printf("%s %s\n", espsim::facts(family).name, chip.portPath().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(countersPath.empty() ? 100 : 5));
        if (countersPath.empty())
            continue;
        const std::string line = countersLine(chip);
        if (line != written && writeCounters(countersPath, line))
            written = line;
    }
    return 0;
}
