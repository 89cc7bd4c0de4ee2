// Flash regions against the size the chip reported, and what the simulated NOR flash does with
// sector erases, wrapped addresses and writes onto unerased bytes.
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

// Adds a chip with a flash of `size` bytes (and, when not 0, that identification word) and connects.
espsim::SimulatedChip& connectWithFlash(FlasherRig& rig, uint32_t size, uint32_t jedec = 0)
{
    espsim::SimulatedChip& chip = rig.addChip(Family::Esp32S3);
    chip.setFlashSize(size);
    if (jedec != 0)
        chip.setFlashId(jedec);
    rig.flasher().autoConnect(rig.port());
    chip.clearRequests();
    return chip;
}

QStringList regionLines(const zebtest::MessageCapture& log)
{
    QStringList lines;
    for (const QString& line : log.texts(QtInfoMsg)) {
        if (line.startsWith("[ERROR] Flash") || line.startsWith("[WARNING] Flash size"))
            lines.append(line);
    }
    return lines;
}

} // namespace

void FlasherTest::flashRegions_data()
{
    QTest::addColumn<QString>("operation"); // write, read or verify
    QTest::addColumn<uint32_t>("flashSize");
    QTest::addColumn<uint32_t>("jedec"); // 0: the identification of a flash of that size
    QTest::addColumn<uint32_t>("offset");
    QTest::addColumn<uint32_t>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("line");     // the refusal or warning; empty: none
    QTest::addColumn<uint32_t>("landsAt"); // where a write's bytes end up in the chip

    const uint32_t mib4 = 4u << 20;
    const uint32_t mib16 = 16u << 20;
    QTest::newRow("OTA data erase on a 4 MiB chip")
        << "write" << mib4 << 0u << 0xC10000u << 8192u << false
        << "[ERROR] Flash write refused: region [0xC10000-0xC12000] ends past the flash size of 4 MiB (0x400000)" << 0u;
    QTest::newRow("OTA data erase on a 16 MiB chip")
        << "write" << mib16 << 0u << 0xC10000u << 8192u << true << QString() << 0xC10000u;
    QTest::newRow("write ending at the last byte")
        << "write" << mib4 << 0u << 0x3FE000u << 8192u << true << QString() << 0x3FE000u;
    QTest::newRow("write one byte past the end")
        << "write" << mib4 << 0u << 0x3FF000u << 4097u << false
        << "[ERROR] Flash write refused: region [0x3FF000-0x400004] ends past the flash size of 4 MiB (0x400000)" << 0u;
    QTest::newRow("write whose end passes 4 GiB")
        << "write" << mib16 << 0u << 0xFFFFF000u << 8192u << false
        << "[ERROR] Flash write refused: region [0xFFFFF000-0x100001000] ends past the flash size of 16 MiB "
           "(0x1000000)"
        << 0u;
    QTest::newRow("write on a 256 KiB chip")
        << "write" << (256u << 10) << 0u << 0x40000u << 4096u << false
        << "[ERROR] Flash write refused: region [0x40000-0x41000] ends past the flash size of 256 KiB (0x40000)" << 0u;
    QTest::newRow("write off a sector start")
        << "write" << mib16 << 0u << 0x10800u << 64u << false
        << "[ERROR] Flash write refused: offset 0x10800 is not a multiple of the 4096-byte flash sector" << 0u;
    QTest::newRow("flash size not detected: the write goes ahead and wraps")
        << "write" << mib4 << 0x2340EFu << 0xC10000u << 8192u << true
        << "[WARNING] Flash size not detected: region [0xC10000-0xC12000] is not checked against it" << 0x10000u;
    QTest::newRow("read of the last bytes") << "read" << mib4 << 0u << 0x3FFFC0u << 64u << true << QString() << 0u;
    QTest::newRow("read past the end")
        << "read" << mib4 << 0u << 0x3FFFC0u << 128u << false
        << "[ERROR] Flash read refused: region [0x3FFFC0-0x400040] ends past the flash size of 4 MiB (0x400000)" << 0u;
    QTest::newRow("read off a sector start") << "read" << mib16 << 0u << 0xF001u << 63u << true << QString() << 0u;
    QTest::newRow("verification past the end")
        << "verify" << mib4 << 0u << 0xC10000u << 8192u << false
        << "[ERROR] Flash verification refused: region [0xC10000-0xC12000] ends past the flash size of 4 MiB "
           "(0x400000)"
        << 0u;
}

// A region that does not fit the detected flash is refused before anything goes to the chip.
void FlasherTest::flashRegions()
{
    QFETCH(QString, operation);
    QFETCH(uint32_t, flashSize);
    QFETCH(uint32_t, jedec);
    QFETCH(uint32_t, offset);
    QFETCH(uint32_t, size);
    QFETCH(bool, ok);
    QFETCH(QString, line);
    QFETCH(uint32_t, landsAt);
    FlasherRig rig;
    espsim::SimulatedChip& chip = connectWithFlash(rig, flashSize, jedec);
    QVERIFY(rig.flasher().targetInfo().connected);
    QCOMPARE(rig.flasher().detectedFlashSize(), jedec == 0 ? flashSize : 0u);
    const std::vector<uint8_t> before = chip.flash(0, flashSize);
    const std::vector<uint8_t> data = pattern(size, 0x31);
    zebtest::MessageCapture log;

    bool result = false;
    if (operation == "write") {
        result = rig.flasher().flashUpload(offset, data, true);
    } else if (operation == "read") {
        const std::vector<uint8_t> read = rig.flasher().readFlash(offset, size);
        result = !read.empty();
        if (result)
            QVERIFY(read == chip.flash(offset, size));
    } else {
        result = rig.flasher().verifyFlash(offset, data);
    }
    QCOMPARE(result, ok);
    QCOMPARE(regionLines(log), line.isEmpty() ? QStringList() : QStringList{line});
    if (!ok) {
        QVERIFY(chip.requests().empty());
        QVERIFY(chip.flash(0, flashSize) == before);
        QCOMPARE(rig.flasher().targetInfo().connected, true);
    }
    if (ok && operation == "write") {
        const uint32_t padded = (size + 3) / 4 * 4;
        std::vector<uint8_t> expected = data;
        expected.resize(padded, 0xFF);
        QVERIFY(chip.flash(landsAt, padded) == expected);
        QVERIFY(chip.protocolErrors().empty());
    }
}

// What a chunked write at an offset off a sector start would do: each chunk's session erases the
// sectors it touches, so the next chunk wipes the tail of the one before, after that one passed
// its MD5 check. Such offsets are therefore refused.
void FlasherTest::unalignedImageLosesEarlierChunk()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    const uint32_t offset = 0x10800;
    const std::vector<uint8_t> data = pattern(20000, 0x52);
    chip.writeFlash(0x10000, std::vector<uint8_t>(0x6000, 0x5A));
    const uint32_t chunk = EspToolQt::flashChunkSize(uint32_t(data.size()));
    QCOMPARE(chunk, 8192u);

    // The chunks as a write makes them, each written and checked on its own.
    for (uint32_t at = 0; at < data.size(); at += chunk) {
        const auto first = data.begin() + at;
        const std::vector<uint8_t> part(first, first + std::min<size_t>(chunk, data.size() - at));
        QVERIFY(rig.flasher().flashData(offset + at, part, true));
        QVERIFY2(rig.flasher().verifyFlashPr(offset + at, part), qPrintable(QString::number(at)));
    }
    // The first chunk's last 2 KiB lay in the sector the second chunk began in: erased.
    QVERIFY(chip.flash(0x12000, 0x800) == std::vector<uint8_t>(0x800, 0xFF));
    QVERIFY(chip.flash(0x10800, 0x1800) == std::vector<uint8_t>(data.begin(), data.begin() + 0x1800));
    // The same befell the second chunk's tail, and the bytes before the image in its first sector.
    QVERIFY(chip.flash(0x14000, 0x800) == std::vector<uint8_t>(0x800, 0xFF));
    QVERIFY(chip.flash(0x10000, 0x800) == std::vector<uint8_t>(0x800, 0xFF));
    QVERIFY(!rig.flasher().verifyFlash(offset, data));

    chip.clearRequests();
    zebtest::MessageCapture log;
    QVERIFY(!rig.flasher().flashUpload(offset, data, true));
    QCOMPARE(
        log.texts(QtInfoMsg),
        QStringList{"[ERROR] Flash write refused: offset 0x10800 is not a multiple of the 4096-byte flash sector"});
    QVERIFY(chip.requests().empty());
}

void FlasherTest::sectorEraseTakesWholeSectors()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32);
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
void FlasherTest::flashThatDoesNotErase()
{
    FlasherRig rig(0.1);
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    chip.writeFlash(0x30000, std::vector<uint8_t>(8192, 0x0F));
    chip.addFault(espsim::Fault{espsim::FaultKind::NoErase, 0x10, 0, -1});
    zebtest::MessageCapture log;

    QVERIFY(!rig.flasher().flashUpload(0x30000, std::vector<uint8_t>(8192, 0xF0), true));
    QCOMPARE(log.texts(QtInfoMsg), (QStringList{"Retry data block", "Retry data block",
                                                "[ERROR] Flash failed at memory range [0x30000-0x32000]"}));
    QVERIFY(chip.flash(0x30000, 8192) == std::vector<uint8_t>(8192, 0x00));
    QCOMPARE(chip.counters().unerasedWrites, 3u * 8192u);
    QCOMPARE(chip.protocolErrors().front(), std::string("flash write onto unerased bytes at 0x30000 (8192 bytes)"));
}
