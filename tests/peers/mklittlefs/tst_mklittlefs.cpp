// The littlefs image tool peer against the littlefs library's own mount: what it writes from a
// folder, with the geometry its command line asks for, and what it refuses.
#include "littlefs_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using FileTree = QMap<QString, QByteArray>;

// Runs the tool named by MKLITTLEFS_TOOL in a fresh temporary folder, then checks the image by
// mounting it with readLittlefsImageFile, or checks the tool's messages and that no image appears
// when the command line or the contents are refused.
class MklittlefsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void imageHoldsTheFolder_data();
    void imageHoldsTheFolder();
    void refusals_data();
    void refusals();

private:
    // exitCode stays -1 unless the process ended normally; output holds stdout and stderr
    // together, trimmed.
    struct Run
    {
        int exitCode = -1;
        QString output;
    };
    Run runTool(const QStringList& arguments);
    // Resolves a path inside the current test's sandbox.
    QString path(const QString& relative) const { return sandbox_->filePath(relative); }
    void writeTree(const FileTree& files);

    std::unique_ptr<QTemporaryDir> sandbox_;
};

// QTest calls this before each test function and each data row, so every row starts with an empty
// "in" folder.
void MklittlefsTest::init()
{
    sandbox_ = std::make_unique<QTemporaryDir>();
    QVERIFY(sandbox_->isValid());
    QVERIFY(QDir().mkpath(path("in")));
}

MklittlefsTest::Run MklittlefsTest::runTool(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(MKLITTLEFS_TOOL), arguments);
    Run run;
    // A crash or a timeout after 30 seconds leaves exitCode at -1, which fails the comparisons
    // that follow.
    if (tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit)
        run.exitCode = tool.exitCode();
    // The Windows tool ends its text lines with CR LF.
    run.output = QString::fromUtf8(tool.readAll()).replace(QLatin1String("\r\n"), QLatin1String("\n")).trimmed();
    // The prefix puts the QProcess error and state in front of whatever output there was.
    if (run.exitCode == -1) // says why in the failure that follows
        run.output.prepend(QStringLiteral("<no exit code: %1, exit status %2, state %3>\n")
                               .arg(tool.errorString())
                               .arg(int(tool.exitStatus()))
                               .arg(int(tool.state())));
    return run;
}

// Keys ending in "/" become folders; any other key becomes a file whose parent folders are created
// too, so "lib/net/http.lua" works even without a "lib/net/" row.
void MklittlefsTest::writeTree(const FileTree& files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString target = path(QStringLiteral("in/") + it.key());
        if (it.key().endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(target));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Checks that the whole value was written.
        QCOMPARE(file.write(it.value()), it.value().size());
    }
}

void MklittlefsTest::imageHoldsTheFolder_data()
{
    QTest::addColumn<FileTree>("files");
    QTest::addColumn<uint>("blockSize");
    QTest::addColumn<uint>("pageSize");
    QTest::addColumn<uint>("size");

    // A patterned 150000 bytes, spread over many 4096-byte blocks, so bytes read back from the
    // wrong place are likely to differ.
    QByteArray large(150000, Qt::Uninitialized);
    for (int i = 0; i < large.size(); ++i)
        large[i] = char((i * 7919) >> 3);
    QTest::newRow("flat files") << FileTree{{"a.txt", "alpha"}, {"b.bin", QByteArray(700, 'b')}} << 4096u << 256u
                                << 65536u;
    QTest::newRow("folders, an empty folder and an empty file")
        << FileTree{{"lib/", ""},          {"lib/net/", ""}, {"lib/net/http.lua", "return {}"},
                    {"lib/util.lua", "u"}, {"empty/", ""},   {"zero.bin", ""}}
        << 4096u << 256u << 65536u;
    QTest::newRow("a file over many blocks")
        << FileTree{{"big.bin", large}, {"small.txt", "s"}} << 4096u << 256u << 262144u;
    QTest::newRow("names beyond ASCII") << FileTree{{QStringLiteral("grüße.txt"), "hallo"}} << 4096u << 256u << 16384u;
    // 131072 bytes in 8192-byte blocks is 16 blocks, with 512-byte pages.
    QTest::newRow("geometry from the command line") << FileTree{{"a.txt", "alpha"}} << 8192u << 512u << 131072u;
    // 8192 bytes is exactly two 4096-byte blocks, the smallest image both tool and reader accept.
    QTest::newRow("two blocks, the least there is") << FileTree{{"a.txt", "alpha"}} << 4096u << 256u << 8192u;
}

void MklittlefsTest::imageHoldsTheFolder()
{
    QFETCH(FileTree, files);
    QFETCH(uint, blockSize);
    QFETCH(uint, pageSize);
    QFETCH(uint, size);
    writeTree(files);
    const QString image = path("out/littlefs.bin");
    QVERIFY(QDir().mkpath(path("out")));

    const Run run = runTool({"-c", path("in"), "-b", QString::number(blockSize), "-p", QString::number(pageSize), "-s",
                             QString::number(size), image});
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    // The image length must equal -s exactly, not only be enough to mount.
    QCOMPARE(QFileInfo(image).size(), qint64(size));

    const LittlefsContent content = readLittlefsImageFile(image, blockSize);
    QVERIFY2(content.readThrough(), qPrintable(content.errorText));
    QCOMPARE(content.diskVersion, 0x00020000u);
    QCOMPARE(content.blockSize, quint32(blockSize));
    // For example, 65536 bytes in 4096-byte blocks counts 16.
    QCOMPARE(content.blockCount, quint32(size / blockSize));
    // Folders compare too, because the reader keys them as "name/" just as the data rows do.
    QCOMPARE(content.entries.keys(), files.keys());
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY2(content.entries.value(it.key()) == it.value(), qPrintable(it.key()));
    // readLittlefsImageFile defaults to 4096-byte blocks, so only rows with another block size can
    // test this.
    if (blockSize != kLittlefsBlockSize) {
        // The block size is on the disk: a mount with another one fails.
        QVERIFY(!readLittlefsImageFile(image).mounted);
    }
}

void MklittlefsTest::refusals_data()
{
    QTest::addColumn<QStringList>("arguments"); // IN and OUT: the input folder and the image
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine"); // the last is the usage line (2) or the littlefs error (1)

    QTest::newRow("size not a whole number of blocks")
        << QStringList{"-c", "IN", "-b", "4096", "-p", "256", "-s", "65000", "OUT"} << 2
        << "mklittlefs: image size 65000 is not a whole number of at least two 4096-byte blocks";
    QTest::newRow("one block only") << QStringList{"-c", "IN", "-b", "4096", "-p", "256", "-s", "4096", "OUT"} << 2
                                    << "mklittlefs: image size 4096 is not a whole number of at least two 4096-byte "
                                       "blocks";
    QTest::newRow("block size not a multiple of the page size")
        << QStringList{"-c", "IN", "-b", "4096", "-p", "3000", "-s", "65536", "OUT"} << 2
        << "mklittlefs: block size 4096 is not a multiple of the page size 3000 of at least 128";
    QTest::newRow("no size") << QStringList{"-c", "IN", "-b", "4096", "-p", "256", "OUT"} << 2
                             << "mklittlefs: no image size given (-s)";
    QTest::newRow("no folder") << QStringList{"-b", "4096", "-p", "256", "-s", "65536", "OUT"} << 2
                               << "mklittlefs: no folder given (-c)";
    QTest::newRow("folder that does not exist")
        << QStringList{"-c", "IN/missing", "-b", "4096", "-p", "256", "-s", "65536", "OUT"} << 2
        << "mklittlefs: no such folder IN/missing";
    QTest::newRow("unknown option") << QStringList{"-c", "IN", "-x", "-s", "65536", "OUT"} << 2
                                    << "mklittlefs: unknown option -x";
    // 16384 bytes is four blocks: "a.txt" fits, but the 20000 bytes of "b.bin" do not. Entries are
    // added in name order and each added file's path is printed, so "/a.txt" comes first and the
    // no-space error last.
    QTest::newRow("files larger than the image")
        << QStringList{"-c", "IN", "-b", "4096", "-p", "256", "-s", "16384", "OUT"} << 1 << "/a.txt";
}

void MklittlefsTest::refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    // Every row uses the same tree; only the command line changes.
    writeTree(FileTree{{"a.txt", "alpha"}, {"b.bin", QByteArray(20000, 'b')}});
    const QString image = path("littlefs.bin");
    // IN and OUT become the sandbox's input folder and the image path.
    for (QString& argument : arguments) {
        argument.replace(QLatin1String("IN"), path("in"));
        argument.replace(QLatin1String("OUT"), image);
    }
    // Only the message for the missing folder contains IN.
    firstLine.replace(QLatin1String("IN"), path("in"));

    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    const QStringList lines = run.output.split(QLatin1Char('\n'));
    QCOMPARE(lines.first(), firstLine);
    // Exit 2 ends with the usage line; exit 1 here is always the space failure on "b.bin".
    if (exitCode == 2) {
        QCOMPARE(lines.last(),
                 QStringLiteral("usage: mklittlefs -c <dir> -b <block size> -p <page size> -s <image size> <image>"));
    } else {
        QCOMPARE(lines.last(), QStringLiteral("lfs error: no space left in the image (-28) while adding /b.bin"));
    }
    // No refused run may leave an image behind.
    QVERIFY(!QFileInfo::exists(image));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(MklittlefsTest)
#include "tst_mklittlefs.moc"
