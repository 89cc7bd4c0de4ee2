// The installation worker: construction, firmware list, provisioning preflight, installation run,
// port release and closing.
#include "installer/installer_backend.h"

#include "devicelink/desktop_to_esp32_transport.h"
#include "devicelink/open_protocol.h"
#include "installer/dev_data.h"
#include "installer/littlefs_modules.h"
#include "installer/package_zip_reader.h"
#include "server/server_address.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Titles of the error signal: kRunTitle for the installation run through failRun, and
// kPreflightTitle for the preflight.
const char kRunTitle[] = "FlashBootloader failed";
const char kPreflightTitle[] = "Install failed";
const char kConnectAdvice[] = "Failed connect to ESP32.\nPlease try next: \n1. hold boot btn.\n2. push 3-sec & release "
                              "reset btn \n3. release boot & re-start flasher";
// Logged by stopIfInterrupted each time a stop request ends an operation.
const char kCancelLine[] = "Canceling operations...";

// The region that flashStartupFirmware fills with 8192 bytes of 0xFF before any manifest image is
// written.
constexpr uint32_t kOtaDataOffset = 0xC10000;
constexpr size_t kOtaDataSize = 8192;

// Makes the folder when it is missing, then creates, writes and removes a file in it: on Windows the
// folder's attributes tell nothing reliable about the user's right to write there. False with the
// reason when any of it fails.
bool folderIsWritable(const QString& folder, QString& reason)
{
    QDir dir(folder);
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        reason = QStringLiteral("the folder cannot be created");
        return false;
    }
    // QTemporaryFile replaces the XXXXXX with unique characters, so the probe does not clash with
    // an existing file.
    QTemporaryFile probe(folder + QStringLiteral("/.write-check-XXXXXX"));
    if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush()) {
        reason = probe.errorString();
        return false;
    }
    probe.close();
    // Removing explicitly lets a failed delete be reported instead of passing unnoticed.
    if (!probe.remove()) {
        reason = probe.errorString();
        return false;
    }
    return true;
}

// Case-insensitive; addModulesImage uses it to drop the manifest's own file-system image when a
// built modules image replaces it.
bool isLittlefsBlockName(const QString& name)
{
    const QString lower = name.toLower();
    return lower == QLatin1String("littlefs") || lower == QLatin1String("littlefs.bin");
}

// While alive, sets the flasher's abort flag as soon as the thread that created it is asked to stop,
// so a running port search, write or read ends at its next check.
class FlasherAbortRelay
{
public:
    // The flasher's abort flag is first given the thread's current stop state; when a stop is
    // already pending, no watcher is started and the flag simply stays set.
    FlasherAbortRelay(EspToolQt* tool, int pollMs) : tool(tool), thread(QThread::currentThread())
    {
        if (!tool)
            return;
        tool->requestAbort(thread->isInterruptionRequested());
        if (tool->isAbortRequested())
            return;
        // The watcher captures this, so the destructor must join it before the members it reads go
        // away.
        watcher = std::thread([this, pollMs] { watch(pollMs); });
    }
    ~FlasherAbortRelay()
    {
        // Setting done under the lock and then notifying ends the wait at once, instead of after
        // up to pollMs.
        if (!watcher.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        watcher.join();
    }
    FlasherAbortRelay(const FlasherAbortRelay&) = delete;
    FlasherAbortRelay& operator=(const FlasherAbortRelay&) = delete;

private:
    void watch(int pollMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            // Checked with the mutex held, once per poll period; once the abort is set the watcher
            // ends, so one relay sets the flag at most once.
            if (thread->isInterruptionRequested()) {
                tool->requestAbort(true);
                return;
            }
            // A period of zero or less becomes 1 ms, so the loop still waits between checks.
            wake.wait_for(lock, std::chrono::milliseconds(pollMs > 0 ? pollMs : 1));
        }
    }

    EspToolQt* tool;
    QThread* thread;
    std::thread watcher;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
};

} // namespace

// With programDir "/opt/app" and snapshot "zeb" the result is "/opt/app/firmware/zeb"; a snapshot
// name that isPlainFileName rejects gives an empty string, which the run reports as an invalid
// selection.
QString firmwareFolderPath(const DeviceFWVersions& entry, const QString& programDir)
{
    if (!isPlainFileName(entry.snapshotName))
        return QString();
    return QStringLiteral("%1/firmware/%2").arg(programDir, entry.snapshotName);
}

QString firmwareFolderPath(const DeviceFWVersions& entry)
{
    return firmwareFolderPath(entry, QCoreApplication::applicationDirPath());
}

// Asks the calling thread, not this object, so it answers for whichever thread runs the
// installation steps; it also serves as the modules builder's cancel test.
bool InstallerBackend::interruptionRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

// True means the caller should stop quietly: the cancel line is logged and no error is raised.
bool InstallerBackend::stopIfInterrupted()
{
    if (!interruptionRequested())
        return false;
    qInfo() << kCancelLine;
    return true;
}

InstallerBackend::InstallerBackend(QObject* parent) : InstallerBackend(parent, InstallerBackendEnvironment()) {}

InstallerBackend::InstallerBackend(QObject* parent, InstallerBackendEnvironment environment)
    : QThread(parent), environment(std::move(environment))
{
    transport = new DesktopToEsp32Transport(this);
    transport->recreateSerial();
    // protocol is the one object created here without this as an argument; the destructor deletes
    // it.
    protocol = new OpenProtocolIface(transport);
    // this->environment is the member: the parameter of the same name was moved from in the
    // initializer list.
    espTool = new EspToolQt(this, this->environment.flasher);
    // Flasher progress is forwarded unchanged as this backend's progress signal.
    connect(espTool, &EspToolQt::progress_signal, this, &InstallerBackend::signalProgressVal);
}

InstallerBackend::~InstallerBackend()
{
    delete protocol;
}

void InstallerBackend::run()
{
    exec();
}

// An empty programDir in the environment falls back to the executable's folder.
QString InstallerBackend::programDir() const
{
    return environment.programDir.isEmpty() ? QCoreApplication::applicationDirPath() : environment.programDir;
}

void InstallerBackend::slotFwDeviceList(QList<DeviceFWVersions> list, bool success)
{
    // A failed list leaves the previous one in place; the stored list is sorted, so
    // device_data_idx in flashStartupFirmware indexes the sorted order.
    if (!success)
        return;
    sortDeviceFWVersions(list);
    firmwareList = list;
}

void InstallerBackend::slotReleaseEspTool()
{
    // Disconnects only when the flasher reports a connected target.
    if (espTool && espTool->targetInfo().connected)
        espTool->disconnect();
}

void InstallerBackend::slotClose()
{
    // The switch command is sent only while the device firmware link is up and no over-the-air
    // installation has finished. Write (5000 ms) and status read (500 ms) failures are only
    // logged, and the port is closed anyway.
    if (ovixConnected && !otaDone && transport) {
        qInfo() << "Switch back to device app";
        std::vector<uint8_t> command{CMD_DEVICE_APP};
        if (!transport->prot_write_packet(command, 5000))
            qInfo() << "Failed send CMD";
        std::vector<uint8_t> reply;
        if (!transport->prot_read_packet(reply, 500))
            qInfo() << "Failed get status";
    }
    if (transport)
        transport->disconnect();
    ovixConnected = false;
}

// ---- provisioning preflight ---------------------------------------------------------------------

bool InstallerBackend::readEspId(qulonglong& id)
{
    if (!espTool) {
        qCritical() << "readEspId: esp_tool null";
        return false;
    }
    std::vector<uint8_t> mac;
    // Anything other than exactly six MAC bytes is a failure.
    if (!espTool->getChipBaseMac(&mac) || mac.size() != 6) {
        qCritical() << "readEspId: getChipBaseMac failed or returned" << mac.size() << "bytes (expected 6)";
        return false;
    }
    qulonglong value = 0;
    // Byte 0 goes to the lowest bits: 01 02 03 04 05 06 gives 0x060504030201.
    for (size_t i = 0; i < mac.size(); ++i)
        value |= qulonglong(mac[i]) << (8 * i);
    id = value;
    // An id of 0 is reported as failure; flashStartupFirmware also refuses 0 as the expected id.
    return id != 0;
}

void InstallerBackend::slotProvisionPreflight()
{
    // The relay lasts for the whole preflight, so a stop request aborts a port search or MAC read
    // that is in progress.
    const FlasherAbortRelay relay(espTool, environment.interruptionPollMs);
    qInfo() << "Provision preflight: esp_tool autoConnect";
    if (!espTool->autoConnect(QString())) {
        // A stop request ends the preflight with only the cancel line; otherwise the connection
        // advice is shown.
        if (stopIfInterrupted())
            return;
        emit signalError(kPreflightTitle,
                         "Failed connect to ESP32.\nPlease hold BOOT, press RESET, release RESET, then release BOOT "
                         "and retry.",
                         STEP_FLASH);
        return;
    }
    qulonglong id = 0;
    if (!readEspId(id)) {
        // Only the failure path disconnects; after a successful read the flasher stays connected,
        // so flashStartupFirmware can skip its own port search.
        espTool->disconnect();
        if (stopIfInterrupted())
            return;
        emit signalError(kPreflightTitle, "Failed read ESP ID from ZEB", STEP_FLASH);
        return;
    }
    emit signalEspIdRead(id);
}

// ---- installation run ---------------------------------------------------------------------------

bool InstallerBackend::endRun(Outcome outcome, const QString& message)
{
    // Only Failed raises an error, and Cancelled returns false silently; callers reach here only
    // with an outcome other than Done.
    return outcome == Outcome::Failed ? failRun(message) : false;
}

bool InstallerBackend::failRun(const QString& message)
{
    // Always returns false, so callers can write return failRun(...); when a stop is pending the
    // error signal is left out.
    if (stopIfInterrupted())
        return false;
    emit signalError(kRunTitle, message, STEP_FLASH);
    return false;
}

QString InstallerBackend::downloadAddress(const DeviceFWVersions& entry, bool latest_firmware_path) const
{
    const QString base =
        environment.serverBaseUrl.isEmpty() ? QString::fromUtf8(serverBaseUrl) : environment.serverBaseUrl;
    if (latest_firmware_path)
        return base + QStringLiteral("/fw_zip");
    // Version 1.2.3 gives base + "/device_install?main=1&sub=2&patch=3"; the latest-firmware flag
    // ignores the version and uses "/fw_zip".
    return base + QStringLiteral("/device_install?") + QStringLiteral("main=%1").arg(entry.version.major)
           + QStringLiteral("&sub=%1").arg(entry.version.minor) + QStringLiteral("&patch=%1").arg(entry.version.patch);
}

bool InstallerBackend::flashStartupFirmware(int device_data_idx, uint serial_n, qulonglong expected_esp_id,
                                            bool beta_firmware, bool latest_firmware_path, bool download_modules)
{
    const FlasherAbortRelay relay(espTool, environment.interruptionPollMs);

    if (firmwareList.isEmpty())
        return failRun(QStringLiteral("Fw List empty!"));
    if (device_data_idx < 0 || device_data_idx >= firmwareList.size())
        return failRun(QStringLiteral("Invalid firmware selection"));
    const DeviceFWVersions entry = firmwareList.at(device_data_idx);
    const QString packageFolder = firmwareFolderPath(entry, programDir());
    if (packageFolder.isEmpty())
        return failRun(QStringLiteral("Invalid firmware selection"));
    // Checked before any folder, download or flash work is done.
    if (serial_n == 0 || expected_esp_id == 0)
        return failRun(QStringLiteral("ZEB provisioning data is missing"));
    // Every run writes there, an intact package too: it clears the old modules and fetches new ones.
    const QString firmwareRoot = QFileInfo(packageFolder).absolutePath();
    QString reason;
    if (!folderIsWritable(firmwareRoot, reason)) {
        qWarning() << "Firmware folder cannot be written:" << firmwareRoot << reason;
        return failRun(QStringLiteral("The firmware folder %1 cannot be written. Unpack the ZEB Device Installer "
                                      "into a folder you can write to, for example a folder in your user profile, "
                                      "and start it from there.")
                           .arg(QDir::toNativeSeparators(firmwareRoot)));
    }

    QString message;
    // Each stage runs only after the previous one returned Done; the first other outcome goes to
    // endRun.
    Outcome outcome = preparePackage(entry, packageFolder, beta_firmware, latest_firmware_path, message);
    if (outcome == Outcome::Done)
        outcome = fetchModules(entry, packageFolder, serial_n, download_modules, message);
    if (outcome != Outcome::Done)
        return endRun(outcome, message);

    std::vector<uint8_t> devData;
    // Built before connecting, so an overlong revision or build-time text fails without touching
    // the chip.
    if (!buildZebDevDataBlock(serial_n, entry.version, devData))
        return failRun(QStringLiteral("Failed prepare ZEB dev_data"));

    // A connection left open by the preflight is reused.
    if (!espTool->targetInfo().connected) {
        qInfo() << "Scanning COM-ports to find ESP32...";
        if (!espTool->autoConnect(QString()))
            return failRun(QString::fromUtf8(kConnectAdvice));
    }
    qulonglong id = 0;
    // The chip must be the one whose id the preflight read, which catches a board swapped in
    // between.
    if (!readEspId(id) || id != expected_esp_id)
        return failRun(QStringLiteral("Connected ZEB ESP ID does not match provisioned ESP ID"));

    qInfo() << "Erase region: otadata";
    if (!espTool->flashUpload(kOtaDataOffset, std::vector<uint8_t>(kOtaDataSize, 0xFF), true)) {
        qInfo() << "Failed erase otadata";
        // A chip too small for the layout: say which region and which flash size.
        const QString problem = espTool->flashRegionProblem(kOtaDataOffset, kOtaDataSize, true);
        return failRun(problem.isEmpty() ? QStringLiteral("Failed erase otadata")
                                         : QStringLiteral("Failed erase otadata: ") + problem);
    }
    qInfo() << "InstallerBackend" << QThread::currentThreadId();

    // Manifest blocks come first, then the modules image, which may replace the manifest's
    // file-system block.
    outcome = readManifest(packageFolder, message);
    if (outcome == Outcome::Done)
        outcome = addModulesImage(packageFolder, message);
    if (outcome != Outcome::Done)
        return endRun(outcome, message);
    // dev_data is appended after addModulesImage, so that method's offset-based removal never sees
    // it; it is then written and verified with the rest.
    flashBlocks.push_back(DataBlock{QStringLiteral("dev_data"), devData, kZebDevDataOffset});
    qInfo() << "[SUCCESS] Firmware file opened:" << manifestPath;
    // A negative settleMs is clamped to no pause.
    QThread::msleep(static_cast<unsigned long>(std::max(environment.settleMs, 0)));

    outcome = writeBlocks(message);
    if (outcome == Outcome::Done)
        outcome = verifyBlocks(message);
    if (outcome != Outcome::Done)
        return endRun(outcome, message);

    // After flashing, the id and the dev_data block are read again from the chip itself.
    id = 0;
    if (!readEspId(id) || id != expected_esp_id)
        return failRun(QStringLiteral("ZEB ESP ID readback failed after flashing"));
    const std::vector<uint8_t> readBack = espTool->readFlash(kZebDevDataOffset, kZebDevDataSize);
    if (!verifyZebDevDataReadback(readBack, serial_n, entry.version))
        return failRun(QStringLiteral("ZEB serial number readback failed after flashing"));

    qInfo() << "Reset device to boot ZEB firmware";
    // Reset comes before disconnect, and the success signal only after both.
    espTool->resetFromBoot();
    espTool->disconnect();
    emit signalProgrammingEnd(QStringLiteral("ZEB firmware successfully flashed"));
    return true;
}

InstallerBackend::Outcome InstallerBackend::preparePackage(const DeviceFWVersions& entry, const QString& packageFolder,
                                                           bool beta_firmware, bool latest_firmware_path,
                                                           QString& message)
{
    const QString firmwareRoot = QFileInfo(packageFolder).absolutePath();
    // An intact package under the firmware root skips the download and unpack.
    if (checkFirmwareFiles(entry, firmwareRoot))
        return Outcome::Done;

    const QString zipPath = packageFolder + QStringLiteral(".zip");
    qInfo() << "Try download from server";
    // Removing an older zip first means the isFile test below sees only a file from this download.
    if (QFileInfo::exists(zipPath))
        QFile::remove(zipPath);
    // The zip is examined right after the emit, so the download must be finished by the time emit
    // returns.
    emit signalDownloadFromServerForDevice(zipPath, downloadAddress(entry, latest_firmware_path), beta_firmware);
    if (stopIfInterrupted())
        return Outcome::Cancelled;
    // The client removes what an error status or a broken transfer left; nothing to unpack then.
    if (!QFileInfo(zipPath).isFile()) {
        qWarning() << "Firmware package download failed, no package at" << zipPath;
        message = QStringLiteral("Failed download firmware package");
        return Outcome::Failed;
    }

    if (!unpackPackage(zipPath, packageFolder)) {
        message = QStringLiteral("Failed unpack downloaded firmware");
        return Outcome::Failed;
    }
    qInfo() << "Check fw again...";
    if (!checkFirmwareFiles(entry, firmwareRoot)) {
        message = QStringLiteral("Downloaded firmware validation failed");
        return Outcome::Failed;
    }
    qInfo() << "Check is OK";
    // The zip is removed only once the unpacked package has passed the check.
    QFile::remove(zipPath);
    return Outcome::Done;
}

bool InstallerBackend::unpackPackage(const QString& zipPath, const QString& packageFolder)
{
    const QFileInfo packageInfo(packageFolder);
    const QString parentPath = packageInfo.absolutePath();
    QDir parent(parentPath);
    if (!parent.exists() && !parent.mkpath(QStringLiteral("."))) {
        qWarning() << "Failed create firmware parent directory:" << parentPath;
        return false;
    }
    // Extraction goes into a sibling folder named after the package folder plus
    // kFirmwareExtractingSuffix, which is renamed into place only after a full extract, so a
    // failed extract leaves no partly filled package folder.
    const QString tempName = packageInfo.fileName() + QLatin1String(kFirmwareExtractingSuffix);
    const QString tempPath = parentPath + QLatin1Char('/') + tempName;
    if (QFileInfo::exists(tempPath) && !QDir(tempPath).removeRecursively()) {
        qWarning() << "Failed remove old temporary firmware directory:" << tempPath;
        return false;
    }
    // Any previous package folder is deleted first, so the rename below can take its name.
    if (QFileInfo::exists(packageFolder) && !QDir(packageFolder).removeRecursively()) {
        qWarning() << "Failed replace old firmware directory:" << packageFolder;
        return false;
    }
    if (!parent.mkdir(tempName)) {
        qWarning() << "Failed create temporary firmware directory:" << tempPath;
        return false;
    }
    if (!extractZipArchive(zipPath, tempPath)) {
        QDir(tempPath).removeRecursively();
        return false;
    }
    if (!parent.rename(tempName, packageInfo.fileName())) {
        qWarning() << "Failed move unpacked firmware into place:" << packageFolder;
        QDir(tempPath).removeRecursively();
        return false;
    }
    qInfo() << "[SUCCESS] Firmware unpacked to" << packageFolder;
    return true;
}

InstallerBackend::Outcome InstallerBackend::fetchModules(const DeviceFWVersions& entry, const QString& packageFolder,
                                                         uint serial_n, bool download_modules, QString& message)
{
    // The old modules zip and the unpacked modules folder are removed on every run, including a
    // run that skips the download.
    const QString modulesZip = packageFolder + QStringLiteral("/modules.zip");
    QFile::remove(modulesZip);
    QDir(packageFolder + QStringLiteral("/modules")).removeRecursively();
    if (!download_modules) {
        qInfo() << "ZEB modules package download skipped for service installer flow";
        return Outcome::Done;
    }
    qInfo() << "Downloading ZEB modules package";
    bool success = false;
    QString clientMessage;
    // The receiver fills success and clientMessage through the pointers before emit returns; they
    // are read right after.
    emit signalDownloadZebModulesPackage(modulesZip, serial_n, entry.version, &success, &clientMessage);
    if (stopIfInterrupted())
        return Outcome::Cancelled;
    if (success)
        return Outcome::Done;
    // An empty client message falls back to a generic one.
    message = clientMessage.isEmpty() ? QStringLiteral("ZEB modules package download failed") : clientMessage;
    return Outcome::Failed;
}

InstallerBackend::Outcome InstallerBackend::readManifest(const QString& packageFolder, QString& message)
{
    // flashBlocks is rebuilt from scratch, and manifestPath is kept for the success log line in
    // flashStartupFirmware.
    flashBlocks.clear();
    manifestPath = packageFolder + QStringLiteral("/partitions.csv");
    const QString imageFolder = QFileInfo(manifestPath).absolutePath();
    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly)) {
        qInfo() << "[ERROR] File open failed:" << manifestPath;
        message = QStringLiteral("File open failed");
        return Outcome::Failed;
    }
    const QString text = QString::fromUtf8(manifest.readAll());
    manifest.close();
    std::vector<std::vector<QString>> rows;
    // The manifest is read as UTF-8; a parse failure has already been logged by parse_csv.
    if (!parse_csv(text, rows, false)) {
        message = QStringLiteral("Failed parse partitions");
        return Outcome::Failed;
    }
    for (const std::vector<QString>& row : rows) {
        DataBlock block;
        if (!parse_block_string(row, imageFolder, block)) {
            message = QStringLiteral("Failed parse partitions");
            return Outcome::Failed;
        }
        // Checked after each row, since every row reads an image file from disk.
        if (stopIfInterrupted())
            return Outcome::Cancelled;
        flashBlocks.push_back(std::move(block));
    }
    return Outcome::Done;
}

InstallerBackend::Outcome InstallerBackend::addModulesImage(const QString& packageFolder, QString& message)
{
    ModulesImageEnvironment modules;
    modules.programDir = programDir();
    modules.toolStartTimeoutMs = environment.toolStartTimeoutMs;
    modules.toolRunTimeoutMs = environment.toolRunTimeoutMs;
    // The builder polls the calling thread's stop state through this function.
    modules.cancelRequested = &InstallerBackend::interruptionRequested;

    DataBlock block;
    bool built = false;
    bool cancelled = false;
    QString error;
    if (!prepareLittlefsModulesBlock(packageFolder, flashBlocks, block, built, error, modules, &cancelled)) {
        // A cancelled build is not reported as an error.
        if (cancelled)
            return Outcome::Cancelled;
        if (error.isEmpty())
            error = QStringLiteral("Failed prepare ZEB modules image");
        qInfo().noquote() << "[ERROR]" << error;
        message = error;
        return Outcome::Failed;
    }
    // When no modules image was built, the manifest blocks are written as listed.
    if (!built)
        return Outcome::Done;
    const uint32_t offset = block.offset;
    // A built image replaces every block named littlefs or littlefs.bin, in any letter case, and
    // any block at its own offset; a manifest entry "littlefs.bin,0x..." is dropped and the built
    // block is appended last.
    flashBlocks.erase(
        std::remove_if(flashBlocks.begin(), flashBlocks.end(),
                       [offset](const DataBlock& b) { return isLittlefsBlockName(b.name) || b.offset == offset; }),
        flashBlocks.end());
    flashBlocks.push_back(std::move(block));
    return Outcome::Done;
}

InstallerBackend::Outcome InstallerBackend::writeBlocks(QString& message)
{
    // Every block must fit the chip's flash before the first one is written.
    for (const DataBlock& block : flashBlocks) {
        // Empty blocks skip the size check but are still passed to flashUpload below.
        if (block.data.empty())
            continue;
        const QString problem = espTool->flashRegionProblem(block.offset, block.data.size(), true);
        if (!problem.isEmpty()) {
            qInfo().noquote() << QStringLiteral("[ERROR] %1: %2").arg(block.name, problem);
            message = QStringLiteral("Flash write failed: %1 %2").arg(block.name, problem);
            return Outcome::Failed;
        }
    }
    bool written = true;
    for (const DataBlock& block : flashBlocks) {
        // A stop request is honoured before each block; after a failed upload the loop stops and
        // no later block is written.
        if (stopIfInterrupted())
            return Outcome::Cancelled;
        if (!written)
            break;
        qInfo().noquote() << QStringLiteral("[SUCCESS] %1 Write Started").arg(block.name);
        written = espTool->flashUpload(block.offset, block.data, true);
    }
    if (written)
        return Outcome::Done;
    message = QStringLiteral("Flash write failed");
    return Outcome::Failed;
}

InstallerBackend::Outcome InstallerBackend::verifyBlocks(QString& message)
{
    // Progress restarts at 0 for verification and rises per block: with 4 blocks it reports 25,
    // 50, 75 and 100.
    emit signalProgressVal(0);
    qInfo() << "[INFO] Verification started. Please Wait";
    const size_t count = flashBlocks.size();
    bool verified = true;
    for (size_t i = 0; i < count; ++i) {
        if (!espTool->verifyFlash(flashBlocks[i].offset, flashBlocks[i].data)) {
            verified = false;
            break;
        }
        // A stop request is honoured only after the current block's verification.
        if (stopIfInterrupted())
            return Outcome::Cancelled;
        emit signalProgressVal(static_cast<int>((i + 1) * 100 / count));
    }
    // 100 is sent even when verification failed part way.
    emit signalProgressVal(100);
    if (!verified) {
        qInfo() << "[ERROR] Flash verification failed";
        message = QStringLiteral("Flash verification failed");
        return Outcome::Failed;
    }
    qInfo() << "[SUCCESS] Flash verification successful";
    return Outcome::Done;
}
