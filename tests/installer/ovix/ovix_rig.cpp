/*
 * Builds a test rig around an InstallerBackend talking to a simulated device. fastEnvironment
 * shrinks the firmware waits so tests run quickly. The constructor starts the simulator, shortens
 * the transport timings, installs a fixed device list with or without one entry on the simulator's
 * port, and connects backend signals to lists recording errors, notices, progress and station
 * results. commandsReceived then returns what the device received, minus single-byte 0x22
 * payloads.
 */
#include "ovix_rig.h"

#include "devicelink/desktop_to_esp32_transport.h"
#include "devicelink/device_discovery.h"

#include <QTest>

InstallerBackendEnvironment fastEnvironment(const QString& programDir)
{
    InstallerBackendEnvironment environment;
    environment.programDir = programDir;
    // Writes get 250 ms and replies 400 ms; the startup and Wi-Fi settle waits drop to 5 ms and
    // the update hand-off pause to 0.
    DeviceFirmwareTimings& t = environment.deviceFirmware;
    t.probePingMs = 250;
    t.probeStatusMs = 400;
    t.startupWaitMs = 5;
    t.wifiSettleMs = 5;
    t.configAppWriteMs = t.uartTestWriteMs = t.wifiWriteMs = t.loginWriteMs = t.scanWriteMs = t.otaWriteMs = 250;
    t.configAppReplyMs = t.uartTestReplyMs = t.wifiReplyMs = t.loginReplyMs = t.scanReplyMs = 400;
    t.otaStartReplyMs = t.otaProgressReplyMs = 400;
    environment.updateHandOffPauseMs = 0;
    return environment;
}

QString errorEntry(const QString& title, const QString& message, InstallationStep step)
{
    // The step is stored as its integer value: title "Error", message "No port" and a step whose
    // value is 3 give "Error | No port | 3".
    return QStringLiteral("%1 | %2 | %3").arg(title, message).arg(static_cast<int>(step));
}

ovixsim::Bytes bytesOf(const QByteArray& text)
{
    return ovixsim::Bytes(text.begin(), text.end());
}

// Delegates to the environment constructor with the shortened timings.
OvixRig::OvixRig(bool devicePresent, const QString& programDir) : OvixRig(devicePresent, fastEnvironment(programDir)) {}

OvixRig::OvixRig(bool devicePresent, const InstallerBackendEnvironment& environment) : backend(nullptr, environment)
{
    std::string error;
    // qFatal ends the whole run, because no test can work without the simulated device.
    if (!device.start(&error))
        qFatal("simulated device: %s", error.c_str());

    DesktopToEsp32Transport* transport = backend.deviceTransport();
    TransportTimings timings;
    timings.probePauseMs = 5;
    timings.bootCheckMs = 20;
    transport->setTimings(timings);
    QList<PresentDevice> devices;
    // When devicePresent is false the enumerator reports no devices, so tests can take the
    // no-device path.
    if (devicePresent)
        devices.append(PresentDevice{QStringLiteral("USB\\VID_303A&PID_1001\\SIM0001"),
                                     QStringLiteral("USB JTAG/serial debug unit"),
                                     QStringLiteral("USB JTAG/serial debug unit"), portPath()});
    transport->setDeviceEnumerator(std::make_shared<FixedDeviceEnumerator>(devices));

    QObject::connect(&backend, &InstallerBackend::signalError,
                     [this](const QString& title, const QString& message, InstallationStep step) {
                         errors.append(errorEntry(title, message, step));
                     });
    // One lambda serves all four signals, and each of them appends its single text to notices.
    const auto notice = [this](const QString& text) { notices.append(text); };
    QObject::connect(&backend, &InstallerBackend::signalConnected, notice);
    QObject::connect(&backend, &InstallerBackend::signalWifiConnected, notice);
    QObject::connect(&backend, &InstallerBackend::signalOvixLoginOk, notice);
    QObject::connect(&backend, &InstallerBackend::signalOTADone, notice);
    QObject::connect(&backend, &InstallerBackend::signalProgressVal, [this](int value) { progress.append(value); });
    QObject::connect(&backend, &InstallerBackend::signalStations,
                     [this](const std::vector<Station>& stations, bool success) {
                         stationEnds.push_back({stations, success});
                     });
}

std::vector<ovixsim::Bytes> OvixRig::commandsReceived() const
{
    std::vector<ovixsim::Bytes> requests;
    for (const ovixsim::Bytes& payload : device.receivedPayloads()) {
        // Payloads made of the single byte 0x22 are dropped; all others are kept in the order the
        // device received them.
        if (payload != ovixsim::Bytes{0x22})
            requests.push_back(payload);
    }
    return requests;
}
