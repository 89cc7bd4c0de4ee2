// Writes a 4 MiB image of random data and a 1.5 MiB firmware-like image (the start of this
// program's own file) to a simulated ESP32-S3 paced at 460800 baud, and prints the throughput, how
// busy the flasher kept the line and how late the simulated chip itself ran.
//
//   bench_flash_write [firmware-file]
//
// With ZEB_TEST_CHIP_PORT and ZEB_BENCH_CHIP_COUNTERS set, it writes to a chip that runs in another
// process instead (espsim_run --paced --counters <file>, on the port given), reading the chip's
// counters from that file; the Windows build under wine knows only this form.

#ifndef ZEB_BENCH_EXTERNAL_CHIP_ONLY
#include "espsim/espsim.h"
#include "espsim/espsim_flasher_seams.h"
#endif
#include "chip_counters.h"
#include "one_port.h"
#include "flasher/core.h"
#include "flasher/port_list.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <ctime>
#include <memory>

namespace {

constexpr uint32_t BAUD = 460800;
constexpr double LINE_BYTES_PER_SECOND = BAUD / 10.0;

struct Result
{
    const char* name;
    size_t imageBytes;
    size_t compressedBytes;
    uint64_t toChip;
    uint64_t fromChip;
    size_t roundTrips;
    double wallSeconds;
    double cpuSeconds;
    double lagSeconds;    // what the host waited for the simulated chip's own lateness
    double lagMaxSeconds; // the latest the simulated chip took in or sent a piece
    uint64_t latePieces;
    bool ok;
};

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<uint8_t> firmwareImage(const QString& path, size_t size)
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

size_t compressedSize(const std::vector<uint8_t>& image)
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

class ChipView
{
public:
    virtual ~ChipView() = default;
    virtual QString portName() const = 0;
    virtual ChipCounters counters() const = 0;
    // Whether the chip's flash holds `image` at `offset`; a chip in another process cannot be asked,
    // and the flasher's own digest check stands for it.
    virtual bool holds(uint32_t offset, const std::vector<uint8_t>& image) const = 0;
    virtual void setPaced() = 0;
};

#ifndef ZEB_BENCH_EXTERNAL_CHIP_ONLY
class InProcessChip : public ChipView
{
public:
    espsim::SimulatedChip chip{espsim::Family::Esp32S3};

    QString portName() const override { return QString::fromStdString(chip.portPath()); }
    ChipCounters counters() const override
    {
        const espsim::Counters c = chip.counters();
        return {c.bytesFromHost, c.bytesToHost, c.lagFramesNs, c.lagMaxNs, c.latePieces, c.requestsTaken};
    }
    bool holds(uint32_t offset, const std::vector<uint8_t>& image) const override
    {
        return chip.flash(offset, uint32_t(image.size())) == image;
    }
    void setPaced() override { chip.setPaced(true); }
};
#endif

// A chip in another process that keeps its counters in a file ("name=value" words on one line).
class ExternalChip : public ChipView
{
public:
    ExternalChip(QString port, QString countersFile) : m_port(std::move(port)), m_file(std::move(countersFile)) {}

    QString portName() const override { return m_port; }
    ChipCounters counters() const override
    {
        // The chip rewrites the file within milliseconds of a change; let the last answer reach it.
        QThread::msleep(100);
        ChipCounters c;
        if (!readChipCounters(m_file, c))
            std::fprintf(stderr, "cannot read the chip's counters from %s\n", qPrintable(m_file));
        return c;
    }
    bool holds(uint32_t, const std::vector<uint8_t>&) const override { return true; }
    void setPaced() override {} // paced from its start

private:
    QString m_port;
    QString m_file;
};

Result run(EspToolQt& tool, const ChipView& chip, const char* name, const std::vector<uint8_t>& image, uint32_t offset)
{
    const ChipCounters before = chip.counters();
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    const bool ok = tool.flashUpload(offset, image, true);
    const double wall = double(timer.nsecsElapsed()) / 1e9;
    const double cpu = threadCpuSeconds() - cpuBefore;
    const ChipCounters after = chip.counters();
    return {name, image.size(), compressedSize(image), after.fromHost - before.fromHost, after.toHost - before.toHost,
            size_t(after.requests - before.requests), wall, cpu, double(after.lagFramesNs - before.lagFramesNs) / 1e9,
            // The largest lateness so far; the chip keeps one maximum for its whole life.
            double(after.lagMaxNs) / 1e9, after.latePieces - before.latePieces, ok && chip.holds(offset, image)};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString firmwarePath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationFilePath();

    const QString externalPort = qEnvironmentVariable("ZEB_TEST_CHIP_PORT");
    const QString externalCounters = qEnvironmentVariable("ZEB_BENCH_CHIP_COUNTERS");
    std::unique_ptr<ChipView> chip;
    EspToolEnvironment environment;
#ifndef ZEB_BENCH_EXTERNAL_CHIP_ONLY
    espsim::TestClock clock(0.0, 1.0);
    espsim::SimLineControl lines(&clock);
#endif
    if (!externalPort.isEmpty() && !externalCounters.isEmpty()) {
        // The system's own reset lines and clock: the chip waits in its boot loader.
        chip = std::make_unique<ExternalChip>(externalPort, externalCounters);
    } else {
#ifdef ZEB_BENCH_EXTERNAL_CHIP_ONLY
        std::fprintf(stderr, "set ZEB_TEST_CHIP_PORT and ZEB_BENCH_CHIP_COUNTERS (a chip run by espsim_run)\n");
        return 1;
#else
        auto own = std::make_unique<InProcessChip>();
        if (!own->chip.start()) {
            std::fprintf(stderr, "simulated chip: %s\n", own->chip.errorText().c_str());
            return 1;
        }
        lines.attach(&own->chip);
        environment.lines = &lines;
        environment.clock = &clock;
        chip = std::move(own);
#endif
    }
    OnePort ports(chip->portName());
    environment.ports = &ports;
    QObject owner;
    EspToolQt tool(&owner, environment);
    if (!tool.autoConnect(QString(), BAUD)) {
        std::fprintf(stderr, "could not connect to the simulated chip on %s\n", qPrintable(chip->portName()));
        return 1;
    }
    chip->setPaced();

    std::vector<uint8_t> random(4u << 20);
    QRandomGenerator generator(20261215);
    for (uint8_t& b : random)
        b = uint8_t(generator.bounded(256));
    const std::vector<uint8_t> firmware = firmwareImage(firmwarePath, 1536u * 1024u);

    const Result results[] = {run(tool, *chip, "random 4 MiB", random, 0x100000),
                              run(tool, *chip, "firmware 1.5 MiB", firmware, 0x600000)};

    std::printf("\nFlash write through the simulated chip at %u baud (line rate %.0f bytes/s)\n\n", BAUD,
                LINE_BYTES_PER_SECOND);
    std::printf("%-17s %8s %8s %5s %8s %7s %6s %7s %8s %7s %7s %6s %7s %7s %8s %7s %12s %7s\n", "image", "bytes",
                "deflated", "ratio", "to chip", "from", "trips", "wall s", "bytes/s", "line %", "best %", "cpu %",
                "wire %", "idle s", "lag ms", "judged", "goal", "verdict");
    int missed = 0;
    double worstLagMax = 0;
    uint64_t latePieces = 0;
    for (const Result& r : results) {
        const double rate = double(r.imageBytes) / r.wallSeconds;
        const double share = rate / LINE_BYTES_PER_SECOND * 100.0;
        const double cpuShare = r.cpuSeconds / r.wallSeconds * 100.0;
        const double ratio = double(r.imageBytes) / double(r.compressedBytes);
        // The line's own time for every byte it carried, both directions; the rest of the wall time it
        // stood idle (answers awaited, compression, digests).
        const double wireSeconds = double(r.toChip + r.fromChip) / LINE_BYTES_PER_SECOND;
        const double wireShare = wireSeconds / r.wallSeconds * 100.0;
        const double idle = r.wallSeconds - wireSeconds;
        // The image rate of a line that carries these bytes without a pause.
        const double best = double(r.imageBytes) / wireSeconds / LINE_BYTES_PER_SECOND * 100.0;
        // Random data: the line at least 97 % busy. Compressible data: the image at no less than 97 % of
        // the line rate times the ratio of image bytes to the bytes the line carries for them. Deflate's
        // own ratio would set a goal no flasher can reach: the frames around the deflated blocks (SLIP
        // escapes, headers, the begin, register read and digest of every chunk, the answers) add about
        // 3.5 % to the deflated bytes of firmware-like data.
        const bool randomLike = ratio < 1.05;
        const double goal = randomLike ? 97.0 : best * 0.97;
        // Judged without the time the host waited for the simulated chip's own lateness: a real chip
        // runs on its own processor, and that wait says how busy this machine was, not how the
        // flasher did.
        const double judgedWall = r.wallSeconds - r.lagSeconds;
        const double judged = randomLike ? wireSeconds / judgedWall * 100.0
                                         : double(r.imageBytes) / judgedWall / LINE_BYTES_PER_SECOND * 100.0;
        const bool met = r.ok && judged >= goal;
        missed += met ? 0 : 1;
        worstLagMax = std::max(worstLagMax, r.lagMaxSeconds);
        latePieces += r.latePieces;
        char goalText[32];
        std::snprintf(goalText, sizeof goalText, "%s>=%.1f%%", randomLike ? "wire" : "line", goal);
        std::printf("%-17s %8zu %8zu %5.2f %8llu %7llu %6zu %7.2f %8.0f %6.1f%% %6.1f%% %5.1f%% %6.1f%% %7.3f %8.1f "
                    "%6.1f%% %12s %7s\n",
                    r.name, r.imageBytes, r.compressedBytes, ratio, static_cast<unsigned long long>(r.toChip),
                    static_cast<unsigned long long>(r.fromChip), r.roundTrips, r.wallSeconds, rate, share, best,
                    cpuShare, wireShare, idle, r.lagSeconds * 1e3, judged, goalText,
                    !r.ok ? "FAILED"
                    : met ? "met"
                          : "MISSED");
    }
    std::printf(
        "\nline %%: image bytes per second against the line rate; best %%: the same for a line that never "
        "pauses, with the bytes this protocol puts on it; wire %%: bytes on the wire, both directions, against "
        "wall time x line rate; idle: wall time the line carried nothing; cpu: the flasher thread's CPU time "
        "against wall time (shown, not judged); judged: wire %% for random data, line %% otherwise, on the wall "
        "time without the simulator's lag.\n");
    std::printf("lag: how long the host waited because the simulated chip's thread ran late; latest piece %.1f ms "
                "late, %llu pieces over 1 ms late.%s\n",
                worstLagMax * 1e3, static_cast<unsigned long long>(latePieces),
                latePieces > 0 ? " The machine disturbed this run." : "");
    return missed == 0 ? 0 : 2;
}
