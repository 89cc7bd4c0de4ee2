// Runs one simulated chip on a pseudo-terminal until interrupted; prints the port to open.
//
//   espsim_run [family] [--mac <12 hex digits>] [--flash-file <path>] [--paced] [--counters <file>]
//
// With --flash-file the chip hands its whole flash over as a file: whenever <path>.request exists it
// writes the flash to <path> (through <path>.part and a rename) and removes the request; once more
// when it ends.
// --paced: the chip keeps the line rate the host set (from the start, the connection included).
// --counters: the chip's counters, rewritten within milliseconds of a change as one line of
// "name=value" words (from_host, to_host, lag_frames_ns, lag_max_ns, late_pieces, requests).
#include "espsim.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;

bool parseMac(const char* text, std::array<uint8_t, 6>& mac)
{
    if (std::strlen(text) != 12)
        return false;
    for (size_t i = 0; i < mac.size(); ++i) {
        const char pair[3] = {text[2 * i], text[2 * i + 1], 0};
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair, &end, 16);
        if (end != pair + 2)
            return false;
        mac[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// Written beside and renamed over, so a reader never sees half a file.
bool writeWhole(const std::string& path, const void* data, size_t size, const char* mode)
{
    const std::string part = path + ".part";
    std::FILE* out = std::fopen(part.c_str(), mode);
    if (!out)
        return false;
    const bool written = std::fwrite(data, 1, size, out) == size;
    if (std::fclose(out) != 0 || !written)
        return false;
    return std::rename(part.c_str(), path.c_str()) == 0;
}

bool writeFlashFile(const espsim::SimulatedChip& chip, const std::string& path)
{
    const std::vector<uint8_t> bytes = chip.flash(0, chip.flashSize());
    return writeWhole(path, bytes.data(), bytes.size(), "wb");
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

bool exists(const std::string& path)
{
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return true;
    }
    return false;
}

int usage(const char* program)
{
    std::fprintf(stderr,
                 "usage: %s [ESP8266|ESP32|ESP32-S2|ESP32-S3|ESP32-C2/ESP8684|ESP32-C3|ESP32-C6|ESP32-H2]"
                 " [--mac <12 hex digits>] [--flash-file <path>] [--paced] [--counters <file>]\n",
                 program);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    espsim::Family family = espsim::Family::Esp32S3;
    std::array<uint8_t, 6> mac{};
    bool macGiven = false;
    bool paced = false;
    std::string flashFile;
    std::string countersFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--mac") == 0 && i + 1 < argc) {
            if (!parseMac(argv[++i], mac))
                return usage(argv[0]);
            macGiven = true;
        } else if (std::strcmp(argv[i], "--flash-file") == 0 && i + 1 < argc) {
            flashFile = argv[++i];
        } else if (std::strcmp(argv[i], "--paced") == 0) {
            paced = true;
        } else if (std::strcmp(argv[i], "--counters") == 0 && i + 1 < argc) {
            countersFile = argv[++i];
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
    if (macGiven)
        chip.setBaseMac(mac);
    if (!chip.start()) {
        std::fprintf(stderr, "%s\n", chip.errorText().c_str());
        return 1;
    }
    // Without modem lines on a pty the chip starts in its boot loader.
    chip.resetIntoBootloader();
    chip.setPaced(paced);
    std::string counters;
    if (!countersFile.empty()) {
        counters = countersLine(chip);
        if (!writeWhole(countersFile, counters.data(), counters.size(), "w")) {
            std::fprintf(stderr, "cannot write %s\n", countersFile.c_str());
            return 1;
        }
    }
    std::printf("%s %s\n", espsim::facts(family).name, chip.portPath().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    const std::string request = flashFile + ".request";
    for (unsigned tick = 0; !g_stop; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!countersFile.empty()) {
            const std::string line = countersLine(chip);
            if (line != counters && writeWhole(countersFile, line.data(), line.size(), "w"))
                counters = line;
        }
        if (tick % 10 == 0 && !flashFile.empty() && exists(request)) {
            if (!writeFlashFile(chip, flashFile))
                std::fprintf(stderr, "cannot write %s\n", flashFile.c_str());
            std::remove(request.c_str());
        }
    }
    if (!flashFile.empty() && !writeFlashFile(chip, flashFile)) {
        std::fprintf(stderr, "cannot write %s\n", flashFile.c_str());
        return 1;
    }
    return 0;
}
