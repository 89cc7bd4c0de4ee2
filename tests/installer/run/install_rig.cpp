#include "install_rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <zlib.h>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

uint32_t crcOf(const QByteArray& bytes)
{
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

} // namespace

// ---- test release -------------------------------------------------------------------------------

TestRelease::TestRelease()
{
    version.major = 1;
    version.minor = 4;
    version.patch = 20;
    version.buildTime = QStringLiteral("2026-01-02 03:04:05");
    version.gitHash = QStringLiteral("abc1234");
    images = {
        {QStringLiteral("bootloader.bin"), 0x0, patternBytes(3000, 1)},
        {QStringLiteral("partition-table.bin"), 0x8000, patternBytes(3072, 2)},
        {QStringLiteral("app.bin"), 0x10000, patternBytes(20001, 3)},
    };
    manifest = "# ZEB flash layout\r\n"
               "bootloader.bin, 0x0\r\n"
               "partition-table.bin, 0x8000\r\n"
               "\r\n"
               "app.bin, 0x10000\r\n"
               "LittleFS.bin, 0x310000\r\n";
    partitionTable = "# Name, Type, SubType, Offset, Size\n"
                     "nvs, data, nvs, 0x9000, 0x5000\n"
                     "app0, app, ota_0, 0x10000, 0x300000\n"
                     "littlefs, data, spiffs, 0x310000, 64K\n";
    modules = {
        {QStringLiteral("a.txt"), QByteArray("hello")},
        {QStringLiteral("cfg.json"), QByteArray("{}")},
        {QStringLiteral("init.lua"), patternBytes(9000, 5)},
    };
    factoryFiles = {
        {QStringLiteral("factory.txt"), QByteArray("factory modules")},
        {QStringLiteral("table.bin"), patternBytes(5000, 6)},
    };
    images.append({QStringLiteral("LittleFS.bin"), littlefsOffset, makeLittlefsImage(factoryFiles, littlefsSize)});
}

FileList TestRelease::packageFiles() const
{
    FileList files;
    for (const PackageImage& image : images)
        files.append({image.name, image.bytes});
    files.append({QStringLiteral("partitions.csv"), manifest});
    files.append({QStringLiteral("partition_table.csv"), partitionTable});
    return files;
}

QJsonObject TestRelease::releaseJson(const QString& crcOverrideName, uint32_t crcOverride) const
{
    QJsonArray files;
    for (const auto& file : packageFiles()) {
        const uint32_t crc = file.first == crcOverrideName ? crcOverride : crcOf(file.second);
        files.append(QJsonObject{{"name", file.first}, {"crc32", static_cast<qint64>(crc)}});
    }
    return QJsonObject{
        {"device", "ZEB"},
        {"firmware_snapshot", QJsonObject{{"name", snapshot}, {"files", files}}},
        {"version", QJsonObject{{"version", QJsonArray{version.major, version.minor, version.patch}},
                                {"build_time", version.buildTime},
                                {"git_hash", version.gitHash}}},
    };
}

QMap<QString, QByteArray> fileMap(const FileList& files)
{
    QMap<QString, QByteArray> map;
    for (const auto& file : files)
        map.insert(file.first, file.second);
    return map;
}

QByteArray makeLittlefsImage(const FileList& files, uint32_t size)
{
    QTemporaryDir work;
    if (!work.isValid() || !QDir().mkpath(work.filePath(QStringLiteral("in"))))
        qFatal("no folder for a littlefs image");
    for (const auto& file : files) {
        if (!writeFile(work.filePath(QStringLiteral("in/") + file.first), file.second))
            qFatal("cannot write %s", qPrintable(file.first));
    }
    const QString image = work.filePath(QStringLiteral("image.bin"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"ZEB_MKLITTLEFS_MODE", "ZEB_MKLITTLEFS_ARGS", "ZEB_MKLITTLEFS_PID"})
        environment.remove(QString::fromLatin1(name));
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(MKLITTLEFS_TOOL),
               {QStringLiteral("-c"), work.filePath(QStringLiteral("in")), QStringLiteral("-b"), QStringLiteral("4096"),
                QStringLiteral("-p"), QStringLiteral("256"), QStringLiteral("-s"), QString::number(size), image});
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        qFatal("the littlefs image tool failed: %s", tool.readAll().constData());
    QFile out(image);
    if (!out.open(QIODevice::ReadOnly))
        qFatal("the littlefs image tool wrote nothing");
    return out.readAll();
}

QString littlefsPartitionMismatch(const espsim::SimulatedChip& chip, const TestRelease& release, const FileList& files)
{
    const LittlefsContent content = readLittlefsImage(chip.flash(release.littlefsOffset, release.littlefsSize));
    if (!content.readThrough())
        return QStringLiteral("the partition does not read as littlefs: ") + content.errorText;
    if (content.diskVersion != 0x00020000)
        return QStringLiteral("on-disk version 0x%1 instead of 2.0").arg(content.diskVersion, 8, 16, QLatin1Char('0'));
    if (content.blockCount != release.littlefsSize / kLittlefsBlockSize)
        return QStringLiteral("%1 blocks instead of %2")
            .arg(content.blockCount)
            .arg(release.littlefsSize / kLittlefsBlockSize);
    const QMap<QString, QByteArray> expected = fileMap(files);
    if (content.entries.keys() != expected.keys()) {
        return QStringLiteral("entries %1 instead of %2")
            .arg(content.entries.keys().join(QLatin1Char(' ')), expected.keys().join(QLatin1Char(' ')));
    }
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (content.entries.value(it.key()) != it.value())
            return QStringLiteral("the bytes of %1 differ").arg(it.key());
    }
    return QString();
}

QByteArray makeZip(const QString& workFolder, const FileList& files)
{
    QDir(workFolder).removeRecursively();
    QDir().mkpath(workFolder + QStringLiteral("/in"));
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-0"), QStringLiteral("-j"),
                          workFolder + QStringLiteral("/out.zip")};
    for (const auto& file : files) {
        const QString path = workFolder + QStringLiteral("/in/") + file.first;
        if (!writeFile(path, file.second))
            qFatal("cannot write %s", qPrintable(path));
        arguments.append(path);
    }
    QProcess zip;
    zip.start(QStringLiteral(ZIP_TOOL), arguments);
    if (!zip.waitForFinished(30000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        qFatal("zip failed: %s", zip.readAllStandardError().constData());
    QFile out(workFolder + QStringLiteral("/out.zip"));
    if (!out.open(QIODevice::ReadOnly))
        qFatal("zip wrote nothing");
    return out.readAll();
}

QByteArray corruptFirstEntry(QByteArray zip)
{
    const auto le16 = [&zip](int at) {
        return static_cast<int>(static_cast<uint8_t>(zip[at]))
               | static_cast<int>(static_cast<uint8_t>(zip[at + 1])) << 8;
    };
    const int dataStart = 30 + le16(26) + le16(28);
    zip[dataStart] = static_cast<char>(~static_cast<uint8_t>(zip[dataStart]));
    return zip;
}

// ---- the rig ------------------------------------------------------------------------------------

InstallRig::InstallRig(ZebTestServer& server, const TestRelease& release, const QString& downloadBaseUrl,
                       const RigPauses& pauses)
    : server(server), release(release), clock(pauses.resetScale, 1.0)
{
    if (!chip.start())
        qFatal("simulated chip: %s", chip.errorText().c_str());
    clock.setShortestWaitMs(kShortestWaitMs);
    chip.setWiring(espsim::Wiring::Classic);
    chip.setBaseMac(kMac);
    // The installation's layout reaches the OTA data at 0xC10000: a 16 MiB part.
    chip.setFlashSize(16u << 20);
    lines.attach(&chip);
    ports.setNames({QString::fromStdString(chip.portPath())});
    QDir().mkpath(programDir());
    QDir().mkpath(homeDir() + QStringLiteral("/VantorelRovu/ZEBDeviceInstaller"));
    installTool();

    HttpsClientSettings settings;
    settings.baseUrl = server.baseUrlStd();
    settings.caBundlePem = server.caPem();
    settings.caBundleResource = QStringLiteral(":/no/such/bundle.pem");
    settings.programDir = programDir();
    settings.cookieFiles = SessionCookieFiles{cookieFile(), {}};
    settings.timeLimitScale = 0.2;
    settings.fallbackConnectSeconds = 5;
    settings.lowSpeedSeconds = 2;
    settings.rateIntervalMs = 40;

    InstallerBackendEnvironment environment;
    environment.programDir = programDir();
    environment.serverBaseUrl = downloadBaseUrl.isEmpty() ? server.baseUrl() : downloadBaseUrl;
    environment.flasher.ports = &ports;
    environment.flasher.lines = &lines;
    environment.flasher.clock = &clock;
    environment.settleMs = pauses.settleMs;
    environment.interruptionPollMs = 5;
    environment.toolStartTimeoutMs = 10000;
    environment.toolRunTimeoutMs = 20000;

    // As the window: the client, then the worker moved at once, the connections, the client moved,
    // the thread started.
    https = new HttpsClient(settings);
    backend = new InstallerBackend(nullptr, environment);
    backend->moveToThread(&worker);
    window.wire(https, backend);
    https->moveToThread(&worker);
    worker.start();
}

InstallRig::~InstallRig()
{
    if (worker.isRunning()) {
        InstallerBackend* b = backend;
        HttpsClient* h = https;
        QMetaObject::invokeMethod(
            b,
            [b, h] {
                delete b;
                delete h;
            },
            Qt::BlockingQueuedConnection);
        worker.quit();
        worker.wait();
    }
}

void InstallRig::installTool()
{
    const QString tool = programDir() + QStringLiteral("/tools/mklittlefs.exe");
    QDir().mkpath(QFileInfo(tool).absolutePath());
    QFile::remove(tool);
    if (!QFile::copy(QStringLiteral(MKLITTLEFS_TOOL), tool))
        qFatal("cannot copy the littlefs image tool");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void InstallRig::writePackageFolder()
{
    for (const auto& file : release.packageFiles())
        writeFile(packageFolder() + QLatin1Char('/') + file.first, file.second);
}

QByteArray InstallRig::packageZip() const
{
    return makeZip(scratch.filePath(QStringLiteral("zipwork")), release.packageFiles());
}

void InstallRig::publish(const QJsonObject& releaseJson, const QByteArray& packageZip, bool withModules)
{
    QJsonObject config{
        {"releases", QJsonObject{{"ZEB", QJsonArray{releaseJson}}, {"ZEB_BETA", QJsonArray{releaseJson}}}},
        {"latest", QJsonObject{{"ZEB", releaseJson}, {"ZEB_BETA", releaseJson}}},
        {"provision", QJsonObject{{"serial_base", 4711}}},
    };
    if (!packageZip.isEmpty()) {
        const QString package = server.writeFile(QStringLiteral("package.zip"), packageZip);
        config.insert("packages", QJsonObject{{versionText(release.version), package},
                                              {"ZEB_BETA:" + versionText(release.version), package},
                                              {"latest", package},
                                              {"ZEB_BETA:latest", package}});
    }
    if (withModules) {
        const QByteArray modules = makeZip(scratch.filePath(QStringLiteral("moduleswork")), release.modules);
        config.insert("modules_package", server.writeFile(QStringLiteral("modules.zip"), modules));
    }
    server.setConfig(config);
}

void InstallRig::onWorker(const std::function<void()>& fn)
{
    QMetaObject::invokeMethod(backend, fn, Qt::BlockingQueuedConnection);
}

void InstallRig::deliverQueued()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool InstallRig::login(const QString& user, const QString& password)
{
    bool ok = false;
    onWorker([&] {
        https->slotLogin(user, password);
        https->slotIsLogin(&ok);
    });
    deliverQueued();
    return ok;
}

bool InstallRig::fetchReleaseList()
{
    onWorker([&] { https->slotGetVersionsListForDevice(false); });
    deliverQueued();
    return !backend->releases().isEmpty();
}

bool InstallRig::fetchLatestForCustomer()
{
    DeviceFWVersions latest;
    bool ok = false;
    onWorker([&] { https->slotGetLatestVersionForDevice(false, &latest, &ok); });
    if (!ok)
        return false;
    onWorker([&] { backend->slotFwDeviceList({latest}, true); });
    return true;
}

bool InstallRig::preflight(qulonglong& espId, int timeoutMs)
{
    QEventLoop loop;
    bool ok = false;
    const auto idConnection = QObject::connect(backend, &InstallerBackend::signalEspIdRead, &loop, [&](qulonglong id) {
        espId = id;
        ok = true;
        loop.quit();
    });
    const auto errorConnection = QObject::connect(backend, &InstallerBackend::signalError, &loop, [&] { loop.quit(); });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    emit window.signalProvisionPreflight();
    loop.exec();
    QObject::disconnect(idConnection);
    QObject::disconnect(errorConnection);
    // Whatever the preflight ended with, it has ended before the next job of the worker runs.
    onWorker([] {});
    deliverQueued();
    return ok && espId != 0;
}

bool InstallRig::provision(qulonglong espId, ZebProvisionResult& result)
{
    QMetaObject::invokeMethod(
        https, [&] { https->slotProvisionZeb(espId, &result); }, Qt::BlockingQueuedConnection);
    return result.ok && result.serialN != 0;
}

bool InstallRig::runAsWindow(int index, uint serial, qulonglong espId, bool beta, bool customer, int timeoutMs)
{
    QEventLoop loop;
    bool ended = false;
    const auto connection = QObject::connect(&window, &WindowStandIn::runEnded, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    emit window.signalFlashStartupFw(index, serial, espId, beta, customer, customer);
    loop.exec();
    QObject::disconnect(connection);
    onWorker([] {});
    deliverQueued();
    return ended;
}

bool InstallRig::runBlocking(int index, uint serial, qulonglong espId, bool beta, bool latest, bool modules)
{
    bool result = false;
    onWorker([&] { result = backend->flashStartupFirmware(index, serial, espId, beta, latest, modules); });
    deliverQueued();
    return result;
}

bool InstallRig::installReport(qulonglong espId, uint serial, bool success, const QString& message,
                               ZebInstallReportResult& result)
{
    const Version version = release.version;
    QMetaObject::invokeMethod(
        https, [&] { https->slotSendZebInstallReport(espId, serial, version, success, message, &result); },
        Qt::BlockingQueuedConnection);
    return result.ok;
}

bool InstallRig::prepareInstaller(qulonglong& espId, uint& serial)
{
    ZebProvisionResult result;
    if (!login(QStringLiteral("installer"), QStringLiteral("install-pass")) || !fetchReleaseList() || !preflight(espId)
        || !provision(espId, result))
        return false;
    serial = result.serialN;
    return true;
}
