/*
 * Tests the flash manifest reader in two stages. parse_csv splits manifest text into rows of
 * fields. parse_block_string then turns one row into a DataBlock by checking the offset and
 * loading the named image from the firmware folder. manifestRowToBlock runs both stages in
 * sequence. Logged messages are captured and compared word for word, so a change in the reader's
 * wording breaks these tests.
 */
#include "tst_installer_formats.h"

#include "support/log_assert.h"

#include "installer/flash_manifest.h"

#include <QTest>

namespace {

using Rows = QList<QStringList>;

// Converts the parser's nested vectors to a QList of QStringList so QCOMPARE can compare them and
// print both sides on a mismatch.
Rows toRows(const std::vector<std::vector<QString>>& rows)
{
    Rows list;
    for (const auto& row : rows)
        list.append(QStringList(row.cbegin(), row.cend()));
    return list;
}

} // namespace

void InstallerFormatsTest::parseCsv_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QStringList>("messages");

    // The expected rows for the first four cases, which differ only in line ends, spacing and
    // comments.
    const Rows images{{"bootloader.bin", "0x0"}, {"partitions.bin", "0x8000"}, {"app.bin", "0x10000"}};
    // Blanks around fields are trimmed, and lines that are empty or start with '#' produce no row.
    QTest::newRow("CR LF, header comment, empty lines and blanks")
        << "# name, offset\r\n\r\nbootloader.bin , 0x0\r\n partitions.bin,0x8000 \r\n\r\napp.bin,   0x10000\r\n"
        << true << images << QStringList();
    QTest::newRow("CR line ends") << "bootloader.bin,0x0\rpartitions.bin,0x8000\rapp.bin,0x10000" << true << images
                                  << QStringList();
    QTest::newRow("LF line ends") << "bootloader.bin,0x0\npartitions.bin,0x8000\napp.bin,0x10000\n"
                                  << true << images << QStringList();
    QTest::newRow("mixed line ends") << "bootloader.bin,0x0\r\npartitions.bin,0x8000\rapp.bin,0x10000\n"
                                     << true << images << QStringList();
    // A blank inside a field is removed, so "my app.bin" becomes "myapp.bin", while the next row
    // shows a tab is kept.
    QTest::newRow("blank inside a file name removed")
        << "my app.bin, 0x10000" << true << Rows{{"myapp.bin", "0x10000"}} << QStringList();
    QTest::newRow("tabs stay") << "app.bin,\t0x10000" << true << Rows{{"app.bin", "\t0x10000"}} << QStringList();
    // A '#' starts a comment anywhere on a line, not only at its start.
    QTest::newRow("comment after the fields")
        << "app.bin,0x10000 # main image" << true << Rows{{"app.bin", "0x10000"}} << QStringList();
    QTest::newRow("further fields kept") << "app.bin,0x10000,extra" << true << Rows{{"app.bin", "0x10000", "extra"}}
                                         << QStringList();
    QTest::newRow("empty fields kept") << "app.bin,," << true << Rows{{"app.bin", "", ""}} << QStringList();
    // Two fields are enough even when both are empty, so a lone comma gives a valid row.
    QTest::newRow("comma alone gives two empty fields") << "," << true << Rows{{"", ""}} << QStringList();
    QTest::newRow("one field on line 3, counting comment and empty lines")
        << "# images\n\napp.bin\nboot.bin,0x0" << false << Rows()
        << QStringList{"info [ERROR] Line 3 has less then 2 arguments"};
    // Once its comment is removed, "app.bin" has one field; the row parsed before it stays in the
    // output even though the call fails.
    QTest::newRow("rows before a short line stay")
        << "boot.bin,0x0\r\napp.bin # no offset\r\n"
        << false << Rows{{"boot.bin", "0x0"}} << QStringList{"info [ERROR] Line 2 has less then 2 arguments"};
    // "#b,0x0" is a comment even though it looks like a row; text that yields no row at all fails
    // with "No valid data".
    QTest::newRow("only comments and empty lines")
        << "# a\n\n   \n#b,0x0\n"
        << false << Rows() << QStringList{"info [ERROR] No valid data in file"};
    QTest::newRow("empty text") << "" << false << Rows() << QStringList{"info [ERROR] No valid data in file"};
}

void InstallerFormatsTest::parseCsv()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(Rows, rows);
    QFETCH(QStringList, messages);

    zebtest::MessageCapture log;
    std::vector<std::vector<QString>> parsed;
    QCOMPARE(parse_csv(text, parsed, false), ok);
    QCOMPARE(toRows(parsed), rows);
    // Captured lines carry the message level in front, here "info".
    QCOMPARE(log.lines(), messages);
}

void InstallerFormatsTest::parseBlockString_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("offset");
    QTest::addColumn<QString>("message");

    // The %folder and %sandbox placeholders are replaced at run time, because the sandbox path
    // changes on every run.
    const QString notHex = QStringLiteral("[ERROR] Offset of file is not in hex format. Please use 0xFFFFFFFF format.\n"
                                          "%folder/app.bin ");
    const QString badOffset = QStringLiteral("[ERROR] Failed to parse offset of file:\n%folder/app.bin");
    const QString leaves = QStringLiteral("[ERROR] Image file name leaves the firmware folder: %1");

    // An accepted offset is a lower-case "0x" followed by hex digits of either case, up to
    // 0x7FFFFFFF.
    QTest::newRow("hex offset") << QStringList{"app.bin", "0x10000"} << true << "app.bin" << 0x10000u << QString();
    QTest::newRow("offset zero") << QStringList{"app.bin", "0x0"} << true << "app.bin" << 0u << QString();
    QTest::newRow("largest offset") << QStringList{"app.bin", "0x7FFFFFFF"} << true << "app.bin" << 0x7FFFFFFFu
                                    << QString();
    QTest::newRow("lower-case hex digits")
        << QStringList{"app.bin", "0x3f0000"} << true << "app.bin" << 0x3F0000u << QString();
    QTest::newRow("third field ignored") << QStringList{"app.bin", "0x10000", "extra"} << true << "app.bin" << 0x10000u
                                         << QString();
    QTest::newRow("image in a subfolder")
        << QStringList{"images/boot.bin", "0x1000"} << true << "images/boot.bin" << 0x1000u << QString();
    QTest::newRow("empty image file") << QStringList{"empty.bin", "0x9000"} << true << "empty.bin" << 0x9000u
                                      << QString();
    QTest::newRow("one field") << QStringList{"app.bin"} << false << QString() << 0u
                               << "[ERROR] block_string size is less than 2";
    // A missing or upper-case prefix gives the "not in hex format" message, including for an empty
    // field.
    QTest::newRow("upper-case X") << QStringList{"app.bin", "0X10000"} << false << QString() << 0u << notHex;
    QTest::newRow("decimal offset") << QStringList{"app.bin", "65536"} << false << QString() << 0u << notHex;
    QTest::newRow("empty offset") << QStringList{"app.bin", ""} << false << QString() << 0u << notHex;
    // With the prefix present, digits that do not parse or a value of 2^31 or more give the
    // "Failed to parse" message; 0x80000000 is one above the largest accepted offset.
    QTest::newRow("offset of 2^31") << QStringList{"app.bin", "0x80000000"} << false << QString() << 0u << badOffset;
    QTest::newRow("offset 0xFFFFFFFF") << QStringList{"app.bin", "0xFFFFFFFF"} << false << QString() << 0u << badOffset;
    QTest::newRow("not a hex digit") << QStringList{"app.bin", "0x12G4"} << false << QString() << 0u << badOffset;
    QTest::newRow("prefix alone") << QStringList{"app.bin", "0x"} << false << QString() << 0u << badOffset;
    QTest::newRow("doubled prefix") << QStringList{"app.bin", "0x0x10"} << false << QString() << 0u << badOffset;
    QTest::newRow("signed offset") << QStringList{"app.bin", "0x-10"} << false << QString() << 0u << badOffset;
    QTest::newRow("missing image file") << QStringList{"missing.bin", "0x10000"} << false << QString() << 0u
                                        << "[ERROR] Can't open file %folder/missing.bin";
    // Names that leave the firmware folder are refused, and the message quotes the name as it was
    // given.
    QTest::newRow("name climbing out of the folder")
        << QStringList{"../../outside.bin", "0x10000"} << false << QString() << 0u << leaves.arg("../../outside.bin");
    QTest::newRow("name climbing out after a folder") << QStringList{"images/../../outside.bin", "0x10000"} << false
                                                      << QString() << 0u << leaves.arg("images/../../outside.bin");
    QTest::newRow("name climbing out with backslashes")
        << QStringList{"..\\outside.bin", "0x10000"} << false << QString() << 0u << leaves.arg("..\\outside.bin");
    // %sandbox becomes the absolute sandbox path, so this name points at a file that really
    // exists.
    QTest::newRow("absolute name") << QStringList{"%sandbox/outside.bin", "0x10000"} << false << QString() << 0u
                                   << leaves.arg("%sandbox/outside.bin");
    QTest::newRow("drive name") << QStringList{"C:\\outside.bin", "0x10000"} << false << QString() << 0u
                                << leaves.arg("C:\\outside.bin");
}

void InstallerFormatsTest::parseBlockString()
{
    QFETCH(QStringList, fields);
    QFETCH(bool, ok);
    QFETCH(QString, name);
    QFETCH(uint, offset);
    QFETCH(QString, message);
    // The length is given so the image is exactly these 16 bytes, including the non-text bytes at
    // the start.
    const QByteArray image("\xE9\x03\x02\x20 image bytes", 16);
    const QString folder = path("firmware/snap");
    writeTree(folder, FileTree{{"app.bin", image}, {"images/boot.bin", image}, {"empty.bin", ""}});
    // The folder is two levels below the sandbox root, so "../../outside.bin" reaches this file,
    // which does exist.
    writeTree(sandbox_->path(), FileTree{{"outside.bin", "must not be flashed"}});
    for (QString& field : fields)
        field.replace(QLatin1String("%sandbox"), sandbox_->path());
    message.replace(QLatin1String("%folder"), folder).replace(QLatin1String("%sandbox"), sandbox_->path());

    zebtest::MessageCapture log;
    DataBlock block;
    // On failure the block keeps its defaults, which is why an empty name and offset 0 are
    // expected.
    QCOMPARE(parse_block_string(std::vector<QString>(fields.cbegin(), fields.cend()), folder, block), ok);
    QCOMPARE(log.lines(), message.isEmpty() ? QStringList() : QStringList{QStringLiteral("info ") + message});
    QCOMPARE(block.name, name);
    QCOMPARE(block.offset, uint32_t(offset));
    if (ok) {
        // empty.bin loads as zero bytes, and every other accepted name loads as the 16-byte image.
        const QByteArray expected = fields.first() == QLatin1String("empty.bin") ? QByteArray() : image;
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(block.data.data()), qsizetype(block.data.size())), expected);
    }
    // Checked for every row, failing ones included: the outside file's text must never reach the
    // block data.
    QVERIFY(std::string(block.data.begin(), block.data.end()).find("must not") == std::string::npos);
}

void InstallerFormatsTest::manifestRowToBlock()
{
    // A blank in the manifest's file name is dropped before the file is looked up.
    const QString folder = path("firmware/snap");
    writeTree(folder, FileTree{{"myapp.bin", "app"}});
    std::vector<std::vector<QString>> rows;
    // The header comment line is skipped and the blanks around the offset are trimmed, giving
    // exactly one row.
    QVERIFY(parse_csv(QStringLiteral("# image, offset\r\nmy app.bin , 0x10000\r\n"), rows, false));
    QCOMPARE(rows.size(), size_t(1));
    DataBlock block;
    QVERIFY(parse_block_string(rows.front(), folder, block));
    QCOMPARE(block.name, QStringLiteral("myapp.bin"));
    QCOMPARE(block.offset, 0x10000u);
    QCOMPARE(block.data, (std::vector<uint8_t>{'a', 'p', 'p'}));
}
