/*
 * Checks the 64-byte device data block. The tests cover how buildZebDevDataBlock lays out the
 * serial, the version and two text fields, and how it refuses texts too long for their fields with
 * a warning. They also check which bytes verifyZebDevDataReadback compares when a block is read
 * back. Each case runs under a MessageCapture, so the exact warnings, or their absence, are part
 * of the expected result.
 */
#include "tst_installer_formats.h"

#include "support/log_assert.h"

#include "installer/dev_data.h"

#include <QTest>

namespace {

std::vector<uint8_t> bytesFromHex(const char* hex)
{
    // Spaces in the hex strings only group the block's fields for the reader; they are stripped
    // before conversion.
    const QByteArray bytes = QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
    return std::vector<uint8_t>(bytes.cbegin(), bytes.cend());
}

// Builds a Version from its three numbers; the revision and build time stay empty unless given.
Version version(uint8_t major, uint8_t minor, uint8_t patch, const QString& gitHash = QString(),
                const QString& buildTime = QString())
{
    Version v;
    v.major = major;
    v.minor = minor;
    v.patch = patch;
    v.gitHash = gitHash;
    v.buildTime = buildTime;
    return v;
}

using Bytes = std::vector<uint8_t>;

} // namespace

// Registered so a std::vector<uint8_t> can be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Bytes)

void InstallerFormatsTest::devDataBlock_data()
{
    QTest::addColumn<uint>("serial");
    QTest::addColumn<Version>("release");
    QTest::addColumn<Bytes>("before");
    QTest::addColumn<Bytes>("expected");

    QTest::newRow("serial 1, version 1.4.15, empty texts")
        << 1u << version(1, 4, 15) << Bytes()
        << bytesFromHex("5a4542 000000000000000000000000000000000000000000 01000000 67452301 01040f"
                        "000000000000000000 0000000000000000000000000000000000000000");
    // "before" holds 100 bytes of 0xAA, yet the expected result is exactly 64 bytes, so the
    // builder resizes and overwrites whatever the vector held.
    QTest::newRow("serial stored least significant byte first, texts padded, longer vector before")
        << 0x12345678u << version(2, 0, 255, "abcdef12", "2026-12-15T10:24:10") << Bytes(100, 0xAA)
        << bytesFromHex("5a4542 000000000000000000000000000000000000000000 78563412 67452301 0200ff"
                        "6162636465663132 00 323032362d31322d31355431303a32343a3130 00");
    // Nine copies of U+00E4 take 18 bytes in UTF-8, so the build time field ends in two zero bytes
    // here, against one after the 19-byte ASCII time in the row above; both fill 20 bytes.
    QTest::newRow("non-ASCII build time in UTF-8")
        << 0xFFFFFFFFu << version(0, 0, 0, "1", QString(9, QChar(0xE4))) << Bytes(10, 0x01)
        << bytesFromHex("5a4542 000000000000000000000000000000000000000000 ffffffff 67452301 000000"
                        "31 0000000000000000 c3a4c3a4c3a4c3a4c3a4c3a4c3a4c3a4c3a4 0000");
}

void InstallerFormatsTest::devDataBlock()
{
    QFETCH(uint, serial);
    QFETCH(Version, release);
    QFETCH(Bytes, before);
    QFETCH(Bytes, expected);
    // Checks the test data first, so a mistyped hex string fails here rather than as a puzzling
    // block mismatch.
    QCOMPARE(expected.size(), size_t(64));

    zebtest::MessageCapture log;
    Bytes block = before;
    QVERIFY(buildZebDevDataBlock(serial, release, block));
    QCOMPARE(block, expected);
    QCOMPARE(log.lines(), QStringList());
    // Reading the serial back from offset 24 ties the byte order named in the second row to
    // readLe32.
    QCOMPARE(readLe32(block, 24), uint32_t(serial));
    // Every block the builder produces must also pass the readback check for the same serial and
    // release.
    QVERIFY(verifyZebDevDataReadback(block, serial, release));
}

void InstallerFormatsTest::devDataTextLimits_data()
{
    QTest::addColumn<QString>("gitHash");
    QTest::addColumn<QString>("buildTime");
    QTest::addColumn<QString>("warning");

    // The capacity counts the terminating zero byte. An 8-character revision fits the capacity of
    // 9 and 9 characters are refused; a 19-character build time fits 20 and 20 characters are
    // refused.
    QTest::newRow("revision of 8 characters fits") << "abcdef12"
                                                   << "" << QString();
    QTest::newRow("revision of 9 characters") << "abcdef123"
                                              << ""
                                              << "ZEB dev_data field is too long: git_hash 9 capacity: 9";
    QTest::newRow("revision of 12 characters") << "abcdef123456"
                                               << ""
                                               << "ZEB dev_data field is too long: git_hash 12 capacity: 9";
    QTest::newRow("build time of 19 characters fits") << ""
                                                      << "2026-12-15T10:24:10" << QString();
    QTest::newRow("build time with Z, 20 characters") << ""
                                                      << "2026-12-15T10:24:10Z"
                                                      << "ZEB dev_data field is too long: build_time 20 capacity: 20";
    // Ten copies of U+00E4 are 20 UTF-8 bytes, so the reported length is the byte count, not the
    // 10 characters.
    QTest::newRow("non-ASCII build time measured in bytes")
        << "" << QString(10, QChar(0xE4)) << "ZEB dev_data field is too long: build_time 20 capacity: 20";
    QTest::newRow("non-ASCII revision measured in bytes") << QString(5, QChar(0xE4)) << ""
                                                          << "ZEB dev_data field is too long: git_hash 10 capacity: 9";
    // With both fields too long, only the revision warning appears, so the builder stops at the
    // first field that fails.
    QTest::newRow("revision tested first") << "abcdef123"
                                           << "2026-12-15T10:24:10Z"
                                           << "ZEB dev_data field is too long: git_hash 9 capacity: 9";
}

void InstallerFormatsTest::devDataTextLimits()
{
    QFETCH(QString, gitHash);
    QFETCH(QString, buildTime);
    QFETCH(QString, warning);

    zebtest::MessageCapture log;
    Bytes block;
    // The builder returns false exactly when a warning is expected, yet the block is still 64
    // bytes long.
    QCOMPARE(buildZebDevDataBlock(7, version(1, 4, 15, gitHash, buildTime), block), warning.isEmpty());
    QCOMPARE(block.size(), size_t(64));
    QCOMPARE(log.lines(), warning.isEmpty() ? QStringList() : QStringList{QStringLiteral("warning ") + warning});
    if (warning.isEmpty()) {
        const QByteArray hash = gitHash.toUtf8();
        // The revision starts at byte 35 and is followed by a zero; for "abcdef12" that fills
        // bytes 35 to 42 and byte 43 is zero.
        QVERIFY(std::equal(hash.cbegin(), hash.cend(), block.begin() + 35));
        QCOMPARE(block[size_t(35 + hash.size())], uint8_t(0));
    }
}

void InstallerFormatsTest::devDataReadback_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("warning");

    // index -1: the block as written; otherwise byte index is set to value.
    QTest::newRow("as written") << -1 << 0 << 64 << true << QString();
    // Byte 3, the revision at 35 and byte 50 inside the build time are not compared, so changing
    // them still passes.
    QTest::newRow("byte 3 not zero") << 3 << 0x41 << 64 << true << QString();
    QTest::newRow("revision differs") << 35 << int('x') << 64 << true << QString();
    QTest::newRow("build time differs") << 50 << int('y') << 64 << true << QString();
    QTest::newRow("bytes after the block") << -1 << 0 << 80 << true << QString();
    // Failing rows show the compared bytes: byte 1, the serial at 24 to 27, byte 30, and the
    // version numbers at 32 to 34.
    QTest::newRow("magic differs") << 1 << int('F') << 64 << false << QString();
    QTest::newRow("serial differs") << 24 << 0x02 << 64 << false << QString();
    // The serial 0x00C0FFEE is stored least significant byte first, so byte 27 holds 0x00 and
    // setting it to 0x80 changes the serial.
    QTest::newRow("serial high byte differs") << 27 << 0x80 << 64 << false << QString();
    QTest::newRow("marker differs") << 30 << 0x24 << 64 << false << QString();
    QTest::newRow("major differs") << 32 << 2 << 64 << false << QString();
    QTest::newRow("minor differs") << 33 << 5 << 64 << false << QString();
    QTest::newRow("patch differs") << 34 << 16 << 64 << false << QString();
    // A readback shorter than 64 bytes fails with a warning giving its length, while a longer one
    // passes.
    QTest::newRow("63 bytes") << -1 << 0 << 63 << false << "ZEB dev_data readback is too short: 63";
    QTest::newRow("empty read") << -1 << 0 << 0 << false << "ZEB dev_data readback is too short: 0";
}

void InstallerFormatsTest::devDataReadback()
{
    QFETCH(int, index);
    QFETCH(int, value);
    QFETCH(int, size);
    QFETCH(bool, ok);
    QFETCH(QString, warning);
    const Version release = version(1, 4, 15, "abcdef12", "2026-12-15T10:24:10");
    Bytes bytes;
    QVERIFY(buildZebDevDataBlock(0x00C0FFEE, release, bytes));
    // Growing the block fills it with 0x5A, so the 80-byte row has non-zero trailing bytes;
    // shrinking cuts the block for the short rows.
    bytes.resize(size_t(size), 0x5A);
    if (index >= 0)
        bytes[size_t(index)] = uint8_t(value);

    zebtest::MessageCapture log;
    QCOMPARE(verifyZebDevDataReadback(bytes, 0x00C0FFEE, release), ok);
    QCOMPARE(log.lines(), warning.isEmpty() ? QStringList() : QStringList{QStringLiteral("warning ") + warning});
}
