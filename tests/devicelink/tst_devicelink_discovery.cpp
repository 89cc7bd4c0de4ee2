/*
 * Tests the serial discovery of the device-firmware link against a simulated device on a real
 * serial port. Two paths are covered. The first is picking a port name from the listed devices,
 * shown by `matchComPortName` and `FindEsp32ComPort`. The second is the transport's
 * `findEsp32ComPort` search, which opens the port, sends probes in series, rebuilds the port and
 * refuses boot output. Each test builds a fresh `DiscoveryRig`, sets how the simulated device
 * answers, runs the search, and then checks the connection state, the ping count the device kept
 * and the captured log lines.
 */
#include "device_rig.h"
#include "support/log_assert.h"

#include "devicelink/device_discovery.h"
#include "devicelink/open_protocol.h"

#include <QSerialPort>
#include <QTest>

#include <functional>

// Needed so `QTest::addColumn` and `QFETCH` can carry device lists as a data column.
Q_DECLARE_METATYPE(QList<PresentDevice>)

namespace {
// The id the found-device rows use. Rows with a different vendor id or different letter case are
// not matched.
const QString kEspId = QStringLiteral("USB\\VID_303A&PID_1001\\7C:DF:A1:00:00:01");

// Description and location default to empty, so rows can leave them out when only the friendly
// name matters.
PresentDevice present(QString id, QString friendly, QString description = {}, QString location = {})
{
    return PresentDevice{std::move(id), std::move(friendly), std::move(description), std::move(location)};
}

// The probe the device-firmware connection hands to the transport. Its waits are long: the
// device counts every ping it receives, so a probe given up while its answer is still on the
// way (or a ping sent twice because its acknowledgement came late) would upset those counts.
// The acknowledgement wait ends at the acknowledgement; only an unanswered probe waits out
// the status wait.
std::function<bool()> pingProbe(DesktopToEsp32Transport& transport)
{
    // The lambda holds the transport by reference, so the transport must outlive every call of the
    // probe.
    return [&transport] {
        OpenProtocolIface protocol(&transport);
        OvixStatus status;
        QString message;
        // The calls short-circuit, so the status is read only after the ping is acknowledged. The
        // probe passes only when the reported status is `OVIX_OK`.
        return protocol.ping(2000) && protocol.read_status(status, message, 500) && status.ovixStatus == OVIX_OK;
    };
}

// The rig lists exactly one device with the matched id. Its names contain no COM name and its
// location is the rig's own port path, so selection falls back to the location.
struct DiscoveryRig : DeviceRig
{
    DiscoveryRig() : DeviceRig(false)
    {
        transport.setDeviceEnumerator(std::make_shared<FixedDeviceEnumerator>(QList<PresentDevice>{
            present(kEspId, "USB JTAG/serial debug unit", "USB JTAG/serial debug unit", portPath())}));
    }
    // Log lines name the port in double quotes. Tests build the expected lines with this helper.
    QString quoted() const { return QLatin1Char('"') + portPath() + QLatin1Char('"'); }
};
} // namespace

class DevicelinkDiscoveryTest : public QObject
{
    Q_OBJECT
private slots:
    void comNameMatcher_data();
    void comNameMatcher();
    void deviceSelection_data();
    void deviceSelection();
    void foundAtOnce();
    void foundOnLateProbe_data();
    void foundOnLateProbe();
    void neverAnswers();
    void portGoneBeforeReopen();
    void bootBannerRefused();
    void shortPrintableDataNotRefused_data();
    void shortPrintableDataNotRefused();
    void portInUse();
    void noDeviceWithVendorId();
    void keepsLiveConnection();
    void lostConnectionSearchesAgain();
    void commandAndStatusOverTheLine();
};

void DevicelinkDiscoveryTest::comNameMatcher_data()
{
    // A COM name is upper-case "COM" followed by one to three digits, and the first such name in
    // the text wins. "Port COM1234" gives "COM123", and text with no match gives an empty string.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::newRow("friendly name ending in a COM name") << "USB Serial Device (COM12)"
                                                        << "COM12";
    QTest::newRow("four digits keep three") << "Port COM1234"
                                            << "COM123";
    QTest::newRow("first of two") << "COM3 and COM4"
                                  << "COM3";
    QTest::newRow("lower case is no COM name") << "com5"
                                               << "";
    QTest::newRow("COM without digits") << "COM port"
                                        << "";
    QTest::newRow("empty") << ""
                           << "";
}

void DevicelinkDiscoveryTest::comNameMatcher()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QCOMPARE(matchComPortName(text), name);
}

// Rows show the selection order. Devices are taken in list order, and only those whose id carries
// the searched key (case-sensitive) count. A COM name in the friendly name comes first, then one
// in the description, then the location. A device with none of these is passed over.
void DevicelinkDiscoveryTest::deviceSelection_data()
{
    QTest::addColumn<QList<PresentDevice>>("devices");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("port");
    const QString other = QStringLiteral("USB\\VID_10C4&PID_EA60\\0001");
    QTest::newRow("COM name in the friendly name")
        << QList<PresentDevice>{present(kEspId, "USB Serial Device (COM12)", "USB Serial Device")} << true << "COM12";
    QTest::newRow("other vendor ignored")
        << QList<PresentDevice>{present(other, "CP210x (COM4)", "CP210x")} << false << "";
    QTest::newRow("COM name only in the description")
        << QList<PresentDevice>{present(kEspId, "USB JTAG", "USB JTAG (COM3)")} << true << "COM3";
    QTest::newRow("first of two matching devices")
        << QList<PresentDevice>{present(other, "CP210x (COM4)"), present(kEspId, "A (COM7)"),
                                present(kEspId, "B (COM8)")}
        << true << "COM7";
    QTest::newRow("matching device without a port name skipped")
        << QList<PresentDevice>{present(kEspId, "USB JTAG", "USB JTAG"), present(kEspId, "B (COM9)")} << true << "COM9";
    QTest::newRow("port location where names hold no COM name")
        << QList<PresentDevice>{present(kEspId, "USB JTAG (ttyACM0)", "USB JTAG", "/dev/ttyACM0")} << true
        << "/dev/ttyACM0";
    QTest::newRow("search key is case-sensitive")
        << QList<PresentDevice>{present("usb\\vid_303a&pid_1001", "A (COM7)")} << false << "";
    QTest::newRow("empty list") << QList<PresentDevice>{} << false << "";
}

void DevicelinkDiscoveryTest::deviceSelection()
{
    QFETCH(QList<PresentDevice>, devices);
    QFETCH(bool, found);
    QFETCH(QString, port);
    zebtest::MessageCapture logs;
    // The sentinel shows that a failed search leaves the caller's name untouched.
    QString name = QStringLiteral("unchanged");
    QCOMPARE(FindEsp32ComPort(name, FixedDeviceEnumerator(devices)), found);
    QCOMPARE(name, found ? port : QStringLiteral("unchanged"));
    if (found) {
        ZEB_VERIFY_LINE_STARTING(logs.lines(), "info Found device ");
        ZEB_VERIFY_LINE_STARTING(logs.lines(), "info Device name ");
    }
}

void DevicelinkDiscoveryTest::foundAtOnce()
{
    DiscoveryRig rig;
    // Capture starts after the rig is built, so the exact list below holds only the search's own
    // lines.
    zebtest::MessageCapture logs;
    QVERIFY(rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    QVERIFY(rig.transport.connected);
    QVERIFY(rig.transport.serialPort->isOpen());
    // The search opens the port at 115200 baud.
    QCOMPARE(rig.transport.serialPort->baudRate(), 115200);
    QCOMPARE(logs.lines(),
             (QStringList{"info Found device USB JTAG/serial debug unit", "info Device name USB JTAG/serial debug unit",
                          "info " + rig.quoted() + " OVIX found by SetupDi", "info OVIX found on " + rig.quoted()}));
}

void DevicelinkDiscoveryTest::foundOnLateProbe_data()
{
    QTest::addColumn<int>("answerFrom");
    QTest::addColumn<QString>("foundLine");
    QTest::addColumn<bool>("rebuilt");
    // Probes run in series of six. Answering from probe 7 or 12 needs the rebuilt port, and 12 is
    // the last probe of the second series.
    QTest::newRow("third probe of the first series") << 3 << "OVIX found on %1" << false;
    QTest::newRow("after six failed probes the port is rebuilt")
        << 7 << "OVIX found on %1 (after port recreate)" << true;
    QTest::newRow("last probe of the second series") << 12 << "OVIX found on %1 (after port recreate)" << true;
}

void DevicelinkDiscoveryTest::foundOnLateProbe()
{
    QFETCH(int, answerFrom);
    QFETCH(QString, foundLine);
    QFETCH(bool, rebuilt);
    DiscoveryRig rig;
    rig.device.setPingAnswerFrom(answerFrom);
    zebtest::MessageCapture logs;
    QVERIFY(rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    QVERIFY(rig.transport.connected);
    // The device counts exactly `answerFrom` pings, so each probe sends one ping and none is
    // repeated.
    QCOMPARE(rig.device.stats().pings, answerFrom);
    // The wait notice is logged once for the whole search, even when the search spans both series.
    QCOMPARE(zebtest::countStarting(logs.lines(), "info Waiting for OVIX ready..."), 1);
    ZEB_VERIFY_LINE(logs.lines(), "info " + foundLine.arg(rig.quoted()));
    QCOMPARE(logs.lines().contains("info OVIX not responding on " + rig.quoted() + " - retrying with fresh port"),
             rebuilt);
    QCOMPARE(logs.lines().contains("info QSerialPort recreated (clean state)"), rebuilt);
}

void DevicelinkDiscoveryTest::neverAnswers()
{
    DiscoveryRig rig;
    // The answer threshold is beyond any probe the search sends, so every probe fails.
    rig.device.setPingAnswerFrom(1000);
    zebtest::MessageCapture logs;
    QVERIFY(!rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    QVERIFY(!rig.transport.connected);
    QVERIFY(!rig.transport.serialPort->isOpen());
    // Two series of six probes give 12 pings. After that the search gives up and closes the port.
    QCOMPARE(rig.device.stats().pings, 12);
    QCOMPARE(logs.lines().last(), "warning OVIX not responding on " + rig.quoted());
}

void DevicelinkDiscoveryTest::portGoneBeforeReopen()
{
    DiscoveryRig rig;
    int probes = 0;
    zebtest::MessageCapture logs;
    // The device disappears during the first series, so the rebuilt port cannot open.
    QVERIFY(!rig.transport.findEsp32ComPort([&] {
        // The device stops on the sixth probe, the last of the first series, so the rebuild's
        // reopen fails and no second series runs.
        if (++probes == 6)
            rig.device.stop();
        return false;
    }));
    QCOMPARE(probes, 6);
    QVERIFY(!rig.transport.connected);
    QVERIFY(!rig.transport.serialPort->isOpen());
    const QStringList lines = logs.lines();
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join('\n')));
    // The reopen failure comes just before the final not-responding warning. Its reason after " -
    // " is not checked.
    QVERIFY2(
        lines.at(lines.size() - 2).startsWith("warning findEsp32ComPort: can't reopen port " + rig.quoted() + " - "),
        qPrintable(lines.join('\n')));
    QCOMPARE(lines.last(), "warning OVIX not responding on " + rig.quoted());
}

void DevicelinkDiscoveryTest::bootBannerRefused()
{
    DiscoveryRig rig;
    // Data already waiting on the line is inspected before any ping. The warning quotes only the
    // first 80 bytes of this text, with carriage returns and newlines written as escapes.
    rig.device.sendBootBanner("ets Jun  8 2016 00:22:57\r\n\r\nrst:0x1 (POWERON_RESET),"
                              "boot:0x3 (DOWNLOAD_BOOT(UART0/UART1/SDIO_REI_REO_V2))\r\n"
                              "waiting for download\r\n");
    zebtest::MessageCapture logs;
    QVERIFY(!rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    QVERIFY(!rig.transport.serialPort->isOpen());
    // No ping is sent once boot output is seen.
    QCOMPARE(rig.device.stats().pings, 0);
    ZEB_VERIFY_LINE(logs.lines(), "warning ESP32 appears to be in boot mode on " + rig.quoted()
                                      + " - received ASCII data: \"ets Jun  8 2016 00:22:57\\r\\n\\r\\nrst:0x1 "
                                        "(POWERON_RESET),boot:0x3 (DOWNLOAD_BOOT(UART\"");
    QCOMPARE(logs.lines().last(),
             QStringLiteral("warning Skipping OVIX connection (device not running OVIX firmware)"));
}

void DevicelinkDiscoveryTest::shortPrintableDataNotRefused_data()
{
    QTest::addColumn<QByteArray>("data");
    // Neither row is refused: three printable bytes, and text with a byte outside printable ASCII.
    // The search then goes on to ping and finds the device.
    QTest::newRow("three printable bytes") << QByteArray("abc");
    QTest::newRow("text with a byte outside printable ASCII") << QByteArray("boot\x01 text\r\n");
}

void DevicelinkDiscoveryTest::shortPrintableDataNotRefused()
{
    QFETCH(QByteArray, data);
    DiscoveryRig rig;
    rig.device.sendBootBanner(data.toStdString());
    QVERIFY(rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
}

void DevicelinkDiscoveryTest::portInUse()
{
    DiscoveryRig rig;
    // The port is held open by this second `QSerialPort` for the whole test. The transport's open
    // fails and no ping reaches the device.
    QSerialPort otherProgram;
    otherProgram.setPortName(rig.portPath());
    QVERIFY(otherProgram.open(QIODevice::ReadWrite));
    zebtest::MessageCapture logs;
    QVERIFY(!rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    QCOMPARE(logs.lines().last(), "warning Can't open port " + rig.quoted()
                                      + " - port is in use by another application (or a previous session)."
                                        " Close other programs using this port and try again.");
    QCOMPARE(rig.device.stats().pings, 0);
}

void DevicelinkDiscoveryTest::noDeviceWithVendorId()
{
    DiscoveryRig rig;
    // The only device listed sits on the rig's port but carries another vendor id. The search
    // stops at selection and logs a single line.
    rig.transport.setDeviceEnumerator(std::make_shared<FixedDeviceEnumerator>(
        QList<PresentDevice>{present("USB\\VID_10C4&PID_EA60\\0001", "CP210x", "CP210x", rig.portPath())}));
    zebtest::MessageCapture logs;
    QVERIFY(!rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    QCOMPARE(logs.lines(), QStringList{"info No OVIX device found via SetupDi"});
}

void DevicelinkDiscoveryTest::keepsLiveConnection()
{
    DiscoveryRig rig;
    QVERIFY(rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    QSerialPort* port = rig.transport.serialPort;
    zebtest::MessageCapture logs;
    // With a live connection, the second search checks it with one probe. It logs nothing, keeps
    // the same port object and adds one ping, giving 2 in total.
    QVERIFY(rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    QVERIFY(logs.lines().isEmpty());
    QCOMPARE(rig.transport.serialPort, port);
    QCOMPARE(rig.device.stats().pings, 2);
}

void DevicelinkDiscoveryTest::lostConnectionSearchesAgain()
{
    DiscoveryRig rig;
    QVERIFY(rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    // The count carries over from the first search. Ping 1 was answered, pings 2 to 5 are the
    // failing keep-alive probes, and ping 6 is the first probe of the fresh search.
    rig.device.setPingAnswerFrom(1 + 4 + 1); // the four keep-alive probes fail
    zebtest::MessageCapture logs;
    QVERIFY(rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    QCOMPARE(rig.device.stats().pings, 6);
    ZEB_VERIFY_LINE(logs.lines(), "info Previous connection lost, recreating serial port");
    // Because ping 6 is answered in the first series, the found line has no "(after port
    // recreate)" suffix.
    ZEB_VERIFY_LINE(logs.lines(), "info OVIX found on " + rig.quoted());
}

void DevicelinkDiscoveryTest::commandAndStatusOverTheLine()
{
    DiscoveryRig rig;
    // The three simple statuses arrive before the reply is complete.
    rig.device.setHandler(CMD_CHECK_WIFI, [](ovixsim::DeviceLink& link, const ovixsim::Bytes&) {
        link.sendSimpleStatus(SIMPLE_INFO, "Checking Wi-Fi");
        link.sendSimpleStatus(SIMPLE_TEXT, "ssid=lab");
        link.sendSimpleStatus(SIMPLE_SUCCESS, "Wi-Fi connected");
    });
    // A raw reply for this command. The test expects it to read back as a general error with a
    // write error during programming.
    rig.device.setReplies(CMD_OTA_INSTALL, {{0x80, 0x1C, 0x40}});
    QVERIFY(rig.transport.findEsp32ComPort(pingProbe(rig.transport)));
    OpenProtocolIface protocol(&rig.transport);
    zebtest::MessageCapture logs;
    std::vector<uint8_t> none;
    OvixStatus status;
    QString message, text;
    QVERIFY(protocol.send_command(none, CMD_CHECK_WIFI, 200));
    // The INFO status is logged as it arrives. The TEXT status fills `text` and is not logged. The
    // SUCCESS status is logged with its tag, becomes `message` and gives `STS_ACK`.
    QVERIFY(protocol.read_status(status, message, text, 1000));
    QCOMPARE(status.ovixStatus, OVIX_OK);
    QCOMPARE(status.targetStatus, STS_ACK);
    QCOMPARE(message, QStringLiteral("Wi-Fi connected"));
    QCOMPARE(text, QStringLiteral("ssid=lab"));
    QCOMPARE(logs.lines(), (QStringList{"info Checking Wi-Fi", "info [SUCCESS] Wi-Fi connected"}));
    // Resetting `status` keeps fields left over from the first exchange from passing the checks
    // below.
    status = OvixStatus{};
    QVERIFY(protocol.send_command(none, CMD_OTA_INSTALL, 200));
    QVERIFY(protocol.read_status(status, message, 1000));
    QCOMPARE(status.ovixStatus, OVIX_GENERAL_ERROR);
    QCOMPARE(status.targetStatus, STS_WRITE_ERROR);
    QCOMPARE(status.command, CC_PROGRAMMING);
    QCOMPARE(message, QStringLiteral("General Error"));
}

QTEST_GUILESS_MAIN(DevicelinkDiscoveryTest)

#include "tst_devicelink_discovery.moc"
