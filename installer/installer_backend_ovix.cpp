// Operations on the running device firmware over the device link, and the older download hand-off.
// Passwords travel in the requests only; no log line carries a request's bytes.
#include "installer/installer_backend.h"

#include "devicelink/desktop_to_esp32_transport.h"
#include "devicelink/open_protocol.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace {

// Drives the running device firmware through request and reply exchanges: connectOvix finds the
// device's port with a ping-and-status probe, and each later operation writes a command, reads one
// status packet and checks it with isDeviceOk before it takes the next step. The ovixConnected
// flag is shared among them: connectOvix sets it, and failed writes in the Wi-Fi and login
// operations clear it, so the next scanWifi scans the ports again. Failures emit signalError with
// a title and the installation step, then return false. When the worker's thread was asked to
// stop, most paths return false after the cancellation line and send no error signal.
const QString kTestFirmwareTitle = QStringLiteral("TestFirmware failed");
const QString kWifiSetTitle = QStringLiteral("WiFi set failed");
const QString kScanTitle = QStringLiteral("WiFi scan failed");
const QString kLoginTitle = QStringLiteral("Login failed");
const QString kUpdateTitle = QStringLiteral("Update Failed");
const QString kNotFound = QStringLiteral("Not found ZEB on any COM-ports");
const QString kSendFailed = QStringLiteral("Failed send CMD");
const QString kReadFailed = QStringLiteral("Failed get packet");
const QString kNoOtaStatus = QStringLiteral("No status from ZEB");
const QString kBrokenPacket = QStringLiteral("broken packet");

// Logs text as information and hands it on, for failures whose log line is their message.
QString logged(const QString& text)
{
    // noquote keeps the log line identical to the message that the error signal carries, without
    // added quotes.
    qInfo().noquote() << text;
    return text;
}

// The request is taken by value, so callers can pass a braced single command byte such as
// {CMD_SCAN_WIFI} or move a built request in.
bool writeCommand(TransportIface& transport, std::vector<uint8_t> request, uint32_t timeoutMs)
{
    return transport.prot_write_packet(request, timeoutMs);
}

} // namespace

// ---- connection ---------------------------------------------------------------------------------

bool InstallerBackend::connectOvix()
{
    const DeviceFirmwareTimings& timings = environment.deviceFirmware;
    // A port counts as the device only when the ping answers within probePingMs and the status
    // read then reports OVIX_OK; the status message is thrown away.
    const auto probe = [this, &timings] {
        if (!protocol->ping(timings.probePingMs))
            return false;
        OvixStatus status;
        QString message;
        return protocol->read_status(status, message, timings.probeStatusMs) && status.ovixStatus == OVIX_OK;
    };

    // An existing connection is probed again before it is reused; when the probe fails, the flag
    // is cleared and the full port scan below runs.
    if (ovixConnected) {
        if (!transport || !protocol) {
            qWarning() << "connectOvix: transport or protocol is null";
            return false;
        }
        qInfo() << "Verifying existing connection...";
        if (probe())
            return true;
        qInfo() << "Connection lost, reconnecting...";
        ovixConnected = false;
    }
    // The null check is repeated here because the check above only runs when a connection was
    // already recorded.
    if (!transport || !protocol) {
        qWarning() << "connectOvix: transport or protocol is null";
        return false;
    }

    qInfo() << "Scanning COM-ports to find ZEB...";
    ovixConnected = false;
    // Two scan rounds, each after a pause of startupWaitMs (the log line names one second, but the
    // timings decide). A stop request ends early only between rounds; after the second round the
    // result is false either way.
    for (int round = 0; round < 2; ++round) {
        qInfo() << "Wait 1 sec StartupFW load";
        QThread::msleep(timings.startupWaitMs);
        if (transport->findEsp32ComPort(probe)) {
            ovixConnected = true;
            return true;
        }
        if (stopIfInterrupted())
            return false;
    }
    return false;
}

bool InstallerBackend::connectStartupFirmare()
{
    const DeviceFirmwareTimings& timings = environment.deviceFirmware;
    // Every test-firmware failure reports under one title at STEP_TEST_FW and returns false, so
    // callers can return fail(...) directly.
    const auto fail = [this](const QString& message) {
        emit signalError(kTestFirmwareTitle, message, STEP_TEST_FW);
        return false;
    };
    // One command and its status reply; false after reporting a failed write or read.
    const auto exchange = [this, &fail](uint8_t command, uint32_t writeMs, uint32_t readMs,
                                        std::vector<uint8_t>& reply) {
        if (!writeCommand(*transport, {command}, writeMs)) {
            return fail(logged(kSendFailed));
        }
        if (!transport->prot_read_packet(reply, readMs)) {
            return fail(logged(kReadFailed));
        }
        return true;
    };
    const auto uartFailed = [&fail] {
        qInfo() << "[ERROR] UART test failed, please check hardware";
        return fail(
            QStringLiteral("UART test failed, UART adapter must be connected before testing. please check hardware"));
    };

    connectOvix();
    // When the device was not found and a stop was requested, the operation ends quietly instead
    // of reporting kNotFound.
    if (!ovixConnected) {
        if (interruptionRequested())
            return false;
        return fail(logged(kNotFound));
    }

    qInfo() << "Switch to configuration App";
    std::vector<uint8_t> reply;
    // The configuration app is switched to first, and the UART test is sent only after the device
    // acknowledged that switch; a non-OK reply at either step gives the same UART-failure message.
    if (!exchange(CMD_CONFIG_APP, timings.configAppWriteMs, timings.configAppReplyMs, reply))
        return false;
    // The stop request is checked before the reply status, so a stop that comes during the
    // exchange ends the operation without an error.
    if (stopIfInterrupted())
        return false;
    if (!isDeviceOk(reply))
        return uartFailed();

    qInfo() << "[SUCCESS] Connect to loader FW";
    qInfo() << "Start UART test on ZEB";
    reply.clear();
    if (!exchange(CMD_UART_TEST, timings.uartTestWriteMs, timings.uartTestReplyMs, reply))
        return false;
    if (stopIfInterrupted())
        return false;
    if (!isDeviceOk(reply))
        return uartFailed();

    qInfo() << "[SUCCESS] UART test successful";
    emit signalConnected(QStringLiteral("ZEB self-test OK"));
    return true;
}

// ---- Wi-Fi --------------------------------------------------------------------------------------

bool InstallerBackend::setWiFiData(QString SSID, QString pass)
{
    const DeviceFirmwareTimings& timings = environment.deviceFirmware;
    const auto fail = [this](const QString& title, const QString& message) {
        emit signalError(title, message, STEP_WIFI);
        return false;
    };
    const QString checkHint = QStringLiteral(" WiFi check failed, please check SSID & Password");

    std::vector<uint8_t> request;
    // wifiCredentialsRequest refuses an SSID or password over kMaxDeviceTextBytes, and nothing is
    // sent in that case; the message names the limit, not the values.
    if (!wifiCredentialsRequest(SSID, pass, request)) {
        const QString message = QStringLiteral("SSID or password longer than %1 bytes").arg(kMaxDeviceTextBytes);
        qInfo().noquote() << "[ERROR]" << message;
        return fail(kWifiSetTitle, message);
    }
    // A failed first write clears ovixConnected, so a later scanWifi looks for the device again;
    // when the failure came with a stop request, nothing is reported.
    if (!transport || !writeCommand(*transport, std::move(request), timings.wifiWriteMs)) {
        if (stopIfInterrupted())
            return false;
        qInfo().noquote() << kSendFailed;
        ovixConnected = false;
        return fail(kWifiSetTitle, kSendFailed);
    }
    std::vector<uint8_t> reply;
    if (!transport->prot_read_packet(reply, timings.wifiReplyMs)) {
        if (stopIfInterrupted())
            return false;
        return fail(kWifiSetTitle, logged(kReadFailed));
    }
    if (!isDeviceOk(reply)) {
        qInfo() << "[ERROR] Command WiFi set failed, please check SSID & Password";
        return fail(QStringLiteral("Command WiFi set failed"), checkHint);
    }

    qInfo() << "Command executed";
    qInfo() << "Wait 4 sec WiFi configured on ZEB";
    // The device is given wifiSettleMs to join the network before CMD_CHECK_WIFI asks for the
    // result; the log text of four seconds is fixed and does not follow the timings.
    QThread::msleep(timings.wifiSettleMs);
    if (stopIfInterrupted())
        return false;

    if (!writeCommand(*transport, {CMD_CHECK_WIFI}, timings.wifiWriteMs)) {
        return fail(kWifiSetTitle, logged(kSendFailed));
    }
    reply.clear();
    if (!transport->prot_read_packet(reply, timings.wifiReplyMs)) {
        return fail(kWifiSetTitle, logged(kReadFailed));
    }
    if (!isDeviceOk(reply)) {
        qInfo() << "[ERROR] WiFi check failed, please check SSID & Password";
        return fail(QStringLiteral("WiFi check failed"), checkHint);
    }

    qInfo() << "[SUCCESS] WiFi check successful";
    emit signalWifiConnected(QStringLiteral("WiFi successfully connected. SSID and password saved in ZEB flash"));
    return true;
}

bool InstallerBackend::scanWifi()
{
    const DeviceFirmwareTimings& timings = environment.deviceFirmware;
    const auto fail = [this](const QString& message, const std::vector<Station>& stations = {}) {
        emit signalError(kScanTitle, message, STEP_WIFI);
        emit signalStations(stations, false);
        return false;
    };

    // A scan reconnects only when no connection is recorded. The not-found error is reported under
    // the Wi-Fi set title, not the scan title.
    if (!ovixConnected && !connectOvix()) {
        if (interruptionRequested())
            return false;
        qInfo().noquote() << kNotFound;
        emit signalError(kWifiSetTitle, kNotFound, STEP_WIFI);
        emit signalStations({}, false);
        return false;
    }

    // Each reported failure of a scan also emits signalStations with success false, either through
    // fail or in the not-found path above.
    if (!transport || !writeCommand(*transport, {CMD_SCAN_WIFI}, timings.scanWriteMs)) {
        if (stopIfInterrupted())
            return false;
        qInfo().noquote() << kSendFailed;
        ovixConnected = false;
        return fail(kSendFailed);
    }
    std::vector<uint8_t> reply;
    if (!transport->prot_read_packet(reply, timings.scanReplyMs)) {
        if (stopIfInterrupted())
            return false;
        return fail(logged(kReadFailed));
    }
    if (!isDeviceOk(reply)) {
        qInfo() << "[ERROR] WiFi scan failed";
        return fail(QStringLiteral("Status failed from ZEB"));
    }
    if (stopIfInterrupted())
        return false;

    qInfo() << "[SUCCESS] WiFi scan";
    std::vector<Station> stations;
    // parseStations reports its own error for a broken packet, and fail then reports a second one,
    // handing on whatever stations were read before the break.
    if (!parseStations(reply, stations)) {
        if (interruptionRequested())
            return false;
        qInfo() << "Failed parse stations";
        return fail(QStringLiteral("Failed parse stations"), stations);
    }
    if (stopIfInterrupted())
        return false;
    emit signalStations(stations, true);
    return true;
}

bool InstallerBackend::parseStations(const std::vector<uint8_t>& reply, std::vector<Station>& stations)
{
    const auto broken = [this] {
        if (stopIfInterrupted())
            return false;
        qInfo().noquote() << kBrokenPacket;
        emit signalError(QStringLiteral("Scan wifi failed"), kBrokenPacket, STEP_WIFI);
        return false;
    };

    // [status][count] at least; a reply without its count byte is broken as well.
    if (reply.size() < 2)
        return broken();
    // The station count is the second byte, so it ranges from 0 to 255.
    const size_t count = reply[1];
    // This is a coarse check on length made before any entry is read: a count of 4 rejects a reply
    // shorter than 12 bytes. The exact bounds are checked for each entry below.
    if (reply.size() < 3 * count)
        return broken();

    size_t offset = 2;
    for (size_t entry = 0; entry < count; ++entry) {
        // A stop request during parsing returns false without an error; scanWifi then sees the
        // request and stays quiet.
        if (stopIfInterrupted())
            return false;
        // [length L][L bytes of SSID][signal byte]
        if (offset >= reply.size())
            return broken();
        const size_t length = reply[offset];
        // For offset 2 and length 4, the SSID takes bytes 3 to 6 and the signal byte is byte 7, so
        // the reply needs at least 8 bytes.
        if (offset + 1 + length + 1 > reply.size())
            return broken();
        const char* text = reinterpret_cast<const char*>(reply.data() + offset + 1);
        Station station;
        station.ssid = QString::fromUtf8(text, static_cast<qsizetype>(length));
        // The signal byte is stored shifted up by 128: a byte of 58 gives -70 dBm, 0 gives -128
        // and 255 gives 127.
        station.rssi = static_cast<int8_t>(static_cast<int>(reply[offset + 1 + length]) - 128);
        stations.push_back(station);
        // The next entry starts after the length byte, the SSID and the signal byte: from offset 2
        // with length 4, it starts at 8.
        offset += length + 2;
    }
    // Bytes after the last counted entry are ignored, and a count of 0 gives an empty list and
    // true.
    return true;
}

// ---- device login -------------------------------------------------------------------------------

bool InstallerBackend::setUserCreds(QString username, QString pass)
{
    const DeviceFirmwareTimings& timings = environment.deviceFirmware;
    const auto fail = [this](const QString& message) {
        emit signalError(kLoginTitle, message, STEP_WIFI);
        return false;
    };
    const QString loginFailed = QStringLiteral("Command ZEB login failed, please try again, check WiFi");
    // A failed write reports and drops the connection; a missing reply ends without an error signal.
    const auto exchange = [&](std::vector<uint8_t> request, std::vector<uint8_t>& reply, bool announceSync) {
        if (!transport || !writeCommand(*transport, std::move(request), timings.loginWriteMs)) {
            if (stopIfInterrupted())
                return false;
            qInfo().noquote() << kSendFailed;
            ovixConnected = false;
            return fail(kSendFailed);
        }
        // Only the HTTP client init announces the wait, because that reply comes after the time
        // synchronisation named in the log; loginReplyMs has to cover it.
        if (announceSync)
            qInfo() << "Wait SNTP syncronization, this can take 5-10 seconds";
        if (!transport->prot_read_packet(reply, timings.loginReplyMs)) {
            if (!stopIfInterrupted())
                qInfo().noquote() << kReadFailed;
            return false;
        }
        return true;
    };

    std::vector<uint8_t> login;
    // The login request is built before any traffic, so credentials that are too long fail without
    // touching the device.
    if (!loginRequest(username, pass, login)) {
        const QString message =
            QStringLiteral("User name or password longer than %1 bytes once encoded").arg(kMaxDeviceTextBytes);
        qInfo().noquote() << "[ERROR]" << message;
        return fail(message);
    }

    qInfo() << "Init ZEB https client";
    std::vector<uint8_t> reply;
    // The HTTP client is initialised first; the prebuilt login request is then moved into the
    // second exchange, and it is not used after that.
    if (!exchange({CMD_INIT_HTTP_CLIENT}, reply, true))
        return false;
    if (!isDeviceOk(reply)) {
        qInfo() << "[ERROR] Command ZEB login failed, please try again, check WiFi";
        return fail(QStringLiteral("Command ZEB https client init failed"));
    }

    qInfo() << "Command init_http_ovix executed";
    qInfo() << "set user creds";
    reply.clear();
    if (!exchange(std::move(login), reply, false))
        return false;
    if (!isDeviceOk(reply)) {
        qInfo() << "[ERROR] Command ZEB login failed, please try again, check WiFi";
        return fail(loginFailed);
    }

    qInfo() << "Command login executed";
    emit signalOvixLoginOk(
        QStringLiteral("ZEB successfully logged in on server. Now you can start online installation"));
    return true;
}

// ---- over-the-air installation ------------------------------------------------------------------

bool InstallerBackend::OTAInstall()
{
    const DeviceFirmwareTimings& timings = environment.deviceFirmware;
    // The deadline bounds the whole installation: the start reply and every progress reply share
    // otaTotalMs.
    QDeadlineTimer deadline(timings.otaTotalMs);
    const auto fail = [this](const QString& title, const QString& message) {
        emit signalError(title, message, STEP_OTA);
        return false;
    };
    const auto installFailed = [&fail] {
        qInfo() << "[ERROR] Online installation failed!";
        return fail(QStringLiteral("Installation failed"), QStringLiteral("Online installation failed"));
    };
    const auto tooLong = [&fail, &timings] {
        const QString text = QStringLiteral("Online installation did not finish within %1 ms").arg(timings.otaTotalMs);
        qInfo().noquote() << "[ERROR]" << text;
        return fail(QStringLiteral("Installation failed"), text);
    };
    // The reply time-out, cut to what is left of the whole operation.
    const auto replyWaitMs = [&deadline](uint32_t replyMs) {
        // A reply time-out of 10000 ms with 3000 ms left gives 3000, and an expired deadline gives
        // 0.
        return uint32_t(qBound<qint64>(0, deadline.remainingTime(), replyMs));
    };

    if (!transport || !writeCommand(*transport, {CMD_OTA_INSTALL}, timings.otaWriteMs)) {
        if (stopIfInterrupted())
            return false;
        return fail(kSendFailed, kSendFailed);
    }
    std::vector<uint8_t> reply;
    if (!transport->prot_read_packet(reply, replyWaitMs(timings.otaStartReplyMs))) {
        if (stopIfInterrupted())
            return false;
        if (deadline.hasExpired())
            return tooLong();
        return fail(kReadFailed, kNoOtaStatus);
    }
    if (stopIfInterrupted())
        return false;
    if (!isDeviceOk(reply))
        return installFailed();

    qInfo() << "[SUCCESS] Start Online installation (OTA)";
    qInfo() << "Closing all processes on ZEB...";
    // The download line is logged on the packet that follows a progress report of exactly 5
    // percent.
    bool previousWasFive = false;
    for (;;) {
        if (deadline.hasExpired())
            return tooLong();
        reply.clear();
        if (!transport->prot_read_packet(reply, replyWaitMs(timings.otaProgressReplyMs))) {
            if (stopIfInterrupted())
                return false;
            if (deadline.hasExpired())
                return tooLong();
            return fail(kReadFailed, kNoOtaStatus);
        }
        if (previousWasFive)
            qInfo() << "Downloading firmware from server";
        // The device holds the new firmware: done, even when a stop came meanwhile.
        if (!reply.empty() && reply[0] == kOtaFinished) {
            emit signalOTADone(QStringLiteral("ZEB successfully downloaded firmware"));
            // otaDone is set only on this path.
            otaDone = true;
            return true;
        }
        if (stopIfInterrupted())
            return false;
        // A progress packet is [kDeviceOk][percent]; for example, {kDeviceOk, 40} emits 40 and
        // waits for the next packet. Any other packet, including a kDeviceOk without its percent
        // byte, ends as a failed installation.
        if (reply.size() >= 2 && reply[0] == kDeviceOk) {
            const int percent = reply[1];
            emit signalProgressVal(percent);
            previousWasFive = percent == 5;
            continue;
        }
        return installFailed();
    }
}

// ---- older update hand-off ----------------------------------------------------------------------

void InstallerBackend::slotFirmwareDownloaded(CURLcode curl_ret, long http_code)
{
    // Both checks must pass: an HTTP 200 with a curl error, or curl OK with a 404, is reported as
    // a server error at STEP_FLASH.
    if (http_code != 200 || curl_ret != CURLE_OK) {
        emit signalError(kUpdateTitle, QStringLiteral("Server return error"), STEP_FLASH);
        return;
    }
    qInfo() << "Unpacking Firmware";
    qInfo() << "Start update proccess...";
    QThread::msleep(environment.updateHandOffPauseMs);

    const QString folder = programDir();
    // WriteOnly truncates, and the file is closed at once, so configs/update.txt is left existing
    // and empty. When it cannot be opened, the slot returns without any signal.
    QFile status(folder + QStringLiteral("/configs/update.txt"));
    if (!status.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qDebug() << "Failed open update txt";
        return;
    }
    status.close();

    const QString source = folder + QStringLiteral("/VarneloUpdate/Updater.exe");
    const QString target = folder + QStringLiteral("/Updater.exe");
    if (!QFile::exists(source)) {
        emit signalError(kUpdateTitle, QStringLiteral("Updater.exe not exist"), STEP_FLASH);
        return;
    }
    // QFile::copy does not overwrite an existing file, so an Updater.exe already beside the
    // program stays as it is, and only the failure line is logged.
    if (QFile::copy(source, target))
        qInfo() << "Moved updater to application directory successfully.";
    else
        qInfo() << "Failed to move updater.";
    // The permissions are set whatever the copy returned: owner read, write and execute only.
    QFile::setPermissions(target, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}
