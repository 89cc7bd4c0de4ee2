#pragma once

#include "flasher/core.h"
#include "installer/device_firmware_commands.h"
#include "installer/flash_manifest.h"
#include "server/device_version_data.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <QThread>

#include <curl/curl.h>

#include <cstdint>
#include <vector>

class DesktopToEsp32Transport;
class OpenProtocolIface;

// Stage at which an operation of the worker failed; carried by signalError.
enum InstallationStep : int32_t {
    STEP_FLASH = 0,
    STEP_TEST_FW = 1,
    STEP_WIFI = 2,
    STEP_OTA = 3,
};

// One Wi-Fi network of a device scan.
struct Station
{
    QString ssid;
    int8_t rssi = 0; // dBm
};

Q_DECLARE_METATYPE(InstallationStep)
Q_DECLARE_METATYPE(Station)
Q_DECLARE_METATYPE(std::vector<Station>)

// What the worker takes from the running program. The defaults are the installer's own; tests point
// the worker at scratch folders, a local server, simulated chips and short pauses.
struct InstallerBackendEnvironment
{
    // Folder of the running installer: firmware/ and the tools search; empty: the application's folder.
    QString programDir;
    // Scheme and host of the firmware download address; empty: serverBaseUrl.
    QString serverBaseUrl;
    // Port list, reset lines and clock of the boot-loader flasher.
    EspToolEnvironment flasher;
    // Pause between reading the flash manifest and the first write.
    int settleMs = 200;
    // How often a running flasher operation looks for an interruption request of the worker thread.
    int interruptionPollMs = 20;
    // Time for the littlefs image tool to start, and for its whole run.
    int toolStartTimeoutMs = 30000;
    int toolRunTimeoutMs = 120000;
    // Waits and time-outs of the operations on the running device firmware.
    DeviceFirmwareTimings deviceFirmware;
    // Pause of the older update hand-off before it touches the files.
    unsigned long updateHandOffPauseMs = 500;
};

// <programDir>/firmware/<snapshotName>; empty when the snapshot name is not one plain folder name.
QString firmwareFolderPath(const DeviceFWVersions& entry, const QString& programDir);
// The same beside the running installer.
QString firmwareFolderPath(const DeviceFWVersions& entry);

// Carries out installations on the device: provisioning preflight, the installation run and the
// operations on the running device firmware. Lives on the window's worker thread; every slot runs
// there to completion. Its own thread is never started.
class InstallerBackend : public QThread
{
    Q_OBJECT

public:
    explicit InstallerBackend(QObject* parent = nullptr);
    InstallerBackend(QObject* parent, InstallerBackendEnvironment environment);
    ~InstallerBackend() override;

    bool readEspId(qulonglong& id);
    bool connectOvix();
    bool parseStations(const std::vector<uint8_t>& reply, std::vector<Station>& stations);

    // Read access for the owner and tests.
    const QList<DeviceFWVersions>& releases() const { return firmwareList; }
    const std::vector<DataBlock>& writtenBlocks() const { return flashBlocks; }
    const QString& lastManifestPath() const { return manifestPath; }
    EspToolQt* flasher() const { return espTool; }
    DesktopToEsp32Transport* deviceTransport() const { return transport; }

signals:
    void signalProgressVal(int progress);
    void signalProgrammingEnd(QString notify);
    void signalError(QString err_title, QString err_msg, InstallationStep step);
    void signalConnected(QString notify);
    void signalStations(std::vector<Station> stations, bool success);
    void signalWifiConnected(QString notify);
    void signalOvixLoginOk(QString notify);
    void signalOTADone(QString notify);
    void signalDownloadFromServerForDevice(QString path, QString url, bool beta);
    void signalDownloadZebModulesPackage(QString path, uint serial_n, Version fw_version, bool* success,
                                         QString* message);
    void signalEspIdRead(qulonglong esp_id);

public slots:
    void slotFwDeviceList(QList<DeviceFWVersions> list, bool success);
    void slotFirmwareDownloaded(CURLcode curl_ret, long http_code);
    bool flashStartupFirmware(int device_data_idx, uint serial_n, qulonglong expected_esp_id, bool beta_firmware,
                              bool latest_firmware_path, bool download_modules);
    void slotProvisionPreflight();
    void slotReleaseEspTool();
    bool connectStartupFirmare();
    bool scanWifi();
    bool setWiFiData(QString SSID, QString pass);
    bool setUserCreds(QString username, QString pass);
    bool OTAInstall();
    void slotClose();
    void run() override;

private:
    enum class Outcome { Done, Failed, Cancelled };

    // True when the thread running the worker has been asked to stop.
    static bool interruptionRequested();
    // The same, after logging the cancellation line "Canceling operations...".
    static bool stopIfInterrupted();

    QString programDir() const;
    QString downloadAddress(const DeviceFWVersions& entry, bool latest_firmware_path) const;
    // Makes sure the package folder holds the release; message set on Failed.
    Outcome preparePackage(const DeviceFWVersions& entry, const QString& packageFolder, bool beta_firmware,
                           bool latest_firmware_path, QString& message);
    bool unpackPackage(const QString& zipPath, const QString& packageFolder);
    Outcome fetchModules(const DeviceFWVersions& entry, const QString& packageFolder, uint serial_n,
                         bool download_modules, QString& message);
    Outcome readManifest(const QString& packageFolder, QString& message);
    Outcome addModulesImage(const QString& packageFolder, QString& message);
    Outcome writeBlocks(QString& message);
    Outcome verifyBlocks(QString& message);
    // Ends a failed operation: an error, or the cancellation line when the worker was asked to stop.
    bool failRun(const QString& message);
    // failRun for Failed; false without a word for Cancelled (the cancellation line is logged).
    bool endRun(Outcome outcome, const QString& message);

    std::vector<DataBlock> flashBlocks;
    QString manifestPath;
    QList<DeviceFWVersions> firmwareList;
    bool ovixConnected = false;
    bool otaDone = false;
    EspToolQt* espTool = nullptr;
    DesktopToEsp32Transport* transport = nullptr;
    OpenProtocolIface* protocol = nullptr;

    InstallerBackendEnvironment environment;
};
