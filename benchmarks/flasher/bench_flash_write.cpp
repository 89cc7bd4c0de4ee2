// Writes a 4 MiB image of random data and a 1.5 MiB firmware-like image (the start of this
// program's own file) to a simulated ESP32-S3 paced at 460800 baud, and prints the throughput.
//
//   bench_flash_write [firmware-file]

#include "espsim/espsim.h"
#include "espsim/espsim_flasher_seams.h"
#include "flasher/core.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>

#include <cstdio>
#include <ctime>

namespace {

constexpr uint32_t BAUD = 460800;
constexpr double LINE_BYTES_PER_SECOND = BAUD / 10.0;

struct Result
{
    const char *name;
    size_t imageBytes;
    size_t compressedBytes;
    uint64_t toChip;
    uint64_t fromChip;
    size_t roundTrips;
    double wallSeconds;
    double cpuSeconds;
    bool ok;
};

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<uint8_t> firmwareImage(const QString &path, size_t size)
{
    QFile file(path);
    std::vector<uint8_t> out;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.read(qint64(size));
        out.assign(bytes.begin(), bytes.end());
    }
    // A program smaller than the image is repeated.
    for (size_t i = 0; out.size() < size && !out.empty(); ++i)
        out.push_back(out[i]);
    out.resize(size, 0xFF);
    return out;
}

size_t compressedSize(const std::vector<uint8_t> &image)
{
    size_t total = 0;
    const uint32_t chunk = EspToolQt::flashChunkSize(uint32_t(image.size()));
    for (size_t at = 0; at < image.size(); at += chunk) {
        const std::vector<uint8_t> part(image.begin() + ptrdiff_t(at),
                                        image.begin() + ptrdiff_t(std::min(image.size(), at + chunk)));
        total += compress_vector(part).size();
    }
    return total;
}

Result run(EspToolQt &tool, espsim::SimulatedChip &chip, const char *name, const std::vector<uint8_t> &image,
           uint32_t offset)
{
    const espsim::Counters before = chip.counters();
    const size_t requestsBefore = chip.requests().size();
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const bool ok = tool.flashUpload(offset, image, true);
    const double wall = double(timer.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpuBefore;
    const espsim::Counters after = chip.counters();
    return {name,
            image.size(),
            compressedSize(image),
            after.bytesFromHost - before.bytesFromHost,
            after.bytesToHost - before.bytesToHost,
            chip.requests().size() - requestsBefore,
            wall,
            cpu,
            ok && chip.flash(offset, uint32_t(image.size())) == image};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString firmwarePath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationFilePath();

    espsim::SimulatedChip chip(espsim::Family::Esp32S3);
    if (!chip.start()) {
        std::fprintf(stderr, "simulated chip: %s\n", chip.errorText().c_str());
        return 1;
    }
    espsim::TestClock clock(0.0, 1.0);
    espsim::SimLineControl lines(&clock);
    lines.attach(&chip);
    espsim::FixedPortList ports({QString::fromStdString(chip.portPath())});
    EspToolEnvironment environment;
    environment.ports = &ports;
    environment.lines = &lines;
    environment.clock = &clock;
    QObject owner;
    EspToolQt tool(&owner, environment);
    if (!tool.autoConnect(QString(), BAUD)) {
        std::fprintf(stderr, "could not connect to the simulated chip\n");
        return 1;
    }
    chip.setPaced(true);

    std::vector<uint8_t> random(4u << 20);
    QRandomGenerator generator(20261215);
    for (uint8_t &b : random)
        b = uint8_t(generator.bounded(256));
    const std::vector<uint8_t> firmware = firmwareImage(firmwarePath, 1536u * 1024u);

    const Result results[] = {run(tool, chip, "random 4 MiB", random, 0x100000),
                              run(tool, chip, "firmware 1.5 MiB", firmware, 0x600000)};

    std::printf("\nFlash write through the simulated chip at %u baud (line rate %.0f bytes/s)\n\n", BAUD,
                LINE_BYTES_PER_SECOND);
    std::printf("%-18s %10s %10s %10s %10s %8s %9s %11s %8s %8s %6s\n", "image", "bytes", "deflated", "to chip",
                "from chip", "trips", "wall s", "bytes/s", "line %", "cpu %", "goal");
    int missed = 0;
    for (const Result &r : results) {
        const double rate = double(r.imageBytes) / r.wallSeconds;
        const double share = rate / LINE_BYTES_PER_SECOND * 100.0;
        const double cpuShare = r.cpuSeconds / r.wallSeconds * 100.0;
        const double ratio = double(r.imageBytes) / double(r.compressedBytes);
        // Random data: 95 % of the line; compressible data: the line times its ratio, less 10 %.
        const double goal = ratio < 1.05 ? 95.0 : ratio * 100.0 * 0.9;
        const bool met = r.ok && share >= goal && cpuShare < 10.0;
        missed += met ? 0 : 1;
        std::printf("%-18s %10zu %10zu %10llu %10llu %8zu %9.2f %11.0f %7.1f%% %7.1f%% %6s\n", r.name, r.imageBytes,
                    r.compressedBytes, static_cast<unsigned long long>(r.toChip),
                    static_cast<unsigned long long>(r.fromChip), r.roundTrips, r.wallSeconds, rate, share, cpuShare,
                    met ? "met" : "MISSED");
        std::printf("%-18s goal: %.1f%% of the line rate (compression ratio %.2f), cpu under 10%%%s\n", "", goal,
                    ratio, r.ok ? "" : "; WRITE FAILED");
    }
    return missed == 0 ? 0 : 2;
}
