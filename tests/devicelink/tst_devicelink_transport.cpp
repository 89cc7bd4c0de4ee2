#include "device_rig.h"
#include "support/log_assert.h"

#include "devicelink/CRC16.h"
#include "devicelink/desktop_to_esp32_transport.h"

#include <QElapsedTimer>
#include <QTest>

#include <functional>

using ovixsim::Bytes;
using ovixsim::FrameShape;

Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {
std::vector<uint8_t> ascii(const char* s)
{
    return std::vector<uint8_t>(s, s + strlen(s));
}

struct TransportCase
{
    const char* name;
    std::function<void(ovixsim::OvixDevice&)> arrange;
    std::function<bool(DesktopToEsp32Transport&)> act;
    bool expected;
    QStringList expectedLogs; // each must appear exactly
    std::function<void(const ovixsim::OvixDevice&, const zebtest::MessageCapture&)> verify;
};

std::vector<uint8_t> g_read; // payload of the last read action

// The acknowledgement wait ends at the acknowledgement; one that runs out sends the frame
// again, which the device counts, so it is long.
std::function<bool(DesktopToEsp32Transport&)> writePacket(std::vector<uint8_t> payload, uint32_t timeout = 500)
{
    return [payload, timeout](DesktopToEsp32Transport& t) mutable {
        return t.prot_write_packet(payload, timeout * kTestTimeFactor);
    };
}

std::function<bool(DesktopToEsp32Transport&)> readPacket(uint32_t timeout = 1500)
{
    return [timeout](DesktopToEsp32Transport& t) {
        g_read.clear();
        return t.prot_read_packet(g_read, timeout * kTestTimeFactor);
    };
}

const std::vector<TransportCase>& transportCases()
{
    static const std::vector<TransportCase> cases = {
        {"write acknowledged at once",
         nullptr,
         writePacket({0x42, 0x01}),
         true,
         {},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) {
             QCOMPARE(d.stats().framesReceived, 1);
             QCOMPARE(d.receivedPayloads().front(), (Bytes{0x42, 0x01}));
         }},
        {"three wrong acks then ack after the resend",
         [](ovixsim::OvixDevice& d) {
             d.scriptAcks({{0x00, 0x00, 0x00}});
         },
         writePacket({0x42}, 300),
         true,
         {},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) {
             QCOMPARE(d.stats().framesReceived, 2);
             QCOMPARE(d.stats().duplicateFrames, 1);
         }},
        {"lost ack makes the device run the frame twice",
         [](ovixsim::OvixDevice& d) { d.scriptAcks({{}}); },
         writePacket({0x42}),
         true,
         {},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) {
             QCOMPARE(d.stats().framesReceived, 2);
             QCOMPARE(d.stats().duplicateFrames, 1);
         }},
        {"no ack to the frame nor to its resend",
         [](ovixsim::OvixDevice& d) {
             d.scriptAcks({{}, {}});
         },
         writePacket({0x42}),
         false,
         {"warning prot_write_packet: ACK not received after retry"},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) { QCOMPARE(d.stats().framesReceived, 2); }},
        {"silent device",
         [](ovixsim::OvixDevice& d) { d.setSilent(true); },
         writePacket({0x42}),
         false,
         {"warning prot_write_packet: ACK not received after retry"},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) { QCOMPARE(d.stats().framesReceived, 0); }},
        {"payload beyond one frame is refused",
         nullptr,
         writePacket(std::vector<uint8_t>(4091, 0x11)),
         false,
         {"warning prot_write_packet: payload of 4091 bytes does not fit one frame (max 4090 bytes)"},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) { QCOMPARE(d.stats().framesReceived, 0); }},
        {"largest frame",
         nullptr,
         writePacket(std::vector<uint8_t>(4090, 0x11), 500),
         true,
         {},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) {
             QCOMPARE(d.receivedPayloads().front().size(), size_t(4090));
         }},
        {"read after leading garbage",
         [](ovixsim::OvixDevice& d) { d.queueFrame({0x22}, FrameShape::Good, {0x00}); },
         readPacket(),
         true,
         {},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) {
             QCOMPARE(g_read, (std::vector<uint8_t>{0x22}));
             QTRY_COMPARE(d.stats().acksReceived, 1);
         }},
        {"read of a frame written byte by byte",
         [](ovixsim::OvixDevice& d) {
             d.setSplitWrites(true);
             d.queueFrame(patternBytes(300));
         },
         readPacket(),
         true,
         {},
         [](const ovixsim::OvixDevice&, const zebtest::MessageCapture&) { QCOMPARE(g_read, patternBytes(300)); }},
        {"read of an empty frame",
         [](ovixsim::OvixDevice& d) { d.queueFrame({}); },
         readPacket(),
         true,
         {},
         [](const ovixsim::OvixDevice&, const zebtest::MessageCapture&) { QVERIFY(g_read.empty()); }},
        {"LEN 4097 is dropped and the next frame read",
         [](ovixsim::OvixDevice& d) {
             d.queueFrame({0x01}, FrameShape::Len4097);
             d.queueFrame({0x22});
         },
         readPacket(),
         true,
         {"warning is_valid_packet_buffered: invalid LEN 4097 - resetting"},
         [](const ovixsim::OvixDevice&, const zebtest::MessageCapture&) {
             QCOMPARE(g_read, (std::vector<uint8_t>{0x22}));
         }},
        {"LEN 5 is dropped and the next frame read",
         [](ovixsim::OvixDevice& d) {
             d.queueFrame({0x01}, FrameShape::Len5);
             d.queueFrame({0x23});
         },
         readPacket(),
         true,
         {"warning is_valid_packet_buffered: invalid LEN 5 - resetting"},
         [](const ovixsim::OvixDevice&, const zebtest::MessageCapture&) {
             QCOMPARE(g_read, (std::vector<uint8_t>{0x23}));
         }},
        {"bad end marker is dropped without a message",
         [](ovixsim::OvixDevice& d) {
             d.queueFrame({0x01}, FrameShape::BadEnd);
             d.queueFrame({0x24});
         },
         readPacket(),
         true,
         {},
         [](const ovixsim::OvixDevice&, const zebtest::MessageCapture& logs) {
             QCOMPARE(g_read, (std::vector<uint8_t>{0x24}));
             QCOMPARE(zebtest::countStarting(logs.lines(), "warning "), 0);
         }},
        {"bad CRC ends the read at once without ack",
         [](ovixsim::OvixDevice& d) {
             d.queueFrame({0x01}, FrameShape::BadCrc);
             d.queueFrame({0x25});
         },
         readPacket(),
         false,
         {"warning is_valid_packet_buffered: CRC mismatch, packet dropped"},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) { QCOMPARE(d.stats().acksReceived, 0); }},
        {"read on a silent line times out without a message",
         nullptr,
         readPacket(50),
         false,
         {},
         [](const ovixsim::OvixDevice&, const zebtest::MessageCapture& logs) {
             QCOMPARE(zebtest::countStarting(logs.lines(), "warning "), 0);
         }},
        {"raw stream read",
         [](ovixsim::OvixDevice& d) { d.queueRaw(patternBytes(100)); },
         [](DesktopToEsp32Transport& t) {
             g_read.clear();
             return t.prot_read_stream(g_read, 100, 1000);
         },
         true,
         {},
         [](const ovixsim::OvixDevice&, const zebtest::MessageCapture&) { QCOMPARE(g_read, patternBytes(100)); }},
        {"raw stream read that runs dry",
         [](ovixsim::OvixDevice& d) { d.queueRaw(patternBytes(10)); },
         [](DesktopToEsp32Transport& t) {
             g_read.clear();
             return t.prot_read_stream(g_read, 20, 100);
         },
         false,
         {"warning prot_read_stream: ll_read failed, received 10 of 20 bytes"},
         nullptr},
        {"chunked write in frames of 2048",
         nullptr,
         [](DesktopToEsp32Transport& t) { return t.prot_write_chunk(patternBytes(5000), 500); },
         true,
         {},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) {
             const auto got = d.receivedPayloads();
             QCOMPARE(got.size(), size_t(3));
             QCOMPARE(got[0].size(), size_t(2048));
             QCOMPARE(got[2].size(), size_t(904));
             Bytes joined;
             for (const auto& p : got)
                 joined.insert(joined.end(), p.begin(), p.end());
             QCOMPARE(joined, patternBytes(5000));
         }},
        {"chunked read drops what exceeds the size",
         [](ovixsim::OvixDevice& d) {
             d.queueFrame(patternBytes(2048, 1));
             d.queueFrame(patternBytes(2048, 2));
         },
         [](DesktopToEsp32Transport& t) {
             g_read.clear();
             return t.prot_read_chunk(g_read, 3000, 1500);
         },
         true,
         {},
         [](const ovixsim::OvixDevice&, const zebtest::MessageCapture&) {
             std::vector<uint8_t> expected = patternBytes(2048, 1);
             const auto second = patternBytes(2048, 2);
             expected.insert(expected.end(), second.begin(), second.begin() + 952);
             QCOMPARE(g_read, expected);
         }},
        {"chunked read refuses an empty frame",
         [](ovixsim::OvixDevice& d) { d.queueFrame({}); },
         [](DesktopToEsp32Transport& t) {
             g_read.clear();
             return t.prot_read_chunk(g_read, 10, 1500);
         },
         false,
         {"warning prot_read_chunk: empty chunk at offset 0"},
         nullptr},
        {"wait packet gives up after five attempts",
         nullptr,
         [](DesktopToEsp32Transport& t) { return t.prot_wait_packet(g_read); },
         false,
         {"warning prot_wait_packet: no valid packet after 5 attempts"},
         nullptr},
        {"file upload",
         nullptr,
         [](DesktopToEsp32Transport& t) { return t.prot_write_file("config.json", patternBytes(5000)); },
         true,
         {"info [SUCCESS] Command write file ack", "info [SUCCESS] Write file: config.json"},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) {
             QCOMPARE(d.files().at("config.json"), patternBytes(5000));
             const Bytes request = d.receivedPayloads().front();
             QCOMPARE(request.back(), uint8_t(5000 & 0xFF));
             QCOMPARE(request[request.size() - 2], uint8_t(5000 >> 8));
         }},
        {"empty file upload sends no data frame",
         nullptr,
         [](DesktopToEsp32Transport& t) { return t.prot_write_file("empty.txt", {}); },
         true,
         {"info [SUCCESS] Write file: empty.txt"},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) {
             QCOMPARE(d.stats().framesReceived, 1);
             QVERIFY(d.files().at("empty.txt").empty());
         }},
        {"file over 65535 bytes is refused before sending",
         nullptr,
         [](DesktopToEsp32Transport& t) { return t.prot_write_file("big.bin", std::vector<uint8_t>(65536)); },
         false,
         {"warning prot_write_file: file too large 65536 (max 65535 bytes)"},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) { QCOMPARE(d.stats().framesReceived, 0); }},
        {"file name over 253 bytes is refused before sending",
         nullptr,
         [](DesktopToEsp32Transport& t) { return t.prot_write_file(QString(254, QLatin1Char('n')), patternBytes(10)); },
         false,
         {"warning prot_write_file: file name too long 254 (max 253 bytes)"},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture&) { QCOMPARE(d.stats().framesReceived, 0); }},
        {"file request refused by the device",
         [](ovixsim::OvixDevice& d) { d.setWriteFileStatus(0x80, 0xA9); },
         [](DesktopToEsp32Transport& t) { return t.prot_write_file("a", patternBytes(10)); },
         false,
         {"warning prot_write_file: bad status 128"},
         nullptr},
        {"file write failing on the device",
         [](ovixsim::OvixDevice& d) { d.setWriteFileStatus(0xA9, 0x1C); },
         [](DesktopToEsp32Transport& t) { return t.prot_write_file("a", patternBytes(10)); },
         false,
         {"warning prot_write_file: write failed, status 28"},
         nullptr},
        {"file upload to a silent device",
         [](ovixsim::OvixDevice& d) { d.setSilent(true); },
         [](DesktopToEsp32Transport& t) { return t.prot_write_file("a", patternBytes(10)); },
         false,
         {"warning prot_write_file: failed send init command"},
         nullptr},
        {"transport self-test",
         nullptr,
         [](DesktopToEsp32Transport& t) { return t.prot_transport_test(); },
         true,
         {"info === prot_transport_test START ===", "info === prot_transport_test END ==="},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture& logs) {
             QCOMPARE(zebtest::countStarting(logs.lines(), "info [OK] "), 7);
             ZEB_VERIFY_LINE_STARTING(logs.lines(), "info [OK] read_stream 2048 bytes ");
             ZEB_VERIFY_LINE_STARTING(logs.lines(), "info [OK] write_stream 10000 bytes (ESP32 reset trigger) ");
             QTRY_VERIFY(d.stats().transportTestDone);
             QCOMPARE(d.stats().resetTriggerBytes, size_t(10000));
         }},
        {"transport self-test stops at the first failed step",
         [](ovixsim::OvixDevice& d) {
             d.setHandler(0x55,
                          [](ovixsim::DeviceLink& link, const Bytes&) { link.sendFrame({0xA8}, FrameShape::BadCrc); });
         },
         [](DesktopToEsp32Transport& t) { return t.prot_transport_test(); },
         false,
         {"info === prot_transport_test START ===", "info === prot_transport_test END ==="},
         [](const ovixsim::OvixDevice& d, const zebtest::MessageCapture& logs) {
             QCOMPARE(zebtest::countStarting(logs.lines(), "info [OK] write_packet {0x55} "), 1);
             QCOMPARE(zebtest::countStarting(logs.lines(), "info [FAIL] read_packet (expect 0xA8) "), 1);
             QCOMPARE(zebtest::countStarting(logs.lines(), "info [OK] ")
                          + zebtest::countStarting(logs.lines(), "info [FAIL] "),
                      2);
             QCOMPARE(logs.lines().last(), QStringLiteral("info === prot_transport_test END ==="));
             QCOMPARE(d.stats().framesReceived, 1);
         }},
        {"write after disconnect",
         nullptr,
         [](DesktopToEsp32Transport& t) {
             t.disconnect();
             std::vector<uint8_t> data{1};
             [&] { QCOMPARE(t.ll_write(data, 10), 10); }();
             return t.prot_write_packet(data, 10);
         },
         false,
         {"warning ll_write: NotOpenError", "warning prot_write_packet: ll_write failed"},
         nullptr},
        {"device vanishes in the middle of a chunked write",
         [](ovixsim::OvixDevice& d) { d.vanishAfterFrames(2); },
         [](DesktopToEsp32Transport& t) { return t.prot_write_chunk(patternBytes(8000), 100); },
         false,
         {"warning prot_write_chunk: write failed at offset 2048 chunk size 2048"},
         nullptr},
    };
    return cases;
}
} // namespace

class DevicelinkTransportTest : public QObject
{
    Q_OBJECT
private slots:
    void crcCheckValues_data();
    void crcCheckValues();
    void crcRunningValue();
    void goldenFrames_data();
    void goldenFrames();
    void transportCases_data();
    void transportCases();
    void lowLayerTimeouts();
    void withoutPortObject();
};

void DevicelinkTransportTest::crcCheckValues_data()
{
    QTest::addColumn<std::vector<uint8_t>>("data");
    QTest::addColumn<bool>("mcrf");
    QTest::addColumn<int>("crc");
    QTest::newRow("XMODEM check value") << ascii("123456789") << false << 0x31C3;
    QTest::newRow("MCRF4XX check value") << ascii("123456789") << true << 0x6F91;
    QTest::newRow("XMODEM of nothing") << std::vector<uint8_t>{} << false << 0x0000;
    QTest::newRow("XMODEM of one zero byte") << std::vector<uint8_t>{0x00} << false << 0x0000;
    QTest::newRow("XMODEM of 0xFF") << std::vector<uint8_t>{0xFF} << false << 0x1EF0;
}

void DevicelinkTransportTest::crcCheckValues()
{
    QFETCH(std::vector<uint8_t>, data);
    QFETCH(bool, mcrf);
    QFETCH(int, crc);
    std::vector<uint8_t> framed = data;
    if (mcrf) {
        QCOMPARE(int(crc16_mcrf4xx_calulate_and_add(&framed)), crc);
        QCOMPARE(framed[framed.size() - 2], uint8_t(crc & 0xFF));
        QVERIFY(check_crc_mcrf4xx(framed));
        framed.back() ^= 1;
        QVERIFY(!check_crc_mcrf4xx(framed));
    } else {
        CRC16 c(0x1021);
        QCOMPARE(int(c.crc16_calulate_and_add(&framed)), crc);
        QCOMPARE(framed[framed.size() - 2], uint8_t(crc >> 8));
        QCOMPARE(c.runningCrc, uint16_t(0));
        QVERIFY(c.check_crc(framed));
        framed.back() ^= 1;
        QVERIFY(!c.check_crc(framed));
    }
}

void DevicelinkTransportTest::crcRunningValue()
{
    CRC16 c(0x1021);
    c.crc16_one_byte('1');
    c.crc16_one_byte('2');
    QCOMPARE(c.crc16_buffer(ascii("3456789")), uint16_t(0x31C3));
    QCOMPARE(c.runningCrc, uint16_t(0));
    c.crc16_one_byte(0x55);
    QVERIFY(c.check_crc({0x00, 0x00}));
    QVERIFY(!c.check_crc({0x00, 0x01}));
    QVERIFY(!c.check_crc({0x00}));
    QVERIFY(check_crc_mcrf4xx({0xFF, 0xFF}));
    QVERIFY(!check_crc_mcrf4xx({0x00, 0x00}));
    std::vector<uint8_t> empty;
    QCOMPARE(c.crc16_calulate_and_add(&empty), uint16_t(0));
    QCOMPARE(empty, (std::vector<uint8_t>{0x00, 0x00}));
}

void DevicelinkTransportTest::goldenFrames_data()
{
    QTest::addColumn<std::vector<uint8_t>>("payload");
    QTest::addColumn<std::vector<uint8_t>>("frame");
    QTest::newRow("ping") << std::vector<uint8_t>{0x22}
                          << std::vector<uint8_t>{0xA5, 0x00, 0x07, 0x22, 0xA6, 0x39, 0x0B};
    QTest::newRow("empty payload") << std::vector<uint8_t>{}
                                   << std::vector<uint8_t>{0xA5, 0x00, 0x06, 0xA6, 0x29, 0xB9};
}

void DevicelinkTransportTest::goldenFrames()
{
    QFETCH(std::vector<uint8_t>, payload);
    QFETCH(std::vector<uint8_t>, frame);
    QCOMPARE(buildFrame(payload), frame);
    QCOMPARE(ovixsim::encodeFrame(payload), frame);
    QCOMPARE(buildFrame(std::vector<uint8_t>(4090)).size(), size_t(4096));
    QCOMPARE(buildFrame(std::vector<uint8_t>(4090))[1], uint8_t(0x10));
}

void DevicelinkTransportTest::transportCases_data()
{
    QTest::addColumn<int>("index");
    const auto& cases = ::transportCases();
    for (size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << int(i);
}

void DevicelinkTransportTest::transportCases()
{
    QFETCH(int, index);
    const TransportCase& c = ::transportCases()[size_t(index)];
    DeviceRig rig;
    if (c.arrange)
        c.arrange(rig.device);
    zebtest::MessageCapture logs;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(c.act(rig.transport), c.expected);
    QVERIFY2(timer.elapsed() < 10000, "the operation must end in bounded time");
    for (const QString& line : c.expectedLogs)
        ZEB_VERIFY_LINE(logs.lines(), line);
    if (c.verify)
        c.verify(rig.device, logs);
}

void DevicelinkTransportTest::lowLayerTimeouts()
{
    DeviceRig rig;
    uint8_t byte = 0;
    QCOMPARE(rig.transport.ll_read(byte, 0), 8);
    QCOMPARE(rig.transport.ll_read(byte, 20), 9);
    rig.transport.rxBuffer = QByteArray("\x42\x43", 2);
    QCOMPARE(rig.transport.ll_read_buffered(byte, 0), 0);
    QCOMPARE(byte, uint8_t(0x42));
    QCOMPARE(rig.transport.rxBuffer.size(), 1);
    rig.transport.rxBuffer.clear();
    QCOMPARE(rig.transport.ll_read_buffered(byte, 20), 8);
    rig.device.queueRaw({0xAA});
    QVERIFY(rig.transport.ll_wait_ack(500));
}

void DevicelinkTransportTest::withoutPortObject()
{
    DesktopToEsp32Transport transport;
    zebtest::MessageCapture logs;
    uint8_t byte = 0;
    std::vector<uint8_t> data{1};
    QCOMPARE(transport.ll_read(byte, 10), 10);
    QCOMPARE(transport.ll_read_buffered(byte, 10), 10);
    QCOMPARE(transport.ll_write(data, 10), 10);
    QVERIFY(!transport.prot_write_packet(data, 10));
    transport.closePort();
    transport.disconnect();
    QCOMPARE(logs.lines(), (QStringList{"warning ll_read: serial is null", "warning ll_read_buffered: serial is null",
                                        "warning ll_write: serial is null", "warning ll_write: serial is null",
                                        "warning prot_write_packet: ll_write failed",
                                        "warning closePort: serial is null", "warning disconnect: serial is null"}));
}

QTEST_GUILESS_MAIN(DevicelinkTransportTest)

#include "tst_devicelink_transport.moc"
