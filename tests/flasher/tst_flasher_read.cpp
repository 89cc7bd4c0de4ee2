// Flash reading through the stub, SPI flash commands, the flash size and the read agent.
#include "tst_flasher.h"

#include "flasher_rig.h"
#include "support/log_assert.h"
#include "flasher/esp_read_agent.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using espsim::Family;

namespace {

// Seeded generator, so each seed gives the same bytes on every run and a failure reproduces.
std::vector<uint8_t> randomBytes(size_t size, quint32 seed)
{
    QRandomGenerator generator(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out)
        b = static_cast<uint8_t>(generator.bounded(256));
    return out;
}

// The number after `prefix` in the one log line that starts with it; NaN when there is none.
double loggedNumber(const zebtest::MessageCapture& log, const QString& prefix)
{
    const QStringList lines = log.texts(QtInfoMsg).filter(prefix);
    // filter matches the prefix anywhere in a line, so the single match must also start with it;
    // zero or several matching lines give NaN.
    if (lines.size() != 1 || !lines[0].startsWith(prefix))
        return std::nan("");
    bool ok = false;
    // The text after the prefix is trimmed and parsed; for a line ending in "812.5" this yields
    // 812.5, and text that is not a number gives NaN.
    const double value = lines[0].mid(prefix.size()).trimmed().toDouble(&ok);
    return ok ? value : std::nan("");
}

// For each write-register request (opcode 0x09), in the order sent, keeps its address and value
// words.
QList<QList<uint32_t>> writeRegs(const espsim::SimulatedChip& chip)
{
    QList<QList<uint32_t>> out;
    for (const espsim::Request& r : chip.requests()) {
        if (r.opcode == 0x09)
            out.append({r.words[0], r.words[1]});
    }
    return out;
}

} // namespace

// Sizes sit around the 4096-byte packet: 64 and 4096 take one packet, 4097 takes two, 1 MiB takes
// 256.
void FlasherTest::readFlashSizes_data()
{
    QTest::addColumn<uint32_t>("size");
    QTest::newRow("64-byte block") << 64u;
    QTest::newRow("one packet") << 4096u;
    QTest::newRow("one packet and a byte") << 4097u;
    QTest::newRow("1 MiB") << uint32_t(1 << 20);
}

void FlasherTest::readFlashSizes()
{
    QFETCH(uint32_t, size);
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    const uint32_t offset = 0x10000;
    const std::vector<uint8_t> data = randomBytes(size, size);
    // The data is placed in the simulated flash before the read, so the comparison checks the
    // bytes that came back through the stub.
    chip.writeFlash(offset, data);
    QSignalSpy progress(&rig.flasher(), &EspToolQt::progress_signal);
    zebtest::MessageCapture log;

    QCOMPARE(rig.flasher().readFlash(offset, size), data);
    const auto requests = chip.requests();
    QCOMPARE(requests.size(), size_t(1));
    // A single read request carries the offset, the size, the 0x1000 packet size and a 1.
    QCOMPARE(requests[0].words, (std::vector<uint32_t>{offset, size, 0x1000, 1}));
    // Rounds up: 4097 gives (4097 + 4095) / 4096 = 2 packets.
    const uint64_t packets = (size + 4095) / 4096;
    QCOMPARE(chip.counters().readFlashPackets, packets);
    // Every packet was acknowledged with the running total: nothing was lost on the way.
    QCOMPARE(chip.counters().readFlashAcks, packets);
    QVERIFY(chip.protocolErrors().empty());
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, "[OK] MD5 Check Passed");
    const double speed = loggedNumber(log, "[OK] Effective read speed [kbit/s]:");
    QVERIFY2(std::isfinite(speed) && speed > 0, qPrintable(log.texts(QtInfoMsg).join('\n')));
    // Progress starts at 0 and ends at exactly 100.
    QCOMPARE(progress.first()[0].toInt(), 0);
    QCOMPARE(progress.last()[0].toInt(), 100);
}

void FlasherTest::readFlashFaults_data()
{
    // 0 wrong digest, 1 short first packet, 2 stall after one packet, 3 long last packet, 4 long first packet
    QTest::addColumn<int>("fault");
    QTest::addColumn<uint32_t>("size");
    QTest::addColumn<QString>("message");
    QTest::newRow("digest differs") << 0 << 8192u << "[ERROR] MD5 Check Failed";
    QTest::newRow("first packet too short") << 1 << 8192u << "Inbound data packet too small";
    // A stall logs nothing; the read still returns empty.
    QTest::newRow("stub stalls after one packet") << 2 << 8192u << QString();
    QTest::newRow("64 bytes asked, a packet of 4160 sent") << 3 << 64u << "Inbound data packet too large";
    QTest::newRow("last packet longer than the rest of the region") << 3 << 8192u << "Inbound data packet too large";
    QTest::newRow("first packet longer than the packet size") << 4 << 8192u << "Inbound data packet too large";
}

void FlasherTest::readFlashFaults()
{
    QFETCH(int, fault);
    QFETCH(uint32_t, size);
    QFETCH(QString, message);
    FlasherRig rig(0.1);
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32);
    QVERIFY(rig.flasher().targetInfo().connected);
    chip.setReadWrongDigest(fault == 0);
    chip.setReadShortPacket(fault == 1 ? 0 : -1);
    chip.setReadStallAfter(fault == 2 ? 1 : -1);
    // Index of the last packet: 8192 bytes are two packets, index 1; 64 bytes are one packet,
    // index 0.
    const int lastPacket = static_cast<int>((size + 4095) / 4096) - 1;
    // Fault 3 lengthens the last packet and fault 4 the first, while -1 leaves them alone; with 64
    // bytes asked, 64 + 4096 = 4160 bytes arrive.
    chip.setReadLongPacket(fault == 3 ? lastPacket : fault == 4 ? 0 : -1, 4096);
    zebtest::MessageCapture log;
    QVERIFY(rig.flasher().readFlash(0, size).empty());
    // Each fault logs exactly its one message and nothing else.
    QCOMPARE(log.texts(QtInfoMsg), message.isEmpty() ? QStringList{} : QStringList{message});
}

void FlasherTest::readFlashCancel()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    EspToolQt& tool = rig.flasher();
    // The slot runs on each progress signal and asks for an abort once 10 percent is reached.
    QObject::connect(&tool, &EspToolQt::progress_signal, &tool, [&tool](int percent) {
        if (percent >= 10)
            tool.requestAbort();
    });
    // A cancelled read returns nothing, drops the connection and leaves the port unusable.
    QVERIFY(tool.readFlash(0, 1 << 20).empty());
    QVERIFY(!tool.targetInfo().connected);
    QVERIFY(!tool.isSerialUsable());
    // 1 MiB in 4096-byte packets would be 256 packets, so fewer shows the stub stopped sending
    // early.
    QVERIFY(chip.counters().readFlashPackets < 256);
}

void FlasherTest::readFlashNotConnected()
{
    FlasherRig rig;
    zebtest::MessageCapture log;
    QVERIFY(rig.flasher().readFlash(0xF000, 64).empty());
    // A read before any connection is refused with this one line.
    QCOMPARE(log.texts(QtInfoMsg), QStringList{"[Error] Target is not connected"});
}

void FlasherTest::flashSizeTable_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<uint32_t>("size");
    // Ids 0x12 to 0x1C double from 0x40000 (256 KiB) up to 0x10000000 (256 MiB); 0x20 to 0x22 give
    // 64, 128 and 256 MiB; 0x32 to 0x3A repeat 0x12 to 0x1A; other ids such as 0x1D, 0x23, 0x00 or
    // 0xFF give 0.
    const QList<QPair<int, uint32_t>> table = {
        {0x12, 0x40000},    {0x13, 0x80000},   {0x14, 0x100000},  {0x15, 0x200000},   {0x16, 0x400000},
        {0x17, 0x800000},   {0x18, 0x1000000}, {0x19, 0x2000000}, {0x1A, 0x4000000},  {0x1B, 0x8000000},
        {0x1C, 0x10000000}, {0x20, 0x4000000}, {0x21, 0x8000000}, {0x22, 0x10000000}, {0x32, 0x40000},
        {0x33, 0x80000},    {0x34, 0x100000},  {0x35, 0x200000},  {0x36, 0x400000},   {0x37, 0x800000},
        {0x38, 0x1000000},  {0x39, 0x2000000}, {0x3A, 0x4000000}, {0x1D, 0},          {0x23, 0},
        {0x00, 0},          {0xFF, 0}};
    for (const auto& entry : table)
        QTest::addRow("id 0x%02X", entry.first) << entry.first << entry.second;
}

void FlasherTest::flashSizeTable()
{
    QFETCH(int, id);
    QTEST(EspToolQt::flashSizeIdToBytes(static_cast<uint8_t>(id)), "size");
}

void FlasherTest::flashSizeFromChip_data()
{
    QTest::addColumn<uint32_t>("jedec");
    QTest::addColumn<bool>("stuck");
    QTest::addColumn<uint32_t>("size");
    QTest::addColumn<QString>("line");
    // The size comes from bits 16 to 23 of the id: 0x1660C8 holds 0x16, which the table maps to 4
    // MiB, logged as "4 Mb"; the low byte plays no part.
    QTest::newRow("capacity byte 0x16, any maker") << 0x1660C8u << false << 0x400000u << "Flash size: 4 Mb";
    // 0x39 maps to 0x2000000, 32 MiB.
    QTest::newRow("capacity byte 0x39") << 0x3925EFu << false << 0x2000000u << "Flash size: 32 Mb";
    // 0x23 has no table entry, so the size is 0.
    QTest::newRow("unknown capacity") << 0x2340EFu << false << 0u << "Flash size: 0 Mb";
    // 0x18 would give 16 MiB, but a controller that never finishes gives 0.
    QTest::newRow("controller never finishes") << 0x1840EFu << true << 0u << "Flash size: 0 Mb";
}

void FlasherTest::flashSizeFromChip()
{
    QFETCH(uint32_t, jedec);
    QFETCH(bool, stuck);
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32C6);
    QVERIFY(rig.flasher().targetInfo().connected);
    chip.setFlashId(jedec);
    chip.setSpiStuck(stuck);
    zebtest::MessageCapture log;
    QTEST(rig.flasher().getFlashSize(), "size");
    QTEST(log.texts(QtInfoMsg).last(), "line");
    // The command register is polled ten times at most.
    int polls = 0;
    // Counts register reads (opcode 0x0A) of 0x60003000; a command that finishes at once needs a
    // single poll.
    for (const espsim::Request& r : chip.requests())
        polls += r.opcode == 0x0A && r.words[0] == 0x60003000;
    QCOMPARE(polls, stuck ? 10 : 1);
}

void FlasherTest::spiCommandRegisters_data()
{
    QTest::addColumn<Family>("family");
    QTest::addColumn<QList<QList<uint32_t>>>("writes");
    // ESP32-S3 writes the read length 23 (24 bits minus one) to its own register, then a command
    // word with 0x9F in its low byte, then 0x40000, then clears the two registers it had set.
    QTest::newRow("ESP32-S3 has length registers")
        << Family::Esp32S3
        << QList<QList<uint32_t>>{{0x60002028, 23}, {0x60002018, 0x90000000}, {0x60002020, 0x7000009F},
                                  {0x60002058, 0},  {0x60002000, 0x40000},    {0x60002018, 0},
                                  {0x60002020, 0}};
    // ESP8266 has no separate length register and puts the same 23 into USR1 shifted by 8, giving
    // 0x1700.
    QTest::newRow("ESP8266 puts the lengths into USR1")
        << Family::Esp8266
        << QList<QList<uint32_t>>{{0x60000220, 0x1700}, {0x6000021C, 0x90000000}, {0x60000224, 0x7000009F},
                                  {0x60000240, 0},      {0x60000200, 0x40000},    {0x6000021C, 0},
                                  {0x60000224, 0}};
}

void FlasherTest::spiCommandRegisters()
{
    QFETCH(Family, family);
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(family);
    QVERIFY(rig.flasher().targetInfo().connected);
    // getFlashSize restored USR and USR2 to what they held before: 0 here.
    QVERIFY(rig.flasher().getFlashSize() > 0);
    QTEST(writeRegs(chip), "writes");
}

void FlasherTest::spiCommandWithData()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    // Command 0x02 with five data bytes, address 0x1000 sent in 24 address bits, and no bits read
    // back.
    rig.flasher().runSpiFlashCommand(0x02, bytes({1, 2, 3, 4, 5}), 0, 0x1000, 24, 0);
    // 5 × 8 - 1 = 39 data bits; 24 - 1 = 23 address bits shifted to bit 26; the command byte 0x02
    // lands in the low byte; bytes 1 to 5 are packed little-endian into 0x04030201 and 0x00000005.
    const QList<QList<uint32_t>> expected{{0x60002024, 39},         {0x6000201C, 23u << 26}, {0x60002018, 0xC8000000},
                                          {0x60002020, 0x70000002}, {0x60002004, 0x1000},    {0x60002058, 0x04030201},
                                          {0x6000205C, 0x00000005}, {0x60002000, 0x40000},   {0x60002018, 0},
                                          {0x60002020, 0}};
    QCOMPARE(writeRegs(chip), expected);
}

// Three refusals: no connection, a target with no agent (ESP32, where nothing is sent to the
// chip), and a program the runner rejects.
void FlasherTest::readAgentRefusals()
{
    {
        FlasherRig rig;
        zebtest::MessageCapture log;
        QVERIFY(rig.flasher().readFlashWithAgent(0, 64).empty());
        QCOMPARE(log.texts(QtInfoMsg), QStringList{"[Error] Target is not connected"});
    }
    {
        FlasherRig rig;
        espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32);
        QVERIFY(rig.flasher().targetInfo().connected);
        zebtest::MessageCapture log;
        QVERIFY(rig.flasher().readFlashWithAgent(0, 64).empty());
        QCOMPARE(log.texts(QtInfoMsg), QStringList{"[ERROR] ESP read agent is not available for this target"});
        QVERIFY(chip.requests().empty());
    }
    FlasherRig rig;
    rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    EspReadAgentRunner runner(&rig.flasher());
    // A packet size of 0 still builds an available program, but the runner rejects it before use.
    const EspReadAgentBuilder::Program noPackets = EspReadAgentBuilder::buildForChipName("ESP32-S3", 0);
    QVERIFY(noPackets.available);
    zebtest::MessageCapture log;
    QVERIFY(!runner.validateProgram(noPackets));
    QCOMPARE(log.texts(QtInfoMsg), QStringList{"[ERROR] ESP read agent has invalid protocol metadata"});

    // The chip name match is case-sensitive: "esp32-s3" yields the unavailable generic program
    // with packet size 0.
    const EspReadAgentBuilder::Program lowerCase = EspReadAgentBuilder::buildForChipName("esp32-s3", 4096);
    QVERIFY(!lowerCase.available);
    QCOMPARE(lowerCase.packetSize, 0u);
    QCOMPARE(QString(lowerCase.agentName), QStringLiteral("generic-stub-read"));
    // An integrity value outside the enum prints as UNKNOWN.
    QCOMPARE(QString(agentIntegrityText(static_cast<AgentIntegrity>(9))), QStringLiteral("UNKNOWN"));
}

void FlasherTest::readAgentReads()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    const std::vector<uint8_t> data = randomBytes(5000, 7);
    chip.writeFlash(0x20000, data);
    const EspReadAgentBuilder::Program program = EspReadAgentBuilder::buildForCurrentTarget(&rig.flasher());
    // The program reads in 4096-byte packets, so 5000 bytes take two packets, checked with
    // reflected CRC32.
    QCOMPARE(program.packetSize, 0x1000u);
    QCOMPARE(program.agentIntegrity, AgentIntegrity::CRC32_REFLECTED);
    zebtest::MessageCapture log;
    QCOMPARE(rig.flasher().readFlashWithAgent(0x20000, 5000), data);
    // The first log line names the selected agent, its start marker and both integrity schemes.
    QCOMPARE(log.texts(QtInfoMsg).first(),
             QStringLiteral("[OK] ESP read-agent runner selected: esp32s3-stub-read-agent start_marker=0x "
                            "56544147 agent_crc= CRC32_REFLECTED legacy_stub_integrity= LEGACY_MD5"));
}
