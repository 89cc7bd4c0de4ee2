/*
 * Exercises the installer's ZIP readers end to end: each test builds an archive in memory with
 * ZipTestWriter (or with the system zip tool), writes it into the sandbox, and runs either
 * extractZipArchive for firmware packages or extractFlatModulesZip for module packages. It then
 * compares the tree read back from the destination and the captured log lines against its data
 * row. Firmware rows pin down how entry names map to files: leading separators dropped,
 * backslashes turned into slashes, names with parent, dot, drive or stream parts skipped, and a
 * top folder named after the destination or snapshot removed. Module rows require flat names of at
 * most 64 bytes. Fault rows expect one exact message and no bad.bin left behind; QTest runs each
 * _data function to fill the rows its test then fetches.
 */
#include "tst_installer_formats.h"

#include "support/log_assert.h"
#include "zip_test_writer.h"

#include "installer/package_zip_reader.h"
#include "server/device_version_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Fills size bytes from a linear congruential state started from the seed, keeping one byte per
// step, so content is the same on every run for one seed, differs between seeds and barely
// compresses; size 0 yields an empty array.
QByteArray patterned(int size, int seed)
{
    QByteArray bytes(size, '\0');
    // The seed is multiplied before use and 1 is added, so seed 0 starts from state 1.
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Only bits 24 to 31 of the 32-bit state reach the output byte.
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// Repeats one short phrase until at least size bytes exist, then cuts to exactly size, giving data
// that deflate shrinks well; compressible(4000) is that phrase repeated and truncated at byte
// 4000.
QByteArray compressible(int size)
{
    QByteArray bytes;
    // For size 0 the loop never runs and an empty array comes back.
    while (bytes.size() < size)
        bytes += "partition table entry 0x10000 app.bin ";
    bytes.truncate(size);
    return bytes;
}

// Every fault row names its broken entry bad.bin, so each fault test can check afterwards that no
// file of that name was written; rows override single fields of the returned entry.
ZipTestEntry badEntry(const QByteArray& content = QByteArray("payload of the entry"))
{
    ZipTestEntry entry{"bad.bin", content};
    return entry;
}

// The default content is compressible, so the deflated data is much shorter than the declared
// uncompressed size and size tampering is visible.
ZipTestEntry deflatedBadEntry(const QByteArray& content = compressible(4000))
{
    ZipTestEntry entry{"bad.bin", content};
    entry.deflate = true;
    return entry;
}

// Wraps one prepared entry into a complete archive with its central directory and end record.
QByteArray archiveWith(const ZipTestEntry& entry)
{
    return ZipTestWriter().add(entry).build();
}

// A ZIP64 local and central extra field with both sizes, as a ZIP64 writer leaves it.
QByteArray zip64Extra(quint64 size)
{
    // After the 4 header bytes the same size is written twice, each as 8 bytes with the lowest
    // byte first, 20 bytes in all.
    QByteArray extra;
    extra.append("\x01\x00\x10\x00", 4);
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 8; ++i)
            extra.append(char((size >> (8 * i)) & 0xFF));
    }
    return extra;
}

// Warnings print paths inside double quotes, so expected texts are built the same way: a path p
// becomes "p" with the quotes included.
QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Drops folder keys, which end in '/', and keeps the file keys in the tree's own order.
QStringList fileKeys(const FileTree& tree)
{
    QStringList keys;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (!it.key().endsWith(QLatin1Char('/')))
            keys.append(it.key());
    }
    return keys;
}

// The folders of each file path plus the files, as readTree lists them.
FileTree withFolders(const FileTree& files)
{
    // Adds a key with a trailing slash for every parent of each file; "a/b/c.bin" splits into
    // three parts and adds "a/" for i = 1 and "a/b/" for i = 2, with empty content.
    FileTree tree = files;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QStringList parts = it.key().split(QLatin1Char('/'));
        for (int i = 1; i < parts.size(); ++i)
            tree.insert(parts.mid(0, i).join(QLatin1Char('/')) + QLatin1Char('/'), QByteArray());
    }
    return tree;
}

} // namespace

// Each row pairs an archive that must extract without any message with the exact tree, folders
// included, that it must leave in the destination.
void InstallerFormatsTest::firmwareEntries_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<FileTree>("expected");

    // 5000 bytes that deflate cannot shrink, standing in for a binary image.
    const QByteArray binary = patterned(5000, 1);
    // 200000 bytes of repeated text, so the deflated entry is far smaller than its content.
    const QByteArray text = compressible(200000);
    // This entry is deflated and its sizes and CRC follow the data in a descriptor, so the reader
    // must take them from the central directory.
    ZipTestEntry described{"app.bin", text};
    described.deflate = true;
    described.dataDescriptor = true;
    ZipTestEntry withExtra{"boot.bin", binary};
    // An extra field of 9 bytes that the reader has to step over to find the data.
    withExtra.extra = QByteArray("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
    // 10485760 zero bytes deflate to a tiny stream, so this row checks that a very high expansion
    // ratio is still accepted.
    const QByteArray zeros(10 * 1024 * 1024, '\0');

    QTest::newRow("stored file") << ZipTestWriter().addStored("boot.bin", binary).build()
                                 << FileTree{{"boot.bin", binary}};
    QTest::newRow("deflated file") << ZipTestWriter().addDeflated("app.bin", text).build()
                                   << FileTree{{"app.bin", text}};
    QTest::newRow("empty stored file") << ZipTestWriter().addStored("empty.bin", "").build()
                                       << FileTree{{"empty.bin", ""}};
    QTest::newRow("empty deflated file") << ZipTestWriter().addDeflated("empty.bin", "").build()
                                         << FileTree{{"empty.bin", ""}};
    // spare/ holds no file, so withFolders would not list it; the lambda inserts it by hand after
    // the folders of the two files.
    QTest::newRow("folders and nested files")
        << ZipTestWriter()
               .addFolder("boot/")
               .addStored("boot/b.bin", binary)
               .addFolder("spare/")
               .addDeflated("app/sub/c.bin", text)
               .build()
        << [&] {
               FileTree tree = withFolders(FileTree{{"boot/b.bin", binary}, {"app/sub/c.bin", text}});
               tree.insert(QStringLiteral("spare/"), QByteArray());
               return tree;
           }();
    // The stored name uses a backslash, yet the expected tree has "dir/" and "dir/file.bin".
    QTest::newRow("backslash separators") << ZipTestWriter().addStored("dir\\file.bin", binary).build()
                                          << withFolders(FileTree{{"dir/file.bin", binary}});
    QTest::newRow("data descriptor") << archiveWith(described) << FileTree{{"app.bin", text}};
    QTest::newRow("extra fields") << archiveWith(withExtra) << FileTree{{"boot.bin", binary}};
    // 65535 bytes is the longest archive comment the end record's 16-bit length can declare; the
    // reader must still find the end record before it.
    QTest::newRow("comment of 65535 bytes")
        << ZipTestWriter().addStored("boot.bin", binary).setComment(QByteArray(65535, 'c')).build()
        << FileTree{{"boot.bin", binary}};
    // The end record counts 1 entry while the directory holds two, and the expected tree has only
    // the first file, so the count decides how many entries are read.
    QTest::newRow("count below the directory size")
        << ZipTestWriter().addStored("first.bin", binary).addStored("second.bin", binary).setEntryCount(1).build()
        << FileTree{{"first.bin", binary}};
    QTest::newRow("no entries") << ZipTestWriter().build() << FileTree();
    // A count of zero yields an empty destination even though an entry is stored.
    QTest::newRow("count of zero over a stored entry")
        << ZipTestWriter().addStored("boot.bin", binary).setEntryCount(0).build() << FileTree();
    // ZIP64 records are written but the ordinary end record holds no ZIP64 markers, and the row
    // expects a normal extraction.
    QTest::newRow("ZIP64 records beside a complete end record")
        << ZipTestWriter().addStored("boot.bin", binary).setZip64Records(true).build()
        << FileTree{{"boot.bin", binary}};
    QTest::newRow("ten mebibytes of zeros")
        << ZipTestWriter().addDeflated("zeros.bin", zeros).build() << FileTree{{"zeros.bin", zeros}};
}

// Runs one firmware row: the archive is written to disk, extracted, and the log and the
// destination tree are compared.
void InstallerFormatsTest::firmwareEntries()
{
    QFETCH(QByteArray, archive);
    QFETCH(FileTree, expected);
    const QString zipPath = path("package.zip");
    const QString dest = path("dest/pkg");
    // The destination must exist beforehand; it lies two levels down so a stray write above it
    // would show up in other tests.
    QVERIFY(QDir().mkpath(dest));
    // Writes the archive into the sandbox root, the same file zipPath names.
    writeTree(sandbox_->path(), FileTree{{"package.zip", archive}});

    // Capture starts before extraction, so the empty comparison below proves the reader logged
    // nothing.
    zebtest::MessageCapture log;
    QVERIFY(extractZipArchive(zipPath, dest));
    QCOMPARE(log.lines(), QStringList());
    // readTree lists folders as well, so extra folders created by the reader would fail this
    // comparison.
    QCOMPARE(readTree(dest), expected);
}

// Each row gives a raw entry name and the relative path it must be written to; an empty path means
// the entry is skipped without a message.
void InstallerFormatsTest::firmwareEntryNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("written");

    // Any part equal to ".." makes the whole entry skipped, wherever it stands.
    QTest::newRow("parent part") << QByteArray("../x") << QString();
    QTest::newRow("parent after a folder") << QByteArray("a/../../x") << QString();
    QTest::newRow("parent with backslash") << QByteArray("..\\x") << QString();
    QTest::newRow("trailing parent") << QByteArray("a/..") << QString();
    // A colon anywhere in a part is refused, which covers drive prefixes and stream names alike.
    QTest::newRow("drive-relative") << QByteArray("C:x") << QString();
    QTest::newRow("drive with backslash") << QByteArray("C:\\x") << QString();
    QTest::newRow("drive with slash") << QByteArray("C:/x") << QString();
    QTest::newRow("stream name") << QByteArray("app.bin:hidden") << QString();
    // Names that are empty or contain only separators leave nothing to write and are skipped.
    QTest::newRow("empty name") << QByteArray("") << QString();
    QTest::newRow("slash only") << QByteArray("/") << QString();
    QTest::newRow("separators only") << QByteArray("\\/\\") << QString();
    // A "." part is refused too, rather than being folded away.
    QTest::newRow("dot part inside") << QByteArray("a/./b") << QString();
    QTest::newRow("dot part first") << QByteArray("./a") << QString();
    QTest::newRow("dot alone") << QByteArray(".") << QString();
    // Leading separators are dropped; what remains follows the rules of a relative name.
    QTest::newRow("absolute") << QByteArray("/abs") << QStringLiteral("abs");
    QTest::newRow("absolute with a folder") << QByteArray("/abs/x") << QStringLiteral("abs/x");
    QTest::newRow("root-relative with backslashes") << QByteArray("\\dir\\file.bin") << QStringLiteral("dir/file.bin");
    // Two leading backslashes are dropped like one, so a UNC name becomes a relative path starting
    // with the server part.
    QTest::newRow("UNC path") << QByteArray("\\\\server\\share\\x") << QStringLiteral("server/share/x");
    QTest::newRow("UNC path with slashes") << QByteArray("//server/share/x") << QStringLiteral("server/share/x");
    QTest::newRow("mixed leading separators") << QByteArray("\\/\\a.bin") << QStringLiteral("a.bin");
    // The leading separator is dropped first, and the remaining "../x" then falls under the parent
    // rule.
    QTest::newRow("rooted parent") << QByteArray("/../x") << QString();
    QTest::newRow("rooted parent with backslashes") << QByteArray("\\..\\x") << QString();
    QTest::newRow("rooted climb after a folder") << QByteArray("/a/../../x") << QString();
    QTest::newRow("rooted dot part") << QByteArray("/./a") << QString();
    QTest::newRow("rooted drive") << QByteArray("/C:/x") << QString();
    // After the separators are dropped, "?" and "C:" remain, and the colon rule skips the entry.
    QTest::newRow("device path") << QByteArray("\\\\?\\C:\\x") << QString();
    QTest::newRow("UNC parent") << QByteArray("\\\\server\\..\\..\\x") << QString();
    QTest::newRow("nested relative path") << QByteArray("a/b/c.bin") << QStringLiteral("a/b/c.bin");
    QTest::newRow("backslash separators") << QByteArray("dir\\file.bin") << QStringLiteral("dir/file.bin");
    // An empty part between two slashes is dropped, so "a//b.bin" becomes "a/b.bin".
    QTest::newRow("doubled separators") << QByteArray("a//b.bin") << QStringLiteral("a/b.bin");
    // Only a part that is exactly ".." is refused; a name starting with two dots is kept.
    QTest::newRow("dots inside a name") << QByteArray("..x") << QStringLiteral("..x");
}

// Extracts keep.bin and the named entry, then checks the whole out folder and the sandbox root so
// that any file written outside the destination is found.
void InstallerFormatsTest::firmwareEntryNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, written);
    // The destination lies two folders deep, so a name that climbs out would land in the sandbox.
    const QString dest = path("out/in/pkg");
    QVERIFY(QDir().mkpath(dest));
    const QString zipPath = path("names.zip");
    // keep.bin goes first, so a skipped name still leaves one file and the extraction still has to
    // succeed.
    QVERIFY(ZipTestWriter().addStored("keep.bin", "k").addStored(name, "x").writeTo(zipPath));

    zebtest::MessageCapture log;
    QVERIFY(extractZipArchive(zipPath, dest));
    // Skipped names produce no warning, so the log must stay empty for every row.
    QCOMPARE(log.lines(), QStringList());

    // Keys are relative to out, so the destination's own "in/pkg/" prefix is part of each expected
    // key.
    FileTree expected{{"in/pkg/keep.bin", "k"}};
    if (!written.isEmpty())
        expected.insert(QStringLiteral("in/pkg/") + written, "x");
    QCOMPARE(readTree(path("out")), withFolders(expected));
    // The tmp folder must stay empty, so nothing written during extraction may be left there.
    QCOMPARE(readTree(path("tmp")), FileTree());
    // Only these three entries may exist at the sandbox root; a name that climbed out of out would
    // add one.
    QCOMPARE(QDir(sandbox_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList({"names.zip", "out", "tmp"}));
}

// Rows give the destination folder's name, the entry names and the files expected under the
// destination after the top-folder rule.
void InstallerFormatsTest::firmwareTopFolder_data()
{
    QTest::addColumn<QString>("destName");
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<QStringList>("files");

    // The top folder "pkg" matches the destination name "pkg", so it is removed from both entries.
    QTest::newRow("top folder named like the destination")
        << "pkg" << QByteArrayList{"pkg/a.bin", "pkg/sub/b.bin"} << QStringList{"a.bin", "sub/b.bin"};
    // Only the first part is compared, so a deeper folder named like the destination stays.
    QTest::newRow("deeper folder of that name kept") << "b" << QByteArrayList{"a/b/x.bin"} << QStringList{"a/b/x.bin"};
    // For a destination ending in ".extracting", a root-level package is written unchanged.
    QTest::newRow("root-level package into the temporary folder")
        << "snap.extracting" << QByteArrayList{"a.bin", "sub/b.bin"} << QStringList{"a.bin", "sub/b.bin"};
    // Both "snap" and "snap.extracting" count as the top folder for a destination named
    // "snap.extracting".
    QTest::newRow("top folder named after the snapshot")
        << "snap.extracting" << QByteArrayList{"snap/a.bin", "snap/sub/b.bin"} << QStringList{"a.bin", "sub/b.bin"};
    QTest::newRow("top folder named like the temporary folder")
        << "snap.extracting" << QByteArrayList{"snap.extracting/a.bin"} << QStringList{"a.bin"};
    QTest::newRow("other top folder kept")
        << "snap.extracting" << QByteArrayList{"other/a.bin"} << QStringList{"other/a.bin"};
    // "Snap" differs from "snap" in case only and is kept, so the comparison is exact.
    QTest::newRow("top folder compared case-sensitively")
        << "snap.extracting" << QByteArrayList{"Snap/a.bin"} << QStringList{"Snap/a.bin"};
    // Only one part is removed: "pkg/pkg/a.bin" becomes "pkg/a.bin".
    QTest::newRow("only the first part dropped")
        << "pkg" << QByteArrayList{"pkg/pkg/a.bin"} << QStringList{"pkg/a.bin"};
    // Leading separators are dropped before the top-folder rule, so the rooted names are stripped
    // like plain ones.
    QTest::newRow("rooted top folder named like the destination")
        << "pkg" << QByteArrayList{"/pkg/a.bin", "\\pkg\\sub\\b.bin"} << QStringList{"a.bin", "sub/b.bin"};
}

// The destination sits under firmware/ so its name alone is what the top-folder rule sees.
void InstallerFormatsTest::firmwareTopFolder()
{
    QFETCH(QString, destName);
    QFETCH(QByteArrayList, entries);
    QFETCH(QStringList, files);
    const QString dest = path("firmware/") + destName;
    QVERIFY(QDir().mkpath(dest));
    ZipTestWriter writer;
    for (const QByteArray& entry : entries)
        writer.addStored(entry, entry);
    const QString zipPath = path("package.zip");
    QVERIFY(writer.writeTo(zipPath));

    QVERIFY(extractZipArchive(zipPath, dest));
    const FileTree tree = readTree(dest);
    // Only files are compared, since the rule is about where files land and folder keys would
    // repeat the same information.
    QCOMPARE(fileKeys(tree), files);
}

// One table of names through both sides: the reader unpacks a release's package as the workflow
// does (temporary folder, then renamed into place), and the catalogue check must find each file
// exactly where the reader put it, and refuse a name the reader skipped.
void InstallerFormatsTest::catalogueCheckFindsWhatTheReaderWrote_data()
{
    // Rows give a raw entry name and where it must appear under the release folder; the same name
    // then goes into the catalogue.
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("placed"); // under the release folder; empty: skipped

    QTest::newRow("plain") << QByteArray("app.bin") << "app.bin";
    QTest::newRow("in a folder") << QByteArray("images/boot.bin") << "images/boot.bin";
    QTest::newRow("backslash separators") << QByteArray("images\\boot.bin") << "images/boot.bin";
    QTest::newRow("rooted") << QByteArray("/abs.bin") << "abs.bin";
    QTest::newRow("rooted with backslash") << QByteArray("\\abs.bin") << "abs.bin";
    QTest::newRow("UNC with slashes") << QByteArray("//srv/share/x.bin") << "srv/share/x.bin";
    QTest::newRow("UNC") << QByteArray("\\\\srv\\share\\x.bin") << "srv/share/x.bin";
    QTest::newRow("top folder named after the snapshot") << QByteArray("snap1/app.bin") << "app.bin";
    QTest::newRow("rooted top folder") << QByteArray("/snap1/app.bin") << "app.bin";
    QTest::newRow("top folder named like the unpack folder") << QByteArray("snap1.extracting/app.bin") << "app.bin";
    QTest::newRow("snapshot folder inside it") << QByteArray("snap1/snap1/app.bin") << "snap1/app.bin";
    QTest::newRow("other case kept") << QByteArray("Snap1/app.bin") << "Snap1/app.bin";
    QTest::newRow("deeper snapshot folder kept") << QByteArray("other/snap1/app.bin") << "other/snap1/app.bin";
    QTest::newRow("parent") << QByteArray("../x.bin") << QString();
    QTest::newRow("climb after a folder") << QByteArray("a/../x.bin") << QString();
    QTest::newRow("dot part") << QByteArray("a/./b.bin") << QString();
    QTest::newRow("drive") << QByteArray("C:/x.bin") << QString();
    QTest::newRow("stream") << QByteArray("app.bin:hidden") << QString();
    QTest::newRow("device path") << QByteArray("\\\\?\\C:\\x.bin") << QString();
    // "snap1/" is only the top folder itself; after removal nothing is left, so no file appears
    // and the check fails.
    QTest::newRow("top folder alone") << QByteArray("snap1/") << QString();
}

// Unpacks one entry into the temporary folder, renames it into place, then asks checkFirmwareFiles
// whether the catalogue entry matches what is on disk.
void InstallerFormatsTest::catalogueCheckFindsWhatTheReaderWrote()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, placed);
    const QByteArray content = patterned(300, 7);
    const QString firmwareRoot = path("program/firmware");
    // The unpack folder is the snapshot name plus kFirmwareExtractingSuffix, so the top-folder
    // rule sees the same name the workflow uses.
    const QString unpackFolder = firmwareRoot + "/snap1" + kFirmwareExtractingSuffix;
    QVERIFY(QDir().mkpath(unpackFolder));
    const QString zipPath = path("snap1.zip");
    QVERIFY(ZipTestWriter().addStored(name, content).writeTo(zipPath));
    QVERIFY(extractZipArchive(zipPath, unpackFolder));
    // The rename turns the temporary folder into the release folder, which is where
    // checkFirmwareFiles looks.
    QVERIFY(QDir(firmwareRoot).rename(QFileInfo(unpackFolder).fileName(), "snap1"));

    const FileTree tree = readTree(firmwareRoot + "/snap1");
    // A skipped name must leave the release folder without files.
    QCOMPARE(fileKeys(tree), placed.isEmpty() ? QStringList() : QStringList{placed});

    DeviceFWVersions release;
    release.snapshotName = "snap1";
    // The catalogue keeps the raw archive name, so the check passes only if it maps the name the
    // same way the reader did; the CRC comes from the content actually stored.
    release.files = {FirmwareFile{QString::fromUtf8(name), ZipTestWriter::crc32(content)}};
    // Warnings from a failing check are captured but not compared; only the returned result
    // matters here.
    zebtest::MessageCapture log;
    QCOMPARE(checkFirmwareFiles(release, firmwareRoot), !placed.isEmpty());
}

// Each row expects extraction to fail with exactly one warning; %archive and %dest in the texts
// are filled in when the test runs.
void InstallerFormatsTest::firmwareFaults_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<FileTree>("destSetup");
    QTest::addColumn<QString>("warning");

    const QString notZip = QStringLiteral("Downloaded firmware is not a valid ZIP archive: %archive");
    const QString zip64 = QStringLiteral("Downloaded firmware ZIP64 archives are not supported: %archive");
    const QString central = QStringLiteral("Downloaded firmware ZIP central directory is broken: %archive");
    const QString unpack = QStringLiteral("Failed unpack firmware ZIP entry: \"bad.bin\"");
    const QString crc = QStringLiteral("Firmware ZIP entry CRC mismatch: \"bad.bin\"");
    const QString data = QStringLiteral("Downloaded firmware ZIP entry data is broken: \"bad.bin\"");
    const QString local = QStringLiteral("Downloaded firmware ZIP local header is broken: \"bad.bin\"");
    // A valid one-entry archive that the truncation row cuts short.
    const QByteArray good = ZipTestWriter().addStored("a.bin", patterned(300, 2)).build();
    const QByteArray content = compressible(4000);

    QTest::newRow("missing archive") << false << QByteArray() << FileTree()
                                     << QStringLiteral("Failed open downloaded firmware archive: %archive");
    QTest::newRow("empty file") << true << QByteArray() << FileTree() << notZip;
    // 21 bytes is shorter than the 22-byte end record, so no end record can be found.
    QTest::newRow("shorter than an end record") << true << QByteArray(21, 'P') << FileTree() << notZip;
    // Cutting the last 10 bytes breaks the end record, and the file reads as no ZIP at all.
    QTest::newRow("truncated download") << true << good.left(good.size() - 10) << FileTree() << notZip;
    // One trailing byte after a full 65535-byte comment puts the end record further from the end
    // than any valid comment allows, so the search does not reach it.
    QTest::newRow("end record beyond the longest comment")
        << true << ZipTestWriter().addStored("a.bin", "a").setComment(QByteArray(65535, 'c')).setTrailer("t").build()
        << FileTree() << notZip;
    // An entry count of 0xFFFF is read as a ZIP64 marker and refused with the ZIP64 message.
    QTest::newRow("ZIP64 entry count") << true << ZipTestWriter().addStored("a.bin", "a").setEntryCount(0xFFFF).build()
                                       << FileTree() << zip64;
    // The same offset 0xFFFFFFFF gives the ZIP64 message when ZIP64 records are present and the
    // broken-directory message when they are absent.
    QTest::newRow("ZIP64 directory offset with ZIP64 records")
        << true
        << ZipTestWriter().addStored("a.bin", "a").setCentralDirectoryOffset(0xFFFFFFFF).setZip64Records(true).build()
        << FileTree() << zip64;
    QTest::newRow("directory offset 0xFFFFFFFF without ZIP64 records")
        << true << ZipTestWriter().addStored("a.bin", "a").setCentralDirectoryOffset(0xFFFFFFFF).build() << FileTree()
        << central;

    ZipTestEntry entry = badEntry();
    entry.badCentralSignature = true;
    QTest::newRow("bad central signature") << true << archiveWith(entry) << FileTree() << central;
    // Counting two entries over one stored entry runs past the directory's end.
    QTest::newRow("more entries counted than stored")
        << true << ZipTestWriter().addStored("a.bin", "a").setEntryCount(2).build() << FileTree() << central;
    QTest::newRow("directory offset past the end")
        << true << ZipTestWriter().addStored("a.bin", "a").setCentralDirectoryOffset(0x7FFFFF00).build() << FileTree()
        << central;
    entry = badEntry();
    // A name length of 5000 reaches past the end of the file, which has its own message.
    entry.centralNameLength = 5000;
    QTest::newRow("name past the end") << true << archiveWith(entry) << FileTree()
                                       << QStringLiteral("Downloaded firmware ZIP entry name is broken: %archive");
    entry = badEntry();
    entry.badLocalSignature = true;
    QTest::newRow("bad local signature") << true << archiveWith(entry) << FileTree() << local;
    entry = badEntry();
    // A local header offset of 0x7FFFFFFF points far past any small archive.
    entry.localHeaderOffset = 0x7FFFFFFF;
    QTest::newRow("local header past the end") << true << archiveWith(entry) << FileTree() << local;
    entry = badEntry();
    // A compressed size of 100000 runs past the end of this short archive.
    entry.compressedSize = 100000;
    QTest::newRow("data past the end") << true << archiveWith(entry) << FileTree() << data;
    entry = badEntry();
    // Both sizes are set to 0xFFFFFFFF with the real size held only in the ZIP64 extra field, and
    // the row expects the data to count as broken.
    entry.compressedSize = 0xFFFFFFFF;
    entry.uncompressedSize = 0xFFFFFFFF;
    entry.extra = zip64Extra(quint64(entry.content.size()));
    QTest::newRow("ZIP64 size markers") << true << archiveWith(entry) << FileTree() << data;
    entry = badEntry();
    // Method 12 is neither stored nor deflated, and the warning quotes the number.
    entry.method = 12;
    QTest::newRow("unknown method") << true << archiveWith(entry) << FileTree()
                                    << QStringLiteral("Unsupported firmware ZIP compression method: 12 \"bad.bin\"");
    entry = badEntry();
    // Flipping the lowest bit gives a CRC one bit away from the correct one.
    entry.crc = ZipTestWriter::crc32(entry.content) ^ 1;
    QTest::newRow("stored CRC mismatch") << true << archiveWith(entry) << FileTree() << crc;
    entry = deflatedBadEntry();
    entry.crc = 0;
    QTest::newRow("deflated CRC mismatch") << true << archiveWith(entry) << FileTree() << crc;
    // Declared sizes 10 bytes above and below the real 4000 must both fail, so the inflated length
    // has to match exactly.
    entry = deflatedBadEntry(content);
    entry.uncompressedSize = quint32(content.size() + 10);
    QTest::newRow("stream ends before the declared size") << true << archiveWith(entry) << FileTree() << unpack;
    entry = deflatedBadEntry(content);
    entry.uncompressedSize = quint32(content.size() - 10);
    QTest::newRow("stream longer than the declared size") << true << archiveWith(entry) << FileTree() << unpack;
    entry = deflatedBadEntry(content);
    // Only the first 20 bytes of the raw deflate stream are kept, so inflation ends early.
    entry.data = ZipTestWriter::rawDeflate(content).left(20);
    QTest::newRow("truncated stream") << true << archiveWith(entry) << FileTree() << unpack;
    entry = deflatedBadEntry();
    // 0x7FFFFFFF is 2147483647, the largest signed 32-bit value, far more than the small stream
    // can hold.
    entry.uncompressedSize = 0x7FFFFFFF;
    QTest::newRow("declared size beyond what the data can hold") << true << archiveWith(entry) << FileTree() << unpack;
    entry = deflatedBadEntry();
    // 0x80000000 is 2147483648, one beyond that value, which turns negative if read as a signed
    // 32-bit number.
    entry.uncompressedSize = 0x80000000;
    QTest::newRow("declared size of 2^31") << true << archiveWith(entry) << FileTree() << unpack;
    entry = badEntry();
    // Flag bit 0 marks the entry as encrypted; the data is 12 header bytes plus content-sized
    // bytes, and the row expects the CRC check to reject it.
    entry.flags = 0x0001;
    entry.data = patterned(12, 3) + patterned(entry.content.size(), 4);
    QTest::newRow("encrypted stored entry") << true << archiveWith(entry) << FileTree() << crc;
    entry = deflatedBadEntry();
    entry.flags = 0x0001;
    // 40 bytes of 0xFF stand in for encrypted deflated data, and the row expects inflation to
    // fail.
    entry.data = QByteArray(40, '\xFF');
    QTest::newRow("encrypted deflated entry") << true << archiveWith(entry) << FileTree() << unpack;
    const QString control = QStringLiteral("Downloaded firmware ZIP entry name holds a control character: \"%1\"");
    // Builds a row whose second entry carries a control character; the warning shows it escaped,
    // as given in shown.
    const auto controlRow = [&](const char* row, const QByteArray& name, const QString& shown) {
        QTest::newRow(row) << true << ZipTestWriter().addStored("a.bin", "a").addStored(name, "x").build() << FileTree()
                           << control.arg(shown);
    };
    // The NUL is inside the 12-byte name, so the name length is given explicitly rather than cut
    // at the NUL.
    controlRow("NUL in a name", QByteArray("bad.bin\0evil", 12), QStringLiteral("bad.bin\\u0000evil"));
    controlRow("line feed in a name", "bad.bin\n", QStringLiteral("bad.bin\\n"));
    controlRow("tab in a folder name", "sub\tdir/bad.bin", QStringLiteral("sub\\tdir/bad.bin"));
    controlRow("DEL in a name", "bad.bin\x7f", QStringLiteral("bad.bin\\u007F"));
    controlRow("C1 control in a name", "bad\xc2\x85.bin", QStringLiteral("bad\\u0085.bin"));
    // This name would be skipped for its parent part, yet the control character still fails the
    // extraction with a warning.
    controlRow("control character in a skipped name", "../bad\x01", QStringLiteral("../bad\\u0001"));
    // A file named blocker already sits where the folder entry must go, so creating that folder
    // fails.
    QTest::newRow("folder entry over a file")
        << true << ZipTestWriter().addFolder("blocker/").build() << FileTree{{"blocker", "x"}}
        << QStringLiteral("Failed create firmware directory: \"%dest/blocker\"");
    QTest::newRow("file under a file") << true << ZipTestWriter().addStored("blocker/bad.bin", "x").build()
                                       << FileTree{{"blocker", "x"}}
                                       << QStringLiteral("Failed create firmware directory: \"%dest/blocker\"");
}

// Runs one fault row: prepares the destination and possibly the archive, expects failure, then
// compares the single warning.
void InstallerFormatsTest::firmwareFaults()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, archive);
    QFETCH(FileTree, destSetup);
    QFETCH(QString, warning);
    const QString zipPath = path("package.zip");
    const QString dest = path("dest");
    QVERIFY(QDir().mkpath(dest));
    // destSetup places files in the destination before extraction, such as the blocker file.
    writeTree(dest, destSetup);
    // The missing-archive row skips writing, so the file does not exist at all.
    if (exists)
        writeTree(sandbox_->path(), FileTree{{"package.zip", archive}});

    zebtest::MessageCapture log;
    QVERIFY(!extractZipArchive(zipPath, dest));
    // %archive becomes the quoted archive path and %dest the bare destination path, matching how
    // each warning prints them.
    warning.replace(QLatin1String("%archive"), quoted(zipPath)).replace(QLatin1String("%dest"), dest);
    QCOMPARE(log.lines(), QStringList{QStringLiteral("warning ") + warning});
    // No fault row may leave a bad.bin file behind, whatever stage failed.
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/bad.bin")));
}

void InstallerFormatsTest::oversizedArchives()
{
    // A sparse file larger than any archive with 32-bit offsets is refused before it is read.
    const QString zipPath = path("huge.zip");
    QFile file(zipPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The product is built as qint64 because 7*1024*1024*1024 = 7516192768 exceeds the int range;
    // it is also above 4294967296, the limit of 32-bit offsets.
    QVERIFY(file.resize(qint64(7) * 1024 * 1024 * 1024));
    file.close();
    QVERIFY(QDir().mkpath(path("dest")));

    zebtest::MessageCapture log;
    QVERIFY(!extractZipArchive(zipPath, path("dest")));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("warning Downloaded firmware archive is too large to load: ")
                                      + quoted(zipPath)});
    QString errorText;
    // The modules reader reports the same refusal through errorText instead of the log.
    QVERIFY(!extractFlatModulesZip(zipPath, path("dest"), errorText));
    QCOMPARE(errorText, QStringLiteral("Modules ZIP is too large to load: ") + zipPath);
}

// Each row gives a file tree to prepare, the target path to write, and the one expected warning.
void InstallerFormatsTest::extractedFileWriteFaults_data()
{
    QTest::addColumn<FileTree>("setup");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("warning");

    // Writes to /dev/full always fail, so this row reaches the write error rather than an open
    // error.
    QTest::newRow("disk full") << FileTree() << "/dev/full"
                               << "Failed write firmware file: \"/dev/full\"";
    QTest::newRow("parent is a file") << FileTree{{"blocker", "x"}} << "%sandbox/blocker/a.bin"
                                      << "Failed create firmware directory: \"%sandbox/blocker\"";
    // "dir/" makes a folder at the target path, so opening it as a file fails.
    QTest::newRow("target is a folder") << FileTree{{"dir/", ""}} << "%sandbox/dir"
                                        << "Failed create firmware file: \"%sandbox/dir\"";
}

// Calls writeExtractedFile directly with 4096 bytes, so each failure stage can be reached without
// an archive.
void InstallerFormatsTest::extractedFileWriteFaults()
{
    QFETCH(FileTree, setup);
    QFETCH(QString, target);
    QFETCH(QString, warning);
    writeTree(sandbox_->path(), setup);
    // %sandbox is replaced in both strings, so target and warning name the same real path.
    target.replace(QLatin1String("%sandbox"), sandbox_->path());
    warning.replace(QLatin1String("%sandbox"), sandbox_->path());

    zebtest::MessageCapture log;
    QVERIFY(!writeExtractedFile(target, QByteArray(4096, 'w')));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("warning ") + warning});
}

// Each row is a module archive that must extract without error or log into a flat destination.
void InstallerFormatsTest::modulesEntries_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<FileTree>("expected");

    const QByteArray name64(64, 'm');
    // 31 copies of é take 2 UTF-8 bytes each, and 62 plus 'a' gives 63 bytes.
    const QByteArray utf8Name = QStringLiteral("%1a").arg(QString(31, QChar(0xE9))).toUtf8(); // 63 bytes
    ZipTestEntry described{"lib.lua", compressible(3000)};
    described.deflate = true;
    described.dataDescriptor = true;

    QTest::newRow("stored and deflated files")
        << ZipTestWriter().addStored("a.txt", "alpha").addDeflated("b.bin", compressible(9000)).build()
        << FileTree{{"a.txt", "alpha"}, {"b.bin", compressible(9000)}};
    // 64 bytes is the longest name accepted; the faults table refuses 65.
    QTest::newRow("name of exactly 64 bytes")
        << ZipTestWriter().addStored(name64, "m").build() << FileTree{{QString::fromLatin1(name64), "m"}};
    QTest::newRow("non-ASCII name within 64 bytes")
        << ZipTestWriter().addStored(utf8Name, "u").build() << FileTree{{QString::fromUtf8(utf8Name), "u"}};
    // Names starting with a dot are allowed.
    QTest::newRow("hidden file") << ZipTestWriter().addStored(".config", "c").build() << FileTree{{".config", "c"}};
    QTest::newRow("data descriptor") << archiveWith(described) << FileTree{{"lib.lua", compressible(3000)}};
    QTest::newRow("empty file") << ZipTestWriter().addDeflated("empty", "").build() << FileTree{{"empty", ""}};
}

void InstallerFormatsTest::modulesEntries()
{
    QFETCH(QByteArray, archive);
    QFETCH(FileTree, expected);
    // The "mods/" key creates the empty destination folder next to the archive.
    writeTree(sandbox_->path(), FileTree{{"modules.zip", archive}, {"mods/", ""}});

    zebtest::MessageCapture log;
    QString error;
    // QVERIFY2 prints the error text if extraction unexpectedly fails.
    QVERIFY2(extractFlatModulesZip(path("modules.zip"), path("mods"), error), qPrintable(error));
    QCOMPARE(error, QString());
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(readTree(path("mods")), expected);
}

// Each row expects extraction to fail with one error text and the listed warnings; %archive and
// %dest are filled in at run time.
void InstallerFormatsTest::modulesFaults_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<FileTree>("destSetup");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("warnings");

    const QString flat = QStringLiteral("Modules ZIP must contain flat files only. Invalid entry: %1");
    // Empty archives and ZIP64 markers share one message in the modules reader.
    const QString noEntries = QStringLiteral("Modules ZIP has no entries or uses unsupported ZIP64: %archive");
    const QString unpack = QStringLiteral("Failed unpack modules ZIP entry: bad.bin");
    const QString crc = QStringLiteral("Modules ZIP entry CRC mismatch: bad.bin");
    // Adds a valid a.txt first, so the error comes from the second name and quotes it as written.
    const auto flatRow = [&](const char* row, const QByteArray& name) {
        QTest::newRow(row) << true << ZipTestWriter().addStored("a.txt", "a").addStored(name, "x").build() << FileTree()
                           << flat.arg(QString::fromUtf8(name)) << QStringList();
    };

    QTest::newRow("missing archive") << false << QByteArray() << FileTree()
                                     << QStringLiteral("Failed open modules ZIP: %archive") << QStringList();
    QTest::newRow("not a ZIP") << true << QByteArray("modules") << FileTree()
                               << QStringLiteral("Modules package is not a valid ZIP: %archive") << QStringList();
    QTest::newRow("no entries") << true << ZipTestWriter().build() << FileTree() << noEntries << QStringList();
    QTest::newRow("ZIP64 entry count") << true << ZipTestWriter().addStored("a.txt", "a").setEntryCount(0xFFFF).build()
                                       << FileTree() << noEntries << QStringList();

    QTest::newRow("ZIP64 directory offset with ZIP64 records")
        << true
        << ZipTestWriter().addStored("a.txt", "a").setCentralDirectoryOffset(0xFFFFFFFF).setZip64Records(true).build()
        << FileTree() << noEntries << QStringList();
    // Without ZIP64 records the offset 0xFFFFFFFF counts as a broken directory rather than ZIP64.
    QTest::newRow("directory offset 0xFFFFFFFF without ZIP64 records")
        << true << ZipTestWriter().addStored("a.txt", "a").setCentralDirectoryOffset(0xFFFFFFFF).build() << FileTree()
        << QStringLiteral("Modules ZIP central directory is broken: %archive") << QStringList();

    ZipTestEntry entry = badEntry();
    entry.badCentralSignature = true;
    QTest::newRow("bad central signature")
        << true << archiveWith(entry) << FileTree()
        << QStringLiteral("Modules ZIP central directory is broken: %archive") << QStringList();
    entry = badEntry();
    entry.centralNameLength = 5000;
    QTest::newRow("name past the end") << true << archiveWith(entry) << FileTree()
                                       << QStringLiteral("Modules ZIP entry name is broken: %archive") << QStringList();
    flatRow("file in a folder", "sub/file.bin");
    flatRow("file in a folder with backslash", "sub\\file.bin");
    // A name containing ".." or ":" is refused here even though the firmware reader would keep
    // "..x".
    flatRow("double dot", "..x");
    flatRow("colon", "a:b");
    flatRow("empty name", "");
    flatRow("name of 65 bytes", QByteArray(65, 'm'));
    // 32 copies of é give 64 bytes, and 'a' makes 65 bytes in only 33 characters, so the limit
    // counts bytes.
    flatRow("65 UTF-8 bytes in 33 characters", QStringLiteral("%1a").arg(QString(32, QChar(0xE9))).toUtf8());
    // Same as flatRow, but the error shows the name escaped as given in shown.
    const auto controlRow = [&](const char* row, const QByteArray& name, const QString& shown) {
        QTest::newRow(row) << true << ZipTestWriter().addStored("a.txt", "a").addStored(name, "x").build() << FileTree()
                           << flat.arg(shown) << QStringList();
    };
    controlRow("NUL in a name", QByteArray("a.txt\0evil", 10), QStringLiteral("a.txt\\u0000evil"));
    controlRow("carriage return in a name", "b.bin\r", QStringLiteral("b.bin\\u000D"));
    controlRow("escape in a name", "\x1b[31mb.bin", QStringLiteral("\\u001B[31mb.bin"));
    controlRow("DEL in a name", "b\x7f.bin", QStringLiteral("b\\u007F.bin"));
    controlRow("C1 control in a name", "b\xc2\x9b.bin", QStringLiteral("b\\u009B.bin"));
    // Folder entries are refused too, and the error names the first one, "a/".
    QTest::newRow("folder entries only") << true << ZipTestWriter().addFolder("a/").addFolder("b/").build()
                                         << FileTree() << flat.arg("a/") << QStringList();
    entry = badEntry();
    entry.badLocalSignature = true;
    QTest::newRow("bad local signature") << true << archiveWith(entry) << FileTree()
                                         << QStringLiteral("Modules ZIP local header is broken: bad.bin")
                                         << QStringList();
    entry = badEntry();
    entry.compressedSize = 100000;
    QTest::newRow("data past the end") << true << archiveWith(entry) << FileTree()
                                       << QStringLiteral("Modules ZIP entry data is broken: bad.bin") << QStringList();
    entry = badEntry();
    entry.method = 14;
    QTest::newRow("unknown method") << true << archiveWith(entry) << FileTree()
                                    << QStringLiteral("Unsupported modules ZIP compression method 14 for bad.bin")
                                    << QStringList();
    entry = deflatedBadEntry();
    // One byte more than the real content is enough to fail.
    entry.uncompressedSize = entry.content.size() + 1;
    QTest::newRow("stream ends before the declared size")
        << true << archiveWith(entry) << FileTree() << unpack << QStringList();
    entry = deflatedBadEntry();
    entry.uncompressedSize = 0x7FFFFFFF;
    QTest::newRow("declared size beyond what the data can hold")
        << true << archiveWith(entry) << FileTree() << unpack << QStringList();
    entry = badEntry();
    entry.crc = 0x12345678;
    QTest::newRow("CRC mismatch") << true << archiveWith(entry) << FileTree() << crc << QStringList();
    entry = badEntry();
    entry.flags = 0x0001;
    // The encrypted data is 12 plus 20 random bytes, and the row expects a CRC mismatch.
    entry.data = patterned(12 + entry.content.size(), 5);
    QTest::newRow("encrypted entry") << true << archiveWith(entry) << FileTree() << crc << QStringList();
    // A folder named bad.bin blocks the file; the modules error is paired with the file writer's
    // own warning.
    QTest::newRow("file cannot be written")
        << true << archiveWith(badEntry()) << FileTree{{"bad.bin/", ""}}
        << QStringLiteral("Failed write extracted module: bad.bin")
        << QStringList{QStringLiteral("Failed create firmware file: \"%dest/bad.bin\"")};
}

// Runs one modules fault row and compares both the returned error text and every logged warning.
void InstallerFormatsTest::modulesFaults()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, archive);
    QFETCH(FileTree, destSetup);
    QFETCH(QString, error);
    QFETCH(QStringList, warnings);
    const QString zipPath = path("modules.zip");
    const QString dest = path("mods");
    QVERIFY(QDir().mkpath(dest));
    writeTree(dest, destSetup);
    if (exists)
        writeTree(sandbox_->path(), FileTree{{"modules.zip", archive}});

    zebtest::MessageCapture log;
    QString errorText;
    QVERIFY(!extractFlatModulesZip(zipPath, dest, errorText));
    // replace changes error in place and returns it, so the fetched text is filled and compared in
    // one step.
    QCOMPARE(errorText, error.replace(QLatin1String("%archive"), zipPath));
    for (QString& warning : warnings)
        warning = QStringLiteral("warning ") + warning.replace(QLatin1String("%dest"), dest);
    QCOMPARE(log.lines(), warnings);
    // isFile rather than exists, because the unwritable-file row leaves a folder named bad.bin.
    QVERIFY(!QFileInfo(dest + QStringLiteral("/bad.bin")).isFile());
}

// Checks validateFlatModulesDir on a folder already on disk, with the same flat-name rules as the
// modules archive reader.
void InstallerFormatsTest::flatModulesDir_data()
{
    QTest::addColumn<FileTree>("files");
    QTest::addColumn<QString>("linkName");
    QTest::addColumn<QString>("error");

    const QString invalid = QStringLiteral("Modules package must contain flat files only. Invalid entry: %1");
    QTest::newRow("plain files") << FileTree{{"a.txt", "a"}, {"b.bin", "b"}} << QString() << QString();
    QTest::newRow("hidden file") << FileTree{{".keep", ""}} << QString() << QString();
    // An empty folder is refused with its own message.
    QTest::newRow("empty folder") << FileTree() << QString() << QStringLiteral("Modules directory is empty: %dir");
    QTest::newRow("subfolder") << FileTree{{"a.txt", "a"}, {"sub/", ""}} << QString() << invalid.arg("sub");
    QTest::newRow("name of 65 bytes") << FileTree{{QString(65, u'n'), "n"}} << QString()
                                      << invalid.arg(QString(65, u'n'));
    // A link to a file outside the folder counts as an invalid entry even though it resolves to a
    // regular file.
    QTest::newRow("symbolic link") << FileTree{{"a.txt", "a"}} << "link.txt" << invalid.arg("link.txt");
    QTest::newRow("control character in a name")
        << FileTree{{QStringLiteral("a\x01.txt"), "a"}} << QString() << invalid.arg(QStringLiteral("a\\u0001.txt"));
}

void InstallerFormatsTest::flatModulesDir()
{
    QFETCH(FileTree, files);
    QFETCH(QString, linkName);
    QFETCH(QString, error);
#ifdef Q_OS_WIN
    if (!linkName.isEmpty())
        QSKIP("QFile::link makes a Windows shortcut, which is a plain file");
    if (QTest::currentDataTag() == QLatin1String("control character in a name"))
        QSKIP("Windows file names cannot hold control characters");
#endif
    const QString dir = path("modules");
    QVERIFY(QDir().mkpath(dir));
    writeTree(dir, files);
    // outside.txt lies in the sandbox, outside the modules folder, and serves as the link target.
    writeTree(sandbox_->path(), FileTree{{"outside.txt", "secret"}});
    if (!linkName.isEmpty())
        QVERIFY(QFile::link(path("outside.txt"), dir + QLatin1Char('/') + linkName));

    QString errorText;
    // The result must be true exactly when the row expects no error text.
    QCOMPARE(validateFlatModulesDir(dir, errorText), error.isEmpty());
    QCOMPARE(errorText, error.replace(QLatin1String("%dir"), dir));
}

// Extracts the same archive with both readers to show the NUL name is refused instead of being
// written over good.bin.
void InstallerFormatsTest::nulNameCannotReplaceAnotherFile()
{
    // Cut at its NUL, the second name would be the first one's file.
    const QByteArray archive =
        ZipTestWriter().addStored("good.bin", "good").addStored(QByteArray("good.bin\0evil", 13), "evil").build();
    writeTree(sandbox_->path(), FileTree{{"package.zip", archive}, {"firmware/", ""}, {"mods/", ""}});

    zebtest::MessageCapture log;
    QVERIFY(!extractZipArchive(path("package.zip"), path("firmware")));
    QCOMPARE(log.lines(), QStringList{QStringLiteral("warning Downloaded firmware ZIP entry name holds a control "
                                                     "character: \"good.bin\\u0000evil\"")});
    // good.bin is still there with its own content; the first entry is written before the second
    // fails, and the bad entry never reaches it.
    QCOMPARE(readTree(path("firmware")), (FileTree{{"good.bin", "good"}}));

    QString errorText;
    QVERIFY(!extractFlatModulesZip(path("package.zip"), path("mods"), errorText));
    QCOMPARE(errorText, QStringLiteral("Modules ZIP must contain flat files only. Invalid entry: good.bin\\u0000evil"));
    // The modules reader likewise keeps the first file and writes nothing from the second entry.
    QCOMPARE(readTree(path("mods")), (FileTree{{"good.bin", "good"}}));
}

// Rows give the working folder and arguments for the zip tool, whether the archive comes from
// standard output, which reader to use, the destination name, the expected failure and the
// expected files.
void InstallerFormatsTest::archivesFromZipTool_data()
{
    QTest::addColumn<QString>("workDir");
    QTest::addColumn<QStringList>("zipArguments");
    QTest::addColumn<bool>("streamed");
    QTest::addColumn<bool>("modules");
    QTest::addColumn<QString>("destName");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("files");

    // Paths relative to the snapshot folder, listed in source order rather than sorted.
    const QStringList package{"boot.bin", "app/app.bin", "empty.bin"};
    QTest::newRow("deflated tree under the snapshot folder")
        << "src" << QStringList{"-r", "-q", "%zip", "snap"} << false << false << "snap.extracting" << QString()
        << package;
    QTest::newRow("stored tree under the snapshot folder")
        << "src" << QStringList{"-r", "-q", "-0", "%zip", "snap"} << false << false << "snap.extracting" << QString()
        << package;
    // Run inside src/snap, so entries sit at the archive root and the destination name does not
    // matter.
    QTest::newRow("files at the archive root")
        << "src/snap" << QStringList{"-r", "-q", "%zip", "boot.bin", "app", "empty.bin"} << false << false
        << "other.extracting" << QString() << package;
    // "-" sends the archive to standard output, where zip has to use data descriptors; "-fz-"
    // keeps ZIP64 off.
    QTest::newRow("streamed with data descriptors")
        << "src/snap" << QStringList{"-q", "-fz-", "-", "boot.bin", "app/app.bin"} << true << false << "pkg"
        << QString() << QStringList{"boot.bin", "app/app.bin"};
    // Password-protected entries are refused by CRC, and the name keeps its "snap/" part since the
    // destination is "pkg".
    QTest::newRow("encrypted entries") << "src" << QStringList{"-q", "-0", "-P", "secret", "%zip", "snap/boot.bin"}
                                       << false << false << "pkg"
                                       << "Firmware ZIP entry CRC mismatch: \"snap/boot.bin\"" << QStringList();
    QTest::newRow("forced ZIP64") << "src" << QStringList{"-q", "-fz", "%zip", "snap/boot.bin"} << false << false
                                  << "pkg"
                                  << "Downloaded firmware ZIP64 archives are not supported: %archive" << QStringList();
    QTest::newRow("flat modules") << "src/mods" << QStringList{"-q", "%zip", "a.txt", "b.bin"} << false << true
                                  << "modules" << QString() << QStringList{"a.txt", "b.bin"};
    QTest::newRow("modules with paths junked")
        << "src" << QStringList{"-q", "-j", "%zip", "mods/a.txt", "mods/b.bin"} << false << true << "modules"
        << QString() << QStringList{"a.txt", "b.bin"};
    // "-r" on the folder stores the folder entry "mods/" first, which the modules reader refuses.
    QTest::newRow("modules in a folder") << "src" << QStringList{"-q", "-r", "%zip", "mods"} << false << true
                                         << "modules"
                                         << "Modules ZIP must contain flat files only. Invalid entry: mods/"
                                         << QStringList();
}

void InstallerFormatsTest::archivesFromZipTool()
{
    QFETCH(QString, workDir);
    QFETCH(QStringList, zipArguments);
    QFETCH(bool, streamed);
    QFETCH(bool, modules);
    QFETCH(QString, destName);
    QFETCH(QString, failure);
    QFETCH(QStringList, files);

#ifdef Q_OS_WIN
    QSKIP("the archives are made by the build machine's zip tool, which a Windows program cannot start");
#endif
    // The tests need a real zip executable on the search path.
    const QString zipTool = QStandardPaths::findExecutable(QStringLiteral("zip"));
    QVERIFY2(!zipTool.isEmpty(), "Debian's zip tool is needed (package zip)");
    const FileTree source{{"snap/boot.bin", patterned(3000, 7)},
                          {"snap/app/app.bin", compressible(300000)},
                          {"snap/empty.bin", ""},
                          {"mods/a.txt", "alpha"},
                          {"mods/b.bin", patterned(700, 8)}};
    writeTree(path("src"), source);
    const QString zipPath = path("made.zip");
    // %zip is replaced by the output archive path.
    for (QString& argument : zipArguments)
        argument.replace(QLatin1String("%zip"), zipPath);

    QProcess zip;
    zip.setWorkingDirectory(path(workDir));
    zip.start(zipTool, zipArguments);
    // Waits up to 30 seconds for zip to finish.
    QVERIFY(zip.waitForFinished(30000));
    QCOMPARE(zip.exitCode(), 0);
    // For a streamed archive the standard output is the archive, written to the same path zipPath
    // names.
    if (streamed) {
        const QByteArray bytes = zip.readAllStandardOutput();
        QVERIFY(bytes.size() > 30);
        // Byte 6 is the low byte of the first local header's flags, and bit 3 there marks data
        // descriptors; more than 30 bytes guarantees that a whole local header is present.
        QVERIFY2(bytes[6] & 0x08, "zip wrote no data descriptor");
        writeTree(sandbox_->path(), FileTree{{"made.zip", bytes}});
    }

    const QString dest = path("firmware/") + destName;
    QVERIFY(QDir().mkpath(dest));
    zebtest::MessageCapture log;
    QString errorText;
    // Only the modules reader returns error text; the firmware reader reports through the log.
    const bool ok = modules ? extractFlatModulesZip(zipPath, dest, errorText) : extractZipArchive(zipPath, dest);
    QCOMPARE(ok, failure.isEmpty());
    // Firmware warnings quote the archive path, so %archive gets the quoted form.
    failure.replace(QLatin1String("%archive"), quoted(zipPath));
    if (modules) {
        QCOMPARE(errorText, failure);
        // The modules reader must leave the log empty even when it fails.
        QCOMPARE(log.lines(), QStringList());
    } else {
        QCOMPARE(log.lines(), failure.isEmpty() ? QStringList() : QStringList{QStringLiteral("warning ") + failure});
    }
    // A failing row has nothing more to check in the destination.
    if (!ok)
        return;
    const FileTree tree = readTree(dest);
    // fileKeys comes out in the tree's key order, so the expected list is sorted to match;
    // "boot.bin", "app/app.bin", "empty.bin" become "app/app.bin", "boot.bin", "empty.bin".
    QStringList sorted = files;
    sorted.sort();
    QCOMPARE(fileKeys(tree), sorted);
    const QString sourceRoot = modules ? QStringLiteral("mods/") : QStringLiteral("snap/");
    // Each extracted file must match its source file byte for byte.
    for (const QString& file : files)
        QCOMPARE(tree.value(file), source.value(sourceRoot + file));
}
