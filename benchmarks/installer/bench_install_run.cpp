// A whole installation at line rate: the installation worker and the server client against the
// local HTTPS test server, a simulated ESP32-S3 paced at 460800 baud and the littlefs tool the
// installation rig uses, with the installer's own pauses. The package holds a 1.5 MB app, a
// bootloader, a partition table and a 1 MiB littlefs partition for the modules image. Prints the time
// of every step from the start signal to the end signal and how busy the serial line was.
//
//   bench_install_run [firmware-file]   (the app and bootloader bytes; this program's own file unless given)
//
// With ZEB_TEST_CHIP_PORT and ZEB_BENCH_CHIP_COUNTERS set, it installs on a chip that runs in another
// process instead (espsim_run --paced --counters <file>, on the port given, tests/windows/with_chip.sh),
// reading the chip's counters from that file and its flash through ZEB_TEST_CHIP_FLASH, with the
// system's own reset lines and clock; the test server is the one ZEB_TEST_SERVER_PORT names, where set
// (tests/windows/with_server.sh). The Windows build under wine knows only this form.

#ifndef ZEB_BENCH_EXTERNAL_CHIP_ONLY
#include "install_rig.h"
#endif
#include "chip_counters.h"
#include "one_port.h"
#include "flasher/port_list.h"
#include "foundation/utils.h"
#include "install_road.h"
#include "installer/zip_test_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

constexpr uint32_t BAUD = 460800;
constexpr double LINE_BYTES_PER_SECOND = BAUD / 10.0;
constexpr double GOAL = 1.10; // the run against its images' wire time
constexpr int SETTLE_MS = 200; // the installer's own pause before the first write

enum class MarkKind { Log, Start, PreflightEnd, DownloadEnd, ModulesEnd, Done, End };

struct Mark
{
    MarkKind kind;
    QString text;
    qint64 ns;
    ChipCounters counters;
};

// The simulated chip as the benchmark sees it: in this process or in another one.
class ChipSeam
{
public:
    virtual ~ChipSeam() = default;
    virtual ChipCounters counters() const = 0;
    // How long the counters may trail the chip, in milliseconds.
    virtual int countersTrailMs() const { return 0; }
    virtual void setPaced() = 0;
    // size bytes of the chip's flash from offset; empty when they cannot be had.
    virtual QByteArray flash(uint32_t offset, uint32_t size) = 0;
};

#ifndef ZEB_BENCH_EXTERNAL_CHIP_ONLY
class InProcessChip : public ChipSeam
{
public:
    explicit InProcessChip(espsim::SimulatedChip& chip) : chip(chip) {}

    ChipCounters counters() const override
    {
        const espsim::Counters c = chip.counters();
        return {c.bytesFromHost, c.bytesToHost, c.lagFramesNs, c.lagMaxNs, c.latePieces, c.requestsTaken};
    }
    void setPaced() override { chip.setPaced(true); }
    QByteArray flash(uint32_t offset, uint32_t size) override
    {
        const std::vector<uint8_t> held = chip.flash(offset, size);
        return QByteArray(reinterpret_cast<const char*>(held.data()), qsizetype(held.size()));
    }

private:
    espsim::SimulatedChip& chip;
};
#endif

// A chip in another process, paced from its start, that keeps its counters in a file and writes its
// whole flash to a file on request (the request file beside it). The counters file trails the chip
// by up to a few milliseconds.
class ExternalChip : public ChipSeam
{
public:
    ExternalChip(QString countersFile, QString flashFile)
        : countersFile(std::move(countersFile)), flashFile(std::move(flashFile))
    {
    }

    ChipCounters counters() const override
    {
        ChipCounters c;
        if (!readChipCounters(countersFile, c))
            std::fprintf(stderr, "cannot read the chip's counters from %s\n", qPrintable(countersFile));
        return c;
    }
    int countersTrailMs() const override { return 8; }
    void setPaced() override {}
    QByteArray flash(uint32_t offset, uint32_t size) override
    {
        if (whole.isEmpty()) {
            const QString request = flashFile + QStringLiteral(".request");
            QFile::remove(flashFile);
            QFile requestFile(request);
            if (!requestFile.open(QIODevice::WriteOnly))
                return {};
            requestFile.close();
            QElapsedTimer waited;
            waited.start();
            while ((QFileInfo::exists(request) || !QFileInfo::exists(flashFile)) && waited.elapsed() < 20000)
                QThread::msleep(20);
            QFile file(flashFile);
            if (file.open(QIODevice::ReadOnly))
                whole = file.readAll();
        }
        return qsizetype(offset) + qsizetype(size) <= whole.size() ? whole.mid(offset, size) : QByteArray();
    }

private:
    QString countersFile;
    QString flashFile;
    QByteArray whole;
};

// The worker's side for a chip in another process: a scratch program folder with the littlefs image
// tool, the flasher on the one port given with the system's reset lines and clock.
class ExternalRig : public InstallRoad
{
public:
    ExternalRig(ZebTestServer& server, const QString& port) : InstallRoad(server), ports(port)
    {
        const QString tool = programDir() + QStringLiteral("/tools/mklittlefs.exe");
        QDir().mkpath(QFileInfo(tool).absolutePath());
        QDir().mkpath(QFileInfo(cookieFile()).absolutePath());
        if (!QFile::copy(buildMachinePath(MKLITTLEFS_TOOL), tool))
            qFatal("cannot copy the littlefs image tool");
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        InstallerBackendEnvironment environment = workerEnvironment(server, programDir(), QString(), SETTLE_MS);
        environment.flasher.ports = &ports;
        startWorker(clientSettings(server, programDir(), cookieFile()), environment);
    }
    ~ExternalRig() override { stopWorker(); }

    QString programDir() const { return scratch.filePath(QStringLiteral("program")); }
    QString cookieFile() const { return scratch.filePath(QStringLiteral("home/Session.txt")); }

    // The release on the test server, its package and modules as stored ZIPs.
    void publish(const TestRelease& release)
    {
        const auto zipOf = [](const FileList& files) {
            ZipTestWriter writer;
            for (const auto& file : files)
                writer.addStored(file.first.toUtf8(), file.second);
            return writer.build();
        };
        publishCatalogue(release.version, release.releaseJson(), zipOf(release.packageFiles()),
                         zipOf(release.modules));
    }

private:
    QTemporaryDir scratch;
    OnePort ports;
};

// Every step boundary of the run with the time and the chip's wire counters at that moment.
class Timeline
{
public:
    Timeline(const ChipSeam& chip, const QElapsedTimer& clock) : chip(chip), clock(clock) {}

    void mark(MarkKind kind, const QString& text = QString())
    {
        const int trailMs = chip.countersTrailMs();
        if (trailMs == 0) {
            const qint64 ns = clock.nsecsElapsed();
            const ChipCounters counters = chip.counters();
            QMutexLocker lock(&mutex);
            marks.push_back({kind, text, ns, counters});
            return;
        }
        // Counters that trail the chip: the thread that marks a step boundary (the worker, with the
        // line quiet) holds still until they have caught up, and that wait is taken off the clock, so
        // that the bytes of a step count for it and the run's time stays its own.
        QMutexLocker lock(&mutex);
        const qint64 at = clock.nsecsElapsed();
        QThread::msleep(static_cast<unsigned long>(trailMs));
        const ChipCounters counters = chip.counters();
        marks.push_back({kind, text, at - heldNs, counters});
        heldNs += clock.nsecsElapsed() - at;
    }
    std::vector<Mark> all() const
    {
        QMutexLocker lock(&mutex);
        return marks;
    }

private:
    const ChipSeam& chip;
    const QElapsedTimer& clock;
    mutable QMutex mutex;
    std::vector<Mark> marks;
    qint64 heldNs = 0;
};

Timeline* g_timeline = nullptr;
QStringList* g_problems = nullptr;
QMutex g_problemsMutex;

const QStringList kStepLines = {
    QStringLiteral("Try download from server"),
    QStringLiteral("Check is OK"),
    QStringLiteral("Erase region: otadata"),
    QStringLiteral("InstallerBackend "),
    QStringLiteral("[SUCCESS] Firmware file opened:"),
    QStringLiteral("[SUCCESS] "), // "<name> Write Started"
    QStringLiteral("[INFO] Verification started. Please Wait"),
    QStringLiteral("[SUCCESS] Flash verification successful"),
    QStringLiteral("Reset device to boot ZEB firmware"),
};

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (qEnvironmentVariableIsSet("ZEB_BENCH_VERBOSE"))
        std::fprintf(stderr, "%s\n", qPrintable(text));
    if (type != QtInfoMsg && type != QtDebugMsg) {
        QMutexLocker lock(&g_problemsMutex);
        if (g_problems)
            g_problems->append(text);
    }
    if (type != QtInfoMsg || !g_timeline)
        return;
    for (const QString& line : kStepLines) {
        if (text.startsWith(line)) {
            g_timeline->mark(MarkKind::Log, text);
            return;
        }
    }
}

QByteArray slice(const QByteArray& source, qsizetype from, qsizetype size)
{
    QByteArray out;
    while (out.size() < size && !source.isEmpty())
        out.append(source.mid((from + out.size()) % source.size(), size - out.size()));
    out.resize(size, '\xFF');
    return out;
}

// A release the size of a real one: firmware-like app and bootloader, a mostly erased partition
// table, and a 1 MiB littlefs partition whose modules come as a package.
TestRelease benchRelease(const QByteArray& firmware)
{
    TestRelease release;
    QByteArray table = patternBytes(288, 7);
    table.append(QByteArray(3072 - table.size(), '\xFF'));
    release.littlefsSize = 0x100000;
    release.images = {
        {QStringLiteral("bootloader.bin"), 0x0, slice(firmware, 3 << 20, 21184)},
        {QStringLiteral("partition-table.bin"), 0x8000, table},
        {QStringLiteral("app.bin"), 0x10000, slice(firmware, 0, 1536000)},
        {QStringLiteral("LittleFS.bin"), release.littlefsOffset, patternBytes(4096, 4)},
    };
    release.partitionTable = "# Name, Type, SubType, Offset, Size\n"
                             "nvs, data, nvs, 0x9000, 0x5000\n"
                             "app0, app, ota_0, 0x10000, 0x300000\n"
                             "littlefs, data, spiffs, 0x310000, 1M\n";
    release.modules.clear();
    const QStringList names = {QStringLiteral("app.js"),     QStringLiteral("ui.js"),    QStringLiteral("style.css"),
                               QStringLiteral("index.html"), QStringLiteral("cfg.json"), QStringLiteral("fonts.bin")};
    const int sizes[] = {180000, 150000, 40000, 20000, 2000, 200000};
    for (int i = 0; i < names.size(); ++i)
        release.modules.append({names[i], slice(firmware, (4 << 20) + i * 250000, sizes[i])});
    return release;
}

struct Row
{
    QString label;
    const Mark* begin;
    const Mark* end;
    bool image;

    double seconds() const { return double(end->ns - begin->ns) / 1e9; }
    uint64_t toChip() const { return end->counters.fromHost - begin->counters.fromHost; }
    uint64_t fromChip() const { return end->counters.toHost - begin->counters.toHost; }
    double wireSeconds() const { return double(toChip() + fromChip()) / LINE_BYTES_PER_SECOND; }
    double lagMs() const { return double(end->counters.lagFramesNs - begin->counters.lagFramesNs) / 1e6; }
};

void printRow(const Row& row)
{
    const double seconds = row.seconds();
    std::printf("%-30s %8.3f %9llu %9llu %8.3f %7.1f%% %8.1f\n", qPrintable(row.label), seconds,
                static_cast<unsigned long long>(row.toChip()), static_cast<unsigned long long>(row.fromChip()),
                row.wireSeconds(), seconds > 0 ? row.wireSeconds() / seconds * 100.0 : 0.0, row.lagMs());
}

int fail(const QString& what)
{
    std::fprintf(stderr, "bench_install_run: %s\n", qPrintable(what));
    QMutexLocker lock(&g_problemsMutex);
    if (g_problems) {
        for (const QString& line : *g_problems)
            std::fprintf(stderr, "  %s\n", qPrintable(line));
    }
    return 1;
}

// The run from the login on: the marks of every step, the flash checked, the table and the verdict.
int measure(InstallRoad& rig, ChipSeam& chip, const TestRelease& release)
{
    if (!rig.login(QStringLiteral("customer"), QStringLiteral("customer-pass")) || !rig.fetchLatestForCustomer())
        return fail(QStringLiteral("login or release list failed"));

    QElapsedTimer clock;
    clock.start();
    Timeline timeline(chip, clock);
    chip.setPaced();

    // The preflight comes before the start signal: connection at 115200 baud, stub, faster line.
    timeline.mark(MarkKind::Start);
    qulonglong espId = 0;
    if (!rig.preflight(espId, 60000))
        return fail(QStringLiteral("preflight failed"));
    timeline.mark(MarkKind::PreflightEnd);
    ZebProvisionResult provisioned;
    if (!rig.provision(espId, provisioned))
        return fail(QStringLiteral("provisioning failed"));

    // Direct connections made after the window's run on the worker thread after the client's slots.
    QObject::connect(rig.backend, &InstallerBackend::signalDownloadFromServerForDevice,
                     [&timeline] { timeline.mark(MarkKind::DownloadEnd); });
    QObject::connect(rig.backend, &InstallerBackend::signalDownloadZebModulesPackage,
                     [&timeline] { timeline.mark(MarkKind::ModulesEnd); });
    QObject::connect(rig.backend->flasher(), &EspToolQt::progress_signal, [&timeline](int percent) {
        if (percent == 100)
            timeline.mark(MarkKind::Done);
    });
    QObject::connect(rig.backend, &InstallerBackend::signalProgrammingEnd,
                     [&timeline] { timeline.mark(MarkKind::End); });

    g_timeline = &timeline;
    timeline.mark(MarkKind::Start, QStringLiteral("run"));
    const bool ended = rig.runAsWindow(0, provisioned.serialN, espId, false, true, 600000);
    g_timeline = nullptr;
    if (!ended)
        return fail(QStringLiteral("no end signal within 10 minutes"));
    if (!rig.window.errors.isEmpty())
        return fail(QStringLiteral("the run failed: %1").arg(rig.window.errors.first().message));
    for (const PackageImage& image : release.images) {
        if (image.offset == release.littlefsOffset)
            continue;
        if (chip.flash(image.offset, uint32_t(image.bytes.size())) != image.bytes)
            return fail(QStringLiteral("%1 is not in flash as sent").arg(image.name));
    }

    // Steps between the marks, in the order the run passes them.
    const std::vector<Mark> marks = timeline.all();
    std::vector<Row> rows;
    size_t at = 0;
    const auto find = [&marks](size_t from, const std::function<bool(const Mark&)>& match) -> std::optional<size_t> {
        for (size_t i = from; i < marks.size(); ++i) {
            if (match(marks[i]))
                return i;
        }
        return std::nullopt;
    };
    const auto kindIs = [](MarkKind kind) { return [kind](const Mark& m) { return m.kind == kind; }; };
    const auto lineIs = [](const QString& prefix) {
        return [prefix](const Mark& m) { return m.kind == MarkKind::Log && m.text.startsWith(prefix); };
    };
    const auto isWriteStart = [](const Mark& m) {
        return m.kind == MarkKind::Log && m.text.startsWith(QLatin1String("[SUCCESS] "))
               && m.text.endsWith(QLatin1String(" Write Started"));
    };
    const auto step = [&](const QString& label, const std::function<bool(const Mark&)>& match, bool image) {
        const std::optional<size_t> next = find(at + 1, match);
        if (!next)
            return false;
        rows.push_back({label, &marks[at], &marks[*next], image});
        at = *next;
        return true;
    };

    const Row preflight{QStringLiteral("preflight (before the start)"), &marks[0], &marks[1], false};
    const std::optional<size_t> runStart = find(2, kindIs(MarkKind::Start));
    if (!runStart)
        return fail(QStringLiteral("run start not marked"));
    at = *runStart;
    bool complete =
        step(QStringLiteral("package check"), lineIs(QStringLiteral("Try download from server")), false)
        && step(QStringLiteral("package download"), kindIs(MarkKind::DownloadEnd), false)
        && step(QStringLiteral("unpack and check"), lineIs(QStringLiteral("Check is OK")), false)
        && step(QStringLiteral("modules download"), kindIs(MarkKind::ModulesEnd), false)
        && step(QStringLiteral("dev_data, identity"), lineIs(QStringLiteral("Erase region: otadata")), false)
        && step(QStringLiteral("write otadata"), lineIs(QStringLiteral("InstallerBackend ")), true)
        && step(QStringLiteral("manifest, modules image"), lineIs(QStringLiteral("[SUCCESS] Firmware file opened:")),
                false)
        && step(QStringLiteral("settle pause"), isWriteStart, false);
    QStringList written;
    while (complete) {
        QString name = marks[at].text.mid(10);
        name.chop(14);
        written.append(name);
        const auto nextWrite = find(at + 1, isWriteStart);
        const auto verification = find(at + 1, lineIs(QStringLiteral("[INFO] Verification started.")));
        if (!verification) {
            complete = false;
            break;
        }
        const size_t next = nextWrite && *nextWrite < *verification ? *nextWrite : *verification;
        rows.push_back({QStringLiteral("write ") + name, &marks[at], &marks[next], true});
        at = next;
        if (next == *verification)
            break;
    }
    for (const QString& name : written)
        complete = complete && step(QStringLiteral("verify ") + name, kindIs(MarkKind::Done), true);
    complete = complete
               && step(QStringLiteral("read-back"), lineIs(QStringLiteral("Reset device to boot ZEB firmware")), false)
               && step(QStringLiteral("reset"), kindIs(MarkKind::End), false);
    if (!complete)
        return fail(QStringLiteral("the run's log lines did not show every step"));

    const Row run{QStringLiteral("run, start to end signal"), &marks[*runStart], rows.back().end, false};
    double imagesWire = 0;
    for (const Row& row : rows)
        imagesWire += row.image ? row.wireSeconds() : 0.0;
    const double share = run.seconds() / imagesWire;
    // Judged without the time the host waited for the simulated chip's own lateness: a real chip runs
    // on its own processor, and that wait says how busy this machine was, not how the installer did.
    const double judged = (run.seconds() - run.lagMs() / 1e3) / imagesWire;
    const bool met = judged <= GOAL;

    std::printf("\nWhole installation against the simulated ESP32-S3 at %u baud (line rate %.0f bytes/s)\n\n", BAUD,
                LINE_BYTES_PER_SECOND);
    std::printf("%-30s %8s %9s %9s %8s %8s %8s\n", "step", "wall s", "to chip", "from chip", "wire s", "busy",
                "lag ms");
    printRow(preflight);
    for (const Row& row : rows)
        printRow(row);
    printRow(run);
    const ChipCounters last = rows.back().end->counters;
    std::printf("\nimages' wire time (their writes and verifications): %.3f s; run %.3f s = %.1f%% of it, %.1f%% "
                "without the simulator's lag; goal at most %.0f%%: %s\n",
                imagesWire, run.seconds(), share * 100.0, judged * 100.0, GOAL * 100.0, met ? "met" : "MISSED");
    std::printf("busy: share of the step's wall time the line carried bytes, both directions; lag: how long the host "
                "waited because the simulated chip's thread ran late (latest piece %.1f ms late, %llu pieces over "
                "1 ms late).%s\n",
                double(last.lagMaxNs) / 1e6, static_cast<unsigned long long>(last.latePieces),
                last.latePieces > 0 ? " The machine disturbed this run." : "");
    return met ? 0 : 2;
}

int benchMain(int argc, char** argv)
{
    qRegisterMetaType<InstallationStep>();
    qRegisterMetaType<Version>();
    qRegisterMetaType<QList<DeviceFWVersions>>();
    static QStringList problems;
    g_problems = &problems;
    qInstallMessageHandler(messageHandler);

    const QString firmwarePath = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QCoreApplication::applicationFilePath();
    QFile firmwareFile(firmwarePath);
    if (!firmwareFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(firmwarePath));
    const QByteArray firmware = firmwareFile.readAll();

    ZebTestServer server;
    QString error;
    if (!server.start(&error))
        return fail(QStringLiteral("test server: %1").arg(error));
    const TestRelease release = benchRelease(firmware);

    const QString externalPort = qEnvironmentVariable("ZEB_TEST_CHIP_PORT");
    const QString externalCounters = qEnvironmentVariable("ZEB_BENCH_CHIP_COUNTERS");
    if (!externalPort.isEmpty() && !externalCounters.isEmpty()) {
        if (qEnvironmentVariableIsEmpty("ZEB_TEST_CHIP_FLASH"))
            return fail(QStringLiteral("set ZEB_TEST_CHIP_FLASH, the chip's flash file (espsim_run --flash-file)"));
        ExternalRig rig(server, externalPort);
        rig.publish(release);
        ExternalChip chip(externalCounters, qEnvironmentVariable("ZEB_TEST_CHIP_FLASH"));
        return measure(rig, chip, release);
    }
#ifdef ZEB_BENCH_EXTERNAL_CHIP_ONLY
    return fail(QStringLiteral("set ZEB_TEST_CHIP_PORT and ZEB_BENCH_CHIP_COUNTERS (a chip run by espsim_run)"));
#else
    InstallRig rig(server, release, QString(), RigPauses{1.0, SETTLE_MS});
    rig.publish();
    InProcessChip chip(rig.chip);
    return measure(rig, chip, release);
#endif
}

} // namespace

int main(int argc, char** argv)
{
    avoidRegularExpressionJitInThreads();
    QCoreApplication app(argc, argv);
    const int status = benchMain(argc, argv);
    return status;
}
