#pragma once

// Test rig of a whole installation without hardware: the local HTTPS test server, a simulated
// ESP32-S3 on a pseudo-terminal, the littlefs image tool peer in a scratch program folder, and the
// server client and the installation worker on one worker thread, driven the way the window drives
// them.

#include "window_stand_in.h"

#include "espsim/espsim.h"
#include "espsim/espsim_flasher_seams.h"
#include "installer/installer_backend.h"
#include "littlefs_reader.h"
#include "server/https_client.h"
#include "support/log_assert.h"
#include "support/pattern_bytes.h"
#include "zeb_test_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// One firmware image of the test package.
struct PackageImage
{
    QString name;
    uint32_t offset;
    QByteArray bytes;
};

using FileList = QList<QPair<QString, QByteArray>>;

// The firmware release the tests install: four manifest images (one a littlefs image of the
// partition's size holding the factory files), the manifest, an ESP-IDF partition table with the
// littlefs partition, and a modules package.
struct TestRelease
{
    TestRelease();

    QString snapshot = QStringLiteral("zeb_fw_1_4_20");
    Version version;
    QList<PackageImage> images;
    QByteArray manifest;
    QByteArray partitionTable;
    FileList modules;
    FileList factoryFiles;
    uint32_t littlefsOffset = 0x310000;
    uint32_t littlefsSize = 65536;

    // Every file of the unpacked package folder, manifest and partition table included.
    FileList packageFiles() const;
    // The catalogue entry; crcOverride replaces the CRC of the named file.
    QJsonObject releaseJson(const QString& crcOverrideName = QString(), uint32_t crcOverride = 0) const;
};

// The files as a littlefs reader lists them, by name.
QMap<QString, QByteArray> fileMap(const FileList& files);
// A littlefs image of size bytes holding the files, made by the image tool peer.
QByteArray makeLittlefsImage(const FileList& files, uint32_t size);
// Empty when the chip's littlefs partition, read from its flash, mounts as littlefs 2.0 with 4096-byte
// blocks filling the partition and holds exactly the files; otherwise what differs.
QString littlefsPartitionMismatch(const espsim::SimulatedChip& chip, const TestRelease& release, const FileList& files);

// ZIP made by the system's zip tool (stored entries, flat names) of the given files.
QByteArray makeZip(const QString& workFolder, const FileList& files);
// The ZIP with one data byte of its first entry inverted.
QByteArray corruptFirstEntry(QByteArray zip);
using zebtest::patternBytes;

// Pauses of a run: the tests skip them; a benchmark takes the installer's own.
struct RigPauses
{
    double resetScale = 0.0; // share of the flasher's reset and baud-change pauses really slept
    int settleMs = 0;        // pause between reading the flash manifest and the first write
};

class InstallRig
{
public:
    static constexpr std::array<uint8_t, 6> kMac{0x24, 0x0A, 0xC4, 0x12, 0x34, 0x56};
    // Shortest wait of the flasher for an answer: the boot loader's 50 ms sync windows would lose a
    // simulated chip that a busy machine holds back for a moment.
    static constexpr int kShortestWaitMs = 250;
    static constexpr qulonglong kEspId = 0x563412C40A24ull;

    // downloadBaseUrl: scheme and host the worker downloads packages from; empty: the test server.
    explicit InstallRig(ZebTestServer& server, const TestRelease& release = TestRelease(),
                        const QString& downloadBaseUrl = QString(), const RigPauses& pauses = RigPauses());
    ~InstallRig();
    InstallRig(const InstallRig&) = delete;
    InstallRig& operator=(const InstallRig&) = delete;

    // Server side: catalogue, packages (none for an empty ZIP) and modules package of the release.
    void publish(const QJsonObject& releaseJson, const QByteArray& packageZip, bool withModules = true);
    void publish() { publish(release.releaseJson(), packageZip()); }
    QByteArray packageZip() const;

    // Window-side steps, each as the window makes it.
    bool login(const QString& user, const QString& password);
    bool fetchReleaseList();       // installer access: the list request, delivered to the worker directly
    bool fetchLatestForCustomer(); // customer: latest release, handed to the worker blocking
    // Runs the preflight and waits for its answer; true with the identity when signalEspIdRead came.
    bool preflight(qulonglong& espId, int timeoutMs = 30000);
    bool provision(qulonglong espId, ZebProvisionResult& result);
    // Queued start as the window makes it, then waits for the end signal; false when none came.
    bool runAsWindow(int index, uint serial, qulonglong espId, bool beta, bool customer, int timeoutMs = 60000);
    // The run called blocking on the worker thread, for its return value; queued signals delivered.
    bool runBlocking(int index, uint serial, qulonglong espId, bool beta, bool latest, bool modules);
    bool installReport(qulonglong espId, uint serial, bool success, const QString& message,
                       ZebInstallReportResult& result);
    void releaseEspTool() { emit window.signalReleaseEspTool(); }
    // Runs fn on the worker thread and waits for it.
    void onWorker(const std::function<void()>& fn);
    void deliverQueued();

    // The road of an account with installer access up to a provisioned device: login, list,
    // preflight, provisioning.
    bool prepareInstaller(qulonglong& espId, uint& serial);

    QString programDir() const { return scratch.filePath(QStringLiteral("program")); }
    QString homeDir() const { return scratch.filePath(QStringLiteral("home")); }
    QString cookieFile() const { return homeDir() + QStringLiteral("/VantorelRovu/ZEBDeviceInstaller/Session.txt"); }
    QString packageFolder() const { return programDir() + QStringLiteral("/firmware/") + release.snapshot; }
    void installTool();
    void writePackageFolder();

    ZebTestServer& server;
    TestRelease release;
    QTemporaryDir scratch;
    espsim::SimulatedChip chip{espsim::Family::Esp32S3};
    espsim::TestClock clock{0.0, 1.0};
    espsim::SimLineControl lines{&clock};
    espsim::FixedPortList ports;
    QThread worker;
    HttpsClient* https = nullptr;
    InstallerBackend* backend = nullptr;
    WindowStandIn window;
};
