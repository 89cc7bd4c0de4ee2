// Flash writing in MD5-checked chunks, verification, retries and cancellation.
#include "tst_flasher.h"

#include "flasher_rig.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

using espsim::Family;
using espsim::Fault;
using espsim::FaultKind;

namespace {

constexpr uint8_t BEFORE = 0x5A; // what the flash held around the image

std::vector<uint8_t> image(size_t size, bool compressible, quint32 seed)
{
    QRandomGenerator generator(seed);
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) {
        // Compressible data: runs of one byte with short text-like stretches, as in firmware.
        out[i] = compressible ? static_cast<uint8_t>((i / 64) % 7 == 0 ? 'a' + (i % 26) : (i / 512) & 0xFF)
                              : static_cast<uint8_t>(generator.bounded(256));
    }
    return out;
}

QList<uint32_t> sessionSizes(const espsim::SimulatedChip& chip, uint8_t opcode)
{
    QList<uint32_t> sizes;
    for (const espsim::Request& r : chip.requests()) {
        if (r.opcode == opcode)
            sizes.append(r.words[0]);
    }
    return sizes;
}

} // namespace

void FlasherTest::writeReadBack_data()
{
    QTest::addColumn<uint32_t>("size");
    QTest::addColumn<bool>("compressible");
    QTest::addColumn<bool>("compressed");
    for (uint32_t size : {1u, 4u, 8191u, 8192u, 8193u, 819200u, 4u << 20}) {
        QTest::addRow("%u bytes, random", size) << size << false << true;
        QTest::addRow("%u bytes, compressible", size) << size << true << true;
    }
    QTest::newRow("8193 bytes, plain writes") << 8193u << false << false;
    QTest::newRow("20000 bytes, plain writes") << 20000u << true << false;
}

void FlasherTest::writeReadBack()
{
    QFETCH(uint32_t, size);
    QFETCH(bool, compressible);
    QFETCH(bool, compressed);
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    // The OTA-data region, or low enough in the 16 MiB flash for the large images.
    const uint32_t offset = size > (1u << 20) ? 0x100000 : 0xC10000;
    // Writes are padded to a multiple of 4 bytes: size 1 gives 4, 8193 gives 8196.
    const uint32_t padded = (size + 3) / 4 * 4;
    const uint32_t margin = 4096;
    // One sector of BEFORE on each side shows the write touches only the sectors it covers.
    chip.writeFlash(offset - margin, std::vector<uint8_t>(padded + 2 * margin, BEFORE));
    const std::vector<uint8_t> data = image(size, compressible, size);
    QSignalSpy progress(&rig.flasher(), &EspToolQt::progress_signal);

    QVERIFY(rig.flasher().flashUpload(offset, data, compressed));
    QCOMPARE(progress.last()[0].toInt(), 100);
    QVERIFY(chip.protocolErrors().empty());
    // The image, its padding, and the rest of its last sector erased; the sectors around untouched.
    std::vector<uint8_t> expected(padded + 2 * margin, BEFORE);
    std::copy(data.begin(), data.end(), expected.begin() + margin);
    // For 8193 bytes, padded is 8196 and sectorEnd 12288; everything from the end of the data (not
    // of the padding) up to 12288 reads 0xFF, since padding is 0xFF too.
    const uint32_t sectorEnd = (padded + 4095) / 4096 * 4096;
    std::fill(expected.begin() + margin + size, expected.begin() + margin + sectorEnd, 0xFF);
    QVERIFY(chip.flash(offset - margin, padded + 2 * margin) == expected);

    QVERIFY(rig.flasher().verifyFlash(offset, data));
    if (size <= 8193)
        QCOMPARE(rig.flasher().readFlash(offset, size), data);
}

void FlasherTest::chunkRule_data()
{
    QTest::addColumn<uint32_t>("size");
    QTest::addColumn<uint32_t>("chunk");
    QTest::newRow("small image") << 8u << 8192u;
    QTest::newRow("just below 819200") << 819196u << 8192u;
    QTest::newRow("819200") << 819200u << 8192u;
    QTest::newRow("3 x 409600") << 1228800u << 12288u;
    QTest::newRow("1.5 MiB") << 1572864u << 12288u;
    QTest::newRow("4 MiB") << 4194304u << 40960u;
    QTest::newRow("16 MiB") << 16777216u << 163840u;
}

void FlasherTest::chunkRule()
{
    QFETCH(uint32_t, size);
    QTEST(EspToolQt::flashChunkSize(size), "chunk");
}

void FlasherTest::chunksAndProgress()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32C3);
    QVERIFY(rig.flasher().targetInfo().connected);
    QSignalSpy progress(&rig.flasher(), &EspToolQt::progress_signal);
    zebtest::MessageCapture log;

    QVERIFY(rig.flasher().flashUpload(0x10000, image(20000, true, 1), true));
    // 20000 bytes in 8192-byte chunks give sessions of 8192, 8192 and 20000 - 16384 = 3616, at
    // offsets 0x2000 apart.
    QCOMPARE(sessionSizes(chip, 0x10), (QList<uint32_t>{8192, 8192, 3616}));
    QCOMPARE(sessionSizes(chip, 0x13), (QList<uint32_t>{0x10000, 0x12000, 0x14000}));
    QList<int> values;
    for (const QList<QVariant>& signal : progress)
        values.append(signal[0].toInt());
    // Progress is truncated per chunk: 8192 / 20000 = 40.96 gives 40, 16384 / 20000 = 81.92 gives
    // 81, then 100.
    QCOMPARE(values, (QList<int>{40, 81, 100}));
    // Each session ends with the register read before its MD5 is asked for.
    QList<int> order;
    for (const espsim::Request& r : chip.requests())
        order.append(r.opcode);
    // The first session runs begin 0x10, data 0x11, register read 0x0A, then digest 0x13.
    QCOMPARE(order.mid(0, 4), (QList<int>{0x10, 0x11, 0x0A, 0x13}));
    // The speed of a write well under a second is a finite figure.
    const QStringList speed = log.texts(QtInfoMsg).filter("[OK] Effective speed [kbit/s]:");
    QCOMPARE(speed.size(), 1);
    // The figure is parsed from the text after the prefix; a zero duration would make it infinite
    // or NaN.
    const double kbit = speed[0].mid(QString("[OK] Effective speed [kbit/s]:").size()).toDouble();
    QVERIFY2(std::isfinite(kbit) && kbit > 0, qPrintable(speed[0]));
}

void FlasherTest::smallImagePadded()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32);
    QVERIFY(rig.flasher().targetInfo().connected);
    QSignalSpy progress(&rig.flasher(), &EspToolQt::progress_signal);
    const std::vector<uint8_t> data = bytes({1, 2, 3, 4, 5});
    QVERIFY(rig.flasher().flashUpload(0x9000, data, true));
    // Five bytes are padded to one 8-byte session, announced once with a single progress signal of
    // 100.
    QCOMPARE(sessionSizes(chip, 0x10), QList<uint32_t>{8});
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress[0][0].toInt(), 100);
    QCOMPARE(chip.flash(0x9000, 8), bytes({1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));
    chip.clearRequests();
    QVERIFY(rig.flasher().verifyFlash(0x9000, data));
    const auto requests = chip.requests();
    QCOMPARE(requests.size(), size_t(1));
    // Verification asks for the digest of the 5 logical bytes, not the 8 written, in one request.
    QCOMPARE(requests[0].words, (std::vector<uint32_t>{0x9000, 5, 0, 0}));
}

void FlasherTest::plainWriteAnnouncesWhatItSends()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32);
    QVERIFY(rig.flasher().targetInfo().connected);
    // A plain write is not padded: the begin request announces 100 bytes and the single data
    // request carries exactly 100.
    QVERIFY(rig.flasher().flashUpload(0x8000, image(100, false, 3), false));
    const auto requests = chip.requests();
    QCOMPARE(requests[0].opcode, uint8_t(0x02));
    QCOMPARE(requests[0].words, (std::vector<uint32_t>{100, 1, 0x4000, 0x8000}));
    QCOMPARE(requests[1].opcode, uint8_t(0x03));
    QCOMPARE(requests[1].words[0], 100u);
    QCOMPARE(requests[1].payloadSize, size_t(100));
    QVERIFY(chip.protocolErrors().empty());
}

void FlasherTest::writeRetries_data()
{
    QTest::addColumn<FaultKind>("kind");
    QTest::addColumn<int>("opcode");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("corrupted chunk succeeds on the second attempt")
        << FaultKind::CorruptFlash << 0x11 << 1 << true << QStringList{"Retry data block"};
    QTest::newRow("digest not answered once")
        << FaultKind::Silence << 0x13 << 1 << true
        << QStringList{"[ERROR] Failed to get md5 from device", "Retry data block"};
    QTest::newRow("block refused three times")
        << FaultKind::ErrorStatus << 0x11 << 3 << false
        << QStringList{"Retry data block", "Retry data block", "[ERROR] Flash failed at memory range [0x2000-0x4000]"};
}

void FlasherTest::writeRetries()
{
    QFETCH(FaultKind, kind);
    QFETCH(int, opcode);
    QFETCH(int, count);
    QFETCH(bool, ok);
    QFETCH(QStringList, messages);
    FlasherRig rig(0.1);
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    // The fault hits the second chunk (each chunk is one block).
    chip.addFault(Fault{kind, opcode, 1, count});
    const std::vector<uint8_t> data = image(3 * 8192, false, 11);
    zebtest::MessageCapture log;

    // 3 * 8192 bytes at 0 form chunks at 0x0, 0x2000 and 0x4000; the failing second chunk is the
    // range [0x2000-0x4000].
    QCOMPARE(rig.flasher().flashUpload(0, data, true), ok);
    QStringList lines = log.texts(QtInfoMsg);
    // The speed line appears only on success and its figure varies, so it is dropped before
    // comparing.
    lines.removeIf([](const QString& line) { return line.startsWith("[OK] Effective speed"); });
    QCOMPARE(lines, messages);
    if (ok)
        QVERIFY(chip.flash(0, uint32_t(data.size())) == data);
    else
        QCOMPARE(sessionSizes(chip, 0x10).size(), 4); // the third chunk was never begun
}

void FlasherTest::delayedBarrierReply()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    Fault slow{FaultKind::Delay, 0x0A, 0, 1, 300};
    // One slow reply to the register read at this address, the read each session ends with, must
    // be waited out with no retry.
    slow.address = 0x40001000;
    chip.addFault(slow);
    zebtest::MessageCapture log;
    const std::vector<uint8_t> data = image(8192, true, 5);
    QVERIFY(rig.flasher().flashUpload(0x1000, data, true));
    QVERIFY(log.texts(QtInfoMsg).filter("Retry").isEmpty());
    QVERIFY(chip.flash(0x1000, 8192) == data);
}

void FlasherTest::verifyDiffering()
{
    FlasherRig rig(0.1);
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32);
    QVERIFY(rig.flasher().targetInfo().connected);
    const std::vector<uint8_t> data = image(20000, false, 9);
    QVERIFY(rig.flasher().flashUpload(0x100000, data, true));
    // 0x100000 + 9000 = 0x102328 lies in the second 8192-byte chunk, [0x102000-0x104000], which
    // then fails all three tries while the first chunk passes silently.
    chip.writeFlash(0x100000 + 9000, bytes({0x00}));
    zebtest::MessageCapture log;

    QVERIFY(!rig.flasher().verifyFlash(0x100000, data));
    QCOMPARE(log.texts(QtInfoMsg), (QStringList{"Retry to verify data block", "Retry to verify data block",
                                                "Verification failed at memory range [0x102000-0x104000]"}));

    log.clear();
    QSignalSpy progress(&rig.flasher(), &EspToolQt::progress_signal);
    // Empty data verifies as true at once, with no log line and no progress.
    QVERIFY(rig.flasher().verifyFlash(0x100000, {}));
    QVERIFY(log.texts(QtInfoMsg).isEmpty());
    QVERIFY(progress.isEmpty());
}

void FlasherTest::verifyOnClosedPort()
{
    FlasherRig rig(0.1);
    rig.connectTo(Family::Esp32);
    QVERIFY(rig.flasher().targetInfo().connected);
    rig.flasher().disconnect();
    zebtest::MessageCapture log;

    QVERIFY(!rig.flasher().verifyFlash(0, bytes({1, 2, 3, 4, 5})));
    // Every try fails at the transfer layer, then on the missing digest.
    QStringList shape;
    for (const QString& line : log.texts(QtInfoMsg))
        shape.append(line.startsWith("[ERROR] Serial port is not usable") ? line.section(':', 0, 0) : line);
    const QStringList oneTry{"[ERROR] Serial port is not usable before write",
                             "[ERROR] Serial port is not usable before frame read",
                             "[ERROR] Failed to get md5 from device"};
    // Three tries, each failing the same three ways, separated by two retry lines; the range
    // covers the 5 logical bytes.
    QCOMPARE(shape, oneTry + QStringList{"Retry to verify data block"} + oneTry
                        + QStringList{"Retry to verify data block"} + oneTry
                        + QStringList{"Verification failed at memory range [0x0-0x5]"});
}

void FlasherTest::md5WaitPerStartedMebibyte_data()
{
    QTest::addColumn<uint32_t>("size");
    QTest::addColumn<int>("waitMs");
    QTest::newRow("1 byte") << 1u << 5000;
    QTest::newRow("1 MiB") << (1u << 20) << 5000;
    QTest::newRow("1 MiB + 1 byte") << (1u << 20) + 1 << 10000;
    QTest::newRow("3 MiB") << (3u << 20) << 15000;
}

void FlasherTest::md5WaitPerStartedMebibyte()
{
    QFETCH(uint32_t, size);
    QFETCH(int, waitMs);
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32C3);
    QVERIFY(rig.flasher().targetInfo().connected);
    const std::vector<uint8_t> data(size, 0xFF);
    // Cleared so only the verification's own time-outs are recorded.
    rig.clock.clearRequestedTimeouts();

    QVERIFY(rig.flasher().verifyFlashPr(0x100000, data));
    // The request is written within 1000 ms; the digest is awaited per started MiB.
    QCOMPARE(rig.clock.requestedTimeouts(), (std::vector<int>{1000, waitMs}));
    QCOMPARE(chip.requests().back().opcode, uint8_t(0x13));
}

void FlasherTest::writeCancelBetweenChunks()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    EspToolQt& tool = rig.flasher();
    // The abort is requested at the first progress signal, i.e. after the first of five chunks.
    QObject::connect(&tool, &EspToolQt::progress_signal, &tool, [&tool](int) { tool.requestAbort(); });
    zebtest::MessageCapture log;
    QVERIFY(!tool.flashUpload(0, image(5 * 8192, false, 2), true));
    QCOMPARE(sessionSizes(chip, 0x10).size(), 1);
    // Abort disconnects the target and closes the port without logging anything, and no second
    // session is begun.
    QVERIFY(!tool.targetInfo().connected);
    QVERIFY(!tool.isSerialUsable());
    QVERIFY(log.texts(QtInfoMsg).isEmpty());
}

void FlasherTest::writeWithoutConnection()
{
    FlasherRig rig;
    zebtest::MessageCapture log;
    QVERIFY(!rig.flasher().flashUpload(0, bytes({1}), true));
    // The message uses "[Error]" with this casing, unlike the "[ERROR]" lines elsewhere.
    QCOMPARE(log.texts(QtInfoMsg), QStringList{"[Error] Target is not connected"});

    rig.connectTo(Family::Esp32);
    QVERIFY(rig.flasher().targetInfo().connected);
    log.clear();
    // A zero-sized write succeeds and is only reported as skipped.
    QVERIFY(rig.flasher().flashUpload(0, {}, true));
    QCOMPARE(log.texts(QtInfoMsg), QStringList{"[INFO] Zero Sized Write Operation Skipped"});
}

// A chip paced at the line rate (as in the benchmarks) takes in and sends out every byte: a write of
// several chunks, and a read of several acknowledged packets.
void FlasherTest::pacedLineCarriesEveryByte()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32S3);
    QVERIFY(rig.flasher().targetInfo().connected);
    chip.setPaced(true);
    const std::vector<uint8_t> data = image(3 * 8192 + 100, false, 5);

    QVERIFY(rig.flasher().flashUpload(0x20000, data, true));
    QVERIFY(chip.protocolErrors().empty());
    QVERIFY(chip.flash(0x20000, uint32_t(data.size())) == data);
    // Three sectors read back need several acknowledged packets on the paced line.
    QCOMPARE(rig.flasher().readFlash(0x20000, 3 * 4096), std::vector<uint8_t>(data.begin(), data.begin() + 3 * 4096));
    QCOMPARE(chip.counters().garbledBytes, uint64_t(0));
}

void FlasherTest::diagnosticLines()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.connectTo(Family::Esp32);
    QVERIFY(rig.flasher().targetInfo().connected);
    chip.writeFlash(0xF000, std::vector<uint8_t>(64, 0x11));
    zebtest::MessageCapture log;
    QVERIFY(rig.flasher().flashUpload(0x9000, bytes({1, 2, 3, 4, 5}), true));
    QVERIFY(rig.flasher().readFlash(0xF000, 64).size() == 64);
    QVERIFY(log.texts(QtInfoMsg).filter("[esp-diag]").isEmpty());

    // The switch is static, so it is turned off again before the checks, where a failing check
    // would return early and leave it on for later tests.
    EspToolQt::setDiagEnabled(true);
    QVERIFY(rig.flasher().flashUpload(0x9000, bytes({1, 2, 3, 4, 5}), true));
    QVERIFY(rig.flasher().readFlash(0xF000, 64).size() == 64);
    EspToolQt::setDiagEnabled(false);
    const QStringList diag = log.texts(QtInfoMsg).filter("[esp-diag]");
    // Exactly three lines: flashData, then flashUpload, then read; logical=8 is the padded size of
    // the 5 bytes, and the 64-byte read takes one frame and one acknowledgement.
    QCOMPARE(diag.size(), 3);
    QVERIFY2(diag[0].startsWith("[esp-diag] flashData offset=0x9000 logical=8 wire="), qPrintable(diag[0]));
    QVERIFY2(
        diag[1].startsWith("[esp-diag] flashUpload offset=0x9000 logical=8 blocks=1 block_size=8192 compressed=yes"),
        qPrintable(diag[1]));
    QVERIFY2(diag[2].startsWith("[esp-diag] read offset=0xF000 size=64 sector=4096 frames=1 acks=1 payload=64"),
             qPrintable(diag[2]));
}
