// Connection: port walk, reset strategies, chip detection, stub upload and baud change.
#include "tst_flasher.h"

#include "flasher_rig.h"
#include "support/log_assert.h"
#include "flasher/targets/esp_base.h"

#include <QSignalSpy>
#include <QTest>

#include <thread>

using espsim::Family;
using espsim::Fault;
using espsim::FaultKind;

namespace {

// Collects the info-level lines that begin with "Try ", one per port and reset strategy attempted,
// in the order they were logged, so tests can count and order the attempts.
QStringList tryLines(const zebtest::MessageCapture& log)
{
    return log.texts(QtInfoMsg).filter(QRegularExpression("^Try "));
}

// Builds the exact attempt line the flasher logs, with the port in double quotes; for example port
// /dev/x with strategy 1 gives Try "/dev/x" reset_strategy 1.
QString tryLine(const QString& port, int strategy)
{
    return QStringLiteral("Try \"%1\" reset_strategy %2").arg(port).arg(strategy);
}

} // namespace

// One row per simulated family; the row name and the expected chip name both come from the same
// facts entry, so every family in allFamilies is covered without a hand-kept list.
void FlasherTest::connectEachFamily_data()
{
    QTest::addColumn<Family>("family");
    QTest::addColumn<QString>("name");
    for (Family family : espsim::allFamilies())
        QTest::newRow(espsim::facts(family).name) << family << QString::fromLatin1(espsim::facts(family).name);
}

// Runs a full search with a single chip and checks each connection stage through its log line:
// port found, chip detected, stub uploaded, baud raised, description and features, then flash
// size.
void FlasherTest::connectEachFamily()
{
    QFETCH(Family, family);
    QFETCH(QString, name);
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.addChip(family);
    zebtest::MessageCapture log;

    // An empty port name makes autoConnect walk the rig's ports rather than open one named port.
    QVERIFY(rig.flasher().autoConnect(QString()));
    const EspTargetInfo& info = rig.flasher().targetInfo();
    QVERIFY(info.connected);
    QCOMPARE(info.port, rig.port());
    QCOMPARE(info.chipName, name);
    QVERIFY(!info.description.isEmpty());
    QCOMPARE(chip.mode(), espsim::Mode::Stub);
    // Both ends must agree on 460800: the chip side shows the baud change reached the chip, the
    // port side that the host switched too.
    QCOMPARE(chip.baudRate(), 460800u);
    QCOMPARE(rig.flasher().portBaudRate(), 460800);
    // The simulated chip recorded no protocol error during the whole connection.
    QVERIFY(chip.protocolErrors().empty());

    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("device_found on \"%1\"").arg(rig.port()));
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("Chip detected: \"%1\"").arg(name));
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, "STUB uploaded successfully");
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, "[OK] Baudrate successfully changed to 460800");
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, "Chip is " + info.description);
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, "Features: " + info.features);
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, "Flash size: 16 Mb");
    // 16u << 20 is 16777216 bytes, the size the log line above calls "16 Mb".
    QCOMPARE(rig.flasher().detectedFlashSize(), 16u << 20);
}

// Covers what follows a connection: the MAC line logged while connecting, a MAC read, a flash read
// through the stub, then resetting into the firmware and closing the port.
void FlasherTest::connectEsp32S3WithMac()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.addChip(Family::Esp32S3);
    chip.setBaseMac({0x24, 0x6F, 0x28, 0xA1, 0xB2, 0xC3});
    std::vector<uint8_t> block(64);
    // The pattern 0xA0 ^ i runs 0xA0 to 0xBF, then 0x80 to 0x9F, so all 64 bytes differ and a
    // shifted or truncated read would not compare equal.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(0xA0 ^ i);
    chip.writeFlash(0xF000, block);
    zebtest::MessageCapture log;

    QVERIFY(rig.flasher().autoConnect(QString()));
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, "\"MAC: 24:6F:28:A1:B2:C3\"");
    std::vector<uint8_t> mac;
    QVERIFY(rig.flasher().getChipBaseMac(&mac));
    QCOMPARE(mac, bytes({0x24, 0x6F, 0x28, 0xA1, 0xB2, 0xC3}));
    QCOMPARE(rig.flasher().readFlash(0xF000, 64), block);

    rig.flasher().resetFromBoot();
    rig.flasher().disconnect();
    QVERIFY(!rig.flasher().targetInfo().connected);
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, "Serial port closed");
    // QTRY_COMPARE retries until the mode matches or times out, so the check does not depend on
    // the switch having happened by the time disconnect returns.
    QTRY_COMPARE(chip.mode(), espsim::Mode::Firmware);
}

void FlasherTest::failedMacReadGivesNoMacLine()
{
    // The 0.1 factor shortens the read windows so the unanswered reads fail quickly; the
    // connection must still succeed without the MAC.
    FlasherRig rig(0.1);
    espsim::SimulatedChip& chip = rig.addChip(Family::Esp32S3);
    chip.setBaseMac({1, 2, 3, 4, 5, 6});
    // Every read of the second MAC word goes unanswered.
    Fault fault{FaultKind::Silence, 0x0A, 0, -1};
    // Limiting the fault to this address leaves every other register read answered, so only the
    // MAC read fails and autoConnect still succeeds.
    fault.address = 0x60007048;
    chip.addFault(fault);
    zebtest::MessageCapture log;

    QVERIFY(rig.flasher().autoConnect(QString()));
    QVERIFY(log.texts(QtInfoMsg).filter("MAC:").isEmpty());
    // The output starts as {9} to show that a failed read leaves it untouched rather than cleared
    // or partly filled.
    std::vector<uint8_t> mac{9};
    QVERIFY(!rig.flasher().getChipBaseMac(&mac));
    QCOMPARE(mac, bytes({9}));
}

void FlasherTest::portWalk_data()
{
    QTest::addColumn<int>("answering");    // index in the port list of the chip with a boot loader
    QTest::addColumn<QList<int>>("tried"); // ports tried, in order, two entries per port and strategy
    // The walk starts at the last listed port: index 2 answers at once, so one attempt with
    // strategy 0 is logged.
    QTest::newRow("last listed port answers first") << 2 << QList<int>{2};
    // Ports 2 and 1 each fail both strategies, then port 0 answers on its first strategy: five
    // attempts, with strategies 0, 1, 0, 1, 0.
    QTest::newRow("found only on the third port tried") << 0 << QList<int>{2, 2, 1, 1, 0};
}

void FlasherTest::portWalk()
{
    QFETCH(int, answering);
    QFETCH(QList<int>, tried);
    FlasherRig rig;
    // Three ESP32 ports, of which only the one at index answering has a boot loader to reply.
    for (int i = 0; i < 3; ++i)
        rig.addChip(Family::Esp32).setBootLoaderPresent(i == answering);
    zebtest::MessageCapture log;

    QVERIFY(rig.flasher().autoConnect(QString()));
    QStringList expected;
    for (int i = 0; i < tried.size(); ++i)
        expected << tryLine(rig.port(size_t(tried[i])), i > 0 && tried[i] == tried[i - 1] ? 1 : 0);
    QCOMPARE(tryLines(log), expected);
    QCOMPARE(rig.flasher().targetInfo().port, rig.port(size_t(answering)));
}

// With USB serial/JTAG wiring the first strategy does not reach the boot loader: two attempts are
// logged and the chip counts a single boot-loader reset.
void FlasherTest::secondResetStrategy()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.addChip(Family::Esp32C3, espsim::Wiring::UsbJtag);
    zebtest::MessageCapture log;
    QVERIFY(rig.flasher().autoConnect(rig.port()));
    QCOMPARE(tryLines(log), (QStringList{tryLine(rig.port(), 0), tryLine(rig.port(), 1)}));
    QCOMPARE(chip.counters().bootLoaderResets, 1u);
}

void FlasherTest::syncAnswers_data()
{
    QTest::addColumn<int>("ignored"); // SYNC requests the boot loader lets pass unanswered
    QTest::addColumn<int>("replies"); // answers per SYNC, 14 bytes each on the wire
    QTest::addColumn<bool>("found");
    // The first two SYNC requests (opcode 0x08) go unanswered; the third gets eight answers and
    // the chip is found.
    QTest::newRow("answers the third attempt") << 2 << 8 << true;
    // Four answers, 4 × 14 = 56 bytes, are enough to count as found.
    QTest::newRow("four answers are 56 bytes") << 0 << 4 << true;
    // Three answers, 3 × 14 = 42 bytes, are not, so both strategies are tried on the port and the
    // search fails.
    QTest::newRow("three answers are 42 bytes") << 0 << 3 << false;
}

void FlasherTest::syncAnswers()
{
    QFETCH(int, ignored);
    QFETCH(int, replies);
    // Long read windows: an answer that came after its window would be counted with the next
    // attempt's answer.
    FlasherRig rig(10.0);
    espsim::SimulatedChip& chip = rig.addChip(Family::Esp32);
    chip.setSyncReplies(replies);
    // The fault's last field limits the silence to the first ignored SYNC requests; with 0 no
    // fault is added at all.
    if (ignored > 0)
        chip.addFault(Fault{FaultKind::Silence, 0x08, 0, ignored});
    zebtest::MessageCapture log;
    QTEST(rig.flasher().autoConnect(rig.port()), "found");
    // A found chip answers the first strategy, one attempt; a failure logs both strategies on the
    // single port.
    QCOMPARE(tryLines(log).size(), rig.flasher().targetInfo().connected ? 1 : 2);
}

// Two ports fail for different reasons, a chip with no boot loader and one with no wiring; each
// gets both strategies, 2 × 2 = 4 attempts, followed by the failure message.
void FlasherTest::noDeviceFound()
{
    FlasherRig rig;
    rig.addChip(Family::Esp32).setBootLoaderPresent(false);
    rig.addChip(Family::Esp32).setWiring(espsim::Wiring::None);
    zebtest::MessageCapture log;
    QVERIFY(!rig.flasher().autoConnect(QString()));
    QCOMPARE(tryLines(log).size(), 4);
    QCOMPARE(log.texts(QtInfoMsg).last(), QStringLiteral("no device found"));
    // After a failed search the serial port is not usable, nothing reports connected and no chip
    // object is kept.
    QVERIFY(!rig.flasher().isSerialUsable());
    QVERIFY(!rig.flasher().targetInfo().connected);
    QVERIFY(!rig.flasher().detectedChip());

    log.clear();
    // With an empty port list there is nothing to try: the failure message is the only line
    // logged.
    rig.ports.setNames({});
    QVERIFY(!rig.flasher().autoConnect(QString()));
    QCOMPARE(log.texts(QtInfoMsg), QStringList{"no device found"});
}

// The missing port is listed second but tried first, as the walk goes from the end of the list.
// Each failed open costs three lines per strategy (the attempt, an [ERROR] line and "Can't open
// port"), so entries 0 to 5 cover both strategies and entry 6 is the first attempt on the real
// port.
void FlasherTest::portThatDoesNotOpen()
{
    FlasherRig rig;
    rig.addChip(Family::Esp32C6);
    rig.ports.setNames({rig.port(), QStringLiteral("/dev/zeb-missing-port")});
    zebtest::MessageCapture log;
    QVERIFY(rig.flasher().autoConnect(QString()));
    const QStringList lines = log.texts(QtInfoMsg);
    QCOMPARE(lines[0], tryLine("/dev/zeb-missing-port", 0));
    QVERIFY2(lines[1].startsWith("[ERROR] Can't open serial port: \""), qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("Can't open port"));
    QCOMPARE(lines[3], tryLine("/dev/zeb-missing-port", 1));
    QCOMPARE(lines[6], tryLine(rig.port(), 0));
}

void FlasherTest::unrecognisedChip_data()
{
    QTest::addColumn<uint32_t>("id");
    QTest::addColumn<QString>("message");
    // An unknown non-zero id is reported in lower-case hex without leading zeros: 0x0BADC0DE
    // prints as badc0de.
    QTest::newRow("unknown id") << 0x0BADC0DEu
                                << "[ERROR] Connection failed. Can't determine chip family. Unknown chip id: badc0de";
    // An id of 0 gets its own message, as an unreadable id rather than an unknown chip.
    QTest::newRow("id reads 0") << 0u << "[ERROR] Connection failed. Can't read target id.";
}

void FlasherTest::unrecognisedChip()
{
    QFETCH(uint32_t, id);
    FlasherRig rig;
    // The id goes into register 0x40001000 of the simulated chip, the register this test expects
    // the flasher to read to tell the family.
    rig.addChip(Family::Esp32).setRegister(0x40001000, id);
    zebtest::MessageCapture log;
    QVERIFY(!rig.flasher().autoConnect(QString()));
    QTEST(log.texts(QtInfoMsg).last(), "message");
    // A failed detection leaves the port unusable and no chip object behind, as when no device
    // answers at all.
    QVERIFY(!rig.flasher().isSerialUsable());
    QVERIFY(!rig.flasher().detectedChip());
}

// A second autoConnect while already connected starts from scratch: the chip is reset into the
// boot loader again, so the counter reaches 2.
void FlasherTest::reconnectStartsAfresh()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.addChip(Family::Esp32S3);
    QVERIFY(rig.flasher().autoConnect(QString()));
    QVERIFY(rig.flasher().autoConnect(QString()));
    QVERIFY(rig.flasher().targetInfo().connected);
    QCOMPARE(chip.counters().bootLoaderResets, 2u);
}

void FlasherTest::resetSequences_data()
{
    QTest::addColumn<int>("strategy");
    QTest::addColumn<QList<QList<int>>>("changes"); // {ms, dtr (1) or rts (0), on}
    // Classic: DTR released and RTS raised at 0 ms, the two swapped at 500 ms, both released at
    // 1000 ms.
    QTest::newRow("classic") << int(RESET_CLASSIC) << QList<QList<int>>{{0, 1, 0},   {0, 0, 1},    {500, 1, 1},
                                                                        {500, 0, 0}, {1000, 1, 0}, {1000, 0, 0}};
    // USB serial/JTAG: nine changes over 300 ms; DTR is raised at 100 ms, RTS raised at 200 ms as
    // DTR drops, and both end released at 300 ms.
    QTest::newRow("USB serial/JTAG") << int(
        RESET_USB_JTAG_SERIAL) << QList<QList<int>>{{0, 1, 0},   {0, 0, 0},   {100, 1, 1}, {100, 0, 0}, {200, 0, 1},
                                                    {200, 1, 0}, {200, 0, 1}, {300, 1, 0}, {300, 0, 0}};
    // -1 is this test's marker for resetFromBoot: RTS is held on with DTR off for 200 ms, then
    // released.
    QTest::newRow("back into the firmware") << -1 << QList<QList<int>>{{0, 1, 0}, {0, 0, 1}, {200, 0, 0}};
    // A strategy value outside the enum changes no line at all.
    QTest::newRow("unknown strategy does nothing") << 7 << QList<QList<int>>{};
}

void FlasherTest::resetSequences()
{
    QFETCH(int, strategy);
    QFETCH(QList<QList<int>>, changes);
    FlasherRig rig;
    rig.addChip(Family::Esp32);
    QVERIFY(rig.openRom());
    // Offsets are measured from the virtual clock after openRom, so the expected times do not
    // depend on how long opening took.
    const long long start = rig.clock.virtualNowMs();
    if (strategy < 0)
        rig.flasher().resetFromBoot();
    else
        rig.flasher().resetToBoot(static_cast<ResetStrategy>(strategy));
    QList<QList<int>> recorded;
    for (const espsim::LineChange& c : rig.lines.changes())
        recorded.append({int(c.atMs - start), c.dtr ? 1 : 0, c.on ? 1 : 0});
    QCOMPARE(recorded, changes);
}

void FlasherTest::stubUploadBlocks_data()
{
    QTest::addColumn<Family>("family");
    QTest::addColumn<QList<QList<uint32_t>>>("expected"); // opcode and words of each RAM-download request
    // ESP8266: 8248 bytes in 0x1800 = 6144-byte blocks make two blocks of 6144 and 2104; the
    // 768-byte second segment fits one block; the last request carries 0x4010D004.
    QTest::newRow("ESP8266: 0x1800 blocks, the last one short")
        << Family::Esp8266
        << QList<QList<uint32_t>>{{0x05, 8248, 2, 0x1800, 0x4010D000}, {0x07, 6144, 0, 0, 0}, {0x07, 2104, 1, 0, 0},
                                  {0x05, 768, 1, 0x1800, 0x3FFFACA8},  {0x07, 768, 0, 0, 0},  {0x06, 0, 0x4010D004}};
    // ESP32-S3: 0x708 = 1800-byte blocks, so 5144 bytes make 1800, 1800 and 1544, and the 252-byte
    // second segment one block; the last request carries 0x40378A3C.
    QTest::newRow("ESP32-S3 on its UART: 1800-byte blocks")
        << Family::Esp32S3
        << QList<QList<uint32_t>>{
               {0x05, 5144, 3, 0x708, 0x40378000}, {0x07, 1800, 0, 0, 0}, {0x07, 1800, 1, 0, 0}, {0x07, 1544, 2, 0, 0},
               {0x05, 252, 1, 0x708, 0x3FCB2BF8},  {0x07, 252, 0, 0, 0},  {0x06, 0, 0x40378A3C}};
}

void FlasherTest::stubUploadBlocks()
{
    QFETCH(Family, family);
    QFETCH(QList<QList<uint32_t>>, expected);
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.addChip(family);
    QVERIFY(rig.flasher().autoConnect(QString()));
    QList<QList<uint32_t>> recorded;
    for (const espsim::Request& r : chip.requests()) {
        // Only opcodes 0x05 to 0x07 are kept; the other commands of the connection, such as SYNC
        // and register reads, are skipped.
        if (r.opcode < 0x05 || r.opcode > 0x07)
            continue;
        QList<uint32_t> row{r.opcode};
        for (uint32_t w : r.words)
            row.append(w);
        recorded.append(row);
        // Every kept request must have been answered with status 0.
        QCOMPARE(r.status, uint8_t(0));
    }
    QCOMPARE(recorded, expected);
    QVERIFY(chip.protocolErrors().empty());
}

// All three rows must end in the same failure after the stub upload: a missing greeting, one with
// a stray byte, or a normal one that arrives too late.
void FlasherTest::stubGreetingFaults_data()
{
    QTest::addColumn<espsim::Greeting>("greeting");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("no greeting") << espsim::Greeting::Missing << 0;
    QTest::newRow("greeting with a trailing byte") << espsim::Greeting::ExtraBytes << 0;
    QTest::newRow("greeting after the time-out") << espsim::Greeting::Normal << 2500;
}

void FlasherTest::stubGreetingFaults()
{
    QFETCH(espsim::Greeting, greeting);
    QFETCH(int, delayMs);
    FlasherRig rig(0.1);
    rig.addChip(Family::Esp32).setGreeting(greeting, delayMs * kTestTimeFactor);
    zebtest::MessageCapture log;
    QVERIFY(!rig.flasher().autoConnect(QString()));
    QCOMPARE(log.texts(QtInfoMsg).last(), QStringLiteral("STUB upload failed"));
    QVERIFY(!rig.flasher().isSerialUsable());
    QVERIFY(!rig.flasher().targetInfo().connected);
    QVERIFY(!rig.flasher().detectedChip());
}

void FlasherTest::baudChangeRefused()
{
    FlasherRig rig(0.1);
    espsim::SimulatedChip& chip = rig.addChip(Family::Esp32);
    // Only the opcode 0x0F request is refused, with an error status.
    chip.addFault(Fault{FaultKind::ErrorStatus, 0x0F});
    zebtest::MessageCapture log;
    QVERIFY(!rig.flasher().autoConnect(QString()));
    QCOMPARE(log.texts(QtInfoMsg).last(), QStringLiteral("[ERROR] Failed to set baudrate 460800"));
    // The chip stays at 115200 and the test expects it to have counted garbled bytes, while the
    // connection is reported as failed.
    QCOMPARE(chip.baudRate(), 115200u);
    QVERIFY(chip.counters().garbledBytes > 0);
    QVERIFY(!rig.flasher().targetInfo().connected);
}

void FlasherTest::abortStopsPortSearch()
{
    FlasherRig rig;
    rig.addChip(Family::Esp32).setBootLoaderPresent(false);
    rig.addChip(Family::Esp32).setBootLoaderPresent(false);
    zebtest::MessageCapture log;

    // An abort requested before the search stops it before any port is tried.
    rig.flasher().requestAbort();
    QVERIFY(!rig.flasher().autoConnect(QString()));
    QVERIFY(tryLines(log).isEmpty());

    // A stop requested from another thread ends a running search at its next step.
    rig.flasher().requestAbort(false);
    // The thread sets the flag about 100 ms into the search; it is joined before the rig goes out
    // of scope, since the lambda holds the rig by reference.
    std::thread owner([&] {
        QThread::msleep(100);
        rig.flasher().requestAbort();
    });
    QVERIFY(!rig.flasher().autoConnect(QString()));
    owner.join();
    ZEB_VERIFY_NOT_LOGGED_AS(log, QtInfoMsg, "no device found");
    // An interrupted search neither completes all four attempts nor logs the usual failure line.
    QVERIFY(tryLines(log).size() < 4);
    QVERIFY(!rig.flasher().isSerialUsable());
}

void FlasherTest::chipListAndProgress()
{
    FlasherRig rig;
    EspToolQt& tool = rig.flasher();
    QCOMPARE(tool.getFamilies(), (QList<QString>{"ESP8266", "ESP32", "ESP32-S2", "ESP32-S3", "ESP32-C2/ESP8684",
                                                 "ESP32-C3", "ESP32-C6", "ESP32-H2"}));
    QVERIFY(tool.getTargets("ESP32-P4").isEmpty());
    const QList<QString> s3 = tool.getTargets("ESP32-S3");
    // ESP32-S3 lists 35 targets with the family name first; an unknown family such as ESP32-P4
    // gives an empty list.
    QCOMPARE(s3.size(), 35);
    QCOMPARE(s3.first(), QStringLiteral("ESP32-S3"));
    // The chip objects belong to the flasher's parent.
    QCOMPARE(rig.owner.findChildren<EspBase*>().size(), 8);

    QString text;
    // With no chip detected there is no description and the crystal frequency reads 0.
    QVERIFY(!tool.getChipDescription(&text));
    QCOMPARE(tool.getCrystalFrequency(), 0);

    QSignalSpy spy(&tool, &EspToolQt::progress_signal);
    // One signal per call: 99.2 arrives as 100 and 0.0 as 0.
    tool.progress(99.2f);
    tool.progress(0.0f);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy[0][0].toInt(), 100);
    QCOMPARE(spy[1][0].toInt(), 0);

    zebtest::MessageCapture log;
    // disconnect logs "Serial port closed" even when no connection was made.
    tool.disconnect();
    QCOMPARE(log.texts(QtInfoMsg), QStringList{"Serial port closed"});
}
