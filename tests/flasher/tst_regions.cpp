// What the simulated NOR flash does with sector erases and writes onto unerased bytes.
#include "tst_flasher.h"

#include "flasher_rig.h"

#include <QTest>

using espsim::Family;

namespace {

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return out;
}

} // namespace

void TestFlasher::sectorEraseTakesWholeSectors()
{
    FlasherRig rig;
    espsim::SimulatedChip &chip = rig.connectTo(Family::Esp32);
    QVERIFY(rig.flasher().targetInfo().connected);
    chip.writeFlash(0x8000, std::vector<uint8_t>(0x3000, 0x5A));
    const espsim::Counters before = chip.counters();

    QVERIFY(rig.flasher().flashUpload(0x9000, bytes({1, 2, 3, 4, 5}), true));
    QCOMPARE(chip.counters().sectorsErased - before.sectorsErased, 1u);
    QCOMPARE(chip.counters().bytesProgrammed - before.bytesProgrammed, 8u);
    QVERIFY(chip.flash(0x8000, 0x1000) == std::vector<uint8_t>(0x1000, 0x5A));
    QCOMPARE(chip.flash(0x9000, 8), bytes({1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));
    QVERIFY(chip.flash(0x9008, 0x1000 - 8) == std::vector<uint8_t>(0x1000 - 8, 0xFF));
    QVERIFY(chip.flash(0xA000, 0x1000) == std::vector<uint8_t>(0x1000, 0x5A));
    // A session over 8193 bytes touches three sectors.
    QVERIFY(rig.flasher().flashUpload(0x20000, pattern(8193, 3), false));
    QCOMPARE(chip.counters().sectorsErased - before.sectorsErased, 4u);
    QCOMPARE(chip.counters().unerasedWrites, 0u);
    QVERIFY(chip.protocolErrors().empty());
}

// A part whose erase does nothing keeps the old bits: the write cannot store the image, the chip
// records the writes onto unerased bytes, and the MD5 check of the chunk fails every attempt.
void TestFlasher::flashThatDoesNotErase()
{
    FlasherRig rig(0.1);
    espsim::SimulatedChip &chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    chip.writeFlash(0x30000, std::vector<uint8_t>(8192, 0x0F));
    chip.addFault(espsim::Fault{espsim::FaultKind::NoErase, 0x10, 0, -1});
    MessageLog log;

    QVERIFY(!rig.flasher().flashUpload(0x30000, std::vector<uint8_t>(8192, 0xF0), true));
    QCOMPARE(log.infoLines(), (QStringList{"Retry data block", "Retry data block",
                                           "[ERROR] Flash failed at memory range [0x30000-0x32000]"}));
    QVERIFY(chip.flash(0x30000, 8192) == std::vector<uint8_t>(8192, 0x00));
    QCOMPARE(chip.counters().unerasedWrites, 3u * 8192u);
    QCOMPARE(chip.protocolErrors().front(), std::string("flash write onto unerased bytes at 0x30000 (8192 bytes)"));
}
