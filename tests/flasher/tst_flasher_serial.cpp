// SLIP codec, response parser, checksum and the serial link over a bare pseudo-terminal.
#include "tst_flasher.h"

#include "flasher_rig.h"
#include "raw_pty.h"

#include <QSerialPort>
#include <QTest>

#include <thread>

void FlasherTest::slipEncode_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<std::vector<uint8_t>>("data");
    QTest::addColumn<uint32_t>("checksum");
    QTest::addColumn<std::vector<uint8_t>>("frame");

    QTest::newRow("plain request") << 0x0A << bytes({0x00, 0x10, 0x00, 0x40}) << 0u
                                   << bytes({0xC0, 0x00, 0x0A, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x40, 0xC0});
    // SLIP escaping: 0xC0 in the data becomes 0xDB 0xDC and 0xDB becomes 0xDB 0xDD, while checksum
    // 0x1F sits unescaped in the low checksum byte.
    QTest::newRow("END and ESC in the data are escaped")
        << 0x07 << bytes({0xC0, 0xDB, 0x01}) << 0x1Fu
        << bytes({0xC0, 0x00, 0x07, 0x03, 0x00, 0x1F, 0x00, 0x00, 0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0x01, 0xC0});
    // Escaping covers the header too: command 0xC0 and the checksum's low byte 0xDB are escaped,
    // and the empty data leaves a zero length.
    QTest::newRow("END in the header is escaped")
        << 0xC0 << std::vector<uint8_t>{} << 0xDBu
        << bytes({0xC0, 0x00, 0xDB, 0xDC, 0x00, 0x00, 0xDB, 0xDD, 0x00, 0x00, 0x00, 0xC0});
}

void FlasherTest::slipEncode()
{
    QFETCH(int, command);
    QFETCH(std::vector<uint8_t>, data);
    QFETCH(uint32_t, checksum);
    QFETCH(std::vector<uint8_t>, frame);
    QCOMPARE(EspToolQt::slip_encode(static_cast<uint8_t>(command), data, checksum), frame);

    // An empty raw payload still yields a frame of just the opening and closing END bytes.
    std::vector<uint8_t> nothing;
    QCOMPARE(EspToolQt::slip_raw_encode(nothing), bytes({0xC0, 0xC0}));
}

void FlasherTest::slipParse_data()
{
    QTest::addColumn<std::vector<uint8_t>>("frame");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("command");
    QTest::addColumn<uint32_t>("value");
    QTest::addColumn<std::vector<uint8_t>>("data");

    QTest::newRow("8 bytes with size 0 are valid") << bytes({0x01, 0x0A, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}) << true
                                                   << 0x0A << 0x12345678u << std::vector<uint8_t>{};
    // With length 2 the two bytes after the value are returned as the data.
    QTest::newRow("status bytes become data") << bytes({0x01, 0x09, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05})
                                              << true << 0x09 << 0u << bytes({0x01, 0x05});
    QTest::newRow("shorter than 8 bytes")
        << bytes({0x01, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}) << false << 0 << 0u << std::vector<uint8_t>{};
    QTest::newRow("request direction") << bytes({0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) << false << 0 << 0u
                                       << std::vector<uint8_t>{};
    QTest::newRow("one byte longer than its size")
        << bytes({0x01, 0x0A, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) << false << 0 << 0u
        << std::vector<uint8_t>{};
    QTest::newRow("one byte shorter than its size")
        << bytes({0x01, 0x0A, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) << false << 0 << 0u
        << std::vector<uint8_t>{};
    // The declared length 0xFFFF is measured against the 3 bytes actually present, so the frame is
    // refused rather than accepted through an overflowing sum.
    QTest::newRow("size 0xFFFF does not wrap")
        << bytes({0x01, 0x0A, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) << false << 0 << 0u
        << std::vector<uint8_t>{};
}

void FlasherTest::slipParse()
{
    QFETCH(std::vector<uint8_t>, frame);
    const SlipResponse response = EspToolQt::slip_parse(frame);
    QTEST(response.valid, "valid");
    QTEST(int(response.command), "command");
    QTEST(response.value, "value");
    QTEST(response.data, "data");
}

void FlasherTest::checksum_data()
{
    QTest::addColumn<std::vector<uint8_t>>("data");
    QTest::addColumn<uint32_t>("checksum");
    QTest::newRow("empty block") << std::vector<uint8_t>{} << 0xEFu;
    QTest::newRow("single 0xEF") << bytes({0xEF}) << 0u;
    QTest::newRow("01 02") << bytes({0x01, 0x02}) << 0xECu;
}

void FlasherTest::checksum()
{
    QFETCH(std::vector<uint8_t>, data);
    // Only the low byte is compared, as the rows give single-byte checksums.
    QTEST(EspToolQt::calculate_esp_checksum(data) & 0xFF, "checksum");
}

void FlasherTest::md5OfNothing()
{
    std::vector<uint8_t> nothing;
    // MD5 of no data: d41d8cd98f00b204e9800998ecf8427e.
    QCOMPARE(EspToolQt::calculate_md5_hash(nothing),
             bytes({0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e}));
}

void FlasherTest::writeRegRequestBytes()
{
    RawPty pty;
    QVERIFY(pty.ok());
    FlasherRig rig(0.05);
    QVERIFY(rig.flasher().openPort(pty.path(), 115200));
    QVERIFY(!rig.flasher().write_reg(0x60000000, 5));
    QCOMPARE(pty.read(), bytes({0xC0, 0x00, 0x09, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x60,
                                0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xC0}));
}

void FlasherTest::frameReader_data()
{
    QTest::addColumn<std::vector<uint8_t>>("wire");
    QTest::addColumn<int>("splitAt");
    QTest::addColumn<std::vector<uint8_t>>("frame");

    QTest::newRow("bytes before the first END are skipped")
        << bytes({0x11, 0x22, 0xDB, 0xC0, 0x01, 0x02, 0xC0}) << -1 << bytes({0x01, 0x02});
    QTest::newRow("escapes are undone") << bytes({0xC0, 0xDB, 0xDC, 0x05, 0xDB, 0xDD, 0xC0}) << -1
                                        << bytes({0xC0, 0x05, 0xDB});
    // Splitting at 4 puts the ESC 0xDB in the first write and its 0xDC in the second, so the
    // reader must keep escape state across reads 30 ms apart.
    QTest::newRow("frame split across writes")
        << bytes({0xC0, 0x01, 0x02, 0xDB, 0xDC, 0x03, 0xC0}) << 4 << bytes({0x01, 0x02, 0xC0, 0x03});
    // The first frame returned is the empty one between the two ENDs; the 0x01 frame is left for a
    // later read.
    QTest::newRow("two adjacent END give an empty frame")
        << bytes({0xC0, 0xC0, 0x01, 0xC0}) << -1 << std::vector<uint8_t>{};
    // 0x41 is neither 0xDC nor 0xDD, so the escape and 0x41 are both discarded and the frame still
    // closes on its END.
    QTest::newRow("dangling escape drops the byte after it")
        << bytes({0xC0, 0x01, 0xDB, 0x41, 0x02, 0xC0}) << -1 << bytes({0x01, 0x02});
    // No closing END arrives within the 2000 ms allowed, so the partial frame gives an empty
    // result.
    QTest::newRow("unfinished frame is dropped at the time-out")
        << bytes({0xC0, 0x01, 0x02}) << -1 << std::vector<uint8_t>{};
}

void FlasherTest::frameReader()
{
    QFETCH(std::vector<uint8_t>, wire);
    QFETCH(int, splitAt);
    RawPty pty;
    QVERIFY(pty.ok());
    FlasherRig rig;
    QVERIFY(rig.flasher().openPort(pty.path(), 115200));

    // The writer runs on its own thread so bytes arrive while serialReadOneFrame is already
    // waiting; the join before the checks keeps pty and wire alive until the writer is done.
    std::thread writer([&] {
        if (splitAt < 0) {
            pty.write(wire);
            return;
        }
        pty.write(std::vector<uint8_t>(wire.begin(), wire.begin() + splitAt));
        QThread::msleep(30);
        pty.write(std::vector<uint8_t>(wire.begin() + splitAt, wire.end()));
    });
    const std::vector<uint8_t> frame = rig.flasher().serialReadOneFrame(2000);
    writer.join();
    QTEST(frame, "frame");
    // None of these malformed inputs marks the port unusable, unlike the vanished peer in
    // peerGoneClosesPort.
    QVERIFY(rig.flasher().isSerialUsable());
}

void FlasherTest::burstRead()
{
    RawPty pty;
    QVERIFY(pty.ok());
    FlasherRig rig;
    QVERIFY(rig.flasher().openPort(pty.path(), 115200));

    // With nothing sent, the read ends empty after its 50 ms.
    QVERIFY(rig.flasher().serialRead(50).empty());
    std::vector<uint8_t> burst(100);
    for (size_t i = 0; i < burst.size(); ++i)
        burst[i] = static_cast<uint8_t>(i);
    pty.write(burst);
    // All 100 bytes written at once come back from a single read call, in order.
    QCOMPARE(rig.flasher().serialRead(5000), burst);
}

void FlasherTest::writeTimeoutKeepsPort()
{
    RawPty pty;
    QVERIFY(pty.ok());
    FlasherRig rig;
    zebtest::MessageCapture log;
    QVERIFY(rig.flasher().openPort(pty.path(), 115200));
    // Nobody reads the far end, so the pseudo-terminal's buffer fills up.
    QVERIFY(!rig.flasher().serialWrite(std::vector<uint8_t>(4 << 20, 0x55), 50));
    QVERIFY(rig.flasher().isSerialUsable());
    QVERIFY(log.texts(QtInfoMsg).filter("[ERROR]").isEmpty());
}

void FlasherTest::openMissingPort()
{
    FlasherRig rig;
    zebtest::MessageCapture log;
    QVERIFY(!rig.flasher().openPort(QStringLiteral("/dev/zeb-no-such-port"), 115200));
    QCOMPARE(log.texts(QtInfoMsg).size(), 1);
    QVERIFY2(log.texts(QtInfoMsg).first().startsWith("[ERROR] Can't open serial port: \""),
             qPrintable(log.texts(QtInfoMsg).first()));
    QVERIFY(!rig.flasher().targetInfo().connected);
}

void FlasherTest::peerGoneClosesPort()
{
    RawPty pty;
    QVERIFY(pty.ok());
    FlasherRig rig;
    QVERIFY(rig.flasher().openPort(pty.path(), 115200));
    pty.closeMaster();
    zebtest::MessageCapture log;
    QVERIFY(rig.flasher().serialReadOneFrame(500).empty());
    QCOMPARE(log.texts(QtInfoMsg).size(), 1);
    QVERIFY2(log.texts(QtInfoMsg).first().startsWith("[ERROR] Serial frame"), qPrintable(log.texts(QtInfoMsg).first()));
    QVERIFY(!rig.flasher().isSerialUsable());
    log.clear();
    // Every later transfer fails at its usability check.
    QVERIFY(!rig.flasher().write_reg(0x60000000, 1));
    QVERIFY(log.texts(QtInfoMsg).first().startsWith("[ERROR] Serial port is not usable before write: "));
}

void FlasherTest::refusedLineChangeKeepsPort()
{
    FlasherRig rig;
    espsim::SimulatedChip& chip = rig.addChip(espsim::Family::Esp32);
    rig.lines.setRefuse(true);
    QVERIFY(rig.openRom());
    zebtest::MessageCapture log;
    rig.flasher().resetToBoot(RESET_CLASSIC);
    const QStringList lines = log.texts(QtInfoMsg);
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[0].startsWith("[WARNING] Can't set DTR line: \""), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith("[WARNING] Can't set RTS line: \""), qPrintable(lines[1]));
    QVERIFY(rig.flasher().isSerialUsable());
    QVERIFY(rig.flasher().write_reg(0x3FF42000 + 0x80, 7));
    QCOMPARE(chip.reg(0x3FF42080), 7u);

    // A whole connection on a port without modem lines, the chip already in its boot loader.
    chip.resetIntoBootloader();
    log.clear();
    // autoConnect still succeeds on a chip already in its boot loader although each line change is
    // refused, producing at least six warnings.
    QVERIFY(rig.flasher().autoConnect(rig.port()));
    QVERIFY(log.texts(QtInfoMsg).filter("[WARNING] Can't set").size() >= 6);
}
