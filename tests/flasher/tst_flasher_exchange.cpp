// The command exchange and register access against the simulated ROM boot loader.
#include "tst_flasher.h"

#include "flasher_rig.h"

#include <QTest>

using espsim::Fault;
using espsim::FaultKind;

namespace {

// An ESP32 register address the tests write and read back; the simulated chip keeps whatever is
// written there.
constexpr uint32_t ESP32_SPI_W0 = 0x3FF42080;

} // namespace

// Each faulty row spoils the answer to the first write-register request (opcode 0x09) in one way;
// the first row adds no fault, so its kind is unused.
void FlasherTest::commandRules_data()
{
    QTest::addColumn<bool>("faulty");
    QTest::addColumn<FaultKind>("kind");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("valid answer with status 0") << false << FaultKind::Silence << true;
    QTest::newRow("no answer within the time-out") << true << FaultKind::Silence << false;
    QTest::newRow("answer to another opcode") << true << FaultKind::WrongOpcode << false;
    QTest::newRow("error status") << true << FaultKind::ErrorStatus << false;
    QTest::newRow("frame shorter than a header") << true << FaultKind::ShortFrame << false;
    QTest::newRow("size field disagrees with the frame") << true << FaultKind::SizeMismatch << false;
    QTest::newRow("request direction in the answer") << true << FaultKind::BadDirection << false;
    QTest::newRow("dangling escape in the answer") << true << FaultKind::DanglingEscape << false;
}

void FlasherTest::commandRules()
{
    QFETCH(bool, faulty);
    QFETCH(FaultKind, kind);
    FlasherRig rig(0.1);
    espsim::SimulatedChip& chip = rig.addChip(espsim::Family::Esp32);
    // The fault must hit only the first write: the second write below has to succeed on the same
    // port.
    if (faulty)
        chip.addFault(Fault{kind, 0x09});
    QVERIFY(rig.openRom());

    QTEST(rig.flasher().write_reg(ESP32_SPI_W0, 0xA5A5A5A5), "accepted");
    const auto requests = chip.requests();
    // Exactly one request is recorded, so a refused answer is not retried.
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(int(requests[0].opcode), 0x09);
    // A refused answer leaves the port usable for the next exchange.
    QVERIFY(rig.flasher().isSerialUsable());
    QVERIFY(rig.flasher().write_reg(ESP32_SPI_W0, 1));
    QCOMPARE(chip.reg(ESP32_SPI_W0), 1u);
}

void FlasherTest::readRegister_data()
{
    QTest::addColumn<uint32_t>("stored");
    QTest::addColumn<bool>("faulty");
    QTest::addColumn<FaultKind>("kind");
    QTest::addColumn<bool>("ok");

    QTest::newRow("register value") << 0x12345678u << false << FaultKind::Silence << true;
    // The pointer form tells a stored 0 apart from a failure, which the plain form cannot do.
    QTest::newRow("register holding 0 reads as a success") << 0u << false << FaultKind::Silence << true;
    QTest::newRow("no answer fails") << 0x12345678u << true << FaultKind::Silence << false;
    QTest::newRow("answer to another opcode fails") << 0x12345678u << true << FaultKind::WrongOpcode << false;
    QTest::newRow("error status fails") << 0x12345678u << true << FaultKind::ErrorStatus << false;
    QTest::newRow("corrupt answer fails") << 0x12345678u << true << FaultKind::SizeMismatch << false;
}

void FlasherTest::readRegister()
{
    QFETCH(uint32_t, stored);
    QFETCH(bool, faulty);
    QFETCH(FaultKind, kind);
    QFETCH(bool, ok);
    FlasherRig rig(0.1);
    espsim::SimulatedChip& chip = rig.addChip(espsim::Family::Esp32S3);
    chip.setRegister(0x60007044, stored);
    if (faulty)
        chip.addFault(Fault{kind, 0x0A, 0, 2});
    QVERIFY(rig.openRom());

    uint32_t value = 0xDEADBEEF;
    QCOMPARE(rig.flasher().read_reg(0x60007044, &value), ok);
    // A failed read leaves the caller's value as it was.
    QCOMPARE(value, ok ? stored : 0xDEADBEEFu);
    // The plain form gives 0 for a failed read.
    QCOMPARE(rig.flasher().read_reg(0x60007044), ok ? stored : 0u);
    const auto requests = chip.requests();
    // One request per read call, none repeated; the first carries only the address.
    QCOMPARE(requests.size(), size_t(2));
    QCOMPARE(requests[0].words, std::vector<uint32_t>{0x60007044u});
}

void FlasherTest::writeRegister()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.addChip(espsim::Family::Esp32);
    QVERIFY(rig.openRom());
    QVERIFY(rig.flasher().write_reg(ESP32_SPI_W0, 0xCAFEF00D));
    QCOMPARE(chip.reg(ESP32_SPI_W0), 0xCAFEF00Du);
    const auto requests = chip.requests();
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].words, (std::vector<uint32_t>{ESP32_SPI_W0, 0xCAFEF00D, 0xFFFFFFFF, 0}));
    // A register write carries a checksum of 0.
    QCOMPARE(requests[0].checksum, 0u);
    QCOMPARE(rig.flasher().read_reg(ESP32_SPI_W0), 0xCAFEF00Du);
}

// Only openRom ran, so no chip is detected: readEfuse fails without touching the output, and its
// plain form returns 0.
void FlasherTest::efuseWithoutChip()
{
    FlasherRig rig;
    rig.addChip(espsim::Family::Esp32);
    QVERIFY(rig.openRom());
    uint32_t value = 7;
    QVERIFY(!rig.flasher().readEfuse(3, &value));
    QCOMPARE(value, 7u);
    QCOMPARE(rig.flasher().readEfuse(3), 0u);
}
