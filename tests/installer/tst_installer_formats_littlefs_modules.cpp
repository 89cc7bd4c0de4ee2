/*
 * Tests the step that turns a firmware package's modules into a littlefs image block. It covers
 * parsing partition numbers, finding the modules partition in CSV tables or flash manifest blocks,
 * choosing the modules source (ZIP or folder), finding and running the image tool, and stopping it
 * on timeout or interruption. Each test writes a package tree into its sandbox, installs the tool
 * where needed, and calls prepareLittlefsModulesBlock through ModulesStep. It then checks the
 * returned flag, error text, output block and log lines. Built images are read back with
 * readLittlefsImage rather than compared byte for byte. Most tests also require the tmp folder to
 * be empty afterwards.
 */
#include "tst_installer_formats.h"

#include "support/log_assert.h"
#include "time_factor.h"
#include "zip_test_writer.h"

#include "installer/littlefs_modules.h"
#include "littlefs_reader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Error text expected whenever none of the searched places holds a file of the tool's name,
// including the real search beside the running test program.
const QString kNotFound = QStringLiteral("mklittlefs.exe not found. Put it in deploy/tools/mklittlefs.exe or "
                                         "tools/mklittlefs.exe before building the release.");
// A header plus two rows, none named littlefs; on its own it is a table with no modules row, and
// the table lambda appends one row to it.
const QByteArray kTableHeader = "# Name,   Type, SubType, Offset,  Size, Flags\n"
                                "nvs,      data, nvs,     0x9000,  0x5000,\n"
                                "factory,  app,  factory, 0x10000, 1M,\n";
// A littlefs row at 0x310000 of 64K, so 64 * 1024 = 65536 bytes; the tests that use it expect
// offset=0x310000 size=65536.
const QByteArray kPartitionRow = "littlefs, data, spiffs, 0x310000, 64K,\n";

// Fills the block with 0x42 bytes, so it is never a littlefs image; it stands for entries whose
// content the step should ignore or never read as an image.
DataBlock manifestBlock(const QString& name, size_t size, uint32_t offset)
{
    DataBlock block;
    block.name = name;
    block.data.assign(size, 0x42);
    block.offset = offset;
    return block;
}

// A manifest's own littlefs image: an empty file system of size bytes, made by the image tool.
DataBlock littlefsManifestBlock(const QString& name, size_t size, uint32_t offset)
{
    DataBlock block{name, {}, offset};
    // A size of 0 gives a block with no data, for the row that checks a data-less manifest entry
    // is passed over.
    if (size == 0)
        return block;
    // The temporary folder is packed as the source and also receives image.bin; QTemporaryDir
    // deletes it when the function returns.
    QTemporaryDir work;
    const QString image = work.filePath(QStringLiteral("image.bin"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // qputenv in toolOutcome changes the whole process environment and nothing shown resets it, so
    // the mode is dropped here to keep the tool from failing on purpose while it builds fixture
    // images.
    environment.remove(QStringLiteral("ZEB_MKLITTLEFS_MODE"));
    QProcess tool;
    tool.setProcessEnvironment(environment);
    // The same flags the step itself must pass, as toolCommandLine checks: 4096-byte blocks,
    // 256-byte pages and the image size in bytes.
    tool.start(QStringLiteral(MKLITTLEFS_TOOL),
               {QStringLiteral("-c"), work.path(), QStringLiteral("-b"), QStringLiteral("4096"), QStringLiteral("-p"),
                QStringLiteral("256"), QStringLiteral("-s"), QString::number(size), image});
    QFile file(image);
    // This runs inside _data functions, where no single row can be failed, so qFatal stops the
    // whole run instead.
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0 || !file.open(QIODevice::ReadOnly))
        qFatal("the littlefs image tool made no image of %zu bytes", size);
    const QByteArray bytes = file.readAll();
    block.data.assign(bytes.cbegin(), bytes.cend());
    return block;
}

QByteArray modulesZip()
{
    // One stored and one deflated entry, so extraction of both ZIP methods is exercised;
    // kZipModules is the tree the image must then hold.
    return ZipTestWriter().addStored("a.txt", "alpha").addDeflated("b.bin", QByteArray(700, 'b')).build();
}

const FileTree kZipModules{{"a.txt", "alpha"}, {"b.bin", QByteArray(700, 'b')}};

// Empty when the image mounts as the device mounts it (littlefs 2.0, 4096-byte blocks, as many as
// the image holds) and holds exactly the files; otherwise what differs.
// The tool's output as the error texts carry it, with line feeds: a Windows tool ends its lines
// with CR LF, and the message keeps its whole output.
QString withLineFeeds(QString text)
{
    return text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

QString imageMismatch(const DataBlock& block, const FileTree& files)
{
    const LittlefsContent content = readLittlefsImage(block.data);
    if (!content.readThrough())
        return QStringLiteral("the image does not read as littlefs: ") + content.errorText;
    // 0x00020000 holds major version 2 in the upper half and minor 0 in the lower half, which the
    // message prints as 2.0.
    if (content.diskVersion != 0x00020000)
        return QStringLiteral("on-disk version 0x%1 instead of 2.0").arg(content.diskVersion, 8, 16, QLatin1Char('0'));
    // The block count must cover the whole data; for example 65536 bytes must read as 16 blocks.
    // The 4096ull keeps the product from wrapping in 32 bits.
    if (content.blockSize != 4096 || content.blockCount * 4096ull != block.data.size())
        return QStringLiteral("%1 blocks of %2 bytes").arg(content.blockCount).arg(content.blockSize);
    // The full key lists are compared first, so a missing or extra entry is reported before any
    // contents are compared.
    if (content.entries.keys() != files.keys()) {
        return QStringLiteral("entries %1 instead of %2")
            .arg(content.entries.keys().join(QLatin1Char(' ')), files.keys().join(QLatin1Char(' ')));
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (content.entries.value(it.key()) != it.value())
            return QStringLiteral("the bytes of %1 differ").arg(it.key());
    }
    return QString();
}

// One call of the modules image step and what it left behind.
struct ModulesStep
{
    // Starts default-constructed, so blockUntouched can tell whether a failing call wrote into it.
    DataBlock block;
    // Starting true means that a later check for false only passes if the step really cleared the
    // flag.
    bool built = true; // the step sets both flags itself
    // Also starts true, so toolOutcome's check for false proves that a timeout or failure is not
    // reported as a cancellation.
    bool cancelled = true;
    QString errorText;

    // Passes its own fields as the output arguments and returns the step's success flag unchanged.
    bool run(const QString& package, const BlockList& blocks, const ModulesImageEnvironment& environment)
    {
        return prepareLittlefsModulesBlock(package, blocks, block, built, errorText, environment, &cancelled);
    }
    // True only while the block still has its default name, data and offset; every failing path is
    // checked with this.
    bool blockUntouched() const { return block.name.isEmpty() && block.data.empty() && block.offset == 0; }
};

// The tool searched for in programDir, never cancelled.
ModulesImageEnvironment testEnvironment(const QString& programDir)
{
    ModulesImageEnvironment environment;
    environment.programDir = programDir;
    // Never asks to cancel, so only toolStoppedOnInterruption, which leaves this unset, tests
    // cancellation, through the thread's interruption request.
    environment.cancelRequested = [] { return false; };
    return environment;
}

// Reads the process id the tool wrote to pidFile; if the file is missing or unreadable, the tool
// is taken as not running.
bool processAlive(const QString& pidFile)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray pid = file.readAll().trimmed();
#ifdef Q_OS_WIN
    bool isNumber = false;
    const DWORD id = pid.toULong(&isNumber);
    // A text that is not a number gets no handle and so counts as dead; OpenProcess also fails
    // once the id no longer names a process.
    HANDLE process = isNumber ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id) : nullptr;
    if (!process)
        return false;
    DWORD exitCode = 0;
    // GetExitCodeProcess reports STILL_ACTIVE only while the process runs; the handle is closed on
    // both outcomes.
    const bool alive = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
#else
    // Elsewhere a live process is one with a /proc entry for that id; an empty file counts as
    // dead.
    return !pid.isEmpty() && QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid));
#endif
}

} // namespace

// Accepted forms are 0x or 0X hex, plain decimal, and a K or M suffix in either case (times 1024
// or 1048576), with blanks around. The result must fit in 32 bits, so 4095M = 4293918720 passes
// but 4096M = 2^32 fails.
void InstallerFormatsTest::partitionNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("value");

    QTest::newRow("hex") << "0x10000" << true << 65536u;
    QTest::newRow("hex with upper-case X") << "0X10000" << true << 65536u;
    QTest::newRow("K") << "64K" << true << 65536u;
    QTest::newRow("lower-case k") << "64k" << true << 65536u;
    QTest::newRow("M") << "1M" << true << 1048576u;
    QTest::newRow("lower-case m") << "2m" << true << 2097152u;
    // The suffix applies after hex as well: 0x10 = 16, times 1024 = 16384.
    QTest::newRow("hex with K") << "0x10K" << true << 16384u;
    QTest::newRow("decimal") << "3211264" << true << 3211264u;
    QTest::newRow("zero") << "0" << true << 0u;
    QTest::newRow("white space around") << " \t42 " << true << 42u;
    QTest::newRow("largest decimal") << "4294967295" << true << 4294967295u;
    QTest::newRow("largest hex") << "0xFFFFFFFF" << true << 4294967295u;
    QTest::newRow("4095M") << "4095M" << true << 4293918720u;
    QTest::newRow("4194303K") << "4194303K" << true << 4294966272u;
    QTest::newRow("2^32 in decimal") << "4294967296" << false << 0u;
    QTest::newRow("2^32 in hex") << "0x100000000" << false << 0u;
    QTest::newRow("2^32 as 4096M") << "4096M" << false << 0u;
    QTest::newRow("2^32 as 4194304K") << "4194304K" << false << 0u;
    // The base value alone already overflows, so it must be rejected before any multiplication,
    // not after it wraps.
    QTest::newRow("huge number times M") << "18446744073709551615M" << false << 0u;
    // Only K and M are units; G is rejected.
    QTest::newRow("G unit") << "5G" << false << 0u;
    QTest::newRow("empty") << "" << false << 0u;
    QTest::newRow("blank") << "  " << false << 0u;
    QTest::newRow("unit alone") << "K" << false << 0u;
    QTest::newRow("prefix alone") << "0x" << false << 0u;
    QTest::newRow("doubled prefix") << "0x0x10" << false << 0u;
    QTest::newRow("minus sign") << "-1" << false << 0u;
    QTest::newRow("plus sign") << "+1" << false << 0u;
    QTest::newRow("hex digit in decimal") << "12A" << false << 0u;
    QTest::newRow("blank inside") << "12 34" << false << 0u;
}

void InstallerFormatsTest::partitionNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(uint, value);
    // Preset to a marker: a failed parse must leave the output untouched, which the next compare
    // checks whenever ok is false.
    quint32 parsed = 0xDEADBEEF;
    QCOMPARE(parsePartitionNumber(text, parsed), ok);
    QCOMPARE(parsed, ok ? quint32(value) : quint32(0xDEADBEEF));
}

// Rows set the package's tables and manifest blocks and give either the expected error or offset,
// size and source. %pkg in error and source texts stands for the package path and is replaced in
// the test. Tables are tried in a fixed order. A littlefs row with fewer than five fields, or a
// table that does not parse, moves the search on. An invalid size or offset stops it with an
// error. Manifest blocks are only consulted after the tables.
void InstallerFormatsTest::modulesPartitionSearch_data()
{
    QTest::addColumn<FileTree>("tables");
    QTest::addColumn<BlockList>("blocks");
    QTest::addColumn<QString>("error");
    QTest::addColumn<uint>("offset");
    QTest::addColumn<uint>("size");
    QTest::addColumn<QString>("source");

    const QString sizeInvalid = QStringLiteral("Modules partition size is missing or invalid in %pkg/%1");
    const QString offsetInvalid = QStringLiteral("Modules partition offset is missing or invalid in %pkg/%1");
    const QString notFound = QStringLiteral("Modules partition was not found in the firmware package.");
    const auto table = [](const QByteArray& row) { return kTableHeader + row; };

    // Each recognised table name is tried alone; the source text names the table that supplied the
    // row.
    for (const char* name : {"partition_table.csv", "partitions_idf.csv", "esp_partitions.csv", "idf_partitions.csv",
                             "partitions_espidf.csv", "partitions.csv"}) {
        QTest::newRow(qPrintable(QStringLiteral("found in %1").arg(name)))
            << FileTree{{name, table(kPartitionRow)}} << BlockList() << QString() << 0x310000u << 65536u
            << QStringLiteral("%pkg/%1").arg(name);
    }
    // A table with no littlefs row moves the search on; 960K = 960 * 1024 = 983040 bytes.
    QTest::newRow("earlier table without a littlefs row")
        << FileTree{{"partition_table.csv", kTableHeader},
                    {"partitions.csv", table("littlefs, data, spiffs, 0x310000, 960K")}}
        << BlockList() << QString() << 0x310000u << 983040u << "%pkg/partitions.csv";
    // When two tables both hold a row, partitions_idf.csv is used over partitions.csv.
    QTest::newRow("first table with a row wins")
        << FileTree{{"partitions_idf.csv", table("littlefs,data,spiffs,0x200000,0x10000")},
                    {"partitions.csv", table(kPartitionRow)}}
        << BlockList() << QString() << 0x200000u << 65536u << "%pkg/partitions_idf.csv";
    QTest::newRow("row of four fields passed over to the next table")
        << FileTree{{"partition_table.csv", table("littlefs,data,spiffs,0x310000")},
                    {"partitions.csv", table("littlefs,data,spiffs,0x300000,1M")}}
        << BlockList() << QString() << 0x300000u << 1048576u << "%pkg/partitions.csv";
    // With the only table's row too short, the LittleFS.bin block supplies offset 0x3F0000 and its
    // 131072 bytes as the size.
    QTest::newRow("row of four fields passed over to the manifest")
        << FileTree{{"partition_table.csv", table("littlefs,data,spiffs,0x310000")}}
        << BlockList{littlefsManifestBlock("LittleFS.bin", 131072, 0x3F0000)} << QString() << 0x3F0000u << 131072u
        << "flash manifest entry LittleFS.bin";
    // A first line of just littlefs makes the whole table unparsable, so even its valid second row
    // is ignored.
    QTest::newRow("table that does not parse passed over")
        << FileTree{{"partition_table.csv", "littlefs\nlittlefs,data,spiffs,0x1000,4K\n"},
                    {"partitions.csv", table("littlefs,data,spiffs,0x2000,8K")}}
        << BlockList() << QString() << 0x2000u << 8192u << "%pkg/partitions.csv";
    // Unlike manifest names, which match in any case (see LITTLEFS.BIN below), table row names
    // must be lower-case littlefs.
    QTest::newRow("row name compared case-sensitively")
        << FileTree{{"partitions.csv", table("LittleFS,data,spiffs,0x310000,64K")}} << BlockList() << notFound << 0u
        << 0u << QString();
    QTest::newRow("decimal offset and size")
        << FileTree{{"partitions.csv", table("littlefs,data,spiffs,3211264,65536")}} << BlockList() << QString()
        << 0x310000u << 65536u << "%pkg/partitions.csv";
    QTest::newRow("hex size") << FileTree{{"partitions.csv", table("littlefs,data,spiffs,0x310000,0x20000")}}
                              << BlockList() << QString() << 0x310000u << 131072u << "%pkg/partitions.csv";
    QTest::newRow("lower-case k size") << FileTree{{"partitions.csv", table("littlefs,data,spiffs,0x310000,64k")}}
                                       << BlockList() << QString() << 0x310000u << 65536u << "%pkg/partitions.csv";
    QTest::newRow("size in M") << FileTree{{"partitions.csv", table("littlefs,data,spiffs,0x100000,1M")}} << BlockList()
                               << QString() << 0x100000u << 1048576u << "%pkg/partitions.csv";
    // 3136K = 3136 * 1024 = 3211264 = 0x310000.
    QTest::newRow("offset with K") << FileTree{{"partitions.csv", table("littlefs,data,spiffs,3136K,8K")}}
                                   << BlockList() << QString() << 0x310000u << 8192u << "%pkg/partitions.csv";
    // parsePartitionNumber accepts 0, but a partition size of 0 is still rejected here.
    QTest::newRow("size of 0") << FileTree{{"partitions.csv", table("littlefs,data,spiffs,0x310000,0")}} << BlockList()
                               << sizeInvalid.arg("partitions.csv") << 0u << 0u << QString();
    QTest::newRow("empty size field") << FileTree{{"partitions.csv", table("littlefs,data,spiffs,0x310000,,")}}
                                      << BlockList() << sizeInvalid.arg("partitions.csv") << 0u << 0u << QString();
    QTest::newRow("size of 2^32 as 4096M")
        << FileTree{{"esp_partitions.csv", table("littlefs,data,spiffs,0x310000,4096M")}} << BlockList()
        << sizeInvalid.arg("esp_partitions.csv") << 0u << 0u << QString();
    QTest::newRow("size of 2^32 in decimal")
        << FileTree{{"partitions.csv", table("littlefs,data,spiffs,0x310000,4294967296")}} << BlockList()
        << sizeInvalid.arg("partitions.csv") << 0u << 0u << QString();
    QTest::newRow("offset of 2^32") << FileTree{{"partitions.csv", table("littlefs,data,spiffs,0x100000000,64K")}}
                                    << BlockList() << offsetInvalid.arg("partitions.csv") << 0u << 0u << QString();
    QTest::newRow("offset not a number") << FileTree{{"partitions.csv", table("littlefs,data,spiffs,abc,64K")}}
                                         << BlockList() << offsetInvalid.arg("partitions.csv") << 0u << 0u << QString();
    QTest::newRow("empty offset field") << FileTree{{"partitions.csv", table("littlefs,data,spiffs,,64K")}}
                                        << BlockList() << offsetInvalid.arg("partitions.csv") << 0u << 0u << QString();
    // An invalid littlefs row is an error at once; the valid row in the later table is never
    // reached.
    QTest::newRow("invalid row not passed over for a later table")
        << FileTree{{"partition_table.csv", table("littlefs,data,spiffs,0x310000,0")},
                    {"partitions.csv", table(kPartitionRow)}}
        << BlockList() << sizeInvalid.arg("partition_table.csv") << 0u << 0u << QString();
    // app.bin is passed over by name; the result is still named littlefs.bin, as checked below.
    QTest::newRow("manifest block LittleFS.bin")
        << FileTree()
        << BlockList{manifestBlock("app.bin", 16, 0x10000), littlefsManifestBlock("LittleFS.bin", 131072, 0x3F0000)}
        << QString() << 0x3F0000u << 131072u << "flash manifest entry LittleFS.bin";
    QTest::newRow("manifest block named littlefs")
        << FileTree() << BlockList{littlefsManifestBlock("littlefs", 8192, 0x1000)} << QString() << 0x1000u << 8192u
        << "flash manifest entry littlefs";
    // The empty littlefs.bin comes first but has no data, so the search moves on to LITTLEFS.BIN.
    QTest::newRow("manifest block without data passed over")
        << FileTree()
        << BlockList{littlefsManifestBlock("littlefs.bin", 0, 0x1000),
                     littlefsManifestBlock("LITTLEFS.BIN", 8192, 0x5000)}
        << QString() << 0x5000u << 8192u << "flash manifest entry LITTLEFS.BIN";
    QTest::newRow("manifest block of another name")
        << FileTree() << BlockList{manifestBlock("spiffs.bin", 4096, 0x1000)} << notFound << 0u << 0u << QString();
    QTest::newRow("no table and no block") << FileTree() << BlockList() << notFound << 0u << 0u << QString();
}

void InstallerFormatsTest::modulesPartitionSearch()
{
    QFETCH(FileTree, tables);
    QFETCH(BlockList, blocks);
    QFETCH(QString, error);
    QFETCH(uint, offset);
    QFETCH(uint, size);
    QFETCH(QString, source);
    // Every row gets a one-file modules folder, so a source always exists and only the partition
    // search decides the outcome.
    const QString package = path("firmware/snap");
    writeTree(package, tables);
    writeTree(package, FileTree{{"modules/a.txt", "alpha"}});
    installTool(path("app"), QStringLiteral("tools/mklittlefs.exe"));
    // Placeholders become the real package path before comparing.
    error.replace(QLatin1String("%pkg"), package);
    source.replace(QLatin1String("%pkg"), package);

    zebtest::MessageCapture log;
    ModulesStep step;
    QCOMPARE(step.run(package, blocks, testEnvironment(path("app"))), error.isEmpty());
    QCOMPARE(step.errorText, error);
    QCOMPARE(step.built, error.isEmpty());
    // The step's working folders live under tmp and must be gone after success or failure.
    QCOMPARE(readTree(path("tmp")), FileTree());
    if (!error.isEmpty()) {
        QVERIFY(step.blockUntouched());
        return;
    }
    // The output name is fixed, whatever the name of the manifest entry or table row that gave the
    // partition.
    QCOMPARE(step.block.name, QStringLiteral("littlefs.bin"));
    QCOMPARE(step.block.offset, uint32_t(offset));
    QCOMPARE(step.block.data.size(), size_t(size));
    // The image must mount as the device mounts it and hold exactly a.txt from the modules folder.
    const QString mismatch = imageMismatch(step.block, FileTree{{"a.txt", "alpha"}});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // The offset is printed as lowercase hex without leading zeros, for example 0x3f0000 for a
    // manifest block at that offset.
    const QString success =
        QStringLiteral("[SUCCESS] Modules image generated from %1/modules using %2: offset=0x%3 size=%4")
            .arg(package, source, QString::number(offset, 16))
            .arg(size);
    ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, success);
}

// The modules ZIPs are tried by name in a fixed order and come before a modules folder. With no
// source at all the step succeeds but builds nothing. Source errors are reported as they are
// found, and tool output reaches the error text in full.
void InstallerFormatsTest::modulesSource_data()
{
    QTest::addColumn<FileTree>("files");
    QTest::addColumn<bool>("toolPresent");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("source");
    QTest::addColumn<FileTree>("image");

    const FileTree fromZip = kZipModules;
    QTest::newRow("no modules") << FileTree() << true << QString() << QString() << FileTree();
    // Only a directory named modules counts as the folder source; a plain file of that name is
    // treated as no modules.
    QTest::newRow("a file named modules is no modules folder")
        << FileTree{{"modules", "x"}} << true << QString() << QString() << FileTree();
    QTest::newRow("modules.zip") << FileTree{{"modules.zip", modulesZip()}} << true << QString() << "%pkg/modules.zip"
                                 << fromZip;
    QTest::newRow("zeb_modules.zip") << FileTree{{"zeb_modules.zip", modulesZip()}} << true << QString()
                                     << "%pkg/zeb_modules.zip" << fromZip;
    QTest::newRow("ZEBModules.zip") << FileTree{{"ZEBModules.zip", modulesZip()}} << true << QString()
                                    << "%pkg/ZEBModules.zip" << fromZip;
    QTest::newRow("modules folder") << FileTree{{"modules/init.lua", "print(1)"}, {"modules/.cfg", ""}} << true
                                    << QString() << "%pkg/modules" << FileTree{{".cfg", ""}, {"init.lua", "print(1)"}};
    QTest::newRow("ZIP preferred over the folder")
        << FileTree{{"modules.zip", modulesZip()}, {"modules/other.txt", "o"}} << true << QString()
        << "%pkg/modules.zip" << fromZip;
    // With both present, zeb_modules.zip is used and ZEBModules.zip is ignored.
    QTest::newRow("ZIP names in order")
        << FileTree{{"ZEBModules.zip", ZipTestWriter().addStored("late.txt", "l").build()},
                    {"zeb_modules.zip", ZipTestWriter().addStored("early.txt", "e").build()}}
        << true << QString() << "%pkg/zeb_modules.zip" << FileTree{{"early.txt", "e"}};
    // A directory named modules.zip is still taken as the ZIP and fails to open, rather than being
    // passed over.
    QTest::newRow("anything named modules.zip counts")
        << FileTree{{"modules.zip/", ""}} << true << "Failed open modules ZIP: %pkg/modules.zip" << QString()
        << FileTree();
    // The tool is absent, yet the error is about the ZIP, so the ZIP's entries are checked before
    // the tool is searched for.
    QTest::newRow("modules ZIP with a folder entry fails before the tool is looked for")
        << FileTree{{"modules.zip", ZipTestWriter().addStored("sub/a.txt", "a").build()}} << false
        << "Modules ZIP must contain flat files only. Invalid entry: sub/a.txt" << QString() << FileTree();
    QTest::newRow("empty modules ZIP") << FileTree{{"modules.zip", ZipTestWriter().build()}} << true
                                       << "Modules ZIP has no entries or uses unsupported ZIP64: %pkg/modules.zip"
                                       << QString() << FileTree();
    QTest::newRow("modules folder with a subfolder")
        << FileTree{{"modules/sub/a.txt", "a"}} << true
        << "Modules package must contain flat files only. Invalid entry: sub" << QString() << FileTree();
    QTest::newRow("empty modules folder")
        << FileTree{{"modules/", ""}} << true << "Modules directory is empty: %pkg/modules" << QString() << FileTree();
    QTest::newRow("modules without the tool")
        << FileTree{{"modules.zip", modulesZip()}} << false << kNotFound << QString() << FileTree();
    // 70000 bytes cannot fit a 65536-byte partition. The error carries the tool's whole output,
    // including the line it printed for a.txt before failing.
    QTest::newRow("modules ZIP too large for the partition")
        << FileTree{{"modules.zip", ZipTestWriter()
                                        .addStored("a.txt", "alpha")
                                        .addDeflated("big.bin", QByteArray(70000, 'z'))
                                        .build()}}
        << true << "mklittlefs.exe failed: /a.txt\nlfs error: no space left in the image (-28) while adding /big.bin"
        << QString() << FileTree();
    // A file exactly the partition's size still fails, because littlefs needs blocks of its own
    // for metadata.
    QTest::newRow("modules folder too large for the partition")
        << FileTree{{"modules/big.bin", QByteArray(65536, 'z')}} << true
        << "mklittlefs.exe failed: lfs error: no space left in the image (-28) while adding /big.bin" << QString()
        << FileTree();
}

void InstallerFormatsTest::modulesSource()
{
    QFETCH(FileTree, files);
    QFETCH(bool, toolPresent);
    QFETCH(QString, error);
    QFETCH(QString, source);
    QFETCH(FileTree, image);
    const QString package = path("firmware/snap");
    writeTree(package, files);
    // Every row shares this table, so a built image is always 65536 bytes at 0x310000.
    writeTree(package, FileTree{{"partitions.csv", kTableHeader + kPartitionRow}});
    // A snapshot, so the test can show that the step never writes into the package, for example by
    // extracting a ZIP beside it.
    const FileTree packageBefore = readTree(package);
    // Installed directly in the program folder, one of the places the tool search accepts.
    if (toolPresent)
        installTool(path("app"), QStringLiteral("mklittlefs.exe"));
    error.replace(QLatin1String("%pkg"), package);
    source.replace(QLatin1String("%pkg"), package);

    zebtest::MessageCapture log;
    ModulesStep step;
    QCOMPARE(step.run(package, {manifestBlock("app.bin", 16, 0x10000)}, testEnvironment(path("app"))), error.isEmpty());
    QCOMPARE(withLineFeeds(step.errorText), error);
    QCOMPARE(readTree(package), packageBefore);
    QCOMPARE(readTree(path("tmp")), FileTree());
    // Both an error and a package without modules leave nothing built; only the no-modules case
    // logs the single skip notice.
    if (!error.isEmpty() || source.isEmpty()) {
        QVERIFY(!step.built);
        QVERIFY(step.blockUntouched());
        if (error.isEmpty()) {
            QCOMPARE(log.lines(), QStringList{"info No ZEB modules package in firmware folder; skipping modules "
                                              "image generation"});
        }
        return;
    }
    QVERIFY(step.built);
    QCOMPARE(step.block.data.size(), size_t(65536));
    const QString mismatch = imageMismatch(step.block, image);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(log.texts(QtInfoMsg),
             QStringList{QStringLiteral("[SUCCESS] Modules image generated from %1 using %2/partitions.csv: "
                                        "offset=0x310000 size=65536")
                             .arg(source, package)});
}

// tools names places under the program folder where a working tool is put, broken where a file of
// that name cannot run, and folders where a directory of that name sits. The search order is
// tools/, then the program folder, then ../tools. The first file found is used, even if it cannot
// run, while directories are skipped.
void InstallerFormatsTest::toolSearch_data()
{
    QTest::addColumn<QStringList>("tools");
    QTest::addColumn<QStringList>("broken");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("error");

    const QString runFailed = QStringLiteral("Failed run mklittlefs.exe: ");
    QTest::newRow("in tools beside the program")
        << QStringList{"tools/mklittlefs.exe"} << QStringList() << QStringList() << QString();
    QTest::newRow("beside the program") << QStringList{"mklittlefs.exe"} << QStringList() << QStringList() << QString();
    QTest::newRow("in tools one level up")
        << QStringList{"../tools/mklittlefs.exe"} << QStringList() << QStringList() << QString();
    QTest::newRow("tools folder before the program folder")
        << QStringList{"tools/mklittlefs.exe"} << QStringList{"mklittlefs.exe", "../tools/mklittlefs.exe"}
        << QStringList() << QString();
    QTest::newRow("program folder before tools one level up")
        << QStringList{"mklittlefs.exe"} << QStringList{"../tools/mklittlefs.exe"} << QStringList() << QString();
    // The broken file in tools/ is found first and run, so the run fails rather than falling back
    // to the good copy.
    QTest::newRow("first place taken even when it cannot run")
        << QStringList{"mklittlefs.exe"} << QStringList{"tools/mklittlefs.exe"} << QStringList() << runFailed;
    QTest::newRow("a folder of that name passed over")
        << QStringList{"../tools/mklittlefs.exe"} << QStringList()
        << QStringList{"tools/mklittlefs.exe", "mklittlefs.exe"} << QString();
    QTest::newRow("nowhere") << QStringList() << QStringList() << QStringList() << kNotFound;
    QTest::newRow("only folders of that name")
        << QStringList() << QStringList() << QStringList{"tools/mklittlefs.exe", "mklittlefs.exe"} << kNotFound;
    // The program folder is deploy/app, so ../../ is above any searched place and a tool there is
    // not found.
    QTest::newRow("in the sandbox root only")
        << QStringList{"../../mklittlefs.exe"} << QStringList() << QStringList() << kNotFound;
}

void InstallerFormatsTest::toolSearch()
{
    QFETCH(QStringList, tools);
    QFETCH(QStringList, broken);
    QFETCH(QStringList, folders);
    QFETCH(QString, error);
    // Two levels deep, so every place probed, including ../tools and the ../../ row, stays inside
    // the sandbox.
    const QString programDir = path("deploy/app");
    QVERIFY(QDir().mkpath(programDir));
    for (const QString& place : tools)
        installTool(programDir, place);
    for (const QString& place : broken)
        writeTree(programDir, FileTree{{place, "#!not a program\n"}});
    for (const QString& place : folders)
        QVERIFY(QDir().mkpath(programDir + QLatin1Char('/') + place));
    const QString package = path("firmware/snap");
    writeTree(package, FileTree{{"modules.zip", modulesZip()}, {"partitions.csv", kTableHeader + kPartitionRow}});

    zebtest::MessageCapture log;
    ModulesStep step;
    // No manifest blocks are given; partitions.csv supplies the partition.
    QCOMPARE(step.run(package, {}, testEnvironment(programDir)), error.isEmpty());
    QCOMPARE(step.built, error.isEmpty());
    // A run failure ends in text that differs by platform, so only the prefix is matched, plus at
    // least some detail after it.
    if (error.endsWith(QLatin1String(": "))) {
        QVERIFY2(step.errorText.startsWith(error) && step.errorText.size() > error.size(), qPrintable(step.errorText));
    } else {
        QCOMPARE(step.errorText, error);
    }
}

// mode reaches the installed tool through ZEB_MKLITTLEFS_MODE and selects how it behaves.
// errorPattern is an anchored regular expression for the whole error text; an empty one means the
// run must succeed.
void InstallerFormatsTest::toolOutcome_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("runTimeoutMs");
    QTest::addColumn<QString>("errorPattern");

    const auto exact = [](const QString& text) { return QRegularExpression::escape(text); };
    QTest::newRow("image written") << "ok" << 120000 << QString();
    // A delay well under the 120000 ms limit must still give a good image.
    QTest::newRow("slow start within the time limit") << "slow:300" << 120000 << QString();
    QTest::newRow("non-zero exit with output")
        << "fail" << 120000
        << exact("mklittlefs.exe failed: lfs error: simulated failure\n  while building littlefs.bin");
    // After a crash the error is just the prefix, with nothing after it; the pattern is anchored,
    // so any extra text fails the row.
    QTest::newRow("crash") << "crash" << 120000 << exact("mklittlefs.exe failed: ");
    // The tool writes one byte short, and the step compares the image to the 65536-byte partition
    // size.
    QTest::newRow("image of another size")
        << "wrong-size" << 120000 << exact("Generated modules image size mismatch: expected 65536, got 65535");
    // TMPROOT is replaced in the test with the escaped tmp path; the work folder is one level
    // under it, named zeb-modules- plus a suffix.
    QTest::newRow("no image written") << "no-image" << 120000
                                      << exact("Failed open generated modules image: ") + "TMPROOT/zeb-modules-[^/]+"
                                             + exact("/littlefs.bin");
    // Long enough for the stand-in to start and note its process id before it is stopped. A Windows
    // process start (under wine above all, on a busy machine) takes far longer than a fork.
#ifdef Q_OS_WIN
    const int limitMs = 5000 * kTestTimeFactor;
#else
    const int limitMs = 300 * kTestTimeFactor;
#endif
    // The tool waits far longer than the limit; the error reports the limit that was set.
    QTest::newRow("no result within the time limit")
        << "slow:60000" << limitMs
        << exact(QStringLiteral("Failed run mklittlefs.exe: no result within %1 ms").arg(limitMs));
}

void InstallerFormatsTest::toolOutcome()
{
    QFETCH(QString, mode);
    QFETCH(int, runTimeoutMs);
    QFETCH(QString, errorPattern);
    installTool(path("app"), QStringLiteral("tools/mklittlefs.exe"));
    const QString package = path("firmware/snap");
    writeTree(package, FileTree{{"modules.zip", modulesZip()}, {"partitions.csv", kTableHeader + kPartitionRow}});
    const QString pidFile = path("standin.pid");
    // The pid file lets the test see that the tool ran and that it is no longer running.
    qputenv("ZEB_MKLITTLEFS_MODE", mode.toLocal8Bit());
    qputenv("ZEB_MKLITTLEFS_PID", pidFile.toLocal8Bit());
    ModulesImageEnvironment environment = testEnvironment(path("app"));
    // The limit differs per row, so the timeout row can end quickly.
    environment.toolRunTimeoutMs = runTimeoutMs;

    zebtest::MessageCapture log;
    ModulesStep step;
    const bool ok = step.run(package, {}, environment);
    const DataBlock& block = step.block;
    // A timeout or a tool failure must not be reported as a cancellation.
    QVERIFY(!step.cancelled);
    QVERIFY2(QFileInfo::exists(pidFile), "the image tool did not run");
    // Even after a timeout the tool must be gone, so the step has to stop it before returning.
    QVERIFY(!processAlive(pidFile));
    // Every outcome, including a missing image or a wrong size, must remove the working folder.
    QCOMPARE(readTree(path("tmp")), FileTree());
    if (errorPattern.isEmpty()) {
        QVERIFY2(ok, qPrintable(step.errorText));
        QVERIFY(step.built);
        QCOMPARE(block.name, QStringLiteral("littlefs.bin"));
        QCOMPARE(block.offset, 0x310000u);
        QCOMPARE(block.data.size(), size_t(65536));
        const QString mismatch = imageMismatch(block, kZipModules);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        return;
    }
    QVERIFY(!ok);
    QVERIFY(!step.built);
    QVERIFY(step.blockUntouched());
    errorPattern.replace(QLatin1String("TMPROOT"), QRegularExpression::escape(path("tmp")));
    const QRegularExpression expected(QRegularExpression::anchoredPattern(errorPattern));
    QVERIFY2(expected.match(withLineFeeds(step.errorText)).hasMatch(), qPrintable(step.errorText));
}

// The installed tool writes its arguments, one per line, to the file named in ZEB_MKLITTLEFS_ARGS.
// This test checks the exact command line for both source kinds.
void InstallerFormatsTest::toolCommandLine_data()
{
    QTest::addColumn<FileTree>("files");
    QTest::addColumn<bool>("fromZip");

    QTest::newRow("modules from a ZIP") << FileTree{{"modules.zip", modulesZip()}} << true;
    QTest::newRow("modules folder read in place") << FileTree{{"modules/a.txt", "alpha"}} << false;
}

void InstallerFormatsTest::toolCommandLine()
{
    QFETCH(FileTree, files);
    QFETCH(bool, fromZip);
    installTool(path("app"), QStringLiteral("tools/mklittlefs.exe"));
    const QString package = path("firmware/snap");
    writeTree(package, files);
    // 960K = 983040 differs from the usual 65536, so the -s argument shows the size really comes
    // from the table.
    writeTree(package, FileTree{{"partitions.csv", kTableHeader + "littlefs,data,spiffs,0x310000,960K"}});
    const QString argsFile = path("standin.args");
    qputenv("ZEB_MKLITTLEFS_ARGS", argsFile.toLocal8Bit());

    zebtest::MessageCapture log;
    ModulesStep step;
    QVERIFY2(step.run(package, {}, testEnvironment(path("app"))), qPrintable(step.errorText));
    QFile file(argsFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList arguments = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(arguments.size(), 9);
    // The last argument is the output image; its folder is the step's work folder.
    const QString imagePath = arguments.at(8);
    const QString workDir = QFileInfo(imagePath).absolutePath();
    // The work folder sits directly under tmp.
    QCOMPARE(QFileInfo(workDir).absolutePath(), path("tmp"));
    QCOMPARE(QFileInfo(imagePath).fileName(), QStringLiteral("littlefs.bin"));
    // A ZIP is extracted into the work folder's modules subfolder; a modules folder is passed in
    // place, without being copied.
    const QString modulesDir = fromZip ? workDir + QStringLiteral("/modules") : package + QStringLiteral("/modules");
    QCOMPARE(arguments, (QStringList{"-c", modulesDir, "-b", "4096", "-p", "256", "-s", "983040", imagePath}));
    QCOMPARE(step.block.data.size(), size_t(983040));
    const QString mismatch = imageMismatch(step.block, fromZip ? kZipModules : FileTree{{"a.txt", "alpha"}});
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void InstallerFormatsTest::toolStoppedOnInterruption()
{
    installTool(path("app"), QStringLiteral("tools/mklittlefs.exe"));
    const QString package = path("firmware/snap");
    writeTree(package, FileTree{{"modules.zip", modulesZip()}, {"partitions.csv", kTableHeader + kPartitionRow}});
    const QString pidFile = path("standin.pid");
    // The tool keeps running long enough for the interruption to arrive while it is still busy.
    qputenv("ZEB_MKLITTLEFS_MODE", "slow:60000");
    qputenv("ZEB_MKLITTLEFS_PID", pidFile.toLocal8Bit());
    // No cancellation seam: the worker thread's own interruption request, as the window raises it.
    ModulesImageEnvironment environment;
    environment.programDir = path("app");

    zebtest::MessageCapture log;
    ModulesStep step;
    bool ok = true;
    // Running on a QThread makes requestInterruption reach the thread that executes the step.
    std::unique_ptr<QThread> worker(QThread::create([&] { ok = step.run(package, {}, environment); }));
    worker->start();
    // Waiting until the tool has written a live pid ensures the interruption comes during the tool
    // run, not before it.
    QTRY_VERIFY_WITH_TIMEOUT(processAlive(pidFile), 20000);
    worker->requestInterruption();
    QVERIFY(worker->wait(20000));

    QVERIFY(!ok);
    QVERIFY(step.cancelled);
    QVERIFY(!step.built);
    // Cancellation reports this text both as the error and as an info log line.
    QCOMPARE(step.errorText, QStringLiteral("Canceling operations..."));
    QCOMPARE(log.texts(QtInfoMsg), QStringList{"Canceling operations..."});
    // The tool must not outlive the cancelled step.
    QVERIFY(!processAlive(pidFile));
    QVERIFY(step.blockUntouched());
    QCOMPARE(readTree(path("tmp")), FileTree());
}

void InstallerFormatsTest::toolSearchedBesideRunningProgram()
{
    // The build never puts the tool beside the test program, so the real search finds nothing there.
    const QString appDir = QCoreApplication::applicationDirPath();
    // Each place the search probes, relative to the program folder, must be empty, or the expected
    // not-found result would not hold.
    for (const QString& place : QStringList{"/tools/mklittlefs.exe", "/mklittlefs.exe", "/../tools/mklittlefs.exe"})
        QVERIFY2(!QFileInfo::exists(appDir + place), qPrintable(appDir + place));
    const QString package = path("firmware/snap");
    writeTree(package, FileTree{{"modules/a.txt", "alpha"}, {"partitions.csv", kTableHeader + kPartitionRow}});

    DataBlock block;
    bool built = true;
    QString errorText;
    // Called without an environment argument, the step must find no tool there and fail with
    // kNotFound.
    QVERIFY(!prepareLittlefsModulesBlock(package, {}, block, built, errorText));
    QVERIFY(!built);
    QCOMPARE(errorText, kNotFound);
}
