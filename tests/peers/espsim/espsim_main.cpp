// Runs one simulated chip on a pseudo-terminal until interrupted; prints the port to open.
#include "espsim.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
volatile std::sig_atomic_t g_stop = 0;
}

int main(int argc, char** argv)
{
    espsim::Family family = espsim::Family::Esp32S3;
    if (argc > 1) {
        bool known = false;
        for (espsim::Family f : espsim::allFamilies()) {
            if (std::strcmp(argv[1], espsim::facts(f).name) == 0) {
                family = f;
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr,
                         "usage: %s [ESP8266|ESP32|ESP32-S2|ESP32-S3|ESP32-C2/ESP8684|ESP32-C3|ESP32-C6|ESP32-H2]\n",
                         argv[0]);
            return 2;
        }
    }
    espsim::SimulatedChip chip(family);
    if (!chip.start()) {
        std::fprintf(stderr, "%s\n", chip.errorText().c_str());
        return 1;
    }
    // Without modem lines on a pty the chip starts in its boot loader.
    chip.resetIntoBootloader();
    std::printf("%s %s\n", espsim::facts(family).name, chip.portPath().c_str());
    std::fflush(stdout);
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
