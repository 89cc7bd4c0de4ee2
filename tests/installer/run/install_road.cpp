#include "install_road.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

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
    // zlib's crc32 seeded with 0 gives the standard CRC-32 of the bytes.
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
    // These offsets match the manifest lines below.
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
    // The littlefs partition starts at littlefsOffset, and its 64K equals littlefsSize, 65536
    // bytes.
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
    // The littlefs image comes last, after factoryFiles is set; littlefsOffset and littlefsSize
    // already hold their in-class values here.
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
        // Only the file named crcOverrideName gets crcOverride instead of its real CRC, so a
        // catalogue can carry a checksum that its file does not match.
        const uint32_t crc = file.first == crcOverrideName ? crcOverride : crcOf(file.second);
        // The CRC goes in as qint64 so that values at or above 2^31 stay positive in JSON.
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
    // A repeated name keeps its last bytes, as one folder holds only one file of each name.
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
    // The three ZEB_MKLITTLEFS_ variables are taken out of the child's environment, so none set
    // for this process reaches the tool.
    for (const char* name : {"ZEB_MKLITTLEFS_MODE", "ZEB_MKLITTLEFS_ARGS", "ZEB_MKLITTLEFS_PID"})
        environment.remove(QString::fromLatin1(name));
    QProcess tool;
    tool.setProcessEnvironment(environment);
    // Merged channels let the failure message show both the tool's output and its errors.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // mklittlefs options: create from the in folder, 4096-byte blocks, 256-byte pages, and an
    // image of size bytes.
    tool.start(buildMachinePath(MKLITTLEFS_TOOL),
               {QStringLiteral("-c"), work.filePath(QStringLiteral("in")), QStringLiteral("-b"), QStringLiteral("4096"),
                QStringLiteral("-p"), QStringLiteral("256"), QStringLiteral("-s"), QString::number(size), image});
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        qFatal("the littlefs image tool failed: %s", tool.readAll().constData());
    QFile out(image);
    if (!out.open(QIODevice::ReadOnly))
        qFatal("the littlefs image tool wrote nothing");
    return out.readAll();
}

// ---- the road -----------------------------------------------------------------------------------

InstallRoad::~InstallRoad()
{
    stopWorker();
}

HttpsClientSettings InstallRoad::clientSettings(const ZebTestServer& server, const QString& programDir,
                                                const QString& cookieFile)
{
    HttpsClientSettings settings;
    settings.baseUrl = server.baseUrlStd();
    settings.caBundlePem = server.caPem();
    settings.caBundleResource = QStringLiteral(":/no/such/bundle.pem");
    settings.programDir = programDir;
    settings.cookieFiles = SessionCookieFiles{cookieFile, {}};
    settings.timeLimitScale = 0.2;
    settings.fallbackConnectSeconds = 5;
    settings.lowSpeedSeconds = 2;
    settings.rateIntervalMs = 40;
    return settings;
}

InstallerBackendEnvironment InstallRoad::workerEnvironment(const ZebTestServer& server, const QString& programDir,
                                                           const QString& downloadBaseUrl, int settleMs)
{
    InstallerBackendEnvironment environment;
    environment.programDir = programDir;
    environment.serverBaseUrl = downloadBaseUrl.isEmpty() ? server.baseUrl() : downloadBaseUrl;
    environment.settleMs = settleMs;
    environment.interruptionPollMs = 5;
    environment.toolStartTimeoutMs = 10000;
    environment.toolRunTimeoutMs = 20000;
    return environment;
}

void InstallRoad::startWorker(const HttpsClientSettings& settings, const InstallerBackendEnvironment& environment)
{
    // Both objects are made without a parent, which moveToThread requires.
    https = new HttpsClient(settings);
    backend = new InstallerBackend(nullptr, environment);
    backend->moveToThread(&worker);
    window.wire(https, backend);
    https->moveToThread(&worker);
    worker.start();
}

void InstallRoad::stopWorker()
{
    if (worker.isRunning()) {
        // The pointers are copied into the job, which deletes both objects on their own thread and
        // returns before the thread is told to quit; wait then joins the thread.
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

void InstallRoad::publishCatalogue(const Version& version, const QJsonObject& releaseJson,
                                   const QByteArray& packageZip, const QByteArray& modulesZip)
{
    QJsonObject config{
        {"releases", QJsonObject{{"ZEB", QJsonArray{releaseJson}}, {"ZEB_BETA", QJsonArray{releaseJson}}}},
        {"latest", QJsonObject{{"ZEB", releaseJson}, {"ZEB_BETA", releaseJson}}},
        {"provision", QJsonObject{{"serial_base", 4711}}},
    };
    if (!packageZip.isEmpty()) {
        const QString package = server.writeFile(QStringLiteral("package.zip"), packageZip);
        // The package can be reached by version text and by latest, each also under the ZEB_BETA:
        // prefix.
        config.insert("packages", QJsonObject{{versionText(version), package},
                                              {"ZEB_BETA:" + versionText(version), package},
                                              {"latest", package},
                                              {"ZEB_BETA:latest", package}});
    }
    if (!modulesZip.isEmpty())
        config.insert("modules_package", server.writeFile(QStringLiteral("modules.zip"), modulesZip));
    server.setConfig(config);
}

void InstallRoad::onWorker(const std::function<void()>& fn)
{
    // backend lives on the worker thread, so fn runs there; calling this from that thread itself
    // would deadlock.
    QMetaObject::invokeMethod(backend, fn, Qt::BlockingQueuedConnection);
}

void InstallRoad::deliverQueued()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool InstallRoad::login(const QString& user, const QString& password)
{
    bool ok = false;
    // Login and the login check run in one job, so ok reflects the state right after login.
    onWorker([&] {
        https->slotLogin(user, password);
        https->slotIsLogin(&ok);
    });
    deliverQueued();
    return ok;
}

bool InstallRoad::fetchReleaseList()
{
    onWorker([&] { https->slotGetVersionsListForDevice(false); });
    deliverQueued();
    return !backend->releases().isEmpty();
}

bool InstallRoad::fetchLatestForCustomer()
{
    DeviceFWVersions latest;
    bool ok = false;
    onWorker([&] { https->slotGetLatestVersionForDevice(false, &latest, &ok); });
    // When the client finds no latest release, the backend is not touched.
    if (!ok)
        return false;
    // The second job hands the single release on as a one-entry list, flagged true.
    onWorker([&] { backend->slotFwDeviceList({latest}, true); });
    return true;
}

bool InstallRoad::preflight(qulonglong& espId, int timeoutMs)
{
    QEventLoop loop;
    bool ok = false;
    // Both connections use the loop as context, so the handlers run on this thread; they are made
    // before the signal is emitted so that no answer is missed.
    const auto idConnection = QObject::connect(backend, &InstallerBackend::signalEspIdRead, &loop, [&](qulonglong id) {
        espId = id;
        ok = true;
        loop.quit();
    });
    const auto errorConnection = QObject::connect(backend, &InstallerBackend::signalError, &loop, [&] { loop.quit(); });
    // The timer also ends the wait, leaving ok false.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    emit window.signalProvisionPreflight();
    loop.exec();
    QObject::disconnect(idConnection);
    QObject::disconnect(errorConnection);
    // Whatever the preflight ended with, it has ended before the next job of the worker runs.
    onWorker([] {});
    deliverQueued();
    // An identity of 0 counts as failure even when the signal came.
    return ok && espId != 0;
}

bool InstallRoad::provision(qulonglong espId, ZebProvisionResult& result)
{
    QMetaObject::invokeMethod(
        https, [&] { https->slotProvisionZeb(espId, &result); }, Qt::BlockingQueuedConnection);
    // Provisioning counts only with ok and a nonzero serial.
    return result.ok && result.serialN != 0;
}

bool InstallRoad::runAsWindow(int index, uint serial, qulonglong espId, bool beta, bool customer, int timeoutMs)
{
    QEventLoop loop;
    bool ended = false;
    const auto connection = QObject::connect(&window, &WindowStandIn::runEnded, &loop, [&] {
        ended = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // customer fills both of the last two arguments.
    emit window.signalFlashStartupFw(index, serial, espId, beta, customer, customer);
    loop.exec();
    QObject::disconnect(connection);
    // An empty job waits out whatever the worker is still doing, as in preflight.
    onWorker([] {});
    deliverQueued();
    return ended;
}

bool InstallRoad::runBlocking(int index, uint serial, qulonglong espId, bool beta, bool latest, bool modules)
{
    bool result = false;
    // The call runs directly on the worker thread so that its return value reaches the caller.
    onWorker([&] { result = backend->flashStartupFirmware(index, serial, espId, beta, latest, modules); });
    deliverQueued();
    return result;
}

