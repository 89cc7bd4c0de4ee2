/*
 * Tests the updater's file layer against real folders under a scratch root built by UpdateFolders.
 * It covers FileReplacer's retried removal and recursive overwrite copy, UserFolders paths below a
 * given home, and StatusFile's appended status lines and update-folder file. FileReplacer gets a
 * FaultyFileOperations and a retry policy. That object counts remove and copy calls and records
 * each requested pause. Paths placed in its heldFiles or unwritableFiles sets fail to be removed
 * or written. Each test builds its own folders, so tests share no state.
 */
#include <QObject>

#include "updater_rig.h"

#include "updater/status_file.h"
#include "updater/user_folders.h"

#include <QDir>
#include <QDirIterator>
#include <QTest>

class UpdaterFileOperationsTest : public QObject
{
    Q_OBJECT
private slots:
    void removeMissingFileNeedsNoAttempt();
    void removeHeldFileGivesUpAfterEveryAttempt();
    void removeDanglingLink();
    void copyFailureIsRetriedThenReported();
    void copyMissingSourceCopiesNothing();
    void copySourceThatIsAFileCopiesNothing();
    void copyOverDestination_data();
    void copyOverDestination();
    void skipRecognisesTheSameFileByIdentity_data();
    void skipRecognisesTheSameFileByIdentity();
    void linkInsideUpdateCopiesItsContent();
    void userFoldersBelowTheUserFolder();
    void unknownUserFolderWritesNothing();
    void statusLinesAreAppendedOnePerCall();
    void statusFileDeletedMidwayStartsAgain();
    void updateDirFileRoundTrip_data();
    void updateDirFileRoundTrip();
    void missingUpdateDirFileReadsEmpty();
};

using namespace updater_test;
using zeb::updater::CopyOutcome;
using zeb::updater::FileReplacer;
using zeb::updater::RetryPolicy;
using zeb::updater::StatusFile;
using zeb::updater::UserFolders;

namespace {

// Four attempts with 7 ms between them. The tests expect one pause per attempt, so a failed
// removal records four pauses of 7 ms.
const RetryPolicy fourQuickAttempts{4, std::chrono::milliseconds(7)};

// Under Windows making a symbolic link needs a privilege an ordinary user lacks, and the mingw-w64
// std::filesystem makes none at all: a test that needs one skips there, and fails elsewhere when
// the link cannot be made.
#ifdef Q_OS_WIN
#define ZEB_LINK_OR_SKIP(linkError)                                                                        \
    if (linkError)                                                                                         \
    QSKIP(qPrintable("this system makes no symbolic link: " + QString::fromStdString(linkError.message())))
#else
#define ZEB_LINK_OR_SKIP(linkError) QVERIFY2(!linkError, linkError.message().c_str())
#endif

} // namespace

void UpdaterFileOperationsTest::removeMissingFileNeedsNoAttempt()
{
    UpdateFolders dirs;
    FaultyFileOperations operations;
    FileReplacer replacer(operations, fourQuickAttempts);
    // A path that does not exist counts as removed without a single remove call or pause.
    QVERIFY(replacer.removeFileWithRetry(dirs.installer / "absent.dll"));
    QCOMPARE(operations.removeCalls, 0);
    QVERIFY(operations.pauses.empty());
}

void UpdaterFileOperationsTest::removeHeldFileGivesUpAfterEveryAttempt()
{
    UpdateFolders dirs;
    const fs::path held = dirs.installer / "core.dll";
    writeFile(held, "in use");
    FaultyFileOperations operations;
    // Every removal of this path fails, as if another process held the file open.
    operations.heldFiles.insert(held);
    FileReplacer replacer(operations, fourQuickAttempts);

    QVERIFY(!replacer.removeFileWithRetry(held));
    QCOMPARE(operations.removeCalls, 4);
    QCOMPARE(operations.pauses, std::vector<std::chrono::milliseconds>(4, std::chrono::milliseconds(7)));
    // After giving up, the file and its content are untouched.
    QCOMPARE(readFile(held), QByteArray("in use"));
}

void UpdaterFileOperationsTest::removeDanglingLink()
{
    UpdateFolders dirs;
    const fs::path link = dirs.installer / "gone.dll";
    std::error_code linkError;
    // The link points to a path that never exists. Removal must delete the link itself, which is
    // checked with symlink_status because a plain status would follow the missing target.
    fs::create_symlink(dirs.root / "nowhere", link, linkError);
    ZEB_LINK_OR_SKIP(linkError);
    FaultyFileOperations operations;
    FileReplacer replacer(operations, fourQuickAttempts);
    QVERIFY(replacer.removeFileWithRetry(link));
    QVERIFY(!fs::is_symlink(fs::symlink_status(link)));
}

void UpdaterFileOperationsTest::copyFailureIsRetriedThenReported()
{
    UpdateFolders dirs;
    writeFile(dirs.update / "core.dll", "new");
    FaultyFileOperations operations;
    // The only file's destination is unwritable, so all four copy attempts fail. filesCopied
    // counts only successful copies, so it stays 0.
    operations.unwritableFiles.insert(dirs.installer / "core.dll");
    FileReplacer replacer(operations, fourQuickAttempts);

    const CopyOutcome outcome = replacer.copyOverwriteRecursive(dirs.update, dirs.installer, {});
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.filesCopied, std::size_t(0));
    QCOMPARE(operations.copyCalls, 4);
    QCOMPARE(operations.pauses.size(), std::size_t(4));
}

void UpdaterFileOperationsTest::copyMissingSourceCopiesNothing()
{
    UpdateFolders dirs;
    FaultyFileOperations operations;
    FileReplacer replacer(operations, fourQuickAttempts);
    const fs::path destination = dirs.root / "not yet there";
    // A missing source counts as nothing to copy: the result is success with zero files, and the
    // destination folder is not even created.
    const CopyOutcome outcome = replacer.copyOverwriteRecursive(dirs.root / "no update", destination, {});
    QVERIFY(outcome.succeeded);
    QCOMPARE(outcome.filesCopied, std::size_t(0));
    QVERIFY(!fs::exists(destination));
}

void UpdaterFileOperationsTest::copySourceThatIsAFileCopiesNothing()
{
    UpdateFolders dirs;
    writeFile(dirs.root / "update.zip", "PK");
    FaultyFileOperations operations;
    FileReplacer replacer(operations, fourQuickAttempts);
    // A source that is a file rather than a folder also copies nothing and still reports success.
    const CopyOutcome outcome = replacer.copyOverwriteRecursive(dirs.root / "update.zip", dirs.installer, {});
    QVERIFY(outcome.succeeded);
    QCOMPARE(outcome.filesCopied, std::size_t(0));
    QVERIFY(fs::is_empty(dirs.installer));
}

void UpdaterFileOperationsTest::copyOverDestination_data()
{
    QTest::addColumn<bool>("trailingSeparator");
    QTest::addColumn<QString>("deeper"); // below the update and the installer folder
    QTest::newRow("source named plainly") << false << QString();
    QTest::newRow("source named with a trailing separator") << true << QString();
    // Longer than the 259 characters of a Windows path without the long-path prefix.
    QTest::newRow("folders deeper than 259 characters") << false << QString(150, u'u') + u'/' + QString(150, u'v');
}

void UpdaterFileOperationsTest::copyOverDestination()
{
    QFETCH(bool, trailingSeparator);
    QFETCH(QString, deeper);
    UpdateFolders dirs;
    if (!deeper.isEmpty()) {
        // Both folders go 301 characters deeper (150, a slash, 150) than their usual place below
        // the root.
        dirs.update /= toPath(deeper);
        dirs.installer /= toPath(deeper);
    }
    writeFile(dirs.update / "ZEBDeviceInstaller.exe", "new program");
    writeFile(dirs.update / "platforms" / "qwindows.dll", "new plugin");
    fs::create_directories(dirs.update / "empty folder");
    writeFile(dirs.installer / "ZEBDeviceInstaller.exe", "old program");
    writeFile(dirs.installer / "notes.txt", "only in the installer");

    FaultyFileOperations operations;
    FileReplacer replacer(operations, fourQuickAttempts);
    // Appending an empty element gives the same folder spelled with a trailing separator.
    const fs::path source = trailingSeparator ? dirs.update / "" : dirs.update;
    const CopyOutcome outcome = replacer.copyOverwriteRecursive(source, dirs.installer, {});
    // Every file below root, listed by Qt (which names long Windows paths with their prefix).
    const auto sameForm = [](const fs::path& path) { return QDir::cleanPath(QDir::fromNativeSeparators(fromPath(path))); };
    // Lists files only, hidden ones included, recursively and sorted, so the lists compare
    // independently of iteration order.
    const auto filesBelow = [&sameForm](const fs::path& root) {
        QStringList files;
        QDirIterator it(sameForm(root), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir::cleanPath(it.next());
        files.sort();
        return files;
    };
    // These are the four files written above. The empty folder is not a file, so it never appears.
    QStringList before{sameForm(dirs.installer / "ZEBDeviceInstaller.exe"), sameForm(dirs.installer / "notes.txt"),
                       sameForm(dirs.update / "ZEBDeviceInstaller.exe"),
                       sameForm(dirs.update / "platforms" / "qwindows.dll")};
    before.sort();
#ifdef Q_OS_WIN
    if (!deeper.isEmpty() && !outcome.succeeded) {
        // Windows file calls without the long-path prefix may stop at 260 characters: the copy then
        // says it failed, and nothing lands anywhere else.
        QCOMPARE(outcome.filesCopied, std::size_t(0));
        QCOMPARE(readFile(dirs.installer / "ZEBDeviceInstaller.exe"), QByteArray("old program"));
        QCOMPARE(filesBelow(dirs.root), before);
        QSKIP("this Windows copies nothing to a folder deeper than 259 characters (failure reported)");
    }
#endif

    QVERIFY(outcome.succeeded);
    // Two files are copied: the program and the plugin. The created empty folder is not counted,
    // and notes.txt survives because files missing from the update are not deleted.
    QCOMPARE(outcome.filesCopied, std::size_t(2));
    QCOMPARE(readFile(dirs.installer / "ZEBDeviceInstaller.exe"), QByteArray("new program"));
    QCOMPARE(readFile(dirs.installer / "platforms" / "qwindows.dll"), QByteArray("new plugin"));
    QVERIFY(fs::is_directory(dirs.installer / "empty folder"));
    QCOMPARE(readFile(dirs.installer / "notes.txt"), QByteArray("only in the installer"));
    // No attempt failed, so no pause was requested.
    QVERIFY(operations.pauses.empty());
    // Nothing was written anywhere else (a path cut short would land beside the folders).
    QStringList expected = before + QStringList{sameForm(dirs.installer / "platforms" / "qwindows.dll")};
    expected.sort();
    // Only the plugin is new below the root: the program file already existed in the installer
    // folder and was overwritten in place.
    QCOMPARE(filesBelow(dirs.root), expected);
}

void UpdaterFileOperationsTest::skipRecognisesTheSameFileByIdentity_data()
{
    // skipSpelling is joined to the root. Each row names either the installer's Updater.exe in a
    // different spelling or a different file with the same name.
    QTest::addColumn<QString>("skipSpelling");
    QTest::addColumn<bool>("skipped");
    // "alias" is a link to the installer's folder, "other" an unrelated folder.
    QTest::newRow("same path") << "installer/Updater.exe" << true;
    QTest::newRow("same file through a linked folder") << "alias/Updater.exe" << true;
    QTest::newRow("same file through dot-dot") << "installer/../installer/./Updater.exe" << true;
    QTest::newRow("same name in another folder") << "other/Updater.exe" << false;
}

void UpdaterFileOperationsTest::skipRecognisesTheSameFileByIdentity()
{
    QFETCH(QString, skipSpelling);
    QFETCH(bool, skipped);
    UpdateFolders dirs;
    const fs::path installer = dirs.root / "installer";
    writeFile(installer / "Updater.exe", "running updater");
    writeFile(dirs.root / "other" / "Updater.exe", "another updater");
    std::error_code linkError;
    fs::create_directory_symlink(installer, dirs.root / "alias", linkError);
    // Only the row that uses the link requires it, so the other rows still run where links cannot
    // be made.
    if (skipSpelling.startsWith("alias/"))
        ZEB_LINK_OR_SKIP(linkError);
    writeFile(dirs.update / "Updater.exe", "new updater");
    writeFile(dirs.update / "core.dll", "new core");

    FaultyFileOperations operations;
    FileReplacer replacer(operations, fourQuickAttempts);
    const CopyOutcome outcome =
        replacer.copyOverwriteRecursive(dirs.update, installer, {dirs.root / toPath(skipSpelling)});

    QVERIFY(outcome.succeeded);
    QCOMPARE(readFile(installer / "Updater.exe"), skipped ? QByteArray("running updater") : QByteArray("new updater"));
    // A skipped updater leaves one file copied (core.dll); otherwise both are copied.
    QCOMPARE(outcome.filesCopied, std::size_t(skipped ? 1 : 2));
    QCOMPARE(readFile(installer / "core.dll"), QByteArray("new core"));
}

void UpdaterFileOperationsTest::linkInsideUpdateCopiesItsContent()
{
    UpdateFolders dirs;
    writeFile(dirs.root / "outside" / "secret.txt", "outside the update");
    std::error_code linkError;
    // linked.txt inside the update is a link to a file outside it.
    fs::create_symlink(dirs.root / "outside" / "secret.txt", dirs.update / "linked.txt", linkError);
    ZEB_LINK_OR_SKIP(linkError);
    FaultyFileOperations operations;
    FileReplacer replacer(operations, fourQuickAttempts);

    QVERIFY(replacer.copyOverwriteRecursive(dirs.update, dirs.installer, {}).succeeded);
    // The link lands as a file inside the installer's folder, never beside its target.
    QCOMPARE(readFile(dirs.installer / "linked.txt"), QByteArray("outside the update"));
    // Nothing may appear beside the installer folder under the link target's folder name.
    QVERIFY(!fs::exists(dirs.installer / ".." / "outside"));
}

void UpdaterFileOperationsTest::userFoldersBelowTheUserFolder()
{
    UpdateFolders dirs;
    const UserFolders folders(dirs.home);
    // baseAppPath both returns the folder below home and creates it.
    const fs::path updateFolder = folders.baseAppPath(L"ZEBDeviceInstaller", L"ZEBDeviceInstallerUpdate");
    QCOMPARE(fromPath(updateFolder),
             fromPath(dirs.home / "VantorelRovu" / "ZEBDeviceInstaller" / "ZEBDeviceInstallerUpdate"));
    QVERIFY(fs::is_directory(updateFolder));

    const fs::path statusFile = folders.confDirPath(L"ZEBDeviceInstaller", L"update.txt");
    // confDirPath creates the configs folder but not the file. With an empty file name it returns
    // the folder itself.
    QCOMPARE(fromPath(statusFile), fromPath(userConfigs(dirs.home) / "update.txt"));
    QVERIFY(fs::is_directory(userConfigs(dirs.home)));
    QVERIFY(!fs::exists(statusFile));
    QCOMPARE(fromPath(folders.confDirPath(L"ZEBDeviceInstaller", L"")), fromPath(userConfigs(dirs.home)));
}

void UpdaterFileOperationsTest::unknownUserFolderWritesNothing()
{
    // With an empty home, every path comes back empty and nothing is written anywhere.
    const UserFolders folders{fs::path()};
    QVERIFY(folders.baseAppPath(L"ZEBDeviceInstaller", L"ZEBDeviceInstallerUpdate").empty());
    QVERIFY(folders.confDirPath(L"ZEBDeviceInstaller", L"update.txt").empty());
    const StatusFile status(folders);
    status.appendStatus("status: main_start"); // dropped, no file anywhere
    QVERIFY(status.readUpdateDir().empty());
}

void UpdaterFileOperationsTest::statusLinesAreAppendedOnePerCall()
{
    UpdateFolders dirs;
    // Lines already in the status file show that appendStatus adds after them rather than
    // replacing them.
    writeInstallerLines(dirs.home);
    const UserFolders folders(dirs.home);
    const StatusFile status(folders);
    status.appendStatus("status: bootstrap_start");
    status.appendStatus("status: bootstrap_copied");
    QCOMPARE(statusLines(dirs.home),
             installerLines() + QStringList({"status: bootstrap_start", "status: bootstrap_copied"}));
#ifdef Q_OS_WIN
    const QByteArray lineEnd("\r\n"); // a text file's line end there
#else
    const QByteArray lineEnd("\n");
#endif
    // Each appended line ends with the platform's text line end, checked on the raw bytes of the
    // file.
    QVERIFY(readFile(userConfigs(dirs.home) / "update.txt").endsWith("status: bootstrap_copied" + lineEnd));
}

void UpdaterFileOperationsTest::statusFileDeletedMidwayStartsAgain()
{
    UpdateFolders dirs;
    writeInstallerLines(dirs.home);
    const UserFolders folders(dirs.home);
    const StatusFile status(folders);
    // The configs folder is removed after the StatusFile is built. appendStatus must then recreate
    // folder and file, and the earlier installer lines are gone.
    fs::remove_all(userConfigs(dirs.home));
    status.appendStatus("status: main_start");
    QCOMPARE(statusLines(dirs.home), QStringList{"status: main_start"});
}

void UpdaterFileOperationsTest::updateDirFileRoundTrip_data()
{
    // The rows cover a plain name, one with blanks, and one with characters outside a single-byte
    // code page, which makes the file's encoding matter.
    QTest::addColumn<QString>("folderName");
    QTest::newRow("plain") << "Update";
    QTest::newRow("blanks") << "Program Files/ZEB Update";
    QTest::newRow("outside the single-byte range") << QString::fromUtf8("J\xc3\xbcrgen \xe6\x9b\xb4\xe6\x96\xb0");
}

void UpdaterFileOperationsTest::updateDirFileRoundTrip()
{
    QFETCH(QString, folderName);
    UpdateFolders dirs;
    const UserFolders folders(dirs.home);
    const StatusFile status(folders);
    const fs::path folder = dirs.root / toPath(folderName);
    status.writeUpdateDir(folder);
    // The file holds exactly the path's UTF-8 bytes, and reading it back returns the same path.
    QCOMPARE(readFile(userConfigs(dirs.home) / "update_dir.txt"), fromPath(folder).toUtf8()); // no line end
    QCOMPARE(fromPath(status.readUpdateDir()), fromPath(folder));
}

void UpdaterFileOperationsTest::missingUpdateDirFileReadsEmpty()
{
    UpdateFolders dirs;
    const UserFolders folders(dirs.home);
    // With no update_dir.txt, readUpdateDir returns an empty path rather than failing.
    QVERIFY(StatusFile(folders).readUpdateDir().empty());
}

// Builds a QCoreApplication and runs this class's slots. The moc include below supplies the
// Q_OBJECT code for the class declared in this file.
QTEST_GUILESS_MAIN(UpdaterFileOperationsTest)

#include "tst_updater_file_operations.moc"
