/*
 * Checks the application storage helpers against real folders. Most tests point HOME at a fresh
 * temporary folder with TestHome, so every path resolves below <home>/VantorelRovu/<app>. Each
 * test calls a helper and checks both the string it returns and what now exists on disk, listed by
 * treeOf. The path helpers are expected to create the folder that will hold their result, but
 * never the returned file itself. Two copy tests check copyFolderRecursively in copy and move
 * modes, and unusableHome checks the fallbacks when no per-user folder can be made.
 */
#include "foundation/app_storage_paths.h"

#include "support/message_capture.h"
#include "home_rig.h"

#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// The same application name is hard-coded in the file-name pattern checked by dailyLogPath, so
// changing one means changing the other.
const QString kApp = QStringLiteral("ZEBDeviceInstaller");

// Creates the missing parent folders first, so one call can build a file deep inside a new tree. A
// failed QVERIFY2 here only returns from this helper, and the calling test carries on.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A missing file reads as the text "<missing>", so it fails a content comparison instead of
    // matching an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Relative paths of every entry below root, hidden ones included, sorted.
QStringList treeOf(const QString& root)
{
    QStringList paths;
    // Hidden entries are listed so that ".hidden" shows up in the copy tests. Subdirectories adds
    // the folders themselves as entries, for example "sub" and "sub/deeper".
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(root).relativeFilePath(it.next());
    // Sorting removes any dependence on the iterator's order, so whole lists can be compared
    // directly.
    paths.sort();
    return paths;
}

} // namespace

using PathFunction = std::function<QString(const QString&)>;
// Registers the std::function type so that subFolderHelpers_data can store it in a column and
// QFETCH can read it back.
Q_DECLARE_METATYPE(PathFunction)

class FoundationAppStoragePathsTest : public QObject
{
    Q_OBJECT

private slots:
    void baseFolderIsCreated();
    void subPaths_data();
    void subPaths();
    void ownAbsolutePathIsKept();
    void confDirPaths();
    void dailyLogPath();
    void subFolderHelpers_data();
    void subFolderHelpers();
    void unusableHome();
    void copyMissingSource();
    void copyTree_data();
    void copyTree();
    void moveStopsAtEntryThatCannotMove();
};

void FoundationAppStoragePathsTest::baseFolderIsCreated()
{
    zebtest::TestHome home;
    const QString base = baseAppPath(kApp);
    QCOMPARE(base, home.appFolder(kApp));
    QVERIFY(QFileInfo(base).isDir());
    // An empty sub path gives the base folder itself, the same as calling without one.
    QCOMPARE(baseAppPath(kApp, QString()), base);
}

void FoundationAppStoragePathsTest::subPaths_data()
{
    // "expected" is the result relative to the base folder. "createdFolder" is the folder below
    // the base that must now exist; an empty value means nothing below the base may exist.
    QTest::addColumn<QString>("sub");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("createdFolder");

    QTest::newRow("relative") << "downloads/file.zip"
                              << "downloads/file.zip"
                              << "downloads";
    QTest::newRow("leading slash") << "/downloads/file.zip"
                                   << "downloads/file.zip"
                                   << "downloads";
    QTest::newRow("leading backslash") << "\\downloads/file.zip"
                                       << "downloads/file.zip"
                                       << "downloads";
    // Any run of mixed '/' and '\' at the start is stripped, so "/\\/downloads/file.zip" ends up
    // as downloads/file.zip below the base.
    QTest::newRow("several leading separators") << "/\\/downloads/file.zip"
                                                << "downloads/file.zip"
                                                << "downloads";
    QTest::newRow("file right below the base") << "/Session.txt"
                                               << "Session.txt"
                                               << "";
    // A rooted path stays below the base even when its first folder, /tmp, exists at the file
    // system root.
    QTest::newRow("rooted path whose first folder exists at the root") << "/tmp/x.txt"
                                                                       << "tmp/x.txt"
                                                                       << "tmp";
    // "logs" has no folder part, so only its parent, the base folder, is created. "logs" itself is
    // not made.
    QTest::newRow("only the parent is created") << "logs"
                                                << "logs"
                                                << "";
    // Cleaning resolves "a/./b/../c.zip" to "a/c.zip", so only "a" is created and "a/b" never
    // appears.
    QTest::newRow("path is cleaned") << "a/./b/../c.zip"
                                     << "a/c.zip"
                                     << "a";
#ifndef Q_OS_WIN
    // No drives here: a drive-style path is a plain relative name.
    QTest::newRow("drive-style path") << "C:/z/y.txt"
                                      << "C:/z/y.txt"
                                      << "C:/z";
#endif
}

void FoundationAppStoragePathsTest::subPaths()
{
    QFETCH(QString, sub);
    QFETCH(QString, expected);
    QFETCH(QString, createdFolder);

    zebtest::TestHome home;
    const QString base = home.appFolder(kApp);
    QCOMPARE(baseAppPath(kApp, sub), base + "/" + expected);
    // Only the containing folder is made; the returned path itself must not exist.
    QVERIFY(!QFileInfo::exists(base + "/" + expected));
    if (!createdFolder.isEmpty())
        QVERIFY(QFileInfo(base + "/" + createdFolder).isDir());
    else
        QCOMPARE(treeOf(base), QStringList());
}

// Windows build only: a path with a drive of its own ("C:/...") exists only there; elsewhere every
// rooted path falls below the base folder, which subPaths checks.
void FoundationAppStoragePathsTest::ownAbsolutePathIsKept()
{
#ifndef Q_OS_WIN
    QSKIP("Windows build only: only a path with a drive of its own is absolute");
#endif
    zebtest::TestHome home;
    QTemporaryDir elsewhere;
    // The "./" inside checks that an absolute path is cleaned as well as kept.
    const QString sub = elsewhere.path() + "/z/./y.txt";

    QCOMPARE(baseAppPath(kApp, sub), elsewhere.path() + "/z/y.txt");
    QVERIFY(QFileInfo(elsewhere.path() + "/z").isDir());
    QVERIFY(!QFileInfo::exists(elsewhere.path() + "/z/y.txt"));
    QVERIFY2(QFileInfo(home.appFolder(kApp)).isDir(), "the base folder is still created first");
    // An absolute sub path must write nothing below the base folder.
    QCOMPARE(treeOf(home.appFolder(kApp)), QStringList());
}

void FoundationAppStoragePathsTest::confDirPaths()
{
    zebtest::TestHome home;
    const QString configs = home.appFolder(kApp) + "/configs";
    QCOMPARE(confDirPath(kApp), configs);
    QVERIFY(QFileInfo(configs).isDir());
    QCOMPARE(confDirPath(kApp, "update.txt"), configs + "/update.txt");
    // A leading slash is stripped here too, and the parent "a" is created below configs.
    QCOMPARE(confDirPath(kApp, "/a/b.txt"), configs + "/a/b.txt");
    QVERIFY(QFileInfo(configs + "/a").isDir());
    QCOMPARE(confDirPath(kApp, QString()), configs);
}

void FoundationAppStoragePathsTest::dailyLogPath()
{
    zebtest::TestHome home;
    const QString expected =
        home.appFolder(kApp) + "/logs/" + kApp + "_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
    QCOMPARE(makeDailyLogPath(kApp), expected);
    QVERIFY(QFileInfo(home.appFolder(kApp) + "/logs").isDir());
    // The logs folder is created, but the log file is left for the logger to open.
    QVERIFY(!QFileInfo::exists(expected));
    QVERIFY(QFileInfo(expected).fileName().contains(QRegularExpression("^ZEBDeviceInstaller_\\d{8}\\.log$")));
}

void FoundationAppStoragePathsTest::subFolderHelpers_data()
{
    QTest::addColumn<PathFunction>("function");
    QTest::addColumn<QString>("expected");

    // Each row pairs a helper with the folder path it must return, relative to the base folder.
    QTest::newRow("scripts") << PathFunction(scriptsDirPath) << "scripts";
    QTest::newRow("script examples") << PathFunction(scriptsExamplesDirPath) << "scripts/examples";
    QTest::newRow("programmer utils") << PathFunction(programmerUtilsDirPath) << "programmer_utils";
    QTest::newRow("ST-Link") << PathFunction(programmerUtilsStLinkPath) << "programmer_utils/stlink";
    QTest::newRow("USBDM") << PathFunction(programmerUtilsUsbdmPath) << "programmer_utils/usbdm";
    QTest::newRow("target configs") << PathFunction(targetsConfDirPath) << "configs/targets";
}

void FoundationAppStoragePathsTest::subFolderHelpers()
{
    QFETCH(PathFunction, function);
    QFETCH(QString, expected);

    zebtest::TestHome home;
    const QString full = home.appFolder(kApp) + "/" + expected;
    QCOMPARE(function(kApp), full);
    // Unlike baseAppPath with a file name, these helpers create the returned folder itself.
    QVERIFY(QFileInfo(full).isDir());
}

void FoundationAppStoragePathsTest::unusableHome()
{
    // HOME is a plain file here, so the per-user base folder cannot be created.
    HomeWithoutFolder home;
    // Every base-dependent helper returns an empty string rather than a path it could not create.
    QCOMPARE(baseAppPath(kApp), QString());
    QCOMPARE(baseAppPath(kApp, "/Session.txt"), QString());
    QCOMPARE(confDirPath(kApp), QString());
    QCOMPARE(confDirPath(kApp, "update.txt"), QString());
    QCOMPARE(scriptsDirPath(kApp), QString());
    QCOMPARE(programmerUtilsStLinkPath(kApp), QString());
    const QString bareLogName = kApp + "_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
    // The daily log path falls back to the bare file name, which is relative to the working
    // folder.
    QCOMPARE(makeDailyLogPath(kApp), bareLogName);
    // The targets folder falls back to the relative name "targets" and is still created, which is
    // why HomeWithoutFolder switches to a scratch working folder.
    QCOMPARE(targetsConfDirPath(kApp), QString("targets"));
    QVERIFY2(QFileInfo(home.workDir() + "/targets").isDir(), "falls back to the working folder");
}

void FoundationAppStoragePathsTest::copyMissingSource()
{
    QTemporaryDir dir;
    // A missing source counts as success in both modes and creates nothing, not even the
    // destination.
    QVERIFY(copyFolderRecursively(dir.path() + "/missing", dir.path() + "/dest", false));
    QVERIFY(copyFolderRecursively(dir.path() + "/missing", dir.path() + "/dest", true));
    QCOMPARE(treeOf(dir.path()), QStringList());
}

void FoundationAppStoragePathsTest::copyTree_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
}

void FoundationAppStoragePathsTest::copyTree()
{
    QFETCH(bool, move);

    QTemporaryDir dir;
    const QString source = dir.path() + "/src";
    const QString dest = dir.path() + "/deep/dest";
    writeFile(source + "/top.txt", "top");
    writeFile(source + "/sub/inner.bin", "inner");
    writeFile(source + "/sub/deeper/leaf.txt", "leaf");
    // Hidden entries are not copied, and the source listing must keep it.
    writeFile(source + "/.hidden", "skipped");
    // An existing destination file must be replaced, not appended to or kept.
    writeFile(dest + "/top.txt", "old content is replaced");

    zebtest::MessageCapture capture;
    QVERIFY(copyFolderRecursively(source, dest, move));
    // A successful copy or move must not print any Qt messages.
    QVERIFY(capture.messages().isEmpty());

    // The destination tree, including its missing parent "deep", is created. The hidden file is
    // left out.
    QCOMPARE(treeOf(dest), QStringList({"sub", "sub/deeper", "sub/deeper/leaf.txt", "sub/inner.bin", "top.txt"}));
    QCOMPARE(readFile(dest + "/top.txt"), QByteArray("top"));
    QCOMPARE(readFile(dest + "/sub/deeper/leaf.txt"), QByteArray("leaf"));
    if (move) {
        // Emptied folders go; a hidden entry is not listed, so it keeps the source folder.
        QCOMPARE(treeOf(source), QStringList({".hidden"}));
    } else {
        QCOMPARE(treeOf(source),
                 QStringList({".hidden", "sub", "sub/deeper", "sub/deeper/leaf.txt", "sub/inner.bin", "top.txt"}));
    }
}

void FoundationAppStoragePathsTest::moveStopsAtEntryThatCannotMove()
{
    QTemporaryDir dir;
    const QString source = dir.path() + "/src";
    const QString dest = dir.path() + "/dest";
    writeFile(source + "/a.txt", "a");
    writeFile(source + "/b.txt", "b");
    writeFile(source + "/c.txt", "c");
    // A non-empty folder where b.txt should go: it cannot be removed or replaced.
    writeFile(dest + "/b.txt/blocker", "x");

    zebtest::MessageCapture capture;
    // The blocking folder makes the move fail, and the return value reports it.
    QVERIFY(!copyFolderRecursively(source, dest, true));

    // Exactly one warning is expected, and it quotes the blocked destination path.
    QCOMPARE(capture.messages().size(), 1);
    QCOMPARE(capture.messages().first().type, QtWarningMsg);
    QCOMPARE(capture.messages().first().text,
             QString("copyFolderRecursively: Failed to remove existing file: \"%1\"").arg(dest + "/b.txt"));
    // a.txt was moved before the failure, and b.txt and c.txt are untouched. Entries go in name
    // order, and the move stops at the first one that fails.
    QCOMPARE(treeOf(source), QStringList({"b.txt", "c.txt"}));
    QCOMPARE(treeOf(dest), QStringList({"a.txt", "b.txt", "b.txt/blocker"}));
}

QTEST_MAIN(FoundationAppStoragePathsTest)

#include "tst_foundation_app_storage_paths.moc"
