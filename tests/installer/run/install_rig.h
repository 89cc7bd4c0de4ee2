#pragma once

// Test rig of a whole installation without hardware: the local HTTPS test server, a simulated
// ESP32-S3 on a pseudo-terminal, the littlefs image tool peer in a scratch program folder, and the
// window's road (install_road.h) through the server client and the installation worker.

#include "install_road.h"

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

// Empty when the chip's littlefs partition, read from its flash, mounts as littlefs 2.0 with 4096-byte
// blocks filling the partition and holds exactly the files; otherwise what differs.
QString littlefsPartitionMismatch(const espsim::SimulatedChip& chip, const TestRelease& release, const FileList& files);

// ZIP made by the system's zip tool (stored entries, flat names) of the given files.
QByteArray makeZip(const QString& workFolder, const FileList& files);
// The ZIP with one data byte of its first entry inverted.
QByteArray corruptFirstEntry(QByteArray zip);

// Pauses of a run: the tests skip them; a benchmark takes the installer's own.
struct RigPauses
{
    double resetScale = 0.0; // share of the flasher's reset and baud-change pauses really slept
    int settleMs = 0;        // pause between reading the flash manifest and the first write
};

class InstallRig : public InstallRoad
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
    ~InstallRig() override;

    // Server side: catalogue, packages (none for an empty ZIP) and modules package of the release.
    void publish(const QJsonObject& releaseJson, const QByteArray& packageZip, bool withModules = true);
    void publish() { publish(release.releaseJson(), packageZip()); }
    QByteArray packageZip() const;

    bool installReport(qulonglong espId, uint serial, bool success, const QString& message,
                       ZebInstallReportResult& result);

    // The road of an account with installer access up to a provisioned device: login, list,
    // preflight, provisioning.
    bool prepareInstaller(qulonglong& espId, uint& serial);

    QString programDir() const { return scratch.filePath(QStringLiteral("program")); }
    QString homeDir() const { return scratch.filePath(QStringLiteral("home")); }
    QString cookieFile() const { return homeDir() + QStringLiteral("/VantorelRovu/ZEBDeviceInstaller/Session.txt"); }
    QString packageFolder() const { return programDir() + QStringLiteral("/firmware/") + release.snapshot; }
    void installTool();
    void writePackageFolder();

    TestRelease release;
    QTemporaryDir scratch;
    espsim::SimulatedChip chip{espsim::Family::Esp32S3};
    espsim::TestClock clock{0.0, 1.0};
    espsim::SimLineControl lines{&clock};
    espsim::FixedPortList ports;
};
