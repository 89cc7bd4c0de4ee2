// Whole installations without hardware: the worker and the server client on one worker thread, the
// local HTTPS test server, a simulated ESP32-S3 and the littlefs image tool peer.
#include "install_rig.h"

#include "installer/dev_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {

const QString kRunTitle = QStringLiteral("FlashBootloader failed");
const QString kCancelLine = QStringLiteral("Canceling operations...");

// Reads size bytes of the simulated flash starting at offset and wraps them in a QByteArray, so
// they can be compared directly with an image's bytes. The size is an int, as QByteArray sizes
// are, and is widened for the chip's call.
QByteArray flashBytes(const espsim::SimulatedChip& chip, uint32_t offset, int size)
{
    const std::vector<uint8_t> bytes = chip.flash(offset, static_cast<uint32_t>(size));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// The provisioning block as the device must hold it, built here byte by byte.
QByteArray expectedDevData(uint32_t serial, const Version& version)
{
    // Starts from 64 zero bytes, so every byte not set below stays 0 in the expected block.
    QByteArray block(64, '\0');
    // The three marker bytes go at 0..2, and bytes 3..23 stay zero.
    block.replace(0, 3, "ZEB");
    // The serial is stored little-endian at 24..27. For example, serial 4711 (0x1267) gives the
    // bytes 0x67, 0x12, 0x00, 0x00.
    for (int i = 0; i < 4; ++i)
        block[24 + i] = static_cast<char>(serial >> (8 * i));
    // Four fixed bytes at 28..31, taken exactly as the hex string gives them.
    block.replace(28, 4, QByteArray::fromHex("67452301"));
    // The major, minor and patch numbers occupy one byte each at 32..34, and the char cast keeps
    // only the low eight bits of each.
    block[32] = static_cast<char>(version.major);
    block[33] = static_cast<char>(version.minor);
    block[34] = static_cast<char>(version.patch);
    const QByteArray hash = version.gitHash.toUtf8();
    const QByteArray time = version.buildTime.toUtf8();
    // The hash is copied in from byte 35 and the build time from byte 44. Replacing exactly size()
    // bytes with the same number of bytes keeps the block at 64 bytes as long as the time ends by
    // byte 63.
    block.replace(35, hash.size(), hash);
    block.replace(44, time.size(), time);
    return block;
}

// Tells whether needle's values occur in haystack in the same order, with any values allowed
// between them. A greedy walk advances `at` on each match: {0,20,100} against {0,5,20,20,100}
// reaches at = 3 and returns true. An empty needle is always a subsequence.
bool isSubsequence(const QList<int>& needle, const QList<int>& haystack)
{
    int at = 0;
    for (int value : haystack) {
        if (at < needle.size() && needle[at] == value)
            ++at;
    }
    return at == needle.size();
}

// Counts the server's recorded requests whose path starts with pathPrefix. This is a prefix match,
// so "/device_install" also counts "/device_install?..." and "/device_install_report_v1" requests.
int requestCount(const ZebTestServer& server, const QString& pathPrefix)
{
    int count = 0;
    for (const auto& request : server.requests()) {
        if (request.path.startsWith(pathPrefix))
            ++count;
    }
    return count;
}

// Collects the fourth word of every recorded chip request with opcode 0x10 or 0x02 that carries at
// least four words, in the order the requests arrived. The tests use it to see which flash offsets
// were started.
QList<uint32_t> beginOffsets(const espsim::SimulatedChip& chip)
{
    QList<uint32_t> offsets;
    for (const espsim::Request& request : chip.requests()) {
        if ((request.opcode == 0x10 || request.opcode == 0x02) && request.words.size() >= 4)
            offsets.append(request.words[3]);
    }
    return offsets;
}

// Counts the recorded chip requests that have exactly this opcode.
int chipRequests(const espsim::SimulatedChip& chip, uint8_t opcode)
{
    int count = 0;
    for (const espsim::Request& request : chip.requests()) {
        if (request.opcode == opcode)
            ++count;
    }
    return count;
}

// Sets or clears the immutable flag of a folder, as chattr does; empty, or what failed.
QString setImmutable(const QString& folder, bool immutable)
{
    // O_DIRECTORY makes the open fail unless the path is a directory. Read-only access is enough
    // for the flag ioctls that follow.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return QStringLiteral("open: ") + qt_error_string(errno);
    QString error;
    int flags = 0;
    // The current flags are read first, so that only the immutable bit changes and every other
    // attribute bit is written back as it was.
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = QStringLiteral("FS_IOC_GETFLAGS: ") + qt_error_string(errno);
    } else {
        // Sets or clears just FS_IMMUTABLE_FL in the flags read above.
        flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = QStringLiteral("FS_IOC_SETFLAGS: ") + qt_error_string(errno);
    }
    ::close(fd);
    // Empty on success. Otherwise the result names the step that failed, with the errno text. The
    // descriptor is closed on both paths before returning.
    return error;
}

// Folders nobody can write to while alive, not even root; the flags go again at the end, whatever
// the test's outcome.
class ImmutableFolders
{
public:
    // Locks the folders in the order given and stops at the first one that cannot be locked,
    // recording the folder and the reason in error. Folders locked before the failure stay in set,
    // so the destructor still unlocks them.
    explicit ImmutableFolders(const QStringList& folders)
    {
        for (const QString& folder : folders) {
            const QString failed = setImmutable(folder, true);
            if (!failed.isEmpty()) {
                error = folder + QStringLiteral(": ") + failed;
                return;
            }
            // Prepending keeps set in reverse locking order. For "program firmware package", the
            // destructor unlocks package, then firmware, then program.
            set.prepend(folder);
        }
    }
    // Clears the flag on every folder this object locked. Errors are ignored here, since a
    // destructor has no way to report them.
    ~ImmutableFolders()
    {
        for (const QString& folder : set)
            setImmutable(folder, false);
    }
    // Copying is disabled so that a folder's flag is cleared by one object only, and only once.
    ImmutableFolders(const ImmutableFolders&) = delete;
    ImmutableFolders& operator=(const ImmutableFolders&) = delete;

    // Empty when every folder was locked. Otherwise it holds "folder: reason" for the first
    // failure.
    QString error;

private:
    // Only the folders that were actually locked, innermost first.
    QStringList set;
};

// One value per scenario of failingRoads. Each row of failingRoads_data pairs a road with the
// error title and message it must produce, or with empty strings when the run must still succeed.
enum class Road {
    ServerDown,
    ErrorStatusDownload,
    CrcMismatchThenRedownload,
    CorruptPackage,
    PackageDiffersFromCatalogue,
    ModulesPackageMissing,
    ModulesTooLarge,
    ImageToolMissing,
    ChipAbsent,
    ChipWithoutIdentity,
    ChipLostBeforeRun,
    IdentityChanged,
    ChunkFailsThreeTimes,
    ChunkFailsTwice,
    LastBlockWriteFails,
    SecondBlockVerifyFails,
    DevDataReadBackFails,
    ChipTooSmall,
    ImagePastFlashEnd,
    ImageOffSectorStart,
};

// The test release, or for some roads one whose manifest does not fit the chip.
TestRelease releaseFor(Road road)
{
    // Every road except the two below uses the default test release unchanged.
    TestRelease release;
    if (road == Road::ImagePastFlashEnd) {
        // tail.bin starts at 0xFFF000 and is 8192 bytes long, so it ends at 0x1001000. That is
        // 4096 bytes past the 16 MiB (0x1000000) flash, which the expected error quotes.
        release.images.append({QStringLiteral("tail.bin"), 0xFFF000, patternBytes(8192, 5)});
        release.manifest += "tail.bin, 0xFFF000\r\n";
    } else if (road == Road::ImageOffSectorStart) {
        // images[2] is the one the manifest places at 0x10000 as app.bin. At 0x10800 it starts
        // 2048 bytes into a 4096-byte sector. The image and the manifest text are changed
        // together, so both agree on the new offset.
        release.images[2].offset = 0x10800;
        release.manifest.replace("app.bin, 0x10000", "app.bin, 0x10800");
    }
    return release;
}

// The points at which cancellation stops a run, each paired in cancellation_data with the log line
// that triggers the stop.
enum class CancelAt {
    Preflight,
    PackageDownload,
    ModulesDownload,
    Reconnection,
    OtaDataErase,
    Manifest,
    ImageTool,
    Writing,
    Verification,
};

} // namespace

// Declaring the enums as metatypes lets QTest::addColumn and QFETCH carry them as row data.
Q_DECLARE_METATYPE(Road)
Q_DECLARE_METATYPE(CancelAt)

class InstallerRunTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void customerInstallationReachesDevice();
    void serviceInstallationUsesVersionAddress_data();
    void serviceInstallationUsesVersionAddress();
    void intactPackageIsNotDownloaded();
    void failingRoads_data();
    void failingRoads();
    void cancellation_data();
    void cancellation();
    void unwritableFirmwareFolder_data();
    void unwritableFirmwareFolder();
    void selectionChecks_data();
    void selectionChecks();
    void firmwareListFollowsCatalogueOrder();
    void releaseAndCloseWithoutConnections();

private:
    // One HTTPS test server shared by every test function. It is started once in initTestCase and
    // restarted by init after a test stopped it.
    ZebTestServer server;
    // Set by the ServerDown road after it stops the server, so that init starts the server again
    // before the next test function.
    bool serverStopped = false;
};

void InstallerRunTest::initTestCase()
{
    // These types are registered so that values of them can travel through queued signal
    // connections to and from the worker thread.
    qRegisterMetaType<InstallationStep>();
    qRegisterMetaType<Version>();
    qRegisterMetaType<std::vector<Station>>();
    qRegisterMetaType<QList<DeviceFWVersions>>();
    QString error;
    // A server that cannot start fails initTestCase, and with it the whole run, with the server's
    // own error text.
    QVERIFY2(server.start(&error), qPrintable(error));
}

void InstallerRunTest::init()
{
    // Restarts the server only when the previous test function stopped it.
    if (serverStopped) {
        serverStopped = false;
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
    }
    // Each test starts from the default server configuration and an empty request log, so request
    // counts cover only that test's own traffic.
    server.setConfig(QJsonObject());
    server.clearRequests();
}

// The main road: a customer installs the latest release with its modules, as the window drives it.
void InstallerRunTest::customerInstallationReachesDevice()
{
    // Captures the Qt messages of this test, so the log lines can be checked afterwards.
    zebtest::MessageCapture log;
    InstallRig rig(server);
    // Publishes the default release and its modules package on the test server.
    rig.publish();
    // Old OTA data, so that its erase shows.
    rig.chip.writeFlash(0xC10000, std::vector<uint8_t>(8192, 0x00));

    // Logs in and fetches the latest release first, as the customer window does before it touches
    // the device.
    QVERIFY(rig.login(QStringLiteral("customer"), QStringLiteral("customer-pass")));
    QVERIFY(rig.fetchLatestForCustomer());
    qulonglong espId = 0;
    // The preflight connects to the chip and reports its identity, and the connection stays open
    // afterwards.
    QVERIFY(rig.preflight(espId));
    QCOMPARE(espId, InstallRig::kEspId);
    QVERIFY(rig.backend->flasher()->targetInfo().connected);
    ZebProvisionResult provisioned;
    // Provisioning returns the serial number that the run writes into dev_data. The test server
    // hands out 4711.
    QVERIFY(rig.provision(espId, provisioned));
    const uint serial = provisioned.serialN;
    QCOMPARE(serial, 4711u);

    // The arguments are the list index 0, the provisioned serial and identity, false for the beta
    // channel (the service test passes its beta column here) and true for the customer flow.
    QVERIFY(rig.runAsWindow(0, serial, espId, false, true));
    QCOMPARE(rig.window.errors.size(), 0);
    QCOMPARE(rig.window.ends, QStringList{QStringLiteral("ZEB firmware successfully flashed")});

    // What the device holds.
    const TestRelease& release = rig.release;
    // The littlefs partition is skipped, because it receives an image built from the modules
    // rather than the manifest's own image. It is checked separately below.
    for (const PackageImage& image : release.images) {
        if (image.offset == release.littlefsOffset)
            continue;
        QCOMPARE(flashBytes(rig.chip, image.offset, image.bytes.size()), image.bytes);
    }
    // The 8192 bytes of old OTA data written at the start must now read as erased 0xFF bytes.
    QCOMPARE(flashBytes(rig.chip, 0xC10000, 8192), QByteArray(8192, '\xFF'));
    // Empty when the littlefs partition holds exactly the modules files. Otherwise it holds a
    // description of the mismatch, used as the failure text.
    const QString littlefs = littlefsPartitionMismatch(rig.chip, release, release.modules);
    QVERIFY2(littlefs.isEmpty(), qPrintable(littlefs));
    // The 64-byte provisioning block at 0xF000 must match the one built byte by byte above.
    QCOMPARE(flashBytes(rig.chip, 0xF000, 64), expectedDevData(serial, release.version));
    // The chip applies line changes on its own thread.
    QTRY_COMPARE(rig.chip.mode(), espsim::Mode::Firmware);
    // Exactly one reset into the firmware took place, and the flasher's connection is closed after
    // the run.
    QCOMPARE(rig.chip.counters().firmwareResets, 1u);
    QVERIFY(!rig.backend->flasher()->targetInfo().connected);

    // Blocks in writing order: manifest images without the placeholder, the modules image, dev_data.
    QStringList names;
    for (const DataBlock& block : rig.backend->writtenBlocks())
        names.append(block.name);
    // Five blocks are written. The manifest's littlefs image is replaced by the generated one,
    // which keeps the name littlefs.bin and takes fourth place.
    QCOMPARE(names, (QStringList{"bootloader.bin", "partition-table.bin", "app.bin", "littlefs.bin", "dev_data"}));
    // The generated modules image fills the whole littlefs partition, not just the size of its
    // files.
    QCOMPARE(rig.backend->writtenBlocks()[3].data.size(), static_cast<size_t>(release.littlefsSize));

    // Progress: the verification's own values in order, ending at 100.
    QVERIFY2(isSubsequence({0, 20, 40, 60, 80, 100, 100}, rig.window.progress),
             qPrintable(QString::number(rig.window.progress.size())));
    // Besides the order checked above, 100 must appear at least once in the recorded progress.
    QVERIFY(rig.window.progress.contains(100));

    // Requests: the latest package and the modules package, once each.
    QCOMPARE(requestCount(server, QStringLiteral("/fw_zip")), 1);
    QCOMPARE(requestCount(server, QStringLiteral("/device_install")), 0);
    QCOMPARE(requestCount(server, QStringLiteral("/zeb_modules")), 1);

    // Files left: the unpacked package without its ZIP or temporary folder, the modules ZIP, the session.
    const QString folder = rig.packageFolder();
    // Every file of the package was unpacked and holds its original bytes.
    for (const auto& file : release.packageFiles()) {
        QFile f(folder + QLatin1Char('/') + file.first);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(file.first));
        QCOMPARE(f.readAll(), file.second);
    }
    QVERIFY(QFileInfo(folder + QStringLiteral("/modules.zip")).isFile());
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".zip")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".extracting")));
    // The firmware folder contains only the snapshot's folder, with no leftovers beside it.
    QCOMPARE(QDir(rig.programDir() + QStringLiteral("/firmware")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{release.snapshot});
    QVERIFY(QFileInfo(rig.cookieFile()).isFile());

    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Try download from server"));
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("[SUCCESS] Firmware unpacked to \"%1\"").arg(folder));
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Check is OK"));
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Downloading ZEB modules package"));
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Erase region: otadata"));
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("[SUCCESS] littlefs.bin Write Started"));
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("[SUCCESS] Flash verification successful"));
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Reset device to boot ZEB firmware"));
    // The run reused the preflight's open connection, so it never searched the ports again.
    // Compare the Reconnection case of cancellation, which releases the port first.
    ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Scanning COM-ports to find ESP32..."));

    // The window's install report after the end.
    ZebInstallReportResult report;
    // The report is sent after the run. The prefix count then sees exactly one report request.
    QVERIFY(rig.installReport(espId, serial, true, QStringLiteral("dev_data written and verified"), report));
    QCOMPARE(requestCount(server, QStringLiteral("/device_install_report_v1")), 1);
}

void InstallerRunTest::serviceInstallationUsesVersionAddress_data()
{
    // The beta column selects the channel, and deviceType is the DeviceType header the download
    // must carry for it.
    QTest::addColumn<bool>("beta");
    QTest::addColumn<QByteArray>("deviceType");
    QTest::newRow("release channel") << false << QByteArray("ZEB");
    QTest::newRow("beta channel") << true << QByteArray("ZEB_BETA");
}

// Installer access: the version's own address, the chosen channel, no modules request.
void InstallerRunTest::serviceInstallationUsesVersionAddress()
{
    QFETCH(bool, beta);
    QFETCH(QByteArray, deviceType);
    zebtest::MessageCapture log;
    InstallRig rig(server);
    rig.publish();
    qulonglong espId = 0;
    uint serial = 0;
    // prepareInstaller yields the identity and serial without a customer login, which is the
    // service-installer path.
    QVERIFY(rig.prepareInstaller(espId, serial));

    QVERIFY(rig.runAsWindow(0, serial, espId, beta, false));
    QCOMPARE(rig.window.errors.size(), 0);
    QCOMPARE(rig.window.ends.size(), 1);

    QList<ZebTestServer::Request> downloads;
    for (const auto& request : server.requests()) {
        if (request.path.startsWith(QStringLiteral("/device_install?")))
            downloads.append(request);
    }
    QCOMPARE(downloads.size(), 1);
    // The download addresses the release by its version numbers as query parameters, instead of
    // the latest-package path.
    QCOMPARE(downloads[0].path, QStringLiteral("/device_install?main=1&sub=4&patch=20"));
    // The channel shows only in the DeviceType header. The path is the same for both rows.
    QCOMPARE(downloads[0].header("DeviceType"), deviceType);
    QCOMPARE(requestCount(server, QStringLiteral("/zeb_modules")), 0);
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg,
                         QStringLiteral("ZEB modules package download skipped for service installer flow"));
    // No modules: the manifest's own littlefs image is written.
    const PackageImage& factory = rig.release.images[3];
    QCOMPARE(flashBytes(rig.chip, factory.offset, factory.bytes.size()), factory.bytes);
    // The partition is compared against the factory files rather than the modules.
    const QString littlefs = littlefsPartitionMismatch(rig.chip, rig.release, rig.release.factoryFiles);
    QVERIFY2(littlefs.isEmpty(), qPrintable(littlefs));
    ZEB_VERIFY_LOGGED_AS(
        log, QtInfoMsg, QStringLiteral("No ZEB modules package in firmware folder; skipping modules image generation"));
}

// A package folder that passes the check is flashed as it is; the old modules files still go.
void InstallerRunTest::intactPackageIsNotDownloaded()
{
    zebtest::MessageCapture log;
    InstallRig rig(server);
    rig.publish();
    // Puts an unpacked package folder in place, as an earlier run would have left it.
    rig.writePackageFolder();
    const QString zip = rig.packageFolder() + QStringLiteral(".zip");
    // A 10-byte ZIP beside the folder ("left alone" is 10 characters). If its size is unchanged
    // after the run, nothing was downloaded over it.
    QFile sentinel(zip);
    QVERIFY(sentinel.open(QIODevice::WriteOnly));
    sentinel.write("left alone");
    sentinel.close();
    // A modules folder left from an earlier run. The run must remove it even though the package
    // itself is reused.
    QDir().mkpath(rig.packageFolder() + QStringLiteral("/modules"));

    qulonglong espId = 0;
    uint serial = 0;
    QVERIFY(rig.prepareInstaller(espId, serial));
    QVERIFY(rig.runAsWindow(0, serial, espId, false, false));
    QCOMPARE(rig.window.ends.size(), 1);
    // No download request of any kind under "/device_install", and no download log line.
    QCOMPARE(requestCount(server, QStringLiteral("/device_install")), 0);
    ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Try download from server"));
    QCOMPARE(QFileInfo(zip).size(), qint64(10));
    QVERIFY(!QFileInfo::exists(rig.packageFolder() + QStringLiteral("/modules")));
}

void InstallerRunTest::failingRoads_data()
{
    // The columns are the road, the expected error title and the expected message.
    QTest::addColumn<Road>("road");
    QTest::addColumn<QString>("title"); // empty: the run succeeds
    QTest::addColumn<QString>("message");

    // Errors raised by the preflight carry this title instead of kRunTitle.
    const QString preflightTitle = QStringLiteral("Install failed");
    QTest::newRow("server down during the package download")
        << Road::ServerDown << kRunTitle << QStringLiteral("Failed download firmware package");
    QTest::newRow("error status instead of a package never reaches the unpacker")
        << Road::ErrorStatusDownload << kRunTitle << QStringLiteral("Failed download firmware package");
    QTest::newRow("package folder with a CRC mismatch is downloaded again")
        << Road::CrcMismatchThenRedownload << QString() << QString();
    QTest::newRow("corrupt package ZIP") << Road::CorruptPackage << kRunTitle
                                         << QStringLiteral("Failed unpack downloaded firmware");
    QTest::newRow("package differs from the catalogue")
        << Road::PackageDiffersFromCatalogue << kRunTitle << QStringLiteral("Downloaded firmware validation failed");
    QTest::newRow("modules package missing on the server")
        << Road::ModulesPackageMissing << kRunTitle
        << QStringLiteral("ZEB modules package is not available yet. Please retry later or contact support.");
    QTest::newRow("modules too large for the littlefs partition")
        << Road::ModulesTooLarge << kRunTitle
        << QStringLiteral("mklittlefs.exe failed: /a.txt\nlfs error: no space left in the image (-28) while adding "
                          "/big.bin");
    QTest::newRow("littlefs tool missing")
        << Road::ImageToolMissing << kRunTitle
        << QStringLiteral("mklittlefs.exe not found. Put it in deploy/tools/mklittlefs.exe or tools/mklittlefs.exe "
                          "before building the release.");
    QTest::newRow("chip absent at the preflight")
        << Road::ChipAbsent << preflightTitle
        << QStringLiteral("Failed connect to ESP32.\nPlease hold BOOT, press RESET, release RESET, then release BOOT "
                          "and retry.");
    QTest::newRow("chip without an identity at the preflight")
        << Road::ChipWithoutIdentity << preflightTitle << QStringLiteral("Failed read ESP ID from ZEB");
    QTest::newRow("chip gone when the run connects again")
        << Road::ChipLostBeforeRun << kRunTitle
        << QStringLiteral("Failed connect to ESP32.\nPlease try next: \n1. hold boot btn.\n2. push 3-sec & release "
                          "reset btn \n3. release boot & re-start flasher");
    QTest::newRow("identity changed between preflight and run")
        << Road::IdentityChanged << kRunTitle
        << QStringLiteral("Connected ZEB ESP ID does not match provisioned ESP ID");
    QTest::newRow("a chunk that fails three times")
        << Road::ChunkFailsThreeTimes << kRunTitle << QStringLiteral("Flash write failed");
    QTest::newRow("the last block, dev_data, cannot be written")
        << Road::LastBlockWriteFails << kRunTitle << QStringLiteral("Flash write failed");
    QTest::newRow("a chunk that fails twice is written on the third attempt")
        << Road::ChunkFailsTwice << QString() << QString();
    QTest::newRow("verification of the second block fails")
        << Road::SecondBlockVerifyFails << kRunTitle << QStringLiteral("Flash verification failed");
    QTest::newRow("dev_data cannot be read back") << Road::DevDataReadBackFails << kRunTitle
                                                  << QStringLiteral("ZEB serial number readback failed after flashing");
    // The OTA data region ends at 0xC12000, far beyond 0x400000 on a 4 MiB chip, so the run
    // refuses it before anything is written.
    QTest::newRow("a 4 MiB chip has no room for the OTA data")
        << Road::ChipTooSmall << kRunTitle
        << QStringLiteral("Failed erase otadata: region [0xC10000-0xC12000] ends past the flash size of 4 MiB "
                          "(0x400000)");
    QTest::newRow("a manifest image past the end of the flash")
        << Road::ImagePastFlashEnd << kRunTitle
        << QStringLiteral("Flash write failed: tail.bin region [0xFFF000-0x1001000] ends past the flash size of "
                          "16 MiB (0x1000000)");
    QTest::newRow("a manifest image off a sector start")
        << Road::ImageOffSectorStart << kRunTitle
        << QStringLiteral("Flash write failed: app.bin offset 0x10800 is not a multiple of the 4096-byte flash "
                          "sector");
}

// Each road ends in exactly one error with its title and message, or in success; never in silence.
void InstallerRunTest::failingRoads()
{
    QFETCH(Road, road);
    QFETCH(QString, title);
    QFETCH(QString, message);

    zebtest::MessageCapture log;
    // releaseFor changes the release only for the two manifest roads. Every other road uses the
    // default release.
    InstallRig rig(server, releaseFor(road));
    const TestRelease& release = rig.release;
    // The first switch prepares the server and the chip before login. Roads that need a live
    // preflight are set up later, in the second switch.
    switch (road) {
    case Road::ErrorStatusDownload:
        // The package is published as an empty byte array. The row's name says this is an error
        // status instead of a package, so nothing reaches the unpacker.
        rig.publish(release.releaseJson(), QByteArray());
        break;
    case Road::CorruptPackage:
        rig.publish(release.releaseJson(), corruptFirstEntry(rig.packageZip()));
        break;
    case Road::PackageDiffersFromCatalogue:
        // The catalogue entry is built from "app.bin" and 0x12345678 while the package keeps its
        // real app.bin, so the downloaded package cannot match the catalogue.
        rig.publish(release.releaseJson(QStringLiteral("app.bin"), 0x12345678), rig.packageZip());
        break;
    case Road::ModulesPackageMissing:
        // The third argument false leaves the modules package unpublished.
        rig.publish(release.releaseJson(), rig.packageZip(), false);
        break;
    // The package folder passes everything except the contents of app.bin, which gets five extra
    // bytes. The run must download the package again and unpack it afresh.
    case Road::CrcMismatchThenRedownload: {
        rig.publish();
        rig.writePackageFolder();
        QFile app(rig.packageFolder() + QStringLiteral("/app.bin"));
        QVERIFY(app.open(QIODevice::WriteOnly | QIODevice::Append));
        app.write("stale");
        app.close();
        // Left by an unpack that never finished.
        QVERIFY(QDir().mkpath(rig.packageFolder() + QStringLiteral(".extracting/half")));
        break;
    }
    case Road::ModulesTooLarge:
        // A 70000-byte module is inserted at index 1, so the tool output quoted in the expected
        // message lists the first module before failing on /big.bin.
        rig.release.modules.insert(1, {QStringLiteral("big.bin"), patternBytes(70000, 7)});
        rig.publish();
        break;
    case Road::ImageToolMissing:
        rig.publish();
        // Removing the tool from the program folder makes the run fail when it tries to build the
        // modules image.
        QVERIFY(QFile::remove(rig.programDir() + QStringLiteral("/tools/mklittlefs.exe")));
        break;
    case Road::ChipAbsent:
        rig.publish();
        // Without a boot loader the chip does not answer, so the preflight cannot connect at all.
        rig.chip.setBootLoaderPresent(false);
        break;
    case Road::ChipWithoutIdentity:
        rig.publish();
        // An all-zero base MAC leaves the preflight without an identity to report.
        rig.chip.setBaseMac({0, 0, 0, 0, 0, 0});
        break;
    case Road::ChipTooSmall:
        rig.publish();
        // 4u << 20 is 0x400000 bytes, that is 4 MiB.
        rig.chip.setFlashSize(4u << 20);
        break;
    default:
        rig.publish();
        break;
    }

    QVERIFY(rig.login(QStringLiteral("customer"), QStringLiteral("customer-pass")));
    QVERIFY(rig.fetchLatestForCustomer());
    qulonglong espId = 0;
    // These two roads end inside the preflight, so the run itself is never started.
    if (road == Road::ChipAbsent || road == Road::ChipWithoutIdentity) {
        QVERIFY(!rig.preflight(espId));
        QCOMPARE(rig.window.errors.size(), 1);
        QCOMPARE(rig.window.errors[0].title, title);
        QCOMPARE(rig.window.errors[0].message, message);
        QCOMPARE(rig.window.errors[0].step, STEP_FLASH);
        QVERIFY(!rig.backend->flasher()->targetInfo().connected);
        // Only a chip that answered is let go by the preflight itself.
        QCOMPARE(log.contains(QtInfoMsg, QStringLiteral("Serial port closed")), road == Road::ChipWithoutIdentity);
        return;
    }
    QVERIFY(rig.preflight(espId));
    ZebProvisionResult provisioned;
    QVERIFY(rig.provision(espId, provisioned));
    const uint serial = provisioned.serialN;
    // The request log, the whole flash and the counters are cleared or snapshotted after
    // provisioning, so the later checks see only what the run did.
    rig.chip.clearRequests();
    const std::vector<uint8_t> flashBefore = rig.chip.flash(0, rig.chip.flashSize());
    const espsim::Counters countersBefore = rig.chip.counters();

    switch (road) {
    case Road::ServerDown:
        // The server stops after the preflight and provisioning succeeded, so only the run's own
        // downloads hit a dead server.
        server.stop();
        serverStopped = true;
        break;
    case Road::ChipLostBeforeRun:
        // The port is released first, so the run must connect again, and finds no boot loader when
        // it does.
        rig.releaseEspTool();
        QVERIFY(!rig.backend->flasher()->targetInfo().connected);
        rig.chip.setBootLoaderPresent(false);
        break;
    case Road::IdentityChanged:
        // The run then sees a different MAC than the one provisioned at the preflight.
        rig.chip.setBaseMac({0x24, 0x0A, 0xC4, 0x65, 0x43, 0x21});
        break;
    case Road::ChunkFailsThreeTimes:
    case Road::ChunkFailsTwice:
    case Road::LastBlockWriteFails: {
        espsim::SimulatedChip* chip = &rig.chip;
        // The count sets how many attempts fail. "Retry data block" is logged twice in both cases,
        // so a chunk gets three attempts: two failures still end in success, three end the run.
        const int count = road == Road::ChunkFailsTwice ? 2 : 3;
        const QString block =
            road == Road::LastBlockWriteFails ? QStringLiteral("dev_data") : QStringLiteral("app.bin");
        // The fault is armed only when the chosen block's write starts, so every block written
        // before it is unaffected.
        log.onMessage(QtInfoMsg, QStringLiteral("[SUCCESS] %1 Write Started").arg(block), [chip, count] {
            espsim::Fault fault;
            fault.kind = espsim::FaultKind::CorruptFlash;
            fault.opcode = 0x11;
            fault.count = count;
            chip->addFault(fault);
        });
        break;
    }
    case Road::SecondBlockVerifyFails: {
        espsim::SimulatedChip* chip = &rig.chip;
        // The fault is armed only when verification starts, so no write request is affected.
        log.onMessage(QtInfoMsg, QStringLiteral("[INFO] Verification started. Please Wait"), [chip] {
            espsim::Fault fault;
            fault.kind = espsim::FaultKind::ErrorStatus;
            fault.opcode = 0x13;
            fault.skip = 1; // the boot loader image is one chunk; the partition table's fails
            fault.count = 3;
            chip->addFault(fault);
        });
        break;
    }
    case Road::DevDataReadBackFails: {
        espsim::SimulatedChip* chip = &rig.chip;
        // The fault is armed only after verification succeeded, so it hits the dev_data read that
        // follows verification and nothing before it.
        log.onMessage(QtInfoMsg, QStringLiteral("[SUCCESS] Flash verification successful"), [chip] {
            espsim::Fault fault;
            fault.kind = espsim::FaultKind::ErrorStatus;
            fault.opcode = 0xD2;
            fault.count = -1;
            chip->addFault(fault);
        });
        break;
    }
    default:
        break;
    }

    QVERIFY(rig.runAsWindow(0, serial, espId, false, true));
    // An empty title marks a road that must still succeed, with dev_data written as expected.
    if (title.isEmpty()) {
        QCOMPARE(rig.window.errors.size(), 0);
        QCOMPARE(rig.window.ends.size(), 1);
        QCOMPARE(flashBytes(rig.chip, 0xF000, 64), expectedDevData(serial, release.version));
    } else {
        QCOMPARE(rig.window.ends.size(), 0);
        QCOMPARE(rig.window.errors.size(), 1);
        QCOMPARE(rig.window.errors[0].title, title);
        QCOMPARE(rig.window.errors[0].message, message);
        QCOMPARE(rig.window.errors[0].step, STEP_FLASH);
        // A failed run must neither reset the device into the firmware nor log the cancellation
        // line.
        ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Reset device to boot ZEB firmware"));
        ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, kCancelLine);
    }

    const QString folder = rig.packageFolder();
    // The third switch holds the checks that belong to each road alone.
    switch (road) {
    case Road::ServerDown:
    case Road::ErrorStatusDownload:
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".zip")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".extracting")));
        // Nothing was downloaded, so neither the ZIP, nor the temporary folder, nor the package
        // folder exists.
        QVERIFY(!QFileInfo::exists(folder));
        ZEB_VERIFY_NOT_LOGGED_STARTING(log, QtInfoMsg, QStringLiteral("[SUCCESS] Firmware unpacked"));
        ZEB_VERIFY_LOGGED_STARTING(log, QtWarningMsg,
                                   QStringLiteral("Firmware package download failed, no package at"));
        // The chip saw no request with opcode 0x10 during the run.
        QCOMPARE(chipRequests(rig.chip, 0x10), 0);
        break;
    case Road::CrcMismatchThenRedownload:
        // A single download. The app.bin in flash then equals the real image, so the stale folder
        // was replaced rather than reused, and no leftovers remain.
        QCOMPARE(requestCount(server, QStringLiteral("/fw_zip")), 1);
        QCOMPARE(flashBytes(rig.chip, 0x10000, release.images[2].bytes.size()), release.images[2].bytes);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".extracting")));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".zip")));
        break;
    case Road::CorruptPackage:
        // The corrupt ZIP stays on disk, but no package folder was created from it.
        QVERIFY(QFileInfo(folder + QStringLiteral(".zip")).isFile());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".extracting")));
        QVERIFY(!QFileInfo::exists(folder));
        ZEB_VERIFY_LOGGED_STARTING(log, QtWarningMsg, QStringLiteral("Firmware ZIP entry CRC mismatch:"));
        break;
    case Road::IdentityChanged:
    case Road::ChipLostBeforeRun:
        QCOMPARE(chipRequests(rig.chip, 0x10), 0);
        break;
    case Road::ModulesTooLarge:
        ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("[ERROR] ") + message);
        ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("[SUCCESS] bootloader.bin Write Started"));
        break;
    case Road::ChunkFailsThreeTimes:
        // Two retries were logged before the write was given up at the failing range.
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Retry data block")), 2);
        ZEB_VERIFY_LOGGED_STARTING(log, QtInfoMsg, QStringLiteral("[ERROR] Flash failed at memory range"));
        ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("[SUCCESS] littlefs.bin Write Started"));
        break;
    case Road::ChunkFailsTwice:
        QCOMPARE(log.count(QtInfoMsg, QStringLiteral("Retry data block")), 2);
        break;
    case Road::LastBlockWriteFails:
        // The failure names a range starting at 0xF000, where dev_data goes, and verification
        // never started.
        ZEB_VERIFY_LOGGED_STARTING(log, QtInfoMsg, QStringLiteral("[ERROR] Flash failed at memory range [0xF000-"));
        ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("[INFO] Verification started. Please Wait"));
        break;
    case Road::ChipTooSmall:
        // Refused before anything was written: no session begun, nothing erased or programmed.
        QCOMPARE(beginOffsets(rig.chip), QList<uint32_t>());
        QCOMPARE(rig.chip.counters().sectorsErased, countersBefore.sectorsErased);
        QCOMPARE(rig.chip.counters().bytesProgrammed, countersBefore.bytesProgrammed);
        QVERIFY(rig.chip.flash(0, rig.chip.flashSize()) == flashBefore);
        ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg,
                             QStringLiteral("[ERROR] Flash write refused: region [0xC10000-0xC12000] ends past the "
                                            "flash size of 4 MiB (0x400000)"));
        ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Failed erase otadata"));
        // The refusal leaves the connection to the chip open.
        QVERIFY(rig.backend->flasher()->targetInfo().connected);
        break;
    case Road::ImagePastFlashEnd:
    case Road::ImageOffSectorStart:
        // The OTA data erase went ahead; no image was begun.
        QCOMPARE(beginOffsets(rig.chip), QList<uint32_t>{0xC10000});
        ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg,
                             road == Road::ImagePastFlashEnd
                                 ? QStringLiteral("[ERROR] tail.bin: region [0xFFF000-0x1001000] ends past the flash "
                                                  "size of 16 MiB (0x1000000)")
                                 : QStringLiteral("[ERROR] app.bin: offset 0x10800 is not a multiple of the 4096-byte "
                                                  "flash sector"));
        ZEB_VERIFY_NOT_LOGGED_STARTING(log, QtInfoMsg, QStringLiteral("[SUCCESS] bootloader.bin Write Started"));
        break;
    case Road::SecondBlockVerifyFails: {
        ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("[ERROR] Flash verification failed"));
        // From the verification's start: 20 after the first block, then the closing 100.
        const QList<int>& progress = rig.window.progress;
        // Progress is taken from the last 0 on, so the values reported during writing are left out
        // of the check.
        const QList<int> verification = progress.mid(progress.lastIndexOf(0));
        QVERIFY(isSubsequence({0, 20, 100}, verification));
        // With five blocks verification climbs 0, 20, 40, 60, 80, 100. Failing on the second block
        // leaves only 0 and 20, followed by the closing 100.
        QVERIFY(!verification.contains(40) && !verification.contains(60) && !verification.contains(80));
        QCOMPARE(progress.last(), 100);
        break;
    }
    default:
        break;
    }
}

void InstallerRunTest::cancellation_data()
{
    QTest::addColumn<CancelAt>("at");
    QTest::addColumn<QString>("trigger"); // information line at which the window asks the worker to stop
    // devDataWritten tells whether dev_data must already be in flash when the stop arrives.
    QTest::addColumn<bool>("devDataWritten");

    QTest::newRow("preflight port search")
        << CancelAt::Preflight << QStringLiteral("Provision preflight: esp_tool autoConnect") << false;
    QTest::newRow("package download") << CancelAt::PackageDownload << QStringLiteral("Try download from server")
                                      << false;
    QTest::newRow("modules download") << CancelAt::ModulesDownload << QStringLiteral("Downloading ZEB modules package")
                                      << false;
    QTest::newRow("connecting again") << CancelAt::Reconnection << QStringLiteral("Scanning COM-ports to find ESP32...")
                                      << false;
    QTest::newRow("OTA data erase") << CancelAt::OtaDataErase << QStringLiteral("Erase region: otadata") << false;
    QTest::newRow("manifest rows") << CancelAt::Manifest << QStringLiteral("InstallerBackend ") << false;
    // There is no trigger line for the tool run. A watcher thread interrupts the worker once the
    // tool reports its process, as set up below.
    QTest::newRow("littlefs tool run") << CancelAt::ImageTool << QString() << false;
    QTest::newRow("writing") << CancelAt::Writing << QStringLiteral("[SUCCESS] app.bin Write Started") << false;
    // Only this row stops after dev_data was written, because writing ends before verification
    // starts.
    QTest::newRow("verification") << CancelAt::Verification
                                  << QStringLiteral("[INFO] Verification started. Please Wait") << true;
}

// The window asks the worker thread to stop: the operation ends false with the cancellation line,
// no error and no reset of the device.
void InstallerRunTest::cancellation()
{
    QFETCH(CancelAt, at);
    QFETCH(QString, trigger);
    QFETCH(bool, devDataWritten);

    zebtest::MessageCapture log;
    InstallRig rig(server);
    rig.publish();
    // The lambdas capture the thread by pointer, because rig stays alive until the test function
    // returns.
    QThread* worker = &rig.worker;
    if (at == CancelAt::PackageDownload) {
        // A package that trickles in for many seconds: the stop must end the transfer itself.
        const QString package = server.writeFile(QStringLiteral("slow_package.zip"), rig.packageZip());
        // The package is served 200 bytes at a time with 100 ms between chunks. For example, 20000
        // bytes take about 10 seconds, far longer than the test waits.
        QVERIFY(server.setRules(QJsonArray{QJsonObject{{"method", "GET"},
                                                       {"path", "/fw_zip"},
                                                       {"body_file", package},
                                                       {"chunk_size", 200},
                                                       {"chunk_delay_ms", 100}}}));
    }
    // Requests interruption of the worker thread as soon as the trigger line is logged.
    if (!trigger.isEmpty())
        log.onMessage(QtInfoMsg, trigger, [worker] { worker->requestInterruption(); });
    if (at == CancelAt::Writing) {
        // The first chunk of the application is answered late: the stop must reach the flasher
        // while it waits, before the rest of the image is written.
        espsim::SimulatedChip* chip = &rig.chip;
        // A second handler on the same trigger adds a 1500 ms delay, which gives the interruption
        // time to arrive while the flasher waits.
        log.onMessage(QtInfoMsg, trigger, [chip] {
            espsim::Fault fault;
            fault.kind = espsim::FaultKind::Delay;
            fault.opcode = 0x11;
            fault.delayMs = 1500;
            chip->addFault(fault);
        });
    }

    QVERIFY(rig.login(QStringLiteral("customer"), QStringLiteral("customer-pass")));
    QVERIFY(rig.fetchLatestForCustomer());
    qulonglong espId = 0;
    if (at == CancelAt::Preflight) {
        // The preflight itself is cancelled. It returns false, records no error and leaves the
        // port closed.
        QVERIFY(!rig.preflight(espId, 10000));
        QCOMPARE(rig.window.errors.size(), 0);
        QCOMPARE(log.count(QtInfoMsg, kCancelLine), 1);
        QVERIFY(!rig.backend->flasher()->targetInfo().connected);
        return;
    }
    QVERIFY(rig.preflight(espId));
    ZebProvisionResult provisioned;
    QVERIFY(rig.provision(espId, provisioned));
    if (at == CancelAt::Reconnection)
        rig.releaseEspTool();

    // stopWatch ends the watcher loop when the tool never started. It is set and the thread is
    // joined before the variable and pidFile go out of scope.
    std::atomic<bool> stopWatch{false};
    std::thread toolWatch;
    const QString pidFile = rig.scratch.filePath(QStringLiteral("tool.pid"));
    if (at == CancelAt::ImageTool) {
        // These variables are read by the littlefs tool peer: a slow mode and the path where it
        // writes its process id.
        qputenv("ZEB_MKLITTLEFS_MODE", "slow:10000");
        qputenv("ZEB_MKLITTLEFS_PID", pidFile.toLocal8Bit());
        toolWatch = std::thread([&stopWatch, pidFile, worker] {
            // The loop polls every 5 ms for the pid file, then interrupts the worker once while
            // the tool is still running.
            while (!stopWatch.load()) {
                if (QFileInfo::exists(pidFile)) {
                    worker->requestInterruption();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // Runs with the list index, the provisioned serial and identity, false for beta, true for the
    // customer flow, and a final flag that selection checks pass as false.
    const bool result = rig.runBlocking(0, provisioned.serialN, espId, false, true, true);
    // The environment is cleared after joining, so later tool runs in this process are not slowed
    // down.
    if (toolWatch.joinable()) {
        stopWatch.store(true);
        toolWatch.join();
        qunsetenv("ZEB_MKLITTLEFS_MODE");
        qunsetenv("ZEB_MKLITTLEFS_PID");
    }

    QVERIFY(!result);
    QCOMPARE(rig.window.errors.size(), 0);
    QCOMPARE(rig.window.ends.size(), 0);
    QCOMPARE(log.count(QtInfoMsg, kCancelLine), 1);
    ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Reset device to boot ZEB firmware"));
    // The chip was never switched into its firmware, and no firmware reset was counted.
    QVERIFY(rig.chip.mode() != espsim::Mode::Firmware);
    QCOMPARE(rig.chip.counters().firmwareResets, 0u);
    const QByteArray devData = flashBytes(rig.chip, 0xF000, 64);
    // dev_data matches the expected block exactly when the row says it was already written.
    QCOMPARE(devData == expectedDevData(provisioned.serialN, rig.release.version), devDataWritten);
    if (at == CancelAt::Writing)
        QCOMPARE(flashBytes(rig.chip, 0x10000 + 8192, 8192), QByteArray(8192, '\xFF'));
    if (at == CancelAt::PackageDownload) {
        QVERIFY(!QFileInfo::exists(rig.packageFolder() + QStringLiteral(".zip")));
        // The partial ZIP is removed, and its removal is logged as critical.
        ZEB_VERIFY_LOGGED_STARTING(log, QtCriticalMsg, QStringLiteral("Download failed, file removed:"));
    }
}

void InstallerRunTest::unwritableFirmwareFolder_data()
{
    QTest::addColumn<QString>("locked"); // the folders made immutable, outermost first
    QTest::addColumn<bool>("packageUnpacked");
    QTest::addColumn<bool>("customer");

    // Each row lists the locked folders by name: program, firmware and package.
    QTest::newRow("program folder without a firmware folder") << QStringLiteral("program") << false << true;
    QTest::newRow("firmware folder alone") << QStringLiteral("firmware") << false << true;
    // The modules of a customer's run are fetched into the package folder.
    QTest::newRow("intact release, customer") << QStringLiteral("program firmware package") << true << true;
    // A service run still clears the modules an earlier run left there.
    QTest::newRow("intact release, service") << QStringLiteral("program firmware package") << true << false;
}

// A program folder the user cannot write to (as under C:\Program Files for a standard user) ends
// the run before any download or flash access, with an error that names the folder and the remedy.
void InstallerRunTest::unwritableFirmwareFolder()
{
    QFETCH(QString, locked);
    QFETCH(bool, packageUnpacked);
    QFETCH(bool, customer);

    zebtest::MessageCapture log;
    InstallRig rig(server);
    rig.publish();
    const QString firmware = rig.programDir() + QStringLiteral("/firmware");
    if (packageUnpacked) {
        rig.writePackageFolder();
        QDir().mkpath(rig.packageFolder() + QStringLiteral("/modules"));
    } else if (locked.contains(QStringLiteral("firmware"))) {
        QVERIFY(QDir().mkpath(firmware));
    }
    qulonglong espId = 0;
    uint serial = 0;
    // The customer flow logs in and provisions, while the service flow goes through
    // prepareInstaller. Both finish before any folder is locked.
    if (customer) {
        ZebProvisionResult provisioned;
        QVERIFY(rig.login(QStringLiteral("customer"), QStringLiteral("customer-pass")));
        QVERIFY(rig.fetchLatestForCustomer());
        QVERIFY(rig.preflight(espId));
        QVERIFY(rig.provision(espId, provisioned));
        serial = provisioned.serialN;
    } else {
        QVERIFY(rig.prepareInstaller(espId, serial));
    }

    // Maps the names used in the data rows to the rig's real paths.
    const QMap<QString, QString> folders{{QStringLiteral("program"), rig.programDir()},
                                         {QStringLiteral("firmware"), firmware},
                                         {QStringLiteral("package"), rig.packageFolder()}};
    QStringList lockedFolders;
    for (const QString& name : locked.split(QLatin1Char(' ')))
        lockedFolders.append(folders.value(name));
    // Lives until the test function returns, so the flags are cleared even when a check fails
    // early or the test is skipped.
    const ImmutableFolders immutable(lockedFolders);
    // Locking needs root and a file system that supports the immutable flag. Without them the row
    // is skipped rather than failed.
    if (!immutable.error.isEmpty()) {
        QSKIP(qPrintable(QStringLiteral("no folder can be made unwritable here (%1); the immutable flag needs root "
                                        "and a file system that has it, such as ext4")
                             .arg(immutable.error)));
    }
    // The logs are cleared and the flash snapshotted after setup, so the checks below cover only
    // the run.
    server.clearRequests();
    rig.chip.clearRequests();
    const std::vector<uint8_t> flashBefore = rig.chip.flash(0, rig.chip.flashSize());

    QVERIFY(rig.runAsWindow(0, serial, espId, false, customer));
    QCOMPARE(rig.window.ends.size(), 0);
    QCOMPARE(rig.window.errors.size(), 1);
    QCOMPARE(rig.window.errors[0].title, kRunTitle);
    // The message shows the firmware folder with native separators, while the warning log below
    // keeps the path as given.
    QCOMPARE(rig.window.errors[0].message,
             QStringLiteral("The firmware folder %1 cannot be written. Unpack the ZEB Device Installer into a folder "
                            "you can write to, for example a folder in your user profile, and start it from there.")
                 .arg(QDir::toNativeSeparators(firmware)));
    QCOMPARE(rig.window.errors[0].step, STEP_FLASH);
    ZEB_VERIFY_LOGGED_STARTING(log, QtWarningMsg,
                               QStringLiteral("Firmware folder cannot be written: \"%1\"").arg(firmware));

    // Nothing downloaded, nothing sent to the chip.
    QCOMPARE(server.requests().size(), 0);
    QVERIFY(rig.chip.requests().empty());
    QVERIFY(rig.chip.flash(0, rig.chip.flashSize()) == flashBefore);
    ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Try download from server"));
    ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Erase region: otadata"));
}

void InstallerRunTest::selectionChecks_data()
{
    QTest::addColumn<QString>("snapshot");
    QTest::addColumn<int>("listSize");
    QTest::addColumn<int>("index");
    QTest::addColumn<uint>("serial");
    QTest::addColumn<qulonglong>("espId");
    QTest::addColumn<QString>("message");

    // A valid snapshot name, used by every row that tests something else.
    const QString ok = QStringLiteral("zeb_fw_1_4_20");
    const qulonglong id = InstallRig::kEspId;
    // The rows cover an empty list, an index outside 0..size-1, a snapshot name that could leave
    // the firmware folder, and a zero serial or identity.
    QTest::newRow("empty list") << ok << 0 << 0 << 7u << id << QStringLiteral("Fw List empty!");
    QTest::newRow("index -1") << ok << 2 << -1 << 7u << id << QStringLiteral("Invalid firmware selection");
    QTest::newRow("index equal to the list size")
        << ok << 2 << 2 << 7u << id << QStringLiteral("Invalid firmware selection");
    QTest::newRow("snapshot ..") << QStringLiteral("..") << 1 << 0 << 7u << id
                                 << QStringLiteral("Invalid firmware selection");
    QTest::newRow("snapshot with a slash")
        << QStringLiteral("a/b") << 1 << 0 << 7u << id << QStringLiteral("Invalid firmware selection");
    QTest::newRow("snapshot with a backslash")
        << QStringLiteral("a\\b") << 1 << 0 << 7u << id << QStringLiteral("Invalid firmware selection");
    QTest::newRow("serial 0") << ok << 1 << 0 << 0u << id << QStringLiteral("ZEB provisioning data is missing");
    QTest::newRow("identity 0") << ok << 1 << 0 << 7u << qulonglong(0)
                                << QStringLiteral("ZEB provisioning data is missing");
}

// Bad selections fail before any file, request or port is touched.
void InstallerRunTest::selectionChecks()
{
    QFETCH(QString, snapshot);
    QFETCH(int, listSize);
    QFETCH(int, index);
    QFETCH(uint, serial);
    QFETCH(qulonglong, espId);
    QFETCH(QString, message);

    zebtest::MessageCapture log;
    InstallRig rig(server);
    QList<DeviceFWVersions> list;
    // Each entry gets its own patch number i, so the entries differ.
    for (int i = 0; i < listSize; ++i) {
        DeviceFWVersions entry;
        entry.snapshotName = snapshot;
        entry.version.patch = static_cast<uint8_t>(i);
        list.append(entry);
    }
    // Delivers the list on the worker thread as a successful fetch, as the server client would.
    rig.onWorker([&] { rig.backend->slotFwDeviceList(list, true); });

    // The run fails before it needs the server, the chip or the disk.
    QVERIFY(!rig.runBlocking(index, serial, espId, false, false, false));
    QCOMPARE(rig.window.errors.size(), 1);
    QCOMPARE(rig.window.errors[0].title, kRunTitle);
    QCOMPARE(rig.window.errors[0].message, message);
    QCOMPARE(rig.window.errors[0].step, STEP_FLASH);
    QVERIFY(server.requests().isEmpty());
    QVERIFY(rig.chip.requests().empty());
    // Not even the firmware folder was created.
    QVERIFY(!QFileInfo::exists(rig.programDir() + QStringLiteral("/firmware")));
}

void InstallerRunTest::firmwareListFollowsCatalogueOrder()
{
    zebtest::MessageCapture log;
    InstallRig rig(server);
    QList<DeviceFWVersions> list;
    // The snapshots arrive as minors 2, 10, 3. They must come out ordered by version as 2, 3, 10.
    // Ordering by name would put "zeb_1_10_0" first.
    for (int minor : {2, 10, 3}) {
        DeviceFWVersions entry;
        entry.snapshotName = QStringLiteral("zeb_1_%1_0").arg(minor);
        entry.version = Version{1, static_cast<uint8_t>(minor), 0, QString(), QString()};
        list.append(entry);
    }
    rig.onWorker([&] { rig.backend->slotFwDeviceList(list, true); });
    QStringList names;
    for (const DeviceFWVersions& entry : rig.backend->releases())
        names.append(entry.snapshotName);
    QCOMPARE(names, (QStringList{"zeb_1_2_0", "zeb_1_3_0", "zeb_1_10_0"}));

    // A failed list changes nothing, even when empty.
    rig.onWorker([&] { rig.backend->slotFwDeviceList({}, false); });
    QCOMPARE(rig.backend->releases().size(), 3);
    QCOMPARE(rig.backend->releases().at(2).snapshotName, QStringLiteral("zeb_1_10_0"));

    // The path is the program folder, then firmware, then the snapshot name.
    QCOMPARE(firmwareFolderPath(rig.backend->releases().at(2), QStringLiteral("/opt/zeb")),
             QStringLiteral("/opt/zeb/firmware/zeb_1_10_0"));
    DeviceFWVersions dots;
    dots.snapshotName = QStringLiteral("..");
    // A snapshot named ".." yields an empty path instead of a folder outside firmware.
    QVERIFY(firmwareFolderPath(dots, QStringLiteral("/opt/zeb")).isEmpty());
}

// Without open ports both calls only leave them closed and log nothing of the device link.
void InstallerRunTest::releaseAndCloseWithoutConnections()
{
    zebtest::MessageCapture log;
    InstallRig rig(server);
    // Releasing a port that was never opened logs no closing line.
    rig.releaseEspTool();
    ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Serial port closed"));
    // The window's close signal with no open ports sends nothing to the chip and logs no switch
    // back to the device app.
    emit rig.window.signalClosePorts();
    ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Switch back to device app"));
    QVERIFY(rig.chip.requests().empty());
}

// The tests run under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(InstallerRunTest)
#include "tst_installer_run.moc"
