// The demo's ZEB device: a simulated ESP32-S3 with a fixed base MAC on a pseudo-terminal, reachable
// at a fixed path (a symbolic link to the terminal), until interrupted.
//
// usage: demo_chip <link path>
//
// A pseudo-terminal has no reset lines, so the chip stands in its boot loader; once the installer
// has let go of it for a few seconds it goes back there by itself, as if the user had pressed
// BOOT and RESET, so the road can be walked again.
#include "espsim/espsim.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16
           | uint32_t(bytes[at + 3]) << 24;
}

// What the installer left in the provisioning block at 0xF000.
void reportDevData(const espsim::SimulatedChip& chip)
{
    const std::vector<uint8_t> block = chip.flash(0xF000, 64);
    if (block.size() == 64 && std::memcmp(block.data(), "ZEB", 3) == 0) {
        std::printf("demo chip: dev_data holds serial %u, firmware %u.%u.%u\n", le32(block, 24), block[32], block[33],
                    block[34]);
    } else {
        std::printf("demo chip: no dev_data block written\n");
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <link path>\n", argv[0]);
        return 2;
    }
    const char* link = argv[1];

    espsim::SimulatedChip chip(espsim::Family::Esp32S3);
    chip.setBaseMac({0x24, 0x0A, 0xC4, 0xDE, 0x40, 0x01});
    // The installation's layout reaches the OTA data at 0xC10000: a 16 MiB part.
    chip.setFlashSize(16u << 20);
    if (!chip.start()) {
        std::fprintf(stderr, "demo chip: %s\n", chip.errorText().c_str());
        return 1;
    }
    chip.resetIntoBootloader();
    ::unlink(link);
    if (::symlink(chip.portPath().c_str(), link) != 0) {
        std::fprintf(stderr, "demo chip: cannot link %s: %s\n", link, std::strerror(errno));
        return 1;
    }
    std::printf("demo chip: ESP32-S3, base MAC 24:0A:C4:DE:40:01, on %s (%s)\n", link, chip.portPath().c_str());
    std::fflush(stdout);

    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    uint64_t lastBytes = 0;
    int quietTicks = 0;
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t bytes = chip.counters().bytesFromHost;
        quietTicks = bytes == lastBytes ? quietTicks + 1 : 0;
        lastBytes = bytes;
        if (chip.mode() != espsim::Mode::Rom && quietTicks >= 15) {
            reportDevData(chip);
            chip.resetIntoBootloader();
            std::printf("demo chip: back in its boot loader\n");
            std::fflush(stdout);
        }
    }
    ::unlink(link);
    return 0;
}
