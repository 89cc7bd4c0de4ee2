// The operations on the running device firmware against the simulated device.
#include "tst_installer_ovix.h"

#include "ovix_rig.h"

#include "devicelink/desktop_to_esp32_transport.h"

#include <QMetaObject>
#include <QSerialPort>
#include <QTest>
#include <QThread>
#include <QUrl>

using ovixsim::Bytes;
using ovixsim::CommandFault;

namespace {

// The exact error message expected when the configuration app or the self-test is refused or
// returns an empty reply; whole error entries are compared, so any change in wording fails those
// rows.
const QString kUartFailed =
    QStringLiteral("UART test failed, UART adapter must be connected before testing. please check hardware");
// The leading space is part of the expected message text.
const QString kCheckHint = QStringLiteral(" WiFi check failed, please check SSID & Password");

// Builds the frame expected for a request with two text fields: command byte, the length of each
// field as one byte, then both fields. For example, request(0x50, "Home", "pw12") gives 50 04 04
// followed by the eight text bytes.
Bytes request(uint8_t command, const QByteArray& a, const QByteArray& b)
{
    Bytes out{command, static_cast<uint8_t>(a.size()), static_cast<uint8_t>(b.size())};
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Shows each payload as space-separated hex and joins the payloads with " / ", so a failed
// QCOMPARE prints readable frames. For example, {{0x51}, {0x50, 0x01}} becomes "51 / 50 01".
QString hex(const std::vector<Bytes>& payloads)
{
    QStringList parts;
    for (const Bytes& p : payloads)
        parts.append(QByteArray(reinterpret_cast<const char*>(p.data()), static_cast<int>(p.size())).toHex(' '));
    return parts.join(QStringLiteral(" / "));
}

// Columns shared by the tables of the operations: which command misbehaves and how, whether the
// device stops taking frames once connected, and the outcome.
void addFaultColumns()
{
    // Every row must stream its values in exactly this column order; the columns a test adds of
    // its own come after these six.
    QTest::addColumn<int>("faultCommand");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("deafDevice");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("errors");
    QTest::addColumn<QString>("logLine");
}

// The shared columns of the running row.
struct FaultRow
{
    // Zero means no command gets a fault. Otherwise it holds the command byte, such as int('P'),
    // and fault holds a CommandFault value stored as int.
    int faultCommand = 0;
    int fault = 0;
    bool deafDevice = false;
    bool ok = false;
    QStringList errors;
    QString logLine;
};

// QFETCH reads from the row that is running, so this only works inside a data-driven test function
// whose table was built with addFaultColumns.
FaultRow fetchFaultRow()
{
    QFETCH(int, faultCommand);
    QFETCH(int, fault);
    QFETCH(bool, deafDevice);
    QFETCH(bool, ok);
    QFETCH(QStringList, errors);
    QFETCH(QString, logLine);
    return FaultRow{faultCommand, fault, deafDevice, ok, errors, logLine};
}

// Applies a row's fault; a deaf device is connected first and then ignores everything.
void applyFault(OvixRig& rig, const FaultRow& row)
{
    // Command zero leaves the simulated firmware answering every command normally.
    if (row.faultCommand)
        rig.firmware.setFault(static_cast<uint8_t>(row.faultCommand), static_cast<CommandFault>(row.fault));
    // The connection is made before the device goes silent, so the failure comes when the request
    // is sent, not when the device is looked for; these rows expect "Failed send CMD".
    if (row.deafDevice) {
        // A failing QVERIFY here only returns from this helper, which is why callers check
        // QTest::currentTestFailed before going on.
        QVERIFY(rig.backend.connectOvix());
        rig.device.setSilent(true);
    }
}

// The result, the errors in order and, when the row names one, the log line.
void checkOutcome(const OvixRig& rig, const FaultRow& row, bool result)
{
    QCOMPARE(result, row.ok);
    QCOMPARE(rig.errors, row.errors);
    // An empty log line means the row leaves the log unchecked, as the OTA rows "start unanswered"
    // and "request not taken" do.
    if (!row.logLine.isEmpty())
        ZEB_VERIFY_LOGGED_AS(rig.log, QtInfoMsg, row.logLine);
}

// Table columns hold the fault as int, so these helpers convert CommandFault values for the rows.
int none()
{
    return static_cast<int>(CommandFault::None);
}
int f(CommandFault fault)
{
    return static_cast<int>(fault);
}

// A single error wrapped in a list, so rows that expect two errors can join them with +.
QStringList err(const QString& title, const QString& message, InstallationStep step)
{
    return {errorEntry(title, message, step)};
}

} // namespace

// ---- connection ---------------------------------------------------------------------------------

void InstallerOvixTest::connectOvixFindsDevice()
{
    OvixRig rig;
    // The device answers only from the third ping on. One port scan with exactly three pings means
    // connectOvix keeps pinging the port it found instead of scanning again, and stops at the
    // first answer.
    rig.device.setPingAnswerFrom(3);
    QVERIFY(rig.backend.connectOvix());
    const QStringList info = rig.infoLines();
    QCOMPARE(info.count(QStringLiteral("Scanning COM-ports to find ZEB...")), 1);
    QCOMPARE(info.count(QStringLiteral("Wait 1 sec StartupFW load")), 1);
    ZEB_VERIFY_LINE(info, QStringLiteral("Waiting for OVIX ready..."));
    ZEB_VERIFY_LINE(info, QStringLiteral("OVIX found on \"%1\"").arg(rig.portPath()));
    QCOMPARE(rig.device.stats().pings, 3);
    QVERIFY(rig.errors.isEmpty());
}

void InstallerOvixTest::connectOvixWithoutDevice()
{
    OvixRig rig(false);
    QVERIFY(!rig.backend.connectOvix());
    const QStringList info = rig.infoLines();
    // With no device, the search runs twice, each time waiting one second and logging that none
    // was found. It then returns false without raising an error signal.
    QCOMPARE(info.count(QStringLiteral("Wait 1 sec StartupFW load")), 2);
    QCOMPARE(info.count(QStringLiteral("No OVIX device found via SetupDi")), 2);
    QVERIFY(rig.errors.isEmpty());
}

void InstallerOvixTest::connectOvixKeepsLiveConnection()
{
    OvixRig rig;
    QVERIFY(rig.backend.connectOvix());
    // The second call is expected to check the open connection with exactly one ping and to skip
    // the port scan.
    const int pings = rig.device.stats().pings;
    QVERIFY(rig.backend.connectOvix());
    const QStringList info = rig.infoLines();
    QCOMPARE(info.count(QStringLiteral("Verifying existing connection...")), 1);
    QCOMPARE(info.count(QStringLiteral("Scanning COM-ports to find ZEB...")), 1);
    QCOMPARE(rig.device.stats().pings, pings + 1);
}

void InstallerOvixTest::connectOvixReconnectsWhenProbeUnanswered()
{
    OvixRig rig;
    QVERIFY(rig.backend.connectOvix());
    // The verifying ping goes unanswered; the next one is answered again.
    rig.device.setPingAnswerFrom(rig.device.stats().pings + 2);
    QVERIFY(rig.backend.connectOvix());
    const QStringList info = rig.infoLines();
    const qsizetype lost = info.indexOf(QStringLiteral("Connection lost, reconnecting..."));
    // The loss must be logged after the verification; on failure the whole info log is printed.
    QVERIFY2(lost > info.indexOf(QStringLiteral("Verifying existing connection...")), qPrintable(info.join('\n')));
    QCOMPARE(info.count(QStringLiteral("Scanning COM-ports to find ZEB...")), 2);
    // Searching from the index of the loss proves that the second port scan came after the
    // connection was found lost.
    QVERIFY(info.indexOf(QStringLiteral("Scanning COM-ports to find ZEB..."), lost) > lost);
    QVERIFY(rig.errors.isEmpty());
}

// ---- configuration app and self-test --------------------------------------------------------------

void InstallerOvixTest::startupFirmware_data()
{
    addFaultColumns();
    // The rows pair the configuration app with command 'W' and the self-test with ')'; each of the
    // two is refused, left unanswered and answered empty in turn.
    const auto step = STEP_TEST_FW;
    const QString title = QStringLiteral("TestFirmware failed");
    QTest::newRow("both answered") << 0 << none() << false << true << QStringList() << "[SUCCESS] UART test successful";
    QTest::newRow("configuration app refused")
        << int('W') << f(CommandFault::ErrorStatus) << false << false << err(title, kUartFailed, step)
        << "[ERROR] UART test failed, please check hardware";
    // An unanswered request gives "Failed get packet", while a refusal or an empty reply gives the
    // UART message; the two cases are reported differently.
    QTest::newRow("configuration app unanswered") << int('W') << f(CommandFault::Silence) << false << false
                                                  << err(title, "Failed get packet", step) << "Failed get packet";
    QTest::newRow("configuration app empty reply")
        << int('W') << f(CommandFault::Malformed) << false << false << err(title, kUartFailed, step)
        << "[ERROR] UART test failed, please check hardware";
    // The log line "[SUCCESS] Connect to loader FW" shows that the configuration app step passed
    // before the self-test was refused.
    QTest::newRow("self-test refused") << int(')') << f(CommandFault::ErrorStatus) << false << false
                                       << err(title, kUartFailed, step) << "[SUCCESS] Connect to loader FW";
    QTest::newRow("self-test unanswered") << int(')') << f(CommandFault::Silence) << false << false
                                          << err(title, "Failed get packet", step) << "Start UART test on ZEB";
    QTest::newRow("self-test empty reply")
        << int(')') << f(CommandFault::Malformed) << false << false << err(title, kUartFailed, step)
        << "[ERROR] UART test failed, please check hardware";
}

void InstallerOvixTest::startupFirmware()
{
    const FaultRow row = fetchFaultRow();
    const bool ok = row.ok;

    OvixRig rig;
    applyFault(rig, row);
    // applyFault may have failed a QVERIFY; returning here stops the row before the backend is
    // called.
    if (QTest::currentTestFailed())
        return;
    checkOutcome(rig, row, rig.backend.connectStartupFirmare());
    if (QTest::currentTestFailed())
        return;
    // The self-test notice is expected only on success; every failure row expects no notice at
    // all.
    QCOMPARE(rig.notices, ok ? QStringList{"ZEB self-test OK"} : QStringList());
    if (ok) {
        QCOMPARE(rig.firmware.application(), std::string("config"));
        // On success the firmware received exactly two commands, configuration app then self-test,
        // and was left running the "config" application.
        QCOMPARE(rig.firmware.commands(), (std::vector<uint8_t>{'W', ')'}));
    }
}

void InstallerOvixTest::startupFirmwareWithoutDevice()
{
    OvixRig rig(false);
    QVERIFY(!rig.backend.connectStartupFirmare());
    QCOMPARE(rig.errors, err("TestFirmware failed", "Not found ZEB on any COM-ports", STEP_TEST_FW));
    ZEB_VERIFY_LOGGED_AS(rig.log, QtInfoMsg, "Not found ZEB on any COM-ports");
}

// ---- Wi-Fi credentials --------------------------------------------------------------------------

void InstallerOvixTest::wifiData_data()
{
    addFaultColumns();
    // The SSID is the last value of each row; every row but the length row uses "Home".
    QTest::addColumn<QString>("ssid");
    const auto step = STEP_WIFI;
    const QString home = QStringLiteral("Home");
    QTest::newRow("stored and checked") << 0 << none() << false << true << QStringList()
                                        << "[SUCCESS] WiFi check successful" << home;
    // 'P' stores the credentials and 'Q' checks the Wi-Fi connection, matching the 0x50 and 0x51
    // bytes expected in the successful frames.
    QTest::newRow("set refused") << int('P') << f(CommandFault::ErrorStatus) << false << false
                                 << err("Command WiFi set failed", kCheckHint, step)
                                 << "[ERROR] Command WiFi set failed, please check SSID & Password" << home;
    QTest::newRow("set unanswered") << int('P') << f(CommandFault::Silence) << false << false
                                    << err("WiFi set failed", "Failed get packet", step) << "Failed get packet" << home;
    QTest::newRow("set empty reply") << int('P') << f(CommandFault::Malformed) << false << false
                                     << err("Command WiFi set failed", kCheckHint, step)
                                     << "[ERROR] Command WiFi set failed, please check SSID & Password" << home;
    QTest::newRow("check refused") << int('Q') << f(CommandFault::ErrorStatus) << false << false
                                   << err("WiFi check failed", kCheckHint, step)
                                   << "[ERROR] WiFi check failed, please check SSID & Password" << home;
    // Silence on the check gives the same title and message as silence on the set. The row checks
    // for the wait line that is logged before the check is sent.
    QTest::newRow("check unanswered") << int('Q') << f(CommandFault::Silence) << false << false
                                      << err("WiFi set failed", "Failed get packet", step)
                                      << "Wait 4 sec WiFi configured on ZEB" << home;
    QTest::newRow("check empty reply") << int('Q') << f(CommandFault::Malformed) << false << false
                                       << err("WiFi check failed", kCheckHint, step)
                                       << "[ERROR] WiFi check failed, please check SSID & Password" << home;
    // The device is connected and then goes silent, so writing the request fails.
    QTest::newRow("request not taken") << 0 << none() << true << false
                                       << err("WiFi set failed", "Failed send CMD", step) << "Failed send CMD" << home;
    // 256 bytes is one more than a one-byte length can state, so the backend must refuse before
    // sending; the check at the end of wifiData proves that nothing reached the device.
    QTest::newRow("SSID over 255 bytes") << 0 << none() << false << false
                                         << err("WiFi set failed", "SSID or password longer than 255 bytes", step)
                                         << "[ERROR] SSID or password longer than 255 bytes"
                                         << QString(256, QLatin1Char('s'));
}

void InstallerOvixTest::wifiData()
{
    const FaultRow row = fetchFaultRow();
    const bool ok = row.ok;
    QFETCH(QString, ssid);

    OvixRig rig;
    QVERIFY(rig.backend.connectOvix());
    applyFault(rig, row);
    if (QTest::currentTestFailed())
        return;
    // The password "pw12" is 4 bytes, which gives the 04 length byte in the expected frame.
    checkOutcome(rig, row, rig.backend.setWiFiData(ssid, QStringLiteral("pw12")));
    if (QTest::currentTestFailed())
        return;
    if (ok) {
        QCOMPARE(rig.notices, QStringList{"WiFi successfully connected. SSID and password saved in ZEB flash"});
        // 50 04 04 'Home' 'pw12', then the check.
        const std::vector<Bytes> expected{request(0x50, "Home", "pw12"), Bytes{0x51}};
        // commandsReceived leaves out the connection pings, so exactly the set frame and then the
        // one-byte check frame remain.
        QCOMPARE(hex(rig.commandsReceived()), hex(expected));
        QCOMPARE(rig.firmware.ssid(), std::string("Home"));
        QCOMPARE(rig.firmware.wifiPassword(), std::string("pw12"));
    }
    // Only the over-long row gets here with an SSID above 255 bytes.
    if (ssid.size() > 255)
        QVERIFY(rig.commandsReceived().empty());
}

// ---- device login -------------------------------------------------------------------------------

void InstallerOvixTest::userCreds_data()
{
    addFaultColumns();
    const auto step = STEP_WIFI;
    const QString title = QStringLiteral("Login failed");
    // 'U' starts the device's https client and 'V' sends the login, matching the 0x55 and 0x56
    // frames expected on success.
    QTest::newRow("logged in") << 0 << none() << false << true << QStringList() << "Command login executed";
    QTest::newRow("https client refused") << int('U') << f(CommandFault::ErrorStatus) << false << false
                                          << err(title, "Command ZEB https client init failed", step)
                                          << "[ERROR] Command ZEB login failed, please try again, check WiFi";
    // Unlike the Wi-Fi rows, silence on either login command returns false without any error
    // signal; only the log line shows what happened.
    QTest::newRow("https client unanswered: no error")
        << int('U') << f(CommandFault::Silence) << false << false << QStringList() << "Failed get packet";
    QTest::newRow("https client empty reply") << int('U') << f(CommandFault::Malformed) << false << false
                                              << err(title, "Command ZEB https client init failed", step)
                                              << "Wait SNTP syncronization, this can take 5-10 seconds";
    QTest::newRow("login refused") << int('V') << f(CommandFault::ErrorStatus) << false << false
                                   << err(title, "Command ZEB login failed, please try again, check WiFi", step)
                                   << "[ERROR] Command ZEB login failed, please try again, check WiFi";
    QTest::newRow("login unanswered: no error")
        << int('V') << f(CommandFault::Silence) << false << false << QStringList() << "Failed get packet";
    QTest::newRow("login empty reply") << int('V') << f(CommandFault::Malformed) << false << false
                                       << err(title, "Command ZEB login failed, please try again, check WiFi", step)
                                       << "set user creds";
    // The connection stands, but the silent device makes the first write fail.
    QTest::newRow("request not taken") << 0 << none() << true << false << err(title, "Failed send CMD", step)
                                       << "Failed send CMD";
}

void InstallerOvixTest::userCreds()
{
    const FaultRow row = fetchFaultRow();
    const bool ok = row.ok;

    OvixRig rig;
    QVERIFY(rig.backend.connectOvix());
    applyFault(rig, row);
    if (QTest::currentTestFailed())
        return;
    // The user name and password hold a space and an ampersand. They are expected on the wire
    // percent-encoded as "a%20b" and "x%26y", 5 bytes each, which gives the 05 05 lengths. The
    // simulated firmware is expected to hold the decoded originals.
    checkOutcome(rig, row, rig.backend.setUserCreds(QStringLiteral("a b"), QStringLiteral("x&y")));
    if (QTest::currentTestFailed())
        return;
    if (ok) {
        QCOMPARE(rig.notices,
                 QStringList{"ZEB successfully logged in on server. Now you can start online installation"});
        // 56 05 05 'a%20b' 'x%26y' after the https client start.
        const std::vector<Bytes> expected{Bytes{0x55}, request(0x56, "a%20b", "x%26y")};
        QCOMPARE(hex(rig.commandsReceived()), hex(expected));
        QCOMPARE(rig.firmware.user(), std::string("a b"));
        QCOMPARE(rig.firmware.accountPassword(), std::string("x&y"));
    }
}

// ---- Wi-Fi scan ---------------------------------------------------------------------------------

void InstallerOvixTest::scanWifi_data()
{
    addFaultColumns();
    // Stations are written "ssid rssi" in the order received; stationsSuccess is the flag of the
    // single stations signal.
    QTest::addColumn<QStringList>("stations");
    QTest::addColumn<bool>("stationsSuccess");
    const auto step = STEP_WIFI;
    const QString title = QStringLiteral("WiFi scan failed");
    // Both networks are set on the firmware in this order, Home at -70 and Lab at -48.
    const QStringList both{"Home -70", "Lab -48"};
    QTest::newRow("two networks") << 0 << none() << false << true << QStringList() << "[SUCCESS] WiFi scan" << both
                                  << true;
    QTest::newRow("scan refused") << int('S') << f(CommandFault::ErrorStatus) << false << false
                                  << err(title, "Status failed from ZEB", step) << "[ERROR] WiFi scan failed"
                                  << QStringList() << false;
    QTest::newRow("scan unanswered") << int('S') << f(CommandFault::Silence) << false << false
                                     << err(title, "Failed get packet", step) << "Failed get packet" << QStringList()
                                     << false;
    // With the 'S' reply malformed, the reply announces one entry more than it carries.
    // parseStations reports "broken packet", scanWifi then adds "Failed parse stations", and the
    // two stations parsed so far are still handed out, with success false.
    QTest::newRow("one entry more announced than sent: two errors, stations so far")
        << int('S') << f(CommandFault::Malformed) << false << false
        << (err("Scan wifi failed", "broken packet", step) + err(title, "Failed parse stations", step))
        << "Failed parse stations" << both << false;
    // This row connects before the device goes silent; the other rows leave scanWifi to connect by
    // itself.
    QTest::newRow("request not taken") << 0 << none() << true << false << err(title, "Failed send CMD", step)
                                       << "Failed send CMD" << QStringList() << false;
}

void InstallerOvixTest::scanWifi()
{
    const FaultRow row = fetchFaultRow();
    QFETCH(QStringList, stations);
    QFETCH(bool, stationsSuccess);

    OvixRig rig;
    rig.firmware.setNetworks({{"Home", -70}, {"Lab", -48}});
    applyFault(rig, row);
    if (QTest::currentTestFailed())
        return;
    // Connects on its own when no connection stands.
    checkOutcome(rig, row, rig.backend.scanWifi());
    if (QTest::currentTestFailed())
        return;
    // Each call ends with exactly one stations signal, on failure as well as on success;
    // scanWifiWithoutDevice expects the same.
    QCOMPARE(rig.stationEnds.size(), size_t(1));
    QStringList got;
    for (const Station& s : rig.stationEnds.front().stations)
        got.append(QStringLiteral("%1 %2").arg(s.ssid).arg(s.rssi));
    QCOMPARE(got, stations);
    QCOMPARE(rig.stationEnds.front().success, stationsSuccess);
}

void InstallerOvixTest::scanWifiWithoutDevice()
{
    OvixRig rig(false);
    QVERIFY(!rig.backend.scanWifi());
    // Without a device the scan's error carries the title "WiFi set failed".
    QCOMPARE(rig.errors, err("WiFi set failed", "Not found ZEB on any COM-ports", STEP_WIFI));
    QCOMPARE(rig.stationEnds.size(), size_t(1));
    QVERIFY(rig.stationEnds.front().stations.empty());
    QVERIFY(!rig.stationEnds.front().success);
}

void InstallerOvixTest::failedWriteDropsConnection_data()
{
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<int>("searches");
    // A failed write drops the connection, so the next scan searches the ports again: two searches
    // in all. A missing reply keeps the connection, so only the first search happens.
    QTest::newRow("request not taken: the next scan searches again") << true << 2;
    QTest::newRow("reply missing: the connection stands") << false << 1;
}

void InstallerOvixTest::failedWriteDropsConnection()
{
    QFETCH(bool, writeFails);
    QFETCH(int, searches);

    OvixRig rig;
    QVERIFY(rig.backend.connectOvix());
    // A silent device makes writing the 'P' request fail, while a Silence fault on 'P' takes the
    // request and never answers it.
    if (writeFails)
        rig.device.setSilent(true);
    else
        rig.firmware.setFault('P', CommandFault::Silence);
    QVERIFY(!rig.backend.setWiFiData(QStringLiteral("Home"), QStringLiteral("pw12")));
    // The device hears again, so the scan that follows can succeed whichever way the connection
    // was left.
    rig.device.setSilent(false);
    QVERIFY(rig.backend.scanWifi());
    // The count covers the whole test: one search from connectOvix, plus one if the scan had to
    // reconnect.
    QCOMPARE(rig.infoLines().count(QStringLiteral("Scanning COM-ports to find ZEB...")), searches);
}

void InstallerOvixTest::parseStations_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("stations");

    // 255 is the longest SSID a one-byte length can state.
    const QByteArray longest(255, 'x');
    QTest::newRow("empty list") << QByteArray::fromHex("a900") << true << QStringList();
    // After the leading byte come a count byte and, for each entry, a length byte, the SSID bytes
    // and a signal byte. The rows expect the signal to be the byte minus 128: 0x3a = 58 gives -70,
    // and 0x50 = 80 gives -48.
    QTest::newRow("two entries") << QByteArray::fromHex("a902") + "\x04Home\x3a\x03Lab\x50" << true
                                 << QStringList{"Home@-70", "Lab@-48"};
    // Byte 0x00 gives the lowest signal, -128, and 0xff gives the highest, 127.
    QTest::newRow("signal at both ends") << QByteArray::fromHex("a9020161000162ff") << true
                                         << QStringList{"a@-128", "b@127"};
    QTest::newRow("longest SSID") << QByteArray::fromHex("a901ff") + longest + QByteArray::fromHex("80") << true
                                  << QStringList{QString::fromLatin1(longest) + "@0"};
    // The length 5 counts bytes, not characters, since é takes two bytes in UTF-8; the SSID is
    // expected to be decoded as UTF-8. The signal byte 0x30 = 48 gives -80.
    QTest::newRow("UTF-8 SSID") << QByteArray::fromHex("a90105") + QByteArray("Caf\xc3\xa9") + "\x30" << true
                                << QStringList{QString::fromUtf8("Caf\xc3\xa9") + "@-80"};
    QTest::newRow("empty SSID") << QByteArray::fromHex("a9010080") << true << QStringList{"@0"};
    QTest::newRow("no count byte") << QByteArray::fromHex("a9") << false << QStringList();
    // A count of 5 with one entry present fails; the entry read before the shortfall is not
    // expected to be kept here, because the next entry's length byte is missing.
    QTest::newRow("count beyond the reply") << QByteArray::fromHex("a9050080") << false << QStringList();
    QTest::newRow("text runs past the end") << QByteArray::fromHex("a901094142") << false << QStringList();
    QTest::newRow("signal byte missing") << QByteArray::fromHex("a901024142") << false << QStringList();
    // The first entry, "A" with 0x80 giving 0, is complete. The second states 3 bytes of text, but
    // only 3 bytes follow and no signal byte, so parsing fails while the first entry stays in the
    // output.
    QTest::newRow("second entry cut off, first kept")
        << QByteArray::fromHex("a90201418003420000") << false << QStringList{"A@0"};
}

void InstallerOvixTest::parseStations()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, ok);
    QFETCH(QStringList, stations);

    // parseStations works on the bytes alone, so no device is needed.
    OvixRig rig(false);
    std::vector<Station> parsed;
    QCOMPARE(rig.backend.parseStations(bytesOf(reply), parsed), ok);
    QStringList got;
    for (const Station& s : parsed)
        got.append(QStringLiteral("%1@%2").arg(s.ssid).arg(s.rssi));
    QCOMPARE(got, stations);
    // Each malformed reply raises exactly one "Scan wifi failed / broken packet" error and logs
    // "broken packet"; a well-formed one raises and logs neither.
    QCOMPARE(rig.errors, ok ? QStringList() : err("Scan wifi failed", "broken packet", STEP_WIFI));
    QCOMPARE(rig.infoLines().contains("broken packet"), !ok);
}

// ---- over-the-air installation ------------------------------------------------------------------

void InstallerOvixTest::otaInstall_data()
{
    addFaultColumns();
    // The percentages the backend emits through signalProgressVal, in order, as the rig collects
    // them.
    QTest::addColumn<QList<int>>("progress");
    const auto step = STEP_OTA;
    // The "progress until done" row shows that the simulated firmware reports 5, 50 and 100.
    const QList<int> all{5, 50, 100};
    QTest::newRow("progress until done") << 0 << none() << false << true << QStringList()
                                         << "[SUCCESS] Start Online installation (OTA)" << all;
    QTest::newRow("start refused") << int('R') << f(CommandFault::ErrorStatus) << false << false
                                   << err("Installation failed", "Online installation failed", step)
                                   << "[ERROR] Online installation failed!" << QList<int>();
    // An empty log line leaves the log unchecked for this row.
    QTest::newRow("start unanswered") << int('R') << f(CommandFault::Silence) << false << false
                                      << err("Failed get packet", "No status from ZEB", step) << QString()
                                      << QList<int>();
    // The three progress reports arrive, then replies stop, and the backend fails with the same
    // error as an unanswered start.
    QTest::newRow("progress stops") << int('R') << f(CommandFault::Stall) << false << false
                                    << err("Failed get packet", "No status from ZEB", step)
                                    << "Closing all processes on ZEB..." << all;
    // A progress reply with no percentage is treated as a failed installation; the three values
    // before it still come through.
    QTest::newRow("progress without percent") << int('R') << f(CommandFault::Malformed) << false << false
                                              << err("Installation failed", "Online installation failed", step)
                                              << "[ERROR] Online installation failed!" << all;
    QTest::newRow("request not taken") << 0 << none() << true << false
                                       << err("Failed send CMD", "Failed send CMD", step) << QString() << QList<int>();
}

void InstallerOvixTest::otaInstall()
{
    const FaultRow row = fetchFaultRow();
    const bool ok = row.ok;
    QFETCH(QList<int>, progress);

    OvixRig rig;
    // Each progress value is written to the info log, so the test can check the order of the
    // values and the download line together.
    QObject::connect(&rig.backend, &InstallerBackend::signalProgressVal,
                     [](int value) { qInfo().noquote() << QStringLiteral("progress %1").arg(value); });
    QVERIFY(rig.backend.connectOvix());
    applyFault(rig, row);
    if (QTest::currentTestFailed())
        return;
    checkOutcome(rig, row, rig.backend.OTAInstall());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rig.progress, progress);
    const QStringList info = rig.infoLines();
    if (!progress.isEmpty()) {
        // The download line follows the reply after a 5, once.
        QStringList sequence;
        for (const QString& line : info) {
            if (line.startsWith("progress ") || line == "Downloading firmware from server")
                sequence.append(line);
        }
        // The download line must appear exactly once, after the 5 and before the 50.
        QCOMPARE(sequence,
                 (QStringList{"progress 5", "Downloading firmware from server", "progress 50", "progress 100"}));
    }
    QCOMPARE(rig.notices, ok ? QStringList{"ZEB successfully downloaded firmware"} : QStringList());
}

void InstallerOvixTest::otaInstallStopsAtTheNextProgressReply()
{
    OvixRig rig;
    // With the Endless fault the device keeps sending progress replies and never finishes.
    rig.firmware.setFault('R', CommandFault::Endless);
    QVERIFY(rig.backend.connectOvix());
    // The stop comes with the 50th progress reply, as the device goes on sending more.
    int replies = 0;
    // The lambda has no context object, so it runs in the emitting worker thread, and
    // QThread::currentThread() there is the thread whose interruption flag OTAInstall runs under.
    // Exactly 50 values are expected, so the interruption has to end the install before another
    // value is emitted.
    QObject::connect(&rig.backend, &InstallerBackend::signalProgressVal, [&replies](int) {
        if (++replies == 50)
            QThread::currentThread()->requestInterruption();
    });
    QThread worker;
    // The backend is moved so that OTAInstall runs on the worker thread; the interruption is
    // requested for that thread.
    rig.backend.moveToThread(&worker);
    worker.start();
    bool result = true;
    // The blocking queued call waits until the lambda has finished on the worker, so result and
    // rig are read only after it is done.
    QMetaObject::invokeMethod(
        &rig.backend,
        [&] {
            result = rig.backend.OTAInstall();
            // Only an object's own thread can move it, so the backend is moved back from inside
            // the worker. rig destroys it on the main thread after the worker has stopped.
            rig.backend.moveToThread(QCoreApplication::instance()->thread());
        },
        Qt::BlockingQueuedConnection);
    // The worker must have stopped before the QThread object goes out of scope.
    worker.quit();
    worker.wait();

    QVERIFY(!result);
    QCOMPARE(rig.progress.size(), 50);
    QVERIFY(rig.errors.isEmpty());
    QVERIFY(rig.notices.isEmpty());
    // Cancelling raises no error and no notice; it logs a single cancel line.
    QCOMPARE(rig.infoLines().filter("Canceling operations...").size(), 1);
}

void InstallerOvixTest::otaInstallBoundedAsAWhole()
{
    // fastEnvironment shortens the waits, and otaTotalMs caps the whole installation at 500 ms
    // however many progress replies keep coming.
    InstallerBackendEnvironment environment = fastEnvironment();
    environment.deviceFirmware.otaTotalMs = 500;
    OvixRig rig(true, environment);
    rig.firmware.setFault('R', CommandFault::Endless);
    QVERIFY(rig.backend.connectOvix());

    QVERIFY(!rig.backend.OTAInstall());
    // More than three progress values show that replies were still arriving, so the failure comes
    // from the total bound, not from a missing reply.
    QVERIFY(rig.progress.size() > 3);
    QCOMPARE(rig.errors, err("Installation failed", "Online installation did not finish within 500 ms", STEP_OTA));
    ZEB_VERIFY_LOGGED_AS(rig.log, QtInfoMsg, "[ERROR] Online installation did not finish within 500 ms");
    QVERIFY(rig.notices.isEmpty());
}

// ---- switch back on close -----------------------------------------------------------------------

void InstallerOvixTest::closeSwitchesBackToDeviceApp_data()
{
    QTest::addColumn<bool>("startupFirmware");
    QTest::addColumn<bool>("ota");
    QTest::addColumn<bool>("switchBack");
    // After the self-test the firmware runs the "config" application, and closing must send one
    // 0x58 frame to return it to the device app. After an installation, or without any connection,
    // closing sends nothing.
    QTest::newRow("after the self-test") << true << false << true;
    QTest::newRow("after an over-the-air installation") << true << true << false;
    QTest::newRow("never connected") << false << false << false;
}

void InstallerOvixTest::closeSwitchesBackToDeviceApp()
{
    QFETCH(bool, startupFirmware);
    QFETCH(bool, ota);
    QFETCH(bool, switchBack);

    OvixRig rig;
    if (startupFirmware)
        QVERIFY(rig.backend.connectStartupFirmare());
    if (ota)
        QVERIFY(rig.backend.OTAInstall());
    // Frames are counted before closing, so only those sent by slotClose are compared.
    const size_t before = rig.commandsReceived().size();
    rig.backend.slotClose();
    const std::vector<Bytes> sent = rig.commandsReceived();
    QCOMPARE(sent.size(), before + (switchBack ? 1 : 0));
    if (switchBack) {
        QCOMPARE(hex({sent.back()}), hex({Bytes{0x58}}));
        QCOMPARE(rig.firmware.application(), std::string("device"));
        ZEB_VERIFY_LOGGED_AS(rig.log, QtInfoMsg, "Switch back to device app");
    }
    // Every row expects the port closed, the never-connected one included.
    QVERIFY(!rig.backend.deviceTransport()->serialPort->isOpen());
    QVERIFY(rig.errors.isEmpty());
}

// ---- secrets stay out of the log ----------------------------------------------------------------

void InstallerOvixTest::passwordsNeverLogged_data()
{
    QTest::addColumn<bool>("login");
    QTest::addColumn<int>("faultCommand");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("deafDevice");
    QTest::newRow("Wi-Fi stored") << false << 0 << none() << false;
    QTest::newRow("Wi-Fi refused") << false << int('P') << f(CommandFault::ErrorStatus) << false;
    QTest::newRow("Wi-Fi not taken") << false << 0 << none() << true;
    QTest::newRow("login done") << true << 0 << none() << false;
    QTest::newRow("login unanswered") << true << int('V') << f(CommandFault::Silence) << false;
    QTest::newRow("login not taken") << true << 0 << none() << true;
}

void InstallerOvixTest::passwordsNeverLogged()
{
    QFETCH(bool, login);
    QFETCH(int, faultCommand);
    QFETCH(int, fault);
    QFETCH(bool, deafDevice);
    // Only the three fields applyFault reads are set; the outcome fields keep their defaults
    // because no outcome is checked here.
    FaultRow row;
    row.faultCommand = faultCommand;
    row.fault = fault;
    row.deafDevice = deafDevice;

    const QString secret = QStringLiteral("Zq7-secret pw&9");
    // The secret is searched for as typed, percent-encoded as it travels in the login frame, and
    // as the hex of its UTF-8 bytes, as a frame dump would show it. The comparison ignores case,
    // so upper-case hex is caught too.
    const QStringList forms{secret, QString::fromLatin1(QUrl::toPercentEncoding(secret)),
                            QString::fromLatin1(secret.toUtf8().toHex())};
    OvixRig rig;
    QVERIFY(rig.backend.connectOvix());
    applyFault(rig, row);
    if (QTest::currentTestFailed())
        return;
    if (login)
        rig.backend.setUserCreds(QStringLiteral("installer"), secret);
    else
        rig.backend.setWiFiData(QStringLiteral("Home"), secret);
    // More than three lines guards against a pass with an almost empty log.
    QVERIFY(rig.log.lines().size() > 3);
    for (const QString& line : rig.log.lines()) {
        for (const QString& form : forms)
            QVERIFY2(!line.contains(form, Qt::CaseInsensitive), qPrintable(line));
    }
    for (const QString& error : rig.errors)
        QVERIFY2(!error.contains(secret), qPrintable(error));
}

// ---- cancellation -------------------------------------------------------------------------------

void InstallerOvixTest::cancelledScanRaisesNothing()
{
    OvixRig rig;
    rig.firmware.setNetworks({{"Home", -70}});
    QThread worker;
    rig.backend.moveToThread(&worker);
    worker.start();
    // The interruption is requested before scanWifi even starts.
    worker.requestInterruption();
    bool result = true;
    QMetaObject::invokeMethod(
        &rig.backend,
        [&] {
            result = rig.backend.scanWifi();
            rig.backend.moveToThread(QCoreApplication::instance()->thread());
        },
        Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();

    // The cancelled scan returns false with no error and, unlike a scan without a device, no
    // stations signal at all.
    QVERIFY(!result);
    QVERIFY(rig.errors.isEmpty());
    QVERIFY(rig.stationEnds.empty());
    ZEB_VERIFY_LOGGED_AS(rig.log, QtInfoMsg, "Canceling operations...");
}
