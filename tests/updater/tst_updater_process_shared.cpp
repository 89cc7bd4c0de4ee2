#include "tst_updater_process.h"

#include "updater_rig.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace updater_test;

namespace {

// Bounds one updater run. A hang, a crash or a failure to start becomes -1 in runUpdater, so the
// row fails on its exit-code comparison instead of blocking.
constexpr int processTimeoutMs = 60000;
constexpr int updateTimeoutMs = 60000;

} // namespace

// The build supplies the program paths as macros, and the wine subclass overwrites them after this
// constructor. Children inherit a copy of the system environment so they still find the platform's
// libraries.
UpdaterProcessTest::UpdaterProcessTest()
    : updaterExe(ZEB_TEST_UPDATER_EXE),
      standInExe(ZEB_TEST_STANDIN_EXE),
      environment(QProcessEnvironment::systemEnvironment())
{
    // Test builds of the updater only: a short main-stage wait and short retries.
    environment.insert("ZEB_UPDATER_TEST_MAIN_WAIT_MS", "50");
    environment.insert("ZEB_UPDATER_TEST_ATTEMPTS", "3");
    environment.insert("ZEB_UPDATER_TEST_PAUSE_MS", "10");
}

// Native programs take host paths unchanged. The wine override turns them into drive Z: paths, and
// runUpdater and the argument builders go through this virtual call.
QString UpdaterProcessTest::nativePath(const fs::path& path) const
{
    return fromPath(path);
}

// A missing program fails the whole test case before any row runs.
void UpdaterProcessTest::initTestCase()
{
    QVERIFY(fs::exists(updaterExe));
}

// Native rows get the fixture's fresh home and point USERPROFILE at it, so the updater's per-user
// files land there. The environment member is changed, so every later runUpdater call sees it.
// Under wine the user folder is fixed by the prefix, so it is cleared instead.
fs::path UpdaterProcessTest::homeFor(const fs::path& rowHome)
{
    if (fixedHome.empty()) {
        environment.insert("USERPROFILE", fromPath(rowHome));
        return rowHome;
    }
    fs::remove_all(fixedHome / "VantorelRovu"); // left by the row before
    return fixedHome;
}

// Runs exe with the shared environment. It starts the program directly when there is no launcher,
// or passes the converted program path to the launcher as its first argument. It returns the exit
// code, or -1 on timeout, crash or failed start.
int UpdaterProcessTest::runUpdater(const fs::path& exe, const QStringList& args, const fs::path& workingFolder)
{
    QProcess process;
    if (!workingFolder.empty())
        process.setWorkingDirectory(fromPath(workingFolder));
    process.setProcessEnvironment(environment);
    // The updater's error output reaches the test log, and its standard output is discarded.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    if (launcher.isEmpty())
        process.start(fromPath(exe), args);
    else
        process.start(launcher, QStringList{nativePath(exe)} + args);
    if (!process.waitForFinished(processTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// Rows vary how the update folder is named on the command line: plainly, with a trailing
// separator, outside ASCII, relative to the working folder, or over 259 characters.
void UpdaterProcessTest::selfUpdateEndToEnd_data()
{
    QTest::addColumn<QString>("updateFolderName");
    QTest::addColumn<QString>("updateDirSuffix"); // appended to the update folder on the command line
    QTest::addColumn<bool>("relative");           // folders named relative to the working folder
    QTest::newRow("update folder named plainly") << "unpacked update"
                                                 << "" << false;
    QTest::newRow("update folder named with a trailing separator") << "unpacked update"
                                                                   << "/" << false;
    QTest::newRow("update folder named outside ASCII")
        << QString::fromUtf8("J\xc3\xbcrgen \xe6\x9b\xb4\xe6\x96\xb0") << "" << false;
    QTest::newRow("folders named relative to the working folder") << "unpacked update"
                                                                  << "" << true;
    // The running program's path no longer fits the first 260-character buffer.
    QTest::newRow("update folder path longer than 259 characters")
        << QString(150, u'u') + u'/' + QString(150, u'v') << "" << false;
}

void UpdaterProcessTest::selfUpdateEndToEnd()
{
    QFETCH(QString, updateFolderName);
    QFETCH(QString, updateDirSuffix);
    QFETCH(bool, relative);
    // The Updater runs from inside the update folder.
#ifdef Q_OS_WIN
    const bool windowsProgram = true;
#else
    // Off Windows, a launcher is present only in the wine subclass.
    const bool windowsProgram = !launcher.isEmpty();
#endif
    // The last row's name is 150 + 1 + 150 = 301 characters, so it is skipped for Windows
    // programs.
    if (windowsProgram && updateFolderName.size() > 259)
        QSKIP("Windows starts no program from a path over 259 characters (CreateProcessW: path not found)");
    UpdateFolders dirs;
    dirs.update = dirs.root / toPath(updateFolderName);
    const fs::path home = homeFor(dirs.home);
    // The installer's own lines come first in the status file, and the expected counts below
    // include them.
    writeInstallerLines(home);

    writeFile(dirs.installer / "ZEBDeviceInstaller.exe", "old installer");
    writeFile(dirs.installer / "platforms" / "qwindows.dll", "old plugin");
    writeFile(dirs.installer / "notes.txt", "only in the installer");
    writeFile(dirs.installer / "configs" / "settings.ini", "settings from the installer's folder");
    writeFile(dirs.installer / "configs" / "update.txt", "status: updated\n");
    copyProgram(updaterExe, dirs.update / "Updater.exe");
    copyProgram(standInExe, dirs.update / "ZEBDeviceInstaller.exe");
    writeFile(dirs.update / "platforms" / "qwindows.dll", "new plugin");

    // Only the wine form uses backslashes. The lambda then converts relative arguments as well, so
    // every argument uses one separator form.
    const bool backslashes = nativePath(dirs.update).contains('\\');
    const auto argument = [&](const fs::path& folder, const QString& suffix) {
        // Relative paths are taken from dirs.root, the working folder passed below. For example,
        // the update folder becomes "unpacked update", and a row suffix such as "/" is appended
        // after that.
        QString text = (relative ? fromPath(folder.lexically_relative(dirs.root)) : nativePath(folder)) + suffix;
        return backslashes ? text.replace('/', '\\') : text;
    };
    const int exitCode = runUpdater(dirs.update / "Updater.exe",
                                    {"--stage", "bootstrap", "--target-dir", argument(dirs.installer, ""),
                                     "--update-dir", argument(dirs.update, updateDirSuffix)},
                                    dirs.root);
    // Exit code 0 covers only the bootstrap stage; the main stage is still running.
    QCOMPARE(exitCode, 0);

    // The bootstrap reports the launch after the main stage has started, so that line may come
    // anywhere among the main stage's lines; each stage's own lines keep their order.
    const QStringList bootstrapLines{"status: bootstrap_start", "status: bootstrap_copied"};
    const QString launchLine = "status: bootstrap_launch_main_ok";
    const QStringList mainLines{"status: main_start", "status: updated", "status: relaunch_ok"};
    // For example, with n installer lines this is n + 2 + 1 + 3.
    const int expectedCount = int(installerLines().size() + bootstrapLines.size() + 1 + mainLines.size());
    // Waits until every stage has written all its lines, so the comparisons below see a complete
    // file.
    QTRY_COMPARE_WITH_TIMEOUT(statusLines(home).size(), expectedCount, updateTimeoutMs);
    const QStringList lines = statusLines(home);
    // The installer's lines and the bootstrap's first two lines must form an exact, ordered
    // prefix.
    QCOMPARE(lines.mid(0, installerLines().size() + bootstrapLines.size()), installerLines() + bootstrapLines);
    QStringList afterCopy = lines.mid(installerLines().size() + bootstrapLines.size());
    // The launch line must appear exactly once. After it is removed, the rest must be the main
    // stage's lines in their order.
    QCOMPARE(afterCopy.count(launchLine), 1);
    afterCopy.removeOne(launchLine);
    QCOMPARE(afterCopy, mainLines);
    QTRY_COMPARE_WITH_TIMEOUT(startRecord(dirs.installer), QStringList{"started"}, updateTimeoutMs);

    // The bootstrap copied the real updater into the installer folder, and the main stage left
    // that running copy alone.
    QCOMPARE(readFile(dirs.installer / "Updater.exe"), readFile(updaterExe));
    QCOMPARE(readFile(dirs.installer / "ZEBDeviceInstaller.exe"), readFile(standInExe));
    QCOMPARE(readFile(dirs.installer / "platforms" / "qwindows.dll"), QByteArray("new plugin"));
    QCOMPARE(readFile(dirs.installer / "notes.txt"), QByteArray("only in the installer"));
    // The installer folder's configs folder is gone, and its settings now sit in the per-user
    // configuration.
    QVERIFY(!fs::exists(dirs.installer / "configs"));
    QCOMPARE(readFile(userConfigs(home) / "settings.ini"), QByteArray("settings from the installer's folder"));
    // The main stage was handed the update folder on its command line; the path file holds the same.
    const auto sameForm = [](QString path) { return QDir::cleanPath(path.replace('\\', '/')); };
    QCOMPARE(sameForm(QString::fromUtf8(readFile(userConfigs(home) / "update_dir.txt"))),
             sameForm(nativePath(dirs.update)));
}

// Each row names a situation that mainStageOutcome turns into folder contents and arguments,
// together with the expected exit code and status lines.
void UpdaterProcessTest::mainStageOutcome_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("no update folder") << "no update folder" << 0
                                      << QStringList{"status: main_start", "status: update_dir_missing"};
    // Without an installer program the readme is still copied ("updated"), then the relaunch fails
    // with exit code 5.
    QTest::newRow("installer cannot be started")
        << "no installer program" << 5
        << QStringList{"status: main_start", "status: updated", "status: relaunch_failed"};
    QTest::newRow("update holding only the updater replaces nothing")
        << "only the updater" << 0
        << QStringList{"status: main_start", "status: nothing_copied", "status: relaunch_ok"};
    // Windows (wine) finds the running program under that name and leaves it; POSIX sees another file.
    QTest::newRow("update naming the updater in other letter case")
        << "updater in other case" << 0 << QStringList{"status: main_start", "status: updated", "status: relaunch_ok"};
    // An empty line list means no status file is written at all.
    QTest::newRow("bootstrap without target folder") << "no target folder" << 1 << QStringList{};
}

// Runs the updater from the installer folder, either as the main stage directly or, in the last
// row, as a bootstrap without a target folder.
void UpdaterProcessTest::mainStageOutcome()
{
    QFETCH(QString, situation);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    UpdateFolders dirs;
    const fs::path home = homeFor(dirs.home);
    // The same program sits in both folders, so copying the update would touch the running
    // program's own file.
    copyProgram(updaterExe, dirs.installer / "Updater.exe");
    copyProgram(updaterExe, dirs.update / "Updater.exe");
    if (situation != "no installer program")
        copyProgram(standInExe, dirs.installer / "ZEBDeviceInstaller.exe");
    // The readme gives the main stage something to copy, so it reports "updated" rather than
    // "nothing_copied".
    if (situation == "no installer program" || situation == "updater in other case")
        writeFile(dirs.update / "readme.txt", "new readme");
    if (situation == "updater in other case") {
        fs::remove(dirs.update / "Updater.exe");
        // Different contents under an upper-case name. The check at the end requires the
        // installer's Updater.exe to be unchanged on every platform.
        writeFile(dirs.update / "UPDATER.EXE", "another updater");
    }

    // Without --target-dir this is the main stage. The update folder is the last argument so the
    // missing-folder row can swap it.
    QStringList args{"--stage", "main", "--update-dir", nativePath(dirs.update)};
    if (situation == "no update folder")
        args.last() = nativePath(dirs.root / "missing");
    if (situation == "no target folder")
        args = QStringList{"--stage", "bootstrap", "--update-dir", nativePath(dirs.update)};

    QCOMPARE(runUpdater(dirs.installer / "Updater.exe", args), exitCode);
    QCOMPARE(statusLines(home), lines);
    // The updater in the update folder is the running program's own file under another path: left alone.
    QCOMPARE(readFile(dirs.installer / "Updater.exe"), readFile(updaterExe));
    if (lines.contains("status: relaunch_ok"))
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(startRecordFile(dirs.installer)), updateTimeoutMs);
    else
        QVERIFY(!fs::exists(startRecordFile(dirs.installer)));
}

// The base constructor has already set the environment. These macros may be empty when wine or the
// cross-built programs are absent, and initTestCase skips in that case.
UpdaterWineProcessTest::UpdaterWineProcessTest()
{
    updaterExe = fs::path(ZEB_TEST_UPDATER_WINDOWS_EXE);
    standInExe = fs::path(ZEB_TEST_STANDIN_WINDOWS_EXE);
}

// prefix is null when initTestCase skipped before creating it, and then no wine server is
// contacted.
UpdaterWineProcessTest::~UpdaterWineProcessTest()
{
    if (!prefix)
        return;
    // Ends the wine server of this prefix only (started by this test), then waits for it to go.
    for (const char* option : {"-k", "-w"}) {
        QProcess server;
        server.setProcessEnvironment(environment);
        server.start(QString::fromUtf8(ZEB_TEST_WINESERVER), {option});
        server.waitForFinished(30000);
    }
}

QString UpdaterWineProcessTest::nativePath(const fs::path& path) const
{
    // wine's drive Z: is the root of the host's file system.
    return "Z:" + QDir::toNativeSeparators(fromPath(path)).replace('/', '\\');
}

// Replaces the base initTestCase. Setting the launcher makes runUpdater start every program
// through wine.
void UpdaterWineProcessTest::initTestCase()
{
    launcher = QString::fromUtf8(ZEB_TEST_WINE);
    if (launcher.isEmpty() || updaterExe.empty() || standInExe.empty())
        QSKIP("wine or the mingw-w64 cross compiler is not installed; the Windows updater is not run");
    QVERIFY(fs::exists(updaterExe));

    prefix = std::make_unique<QTemporaryDir>();
    QVERIFY(prefix->isValid());
    // The temporary prefix starts empty each run and is deleted with prefix. WINEDEBUG=-all
    // silences wine's logging, the empty override disables the two named libraries, and removing
    // DISPLAY keeps wine off the X display.
    environment.insert("WINEPREFIX", prefix->path());
    environment.insert("WINEDEBUG", "-all");
    environment.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    environment.remove("DISPLAY");

    // The first start creates the prefix; wine sets the user folder itself, inside the prefix.
    const fs::path scratch = fs::path(prefix->path().toStdString()) / "scratch";
    fs::create_directories(scratch);
    QProcess first;
    first.setProcessEnvironment(environment);
    first.setWorkingDirectory(fromPath(scratch));
    first.setStandardOutputFile(QProcess::nullDevice());
    first.setStandardErrorFile(QProcess::nullDevice());
    first.start(launcher, {nativePath(standInExe)});
    QVERIFY2(first.waitForFinished(180000), "wine did not finish creating its prefix");
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(fs::exists(startRecordFile(scratch)));

    // The negative lookahead removes only the folder named exactly Public, so the one remaining
    // entry is the user folder wine created. fixedHome then makes homeFor return it.
    const QStringList users = QDir(prefix->path() + "/drive_c/users")
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                  .filter(QRegularExpression("^(?!Public$)"));
    QCOMPARE(users.size(), 1);
    fixedHome = fs::path(prefix->path().toStdString()) / "drive_c" / "users" / users.first().toStdString();
}
