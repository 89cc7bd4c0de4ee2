#include <QObject>

#include "updater_rig.h"

#include "updater/updater_stages.h"

#include <QTest>

class UpdaterStagesTest : public QObject
{
    Q_OBJECT
private slots:
    void commandLineSelectsStage_data();
    void commandLineSelectsStage();
    void bootstrapCopiesItselfAndStartsMainStage();
    void bootstrapWithoutUpdateFolderLeavesPathFile();
    void bootstrapStartedFromTargetFolderKeepsItself();
    void mainStageReplacesInstallerFolder();
    void mainStageFindsUpdateFolder_data();
    void mainStageFindsUpdateFolder();
    void emptyConfigsFolderStaysInPlace();
    void failures_data();
    void failures();
};

using namespace updater_test;
using zeb::updater::StageTiming;
using zeb::updater::UpdaterStages;

namespace {

using std::chrono::milliseconds;

// The main stage records the 3000 ms member as its single wait pause. The {3, 5 ms} pair governs
// retries, and the failure rows expect three recorded retry pauses from it.
const StageTiming quickTiming{{3, milliseconds(5)}, milliseconds(3000)};
constexpr int startTimeoutMs = 10000;

// Prepends a program name as the first element, so run sees the real arguments from the second
// element on, converted to wide strings.
std::vector<std::wstring> commandLine(const QStringList& args)
{
    std::vector<std::wstring> result{L"Updater.exe"};
    for (const QString& arg : args)
        result.push_back(arg.toStdWString());
    return result;
}

// Stand-in programs: the installer the main stage starts, and the updater copy the bootstrap stage starts.
void placeInstallerStandIn(const fs::path& folder)
{
    copyProgram(ZEB_TEST_STANDIN_EXE, folder / "ZEBDeviceInstaller.exe");
}

void placeUpdaterStandIn(const fs::path& folder)
{
    copyProgram(ZEB_TEST_STANDIN_EXE, folder / "Updater.exe");
}

// The installer's lines come first in the shared status file, and the updater appends after them.
QStringList withInstallerLines(const QStringList& updaterLines)
{
    return installerLines() + updaterLines;
}

} // namespace

// The rows show that only the exact, lower-case value "bootstrap" selects the bootstrap stage and
// any other value runs the main stage. The bootstrap stage needs a non-empty --target-dir value,
// or it exits with 1 and writes no status file.
void UpdaterStagesTest::commandLineSelectsStage_data()
{
    QTest::addColumn<QStringList>("args"); // {installer} {update} {missing} stand for the fixture's folders
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines"); // empty: no status file at all

    const QStringList mainWithoutFolder{"status: main_start", "status: update_dir_missing"};
    QTest::newRow("no stage option runs the main stage")
        << QStringList{"--update-dir", "{missing}"} << 0 << mainWithoutFolder;
    QTest::newRow("capitalised Bootstrap runs the main stage")
        << QStringList{"--stage", "Bootstrap", "--target-dir", "{installer}", "--update-dir", "{missing}"} << 0
        << mainWithoutFolder;
    QTest::newRow("unknown stage runs the main stage")
        << QStringList{"--stage", "repair", "--update-dir", "{missing}"} << 0 << mainWithoutFolder;
    QTest::newRow("bootstrap without target folder")
        << QStringList{"--stage", "bootstrap", "--update-dir", "{update}"} << 1 << QStringList{};
    // A --target-dir option with no value after it counts as no target folder.
    QTest::newRow("bootstrap with target folder as last argument")
        << QStringList{"--update-dir", "{update}", "--stage", "bootstrap", "--target-dir"} << 1 << QStringList{};
    QTest::newRow("bootstrap with empty target folder")
        << QStringList{"--stage", "bootstrap", "--target-dir", ""} << 1 << QStringList{};
    QTest::newRow("bootstrap") << QStringList{"--stage",     "bootstrap",    "--target-dir",
                                              "{installer}", "--update-dir", "{update}"}
                               << 0
                               << QStringList{"status: bootstrap_start", "status: bootstrap_copied",
                                              "status: bootstrap_launch_main_ok"};
}

void UpdaterStagesTest::commandLineSelectsStage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    UpdateFolders dirs;
    placeUpdaterStandIn(dirs.update);
    args.replaceInStrings("{installer}", fromPath(dirs.installer));
    args.replaceInStrings("{update}", fromPath(dirs.update));
    args.replaceInStrings("{missing}", fromPath(dirs.root / "missing"));

    TestPlatform platform(dirs.update / "Updater.exe", dirs.home);
    FaultyFileOperations operations;
    UpdaterStages stages(platform, operations, quickTiming);
    QCOMPARE(stages.run(commandLine(args)), exitCode);
    QCOMPARE(statusLines(dirs.home), lines);
    // The status file exists exactly when lines are expected, so the rows that exit with 1 must
    // not create it.
    QCOMPARE(fs::exists(userConfigs(dirs.home) / "update.txt"), !lines.isEmpty());
    // Only a successful bootstrap starts a process, the copy in the installer folder.
    if (lines.contains("status: bootstrap_launch_main_ok"))
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(startRecordFile(dirs.installer)), startTimeoutMs);
}

// The program in the update folder replaces the previous update's Updater.exe, writes the path
// file, and starts the copy as the main stage with the update folder as an argument.
void UpdaterStagesTest::bootstrapCopiesItselfAndStartsMainStage()
{
    UpdateFolders dirs;
    writeInstallerLines(dirs.home);
    placeUpdaterStandIn(dirs.update);
    writeFile(dirs.installer / "Updater.exe", "updater of the previous update");
    TestPlatform platform(dirs.update / "Updater.exe", dirs.home);
    FaultyFileOperations operations;
    UpdaterStages stages(platform, operations, quickTiming);

    QCOMPARE(stages.runBootstrap(dirs.installer, dirs.update), 0);

    QCOMPARE(statusLines(dirs.home), withInstallerLines({"status: bootstrap_start", "status: bootstrap_copied",
                                                         "status: bootstrap_launch_main_ok"}));
    QCOMPARE(readFile(dirs.installer / "Updater.exe"), readFile(dirs.update / "Updater.exe"));
    // The path file holds exactly the folder's UTF-8 bytes, with no line ending.
    QCOMPARE(readFile(userConfigs(dirs.home) / "update_dir.txt"), fromPath(dirs.update).toUtf8());
    QTRY_COMPARE_WITH_TIMEOUT(startRecord(dirs.installer),
                              (QStringList{"started", "--stage", "main", "--update-dir", fromPath(dirs.update)}),
                              startTimeoutMs);
}

// Without an update folder, the earlier path file is left unchanged and the main stage is started
// with only "--stage main".
void UpdaterStagesTest::bootstrapWithoutUpdateFolderLeavesPathFile()
{
    UpdateFolders dirs;
    placeUpdaterStandIn(dirs.update);
    writeFile(userConfigs(dirs.home) / "update_dir.txt", "/earlier/update");
    TestPlatform platform(dirs.update / "Updater.exe", dirs.home);
    FaultyFileOperations operations;
    UpdaterStages stages(platform, operations, quickTiming);

    QCOMPARE(stages.runBootstrap(dirs.installer, fs::path()), 0);
    QCOMPARE(readFile(userConfigs(dirs.home) / "update_dir.txt"), QByteArray("/earlier/update"));
    QTRY_COMPARE_WITH_TIMEOUT(startRecord(dirs.installer), (QStringList{"started", "--stage", "main"}), startTimeoutMs);
}

// When the program already is the target copy, the bootstrap removes nothing and keeps its bytes,
// yet it still reports the copy and starts the main stage.
void UpdaterStagesTest::bootstrapStartedFromTargetFolderKeepsItself()
{
    UpdateFolders dirs;
    placeUpdaterStandIn(dirs.installer);
    const QByteArray program = readFile(dirs.installer / "Updater.exe");
    TestPlatform platform(dirs.installer / "Updater.exe", dirs.home);
    FaultyFileOperations operations;
    UpdaterStages stages(platform, operations, quickTiming);

    QCOMPARE(stages.runBootstrap(dirs.installer, dirs.update), 0);
    QCOMPARE(readFile(dirs.installer / "Updater.exe"), program);
    QCOMPARE(operations.removeCalls, 0);
    QCOMPARE(statusLines(dirs.home),
             (QStringList{"status: bootstrap_start", "status: bootstrap_copied", "status: bootstrap_launch_main_ok"}));
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(startRecordFile(dirs.installer)), startTimeoutMs);
}

// Sets up the state the bootstrap leaves behind, then checks that one main-stage run updates the
// installer folder, moves its configuration to the user and relaunches the installer.
void UpdaterStagesTest::mainStageReplacesInstallerFolder()
{
    UpdateFolders dirs;
    // The installer's folder after the bootstrap stage: its old files, the running updater copy and the
    // configuration of an older installer version.
    writeFile(dirs.installer / "Updater.exe", "running updater");
    writeFile(dirs.installer / "ZEBDeviceInstaller.exe", "old installer");
    writeFile(dirs.installer / "platforms" / "qwindows.dll", "old plugin");
    writeFile(dirs.installer / "notes.txt", "only in the installer");
    writeFile(dirs.installer / "configs" / "settings.ini", "settings from the installer's folder");
    writeFile(dirs.installer / "configs" / "ports" / "last.ini", "COM7");
    writeFile(dirs.installer / "configs" / "update.txt", "status: updated\n");
    writeFile(dirs.installer / "configs" / "update_dir.txt", "/stale/update");
    // The per-user side: the installer's lines, the bootstrap's path file, an older setting.
    writeInstallerLines(dirs.home);
    writeFile(userConfigs(dirs.home) / "update_dir.txt", fromPath(dirs.update).toUtf8());
    writeFile(userConfigs(dirs.home) / "settings.ini", "older per-user settings");
    // The update.
    writeFile(dirs.update / "Updater.exe", "updater inside the update");
    placeInstallerStandIn(dirs.update);
    writeFile(dirs.update / "platforms" / "qwindows.dll", "new plugin");

    TestPlatform platform(dirs.installer / "Updater.exe", dirs.home);
    FaultyFileOperations operations;
    UpdaterStages stages(platform, operations, quickTiming);
    // The program's own path is the installer folder's Updater.exe, so the updater inside the
    // update must not replace it.
    QCOMPARE(stages.runMain(dirs.update), 0);

    QCOMPARE(statusLines(dirs.home),
             withInstallerLines({"status: main_start", "status: updated", "status: relaunch_ok"}));
    // Exactly one pause: the 3000 ms main-stage wait. No retry pauses occur because no copy fails.
    QCOMPARE(operations.pauses, std::vector<milliseconds>{milliseconds(3000)});
    // Installer's folder replaced, its running program left alone, extra files kept.
    QCOMPARE(readFile(dirs.installer / "Updater.exe"), QByteArray("running updater"));
    QCOMPARE(readFile(dirs.installer / "ZEBDeviceInstaller.exe"), readFile(dirs.update / "ZEBDeviceInstaller.exe"));
    QCOMPARE(readFile(dirs.installer / "platforms" / "qwindows.dll"), QByteArray("new plugin"));
    QCOMPARE(readFile(dirs.installer / "notes.txt"), QByteArray("only in the installer"));
    // Configuration moved, the hand-off files of this update untouched.
    QVERIFY(!fs::exists(dirs.installer / "configs"));
    QCOMPARE(readFile(userConfigs(dirs.home) / "settings.ini"), QByteArray("settings from the installer's folder"));
    QCOMPARE(readFile(userConfigs(dirs.home) / "ports" / "last.ini"), QByteArray("COM7"));
    QCOMPARE(readFile(userConfigs(dirs.home) / "update_dir.txt"), fromPath(dirs.update).toUtf8());
    // The installer started again, in its folder, without arguments.
    QTRY_COMPARE_WITH_TIMEOUT(startRecord(dirs.installer), QStringList{"started"}, startTimeoutMs);
}

void UpdaterStagesTest::mainStageFindsUpdateFolder_data()
{
    // Sources are tried in this order: the argument, then the path file, then a default folder
    // under home.
    QTest::addColumn<QString>("source"); // where the main stage learns of the update folder
    QTest::addColumn<QString>("result");

    QTest::newRow("command line") << "argument"
                                  << "status: updated";
    QTest::newRow("path file when the command line names none") << "path file"
                                                                << "status: updated";
    // When neither the argument nor the path file names a folder, the main stage creates the
    // default folder, and since it is empty it copies nothing.
    QTest::newRow("default folder, created empty, copies nothing") << "default"
                                                                   << "status: nothing_copied";
}

void UpdaterStagesTest::mainStageFindsUpdateFolder()
{
    QFETCH(QString, source);
    QFETCH(QString, result);
    UpdateFolders dirs;
    placeInstallerStandIn(dirs.installer);
    writeFile(dirs.update / "readme.txt", "new readme");
    if (source == "path file")
        writeFile(userConfigs(dirs.home) / "update_dir.txt", fromPath(dirs.update).toUtf8());

    TestPlatform platform(dirs.installer / "Updater.exe", dirs.home);
    FaultyFileOperations operations;
    UpdaterStages stages(platform, operations, quickTiming);
    // An empty path stands for "no --update-dir given".
    QCOMPARE(stages.runMain(source == "argument" ? dirs.update : fs::path()), 0);

    QCOMPARE(statusLines(dirs.home), (QStringList{"status: main_start", result, "status: relaunch_ok"}));
    const bool copied = source != "default";
    QCOMPARE(fs::exists(dirs.installer / "readme.txt"), copied);
    // The default update folder must exist as a directory under the home folder after the run.
    if (!copied)
        QVERIFY(fs::is_directory(dirs.home / "VantorelRovu" / "ZEBDeviceInstaller" / "ZEBDeviceInstallerUpdate"));
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(startRecordFile(dirs.installer)), startTimeoutMs);
}

// An empty configs folder is not moved or removed. The copied readme still makes the result
// "updated".
void UpdaterStagesTest::emptyConfigsFolderStaysInPlace()
{
    UpdateFolders dirs;
    placeInstallerStandIn(dirs.installer);
    fs::create_directories(dirs.installer / "configs");
    writeFile(dirs.update / "readme.txt", "new readme");
    TestPlatform platform(dirs.installer / "Updater.exe", dirs.home);
    FaultyFileOperations operations;
    UpdaterStages stages(platform, operations, quickTiming);

    QCOMPARE(stages.runMain(dirs.update), 0);
    QVERIFY(fs::is_directory(dirs.installer / "configs"));
    QCOMPARE(statusLines(dirs.home), (QStringList{"status: main_start", "status: updated", "status: relaunch_ok"}));
    QTRY_VERIFY_WITH_TIMEOUT(fs::exists(startRecordFile(dirs.installer)), startTimeoutMs);
}

// Each row injects one fault. retryPauses counts the retry pauses expected on top of the main
// stage's single wait.
void UpdaterStagesTest::failures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("started"); // the next program was started
    QTest::addColumn<int>("retryPauses");

    // After both the copy and the best-effort copy fail, the installer is still relaunched and the
    // exit code is 0.
    const QStringList copyFailed{"status: main_start", "status: copy_failed", "status: copy_best_effort_failed",
                                 "status: relaunch_ok"};
    QTest::newRow("main: no update folder")
        << "no update folder" << 0 << QStringList{"status: main_start", "status: update_dir_missing"} << false << 0;
    QTest::newRow("main: installer file held by another process")
        << "held installer file" << 0 << copyFailed << true << 3;
    QTest::newRow("main: installer file cannot be written")
        << "unwritable installer file" << 0 << copyFailed << true << 3;
    QTest::newRow("main: installer cannot be started")
        << "no installer program" << 5
        << QStringList{"status: main_start", "status: updated", "status: relaunch_failed"} << false << 0;
    // The bootstrap rows exit with 2 when preparing the copy fails and with 3 when the copy cannot
    // be started. The main stage exits with 5 when the relaunch fails.
    QTest::newRow("bootstrap: own program path unknown")
        << "no own path" << 2 << QStringList{"status: bootstrap_start"} << false << 0;
    QTest::newRow("bootstrap: old copy held by another process")
        << "held old copy" << 2 << QStringList{"status: bootstrap_start", "status: bootstrap_remove_failed"} << false
        << 3;
    QTest::newRow("bootstrap: copy cannot be written")
        << "unwritable copy" << 2 << QStringList{"status: bootstrap_start", "status: bootstrap_copy_failed"} << false
        << 3;
    QTest::newRow("bootstrap: main stage cannot be started")
        << "copy not a program" << 3
        << QStringList{"status: bootstrap_start", "status: bootstrap_copied", "status: bootstrap_launch_main_failed"}
        << false << 0;
}

void UpdaterStagesTest::failures()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    QFETCH(bool, started);
    QFETCH(int, retryPauses);
    UpdateFolders dirs;
    FaultyFileOperations operations;
    // The stage is chosen from the row tag's prefix, so renaming a tag can switch the stage under
    // test.
    const bool bootstrap = QByteArray(QTest::currentDataTag()).startsWith("bootstrap");

    // The bootstrap runs from the update folder and the main stage from the installer folder,
    // matching the end-to-end run.
    fs::path exe = bootstrap ? dirs.update / "Updater.exe" : dirs.installer / "Updater.exe";
    fs::path updateDir = dirs.update;
    if (bootstrap) {
        placeUpdaterStandIn(dirs.update);
        writeFile(dirs.installer / "Updater.exe", "updater of the previous update");
    } else {
        writeFile(dirs.installer / "Updater.exe", "running updater");
        placeInstallerStandIn(dirs.installer);
        // core.dll differs between the two folders and is the file the main-stage faults target.
        writeFile(dirs.installer / "core.dll", "old core");
        writeFile(dirs.update / "core.dll", "new core");
    }

    if (fault == "no update folder")
        updateDir = dirs.root / "missing";
    else if (fault == "held installer file")
        operations.heldFiles.insert(dirs.installer / "core.dll");
    else if (fault == "unwritable installer file")
        operations.unwritableFiles.insert(dirs.installer / "core.dll");
    else if (fault == "no installer program")
        fs::remove(dirs.installer / "ZEBDeviceInstaller.exe");
    else if (fault == "no own path")
        exe.clear();
    else if (fault == "held old copy")
        operations.heldFiles.insert(dirs.installer / "Updater.exe");
    else if (fault == "unwritable copy")
        operations.unwritableFiles.insert(dirs.installer / "Updater.exe");
    else if (fault == "copy not a program")
        writeFile(dirs.update / "Updater.exe", "not a program"); // no execute permission
    else
        QFAIL("unknown fault");

    TestPlatform platform(exe, dirs.home);
    UpdaterStages stages(platform, operations, quickTiming);
    const int result = bootstrap ? stages.runBootstrap(dirs.installer, updateDir) : stages.runMain(updateDir);

    QCOMPARE(result, exitCode);
    QCOMPARE(statusLines(dirs.home), lines);
    // For example, a held installer file expects 1 + 3 = 4 pauses, and a bootstrap with an
    // unwritable copy expects 0 + 3.
    const std::size_t mainWaits = bootstrap ? 0 : 1;
    QCOMPARE(operations.pauses.size(), mainWaits + std::size_t(retryPauses));
    // A held file must keep its old contents even after the best-effort copy.
    if (fault == "held installer file")
        QCOMPARE(readFile(dirs.installer / "core.dll"), QByteArray("old core"));
    if (started)
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(startRecordFile(dirs.installer)), startTimeoutMs);
    else
        QVERIFY(!fs::exists(startRecordFile(dirs.installer)));
}

// The test needs no GUI application object. The class is declared in this source file, so its
// meta-object code comes from the generated .moc include.
QTEST_GUILESS_MAIN(UpdaterStagesTest)

#include "tst_updater_stages.moc"
