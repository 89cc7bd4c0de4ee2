#pragma once

// The window's road through a whole installation, without the chip: the release the tests install
// and the server client and the installation worker on one worker thread, driven the way the window
// drives them. The flasher's port list, reset lines and clock come with the worker's environment:
// a simulated chip in this process (InstallRig) or a chip behind a port of the system.

#include "window_stand_in.h"

#include "installer/installer_backend.h"
#include "server/https_client.h"
#include "support/build_machine_path.h"
#include "support/pattern_bytes.h"
#include "zeb_test_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QThread>

#include <functional>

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

using zebtest::buildMachinePath;
using zebtest::patternBytes;
// The files as a littlefs reader lists them, by name.
QMap<QString, QByteArray> fileMap(const FileList& files);
// A littlefs image of size bytes holding the files, made by the image tool peer.
QByteArray makeLittlefsImage(const FileList& files, uint32_t size);

class InstallRoad
{
public:
    explicit InstallRoad(ZebTestServer& server) : server(server) {}
    virtual ~InstallRoad();
    InstallRoad(const InstallRoad&) = delete;
    InstallRoad& operator=(const InstallRoad&) = delete;

    // The client's settings against the test server, with short time limits.
    static HttpsClientSettings clientSettings(const ZebTestServer& server, const QString& programDir,
                                              const QString& cookieFile);
    // The worker's environment without the flasher's seams; downloadBaseUrl empty: the test server.
    static InstallerBackendEnvironment workerEnvironment(const ZebTestServer& server, const QString& programDir,
                                                         const QString& downloadBaseUrl, int settleMs);
    // As the window: the client, then the worker moved at once, the connections, the client moved,
    // the thread started.
    void startWorker(const HttpsClientSettings& settings, const InstallerBackendEnvironment& environment);
    // Deletes the client and the worker on their thread and ends it; nothing when not started.
    void stopWorker();

    // Server side: catalogue of the release (the latest of every account), its package (none for an
    // empty ZIP) and the modules package (none for an empty ZIP).
    void publishCatalogue(const Version& version, const QJsonObject& releaseJson, const QByteArray& packageZip,
                          const QByteArray& modulesZip);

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
    void releaseEspTool() { emit window.signalReleaseEspTool(); }
    // Runs fn on the worker thread and waits for it.
    void onWorker(const std::function<void()>& fn);
    void deliverQueued();

    ZebTestServer& server;
    QThread worker;
    HttpsClient* https = nullptr;
    InstallerBackend* backend = nullptr;
    WindowStandIn window;
};
