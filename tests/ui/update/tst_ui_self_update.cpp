// The installer's self-update: pure helpers as tables, the status file and the start-up check in
// temporary per-user folders, unpacking real ZIP files, and the whole road through the local test server
// and the Updater built by this project.

#include "server/https_client.h"
#include "ui/self_update.h"
#include "self_update_rig.h"
#include "support/log_assert.h"
#include "support/scratch.h"
#include "support/windows_command_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// ---- captured Qt messages --------------------------------------------------------------------------

zebtest::MessageCapture& capture()
{
    // A function-local static, created on the first call and shared by every test; it is
    // constructed with Start::Later and installed only in initTestCase.
    static zebtest::MessageCapture messages(zebtest::MessageCapture::Start::Later);
    return messages;
}

// "<type> <text>" of every message since the last call.
QStringList takeMessages()
{
    // Reading and then clearing means each call returns only what arrived since the previous call;
    // tests call it just before the step they check, to drop older output.
    const QStringList lines = capture().lines();
    capture().clear();
    return lines;
}

// Messages of the kinds the user can see (no debug lines).
QStringList visible(const QStringList& messages)
{
    QStringList out;
    for (const QString& m : messages) {
        // Lines have the form "<type> <text>", so the "debug " prefix identifies debug messages.
        if (!m.startsWith(QLatin1String("debug ")))
            out << m;
    }
    return out;
}

// ---- independent parsers of the two quoting forms ----------------------------------------------------

bool isSingleQuoteChar(char16_t c)
{
    // The ASCII apostrophe and U+2018 to U+201B are treated alike, because the quoting under test
    // must double every one of them.
    return c == u'\'' || c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x201B;
}

// A PowerShell single-quoted literal that must fill the whole text. Inside it, a quote character
// followed by a quote character is one character; a lone one ends the literal.
bool parsePowerShellLiteral(const QString& text, QString* value)
{
    // The text needs at least the two enclosing characters and must open with an ASCII apostrophe;
    // "" and "x" are rejected.
    if (text.size() < 2 || text.front() != u'\'')
        return false;
    QString out;
    int i = 1;
    for (;;) {
        if (i >= text.size())
            return false; // unterminated
        const char16_t c = text.at(i).unicode();
        if (isSingleQuoteChar(c)) {
            if (i + 1 < text.size() && isSingleQuoteChar(text.at(i + 1).unicode())) {
                out += text.at(i + 1);
                i += 2;
                continue;
            }
            // A lone quote closes the literal and must be the last character, so "'a'b'" is
            // rejected.
            if (i != text.size() - 1)
                return false; // text after the end of the literal
            *value = out;
            return true;
        }
        out += text.at(i);
        ++i;
    }
}

Version offeredVersion(quint8 major, quint8 minor, quint8 patch)
{
    // Fixed texts, so the expected status and attempt file contents can be spelled out in full.
    return Version{major, minor, patch, QStringLiteral("2027-01-02T03:04:05Z"), QStringLiteral("1a2b3c4")};
}

// This identity is passed to the check in place of the compiled-in one, so the table rows do not
// depend on the build that runs them.
const char kOwnHash[] = "abc1234";
const char kOwnBuild[] = "2026-12-01T08:00:00Z";

} // namespace

// Lets QTest columns and QFETCH carry the check's Result.
Q_DECLARE_METATYPE(InstallerUpdateCheck::Result)

class UiSelfUpdateTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> home;
    QString homePath; // the home folder: home itself, under Windows the user's folder in it
    // Recomputed in init after the environment points at the new home.
    InstallerUpdatePaths paths;

    // The installer's side up to the start of the Updater, then the Updater's run up to the restart.
    void runUpdaterRoad(SelfUpdateRig& rig, const QStringList& expectedUpdaterLines);

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void newerVersion_data();
    void newerVersion();

    void powerShellQuoting_data();
    void powerShellQuoting();
    void expandArchiveCommandText();

    void windowsQuoting_data();
    void windowsQuoting();
    void updaterCommandLine();

    void startLinesReplaceTheFile();
    void utcBuildTimeForms_data();
    void utcBuildTimeForms();

    void startupCheck_data();
    void startupCheck();
    void attemptRecordAfterTheCheck_data();
    void attemptRecordAfterTheCheck();
    void attemptRecordNamesOneBuild_data();
    void attemptRecordNamesOneBuild();
    void attemptRecordUnreadable_data();
    void attemptRecordUnreadable();

    void unpackReplacesTheOldUpdate();
    void unpackSkipsNamesOutsideTheFolder();
    void unpackFailures_data();
    void unpackFailures();

    void updaterPathChecks_data();
    void updaterPathChecks();

    void roadUpdatesAndConfirms();
    void roadWithFailedCopyIsReportedAtNextStart();
};

void UiSelfUpdateTest::initTestCase()
{
    capture().setPassOn(true);
    capture().install();
}

void UiSelfUpdateTest::cleanupTestCase()
{
    capture().uninstall();
}

void UiSelfUpdateTest::init()
{
    // A home of its own for every test: both programs find their per-user folders below it.
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    homePath = zebtest::homeFolderFor(home->path());
    QVERIFY(QDir().mkpath(homePath));
    // The settings from homeSettings are set before InstallerUpdatePaths::standard(), so that the
    // derived paths fall below homePath, which the next check confirms.
    for (const auto& setting : zebtest::homeSettings(homePath))
        qputenv(setting.first.constData(), setting.second);
    qputenv("USERPROFILE", QFile::encodeName(QDir::toNativeSeparators(homePath)));
    paths = InstallerUpdatePaths::standard();
    // If the paths were not below homePath, the tests would write into folders outside the
    // temporary home.
    QVERIFY(paths.updateDir.startsWith(homePath));
    // Drops whatever setup printed, so each test starts with an empty capture.
    takeMessages();
}

void UiSelfUpdateTest::cleanup()
{
    capture().reportIfFailed();
    // Deletes the temporary home and everything the test left in it, so no test sees another's
    // files.
    home.reset();
}

// ---- version ------------------------------------------------------------------------------------------

void UiSelfUpdateTest::newerVersion_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("patch");
    QTest::addColumn<bool>("newer");
    // The rows assume the running build is 1.4.15: the same numbers are not newer, and 1.4.16 is.
    QTest::newRow("same version") << 1 << 4 << 15 << false;
    QTest::newRow("next patch") << 1 << 4 << 16 << true;
    QTest::newRow("next minor") << 1 << 5 << 0 << true;
    QTest::newRow("next major") << 2 << 0 << 0 << true;
    // Major, then minor, then patch decide in order: 1.3.99 is older than 1.4.15 despite its
    // larger patch.
    QTest::newRow("older minor, higher patch") << 1 << 3 << 99 << false;
    QTest::newRow("older patch") << 1 << 4 << 14 << false;
    // 0.255.255 is older because the major number decides first.
    QTest::newRow("older major, higher minor") << 0 << 255 << 255 << false;
    // 255 is the largest value a quint8 holds.
    QTest::newRow("largest numbers") << 255 << 255 << 255 << true;
}

void UiSelfUpdateTest::newerVersion()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, patch);
    QFETCH(bool, newer);
    Version offered = offeredVersion(quint8(major), quint8(minor), quint8(patch));
    QCOMPARE(isNewerInstallerVersion(offered), newer);
    // The texts play no part.
    offered.buildTime = QStringLiteral("9999-12-31T23:59:59Z");
    offered.gitHash = QString::fromLatin1(BuildGitHash);
    QCOMPARE(isNewerInstallerVersion(offered), newer);
}

// ---- PowerShell literal ---------------------------------------------------------------------------------

void UiSelfUpdateTest::powerShellQuoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("quoted"); // empty: only the round trip is checked
    // The expected form wraps the text in apostrophes and doubles each single-quote character
    // inside it.
    QTest::newRow("plain path") << QStringLiteral("C:\\Users\\ann\\x.zip") << QStringLiteral("'C:\\Users\\ann\\x.zip'");
    QTest::newRow("apostrophe doubled") << QStringLiteral("C:\\Users\\O'Brien\\x.zip")
                                        << QStringLiteral("'C:\\Users\\O''Brien\\x.zip'");
    QTest::newRow("left single quotation mark") << QStringLiteral("a\u2018b") << QStringLiteral("'a\u2018\u2018b'");
    QTest::newRow("right single quotation mark") << QStringLiteral("a\u2019b") << QStringLiteral("'a\u2019\u2019b'");
    QTest::newRow("single low-9 quotation mark") << QStringLiteral("a\u201Ab") << QStringLiteral("'a\u201A\u201Ab'");
    QTest::newRow("single high-reversed-9 quotation mark")
        << QStringLiteral("a\u201Bb") << QStringLiteral("'a\u201B\u201Bb'");
    // 'x' becomes '''x''': the outer pair, plus each inner apostrophe doubled.
    QTest::newRow("quote at both ends") << QStringLiteral("'x'") << QStringLiteral("'''x'''");
    // A run of mixed quote characters; only the round trip through the parser is checked.
    QTest::newRow("mixed quotes in a row") << QStringLiteral("''\u2019\u2018") << QString();
    // An empty text becomes the two apostrophes alone.
    QTest::newRow("empty") << QString() << QStringLiteral("''");
    // Inside a PowerShell single-quoted literal, $, backtick and double quote have no special
    // meaning, so they pass through unchanged.
    QTest::newRow("blanks, dollar, backtick, double quote stay")
        << QStringLiteral("C:\\A B\\$env:x `n \"y\"") << QStringLiteral("'C:\\A B\\$env:x `n \"y\"'");
    // U+201C and U+201D are double quotation marks and are not doubled.
    QTest::newRow("double quotation marks are not single quotes")
        << QStringLiteral("a\u201Cb\u201Dc") << QStringLiteral("'a\u201Cb\u201Dc'");
}

void UiSelfUpdateTest::powerShellQuoting()
{
    QFETCH(QString, text);
    QFETCH(QString, quoted);
    const QString result = quotePowerShellSingleArg(text);
    if (!quoted.isEmpty())
        QCOMPARE(result, quoted);
    QString parsed;
    // The parser must accept the whole result and return the original text, which checks rows that
    // have no expected form too.
    QVERIFY2(parsePowerShellLiteral(result, &parsed), qPrintable(result));
    QCOMPARE(parsed, text);
}

void UiSelfUpdateTest::expandArchiveCommandText()
{
    // toNativeSeparators turns slashes into backslashes only under Windows, so the expected text
    // follows the platform.
    const auto native = [](const char* path) { return QDir::toNativeSeparators(QString::fromUtf8(path)); };
    // Both paths come out with native separators and doubled apostrophes, inside the fixed
    // Expand-Archive command with -Force.
    QCOMPARE(expandArchiveCommand(QStringLiteral("C:/Users/O'Neil/d/u.zip"), QStringLiteral("C:/Users/O'Neil/Up")),
             QStringLiteral("Expand-Archive -LiteralPath '%1' -DestinationPath '%2' -Force")
                 .arg(native("C:/Users/O''Neil/d/u.zip"), native("C:/Users/O''Neil/Up")));
}

// ---- Windows command line -------------------------------------------------------------------------------

void UiSelfUpdateTest::windowsQuoting_data()
{
    QTest::addColumn<QString>("arg");
    QTest::addColumn<QString>("quoted"); // empty: only the round trip is checked
    // Without blanks, tabs or quotes, an argument is left as it is.
    QTest::newRow("bare path")
        << QStringLiteral("C:/Users/ann/VantorelRovu/ZEBDeviceInstaller/ZEBDeviceInstallerUpdate")
        << QStringLiteral("C:/Users/ann/VantorelRovu/ZEBDeviceInstaller/ZEBDeviceInstallerUpdate");
    QTest::newRow("option") << QStringLiteral("--target-dir") << QStringLiteral("--target-dir");
    QTest::newRow("blank in path") << QStringLiteral("C:/Program Files/ZEB")
                                   << QStringLiteral("\"C:/Program Files/ZEB\"");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QStringLiteral("\"a\tb\"");
    // Inner double quotes are escaped with a backslash inside the enclosing quotes.
    QTest::newRow("double quote inside") << QStringLiteral("say \"hi\"") << QStringLiteral("\"say \\\"hi\\\"\"");
    // Backslashes are special only before a quote, so here they stay single.
    QTest::newRow("backslashes without quotes stay")
        << QStringLiteral("C:\\Users\\ann") << QStringLiteral("C:\\Users\\ann");
    QTest::newRow("backslashes inside a quoted path stay")
        << QStringLiteral("C:\\Program Files\\ZEB") << QStringLiteral("\"C:\\Program Files\\ZEB\"");
    QTest::newRow("trailing backslash of a quoted path")
        << QStringLiteral("C:\\Program Files\\") << QStringLiteral("\"C:\\Program Files\\\\\"");
    QTest::newRow("backslash before a quote") << QStringLiteral("a\\\"b") << QString();
    QTest::newRow("many backslashes before a quote") << QStringLiteral("x \\\\\\\"y") << QString();
    // An empty argument becomes "" so it is not lost when the line is split again.
    QTest::newRow("empty argument kept") << QString() << QStringLiteral("\"\"");
    QTest::newRow("only a quote") << QStringLiteral("\"") << QString();
}

void UiSelfUpdateTest::windowsQuoting()
{
    QFETCH(QString, arg);
    QFETCH(QString, quoted);
    const QString result = quoteWinArg(arg);
    if (!quoted.isEmpty())
        QCOMPARE(result, quoted);
    // Alone and between neighbours, the argument comes back as it was.
    QCOMPARE(zebtest::splitWindowsArguments(result), QStringList{arg});
    // The neighbours, one of which contains a blank, show the quoting does not run into the
    // arguments on either side.
    const QStringList row{QStringLiteral("before"), arg, QStringLiteral("after x")};
    QCOMPARE(zebtest::splitWindowsArguments(joinWinArgs(row)), row);
}

void UiSelfUpdateTest::updaterCommandLine()
{
    const QStringList args =
        updaterArguments(QStringLiteral("C:/Program Files/ZEB Device Installer"), QStringLiteral("C:/Users/ann/Up"));
    QCOMPARE(args, (QStringList{"--stage", "bootstrap", "--target-dir", "C:/Program Files/ZEB Device Installer",
                                "--update-dir", "C:/Users/ann/Up"}));
    // Only the target folder, which contains blanks, gets quotes.
    QCOMPARE(joinWinArgs(args),
             QStringLiteral("--stage bootstrap --target-dir \"C:/Program Files/ZEB Device Installer\" "
                            "--update-dir C:/Users/ann/Up"));
    QCOMPARE(zebtest::splitWindowsArguments(joinWinArgs(args)), args);
}

// ---- status file ----------------------------------------------------------------------------------------

void UiSelfUpdateTest::startLinesReplaceTheFile()
{
    // The old content is longer than the new one, so leftover bytes would show if the file were
    // not replaced.
    QVERIFY(writeFile(paths.statusFile, "status: update fixed\nold line that is longer than the new content\n"));
    QVERIFY(writeUpdateStartLines(paths.statusFile, offeredVersion(1, 4, 16)));
    // The start lines are "status: start_updater", "expected:", then the build time and git hash
    // with no blank after the colon.
    QCOMPARE(readFile(paths.statusFile), storedText("status: start_updater\nexpected:\n"
                                                    "build time :2027-01-02T03:04:05Z\ngit hash :1a2b3c4\n"));
    QCOMPARE(paths.statusFile,
             QDir(homePath).filePath(QStringLiteral("VantorelRovu/ZEBDeviceInstaller/configs/update.txt")));
}

void UiSelfUpdateTest::utcBuildTimeForms_data()
{
    QTest::addColumn<QString>("buildTime");
    QTest::addColumn<QString>("expected");
    QTest::newRow("UTC form unchanged") << QStringLiteral("2026-12-01T08:00:00Z")
                                        << QStringLiteral("2026-12-01T08:00:00Z");
    QTest::newRow("trimmed") << QStringLiteral("  2026-12-01T08:00:00Z \n") << QStringLiteral("2026-12-01T08:00:00Z");
    // The expected UTC text is computed from the test machine's own time zone, so the row holds in
    // any zone; the input "04.03.2026 05:06" stands for 4 March 2026, 05:06 local time.
    const QDateTime local(QDate(2026, 3, 4), QTime(5, 6), Qt::LocalTime);
    QTest::newRow("local day form converted")
        << QStringLiteral("04.03.2026 05:06") << local.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    // Text in no known form is returned unchanged.
    QTest::newRow("other text unchanged") << QStringLiteral("Dec 1 2026") << QStringLiteral("Dec 1 2026");
}

void UiSelfUpdateTest::utcBuildTimeForms()
{
    QFETCH(QString, buildTime);
    QFETCH(QString, expected);
    QCOMPARE(utcBuildTime(buildTime), expected);
}

void UiSelfUpdateTest::startupCheck_data()
{
    using R = InstallerUpdateCheck::Result;
    QTest::addColumn<bool>("folder");
    // A null array means the file is not written; an empty non-null array would write an empty
    // file.
    QTest::addColumn<QByteArray>("status"); // null: no file
    QTest::addColumn<R>("result");
    QTest::addColumn<bool>("folderAfter");
    QTest::addColumn<QByteArray>("statusAfter"); // null: no file
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("messages");

    // These start lines name the same build as kOwnBuild and kOwnHash.
    const QByteArray start = "status: start_updater\nexpected:\nbuild time :2026-12-01T08:00:00Z\ngit hash :abc1234\n";
    const QByteArray updaterOk = "status: bootstrap_start\nstatus: bootstrap_copied\nstatus: bootstrap_launch_main_ok\n"
                                 "status: main_start\nstatus: updated\nstatus: relaunch_ok\n";
    // This single line is what a confirmed check leaves in the status file.
    const QByteArray fixed = storedText("status: update fixed\n");
    const QString details = QStringLiteral("Build: 2026-12-01T08:00:00Z (abc1234)");
    const QStringList expectedActual{QStringLiteral("info ZEB update expected \"abc1234\" \"2026-12-01T08:00:00Z\""),
                                     QStringLiteral("info ZEB update actual \"abc1234\" \"2026-12-01T08:00:00Z\"")};
    const QString passed = QStringLiteral("info [SUCCESS] ZEB installer update check passed");
    const QStringList mismatch{QStringLiteral("critical On last ZEB installer update: git hash mismatch"),
                               QStringLiteral("critical Please check ZEBDeviceInstallerUpdate folder, maybe antivirus "
                                              "blocked replacing files")};

    QTest::newRow("no folder, no file") << false << QByteArray() << R::None << false << QByteArray() << QString()
                                        << QString() << QStringList();
    // Without the update folder the check reports None and leaves even a finished run's file
    // alone.
    QTest::newRow("no folder: an updated file is left alone")
        << false << start + updaterOk << R::None << false << start + updaterOk << QString() << QString()
        << QStringList();
    QTest::newRow("folder without status file")
        << true << QByteArray() << R::None << true << QByteArray() << QString() << QString() << QStringList();
    // A "status: update fixed" line anywhere leads to CleanedUp: folder and file are removed and
    // nothing visible is logged.
    QTest::newRow("update fixed anywhere removes folder and file")
        << true << start + updaterOk + fixed + "status: updated\n"
        << R::CleanedUp << false << QByteArray() << QString() << QString() << QStringList();
    // Hash and build time both match: Confirmed, folder removed, file cut down to "update fixed",
    // and details read "Build: <time> (<hash>)".
    QTest::newRow("updated with own hash and build") << true << start + updaterOk << R::Confirmed << false << fixed
                                                     << details << QString() << expectedActual + QStringList{passed};
    // A matching hash with another build time is still Confirmed, with one warning that quotes
    // both times.
    QTest::newRow("own hash, other build time: accepted with a warning")
        << true
        << QByteArray("status: start_updater\nexpected:\nbuild time :2027-01-01T00:00:00Z\ngit hash :abc1234\n")
               + updaterOk
        << R::Confirmed << false << fixed << details << QString()
        << QStringList{QStringLiteral("info ZEB update expected \"abc1234\" \"2027-01-01T00:00:00Z\""),
                       expectedActual[1],
                       QStringLiteral("warning ZEB installer update build time differs, accepting matching git hash "
                                      "expected: \"2027-01-01T00:00:00Z\" actual: \"2026-12-01T08:00:00Z\""),
                       passed};
    // Blanks, tabs and CR LF around lines and values are trimmed, and blank lines are skipped; the
    // row has no "expected:" line and still confirms.
    QTest::newRow("white space and CR LF around the values")
        << true
        << QByteArray("\r\n  status: start_updater \r\n\r\n build time : 2026-12-01T08:00:00Z \r\n"
                      "\tgit hash :  abc1234\t\r\n   status: updated  \r\n")
        << R::Confirmed << false << fixed << details << QString() << expectedActual + QStringList{passed};
    // The later hash fff0000 replaces abc1234 and causes a mismatch; the folder stays, the file is
    // rewritten to "update fixed", and the expected build time logs as "" because no build time
    // line exists.
    QTest::newRow("a later hash line overrides an earlier one")
        << true << QByteArray("git hash :abc1234\ngit hash :fff0000\nstatus: updated\n") << R::HashMismatch << true
        << fixed << QString() << QString()
        << QStringList{QStringLiteral("info ZEB update expected \"fff0000\" \"\""), expectedActual[1]} + mismatch;
    // A missing hash line gives an expected hash of "", which never matches.
    QTest::newRow("updated without a git hash line: mismatch, folder kept")
        << true << QByteArray("status: start_updater\nexpected:\nstatus: updated\n") << R::HashMismatch << true << fixed
        << QString() << QString()
        << QStringList{QStringLiteral("info ZEB update expected \"\" \"\""), expectedActual[1]} + mismatch;
    // Hashes are compared case-sensitively, so ABC1234 does not match abc1234.
    QTest::newRow("hash differs in letter case")
        << true << QByteArray("git hash :ABC1234\nstatus: updated\n") << R::HashMismatch << true << fixed << QString()
        << QString()
        << QStringList{QStringLiteral("info ZEB update expected \"ABC1234\" \"\""), expectedActual[1]} + mismatch;
    // Status keywords in other letter cases are not recognised, so nothing happens and the file
    // stays as written.
    QTest::newRow("status lines are case-sensitive")
        << true << start + "Status: Updated\nSTATUS: UPDATE FIXED\n"
        << R::None << true << start + "Status: Updated\nSTATUS: UPDATE FIXED\n"
        << QString() << QString() << QStringList();
    // Without a final status line the run is taken as still going: None, and folder and file are
    // untouched.
    QTest::newRow("updater still at work: nothing touched")
        << true
        << start
               + "status: bootstrap_start\nstatus: bootstrap_copied\nstatus: bootstrap_launch_main_ok\n"
                 "status: main_start\n"
        << R::None << true
        << start
               + "status: bootstrap_start\nstatus: bootstrap_copied\nstatus: bootstrap_launch_main_ok\n"
                 "status: main_start\n"
        << QString() << QString() << QStringList();
    // copy_failed leads to Failed: folder and status file are both removed, and one critical
    // message gives the failure text.
    QTest::newRow("updater copy failed: said, and cleaned up")
        << true
        << start
               + "status: bootstrap_start\nstatus: bootstrap_copied\nstatus: bootstrap_launch_main_ok\n"
                 "status: main_start\nstatus: copy_failed\nstatus: copy_best_effort_failed\nstatus: relaunch_ok\n"
        << R::Failed << false << QByteArray() << QString()
        << QStringLiteral("the Updater could not replace every installer file (antivirus software may have blocked it)")
        << QStringList{QStringLiteral("critical Last ZEB installer update failed: the Updater could not replace every "
                                      "installer file (antivirus software may have blocked it)")};
    QTest::newRow("updater found no update folder")
        << true
        << start
               + "status: bootstrap_start\nstatus: bootstrap_copied\nstatus: bootstrap_launch_main_ok\n"
                 "status: main_start\nstatus: update_dir_missing\n"
        << R::Failed << false << QByteArray() << QString()
        << QStringLiteral("the Updater did not find the unpacked update")
        << QStringList{QStringLiteral(
               "critical Last ZEB installer update failed: the Updater did not find the unpacked update")};
    QTest::newRow("updater could not copy itself")
        << true << start + "status: bootstrap_start\nstatus: bootstrap_copy_failed\n"
        << R::Failed << false << QByteArray() << QString()
        << QStringLiteral("the Updater could not copy itself into the installer's folder")
        << QStringList{QStringLiteral("critical Last ZEB installer update failed: the Updater could not copy itself "
                                      "into the installer's folder")};
    // nothing_copied has its own failure text.
    QTest::newRow("update replaced nothing")
        << true << start + "status: main_start\nstatus: nothing_copied\nstatus: relaunch_ok\n"
        << R::Failed << false << QByteArray() << QString() << QStringLiteral("the update held no file to install")
        << QStringList{QStringLiteral("critical Last ZEB installer update failed: the update held no file to install")};
    // The text after "installer_update_failed:" becomes the failure, and this works without the
    // update folder.
    QTest::newRow("failure recorded by the installer, folder gone")
        << false << QByteArray("status: installer_update_failed: Update failed while downloading.\n") << R::Failed
        << false << QByteArray() << QString() << QStringLiteral("Update failed while downloading.")
        << QStringList{QStringLiteral("critical Last ZEB installer update failed: Update failed while downloading.")};
}

void UiSelfUpdateTest::startupCheck()
{
    using R = InstallerUpdateCheck::Result;
    QFETCH(bool, folder);
    QFETCH(QByteArray, status);
    QFETCH(R, result);
    QFETCH(bool, folderAfter);
    QFETCH(QByteArray, statusAfter);
    QFETCH(QString, details);
    QFETCH(QString, failure);
    QFETCH(QStringList, messages);

    if (folder)
        QVERIFY(writeFile(paths.updater(), "updater"));
    if (!status.isNull())
        QVERIFY(writeFile(paths.statusFile, status));
    // Drops the messages from setup so that only the check's output is compared.
    takeMessages();

    const InstallerUpdateCheck check =
        checkInstallerUpdateStatus(paths, {QString::fromLatin1(kOwnHash), QString::fromLatin1(kOwnBuild)});
    QCOMPARE(check.result, result);
    QCOMPARE(check.details, details);
    QCOMPARE(check.failure, failure);
    // Only visible messages are compared, in order and all of them.
    QCOMPARE(visible(takeMessages()), messages);
    QCOMPARE(QFileInfo::exists(paths.updateDir), folderAfter);
    QCOMPARE(QFileInfo::exists(paths.statusFile), !statusAfter.isNull());
    if (!statusAfter.isNull())
        QCOMPARE(readFile(paths.statusFile), statusAfter);
}

void UiSelfUpdateTest::attemptRecordAfterTheCheck_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("failureBefore");
    QTest::addColumn<bool>("recordAfter");
    QTest::addColumn<QString>("failureAfter");

    // These start lines name the handed-over 1.4.16 build rather than this build's identity, so a
    // successful Updater run still ends in a hash mismatch.
    const QByteArray start = "status: start_updater\nexpected:\nbuild time :2027-01-02T03:04:05Z\ngit hash :1a2b3c4\n";
    const QByteArray ownStart =
        "status: start_updater\nexpected:\nbuild time :2026-12-01T08:00:00Z\ngit hash :abc1234\n";
    const QByteArray updaterOk = "status: bootstrap_start\nstatus: bootstrap_copied\nstatus: bootstrap_launch_main_ok\n"
                                 "status: main_start\nstatus: updated\nstatus: relaunch_ok\n";
    const QString mismatch = QStringLiteral("the installed files are not the offered build");
    const QString copyFailed =
        QStringLiteral("the Updater could not replace every installer file (antivirus software may have blocked it)");

    // A mismatch keeps the record and writes the mismatch text as its failure.
    QTest::newRow("git hash mismatch marks the build failed")
        << true << start + updaterOk << QString() << true << mismatch;
    QTest::newRow("failed copy marks the build failed")
        << true << start + "status: main_start\nstatus: copy_failed\nstatus: copy_best_effort_failed\n"
        << QString() << true << copyFailed;
    QTest::newRow("Updater could not copy itself")
        << true << start + "status: bootstrap_start\nstatus: bootstrap_copy_failed\n"
        << QString() << true << QStringLiteral("the Updater could not copy itself into the installer's folder");
    // A confirmed update removes the record, so reading it fails.
    QTest::newRow("confirmed update removes the record")
        << true << ownStart + updaterOk << QString() << false << QString();
    // A failure recorded before the Updater ran keeps the record without adding a failure.
    QTest::newRow("failure before the Updater ran leaves it unmarked")
        << false << QByteArray("status: installer_update_failed: Update failed while downloading.\n") << QString()
        << true << QString();
    QTest::newRow("Updater still at work leaves it unmarked")
        << true << start + "status: bootstrap_start\nstatus: main_start\n"
        << QString() << true << QString();
    // A clean-up after an earlier mismatch keeps the failure already in the record.
    QTest::newRow("clean-up after a mismatch keeps the failed build")
        << true << QByteArray("status: update fixed\n") << mismatch << true << mismatch;
}

void UiSelfUpdateTest::attemptRecordAfterTheCheck()
{
    QFETCH(bool, folder);
    QFETCH(QByteArray, status);
    QFETCH(QString, failureBefore);
    QFETCH(bool, recordAfter);
    QFETCH(QString, failureAfter);

    if (folder)
        QVERIFY(writeFile(paths.updater(), "updater"));
    QVERIFY(writeFile(paths.statusFile, status));
    const Version handedOver = offeredVersion(1, 4, 16);
    // The record is written before the check, with the failure text of the row.
    QVERIFY(writeUpdateAttempt(paths.attemptFile, {handedOver, failureBefore}));
    QCOMPARE(paths.attemptFile,
             QDir(homePath).filePath(QStringLiteral("VantorelRovu/ZEBDeviceInstaller/configs/update_attempt.txt")));

    // Only the check's effect on the record is looked at, so its result is ignored.
    checkInstallerUpdateStatus(paths, {QString::fromLatin1(kOwnHash), QString::fromLatin1(kOwnBuild)});
    UpdateAttempt attempt;
    QCOMPARE(readUpdateAttempt(paths.attemptFile, attempt), recordAfter);
    if (!recordAfter)
        return;
    QVERIFY(attempt.isBuild(handedOver));
    // Build time is compared on its own because isBuild ignores it, as attemptRecordNamesOneBuild
    // shows.
    QCOMPARE(attempt.version.buildTime, handedOver.buildTime);
    QCOMPARE(attempt.failure, failureAfter);
    // The record's layout; a "failed:" line is present only when a failure text exists.
    const QByteArray lines = "version: 1.4.16\nbuild time: 2027-01-02T03:04:05Z\ngit hash: 1a2b3c4\n";
    QCOMPARE(readFile(paths.attemptFile),
             storedText(failureAfter.isEmpty() ? lines : lines + "failed: " + failureAfter.toUtf8() + '\n'));
}

void UiSelfUpdateTest::attemptRecordNamesOneBuild_data()
{
    QTest::addColumn<Version>("offered");
    QTest::addColumn<bool>("same");
    const Version failed = offeredVersion(1, 4, 16);
    Version otherHash = failed;
    otherHash.gitHash = QStringLiteral("9f8e7d6");
    Version otherTime = failed;
    otherTime.buildTime = QStringLiteral("2027-02-02T00:00:00Z");
    Version noHash = failed;
    noHash.gitHash.clear();
    QTest::newRow("the same build") << failed << true;
    // Only the version numbers and the git hash name a build, so another build time is the same
    // build.
    QTest::newRow("another build time only") << otherTime << true;
    QTest::newRow("another git hash") << otherHash << false;
    // An empty git hash never matches the recorded one.
    QTest::newRow("no git hash") << noHash << false;
    QTest::newRow("next patch") << offeredVersion(1, 4, 17) << false;
    QTest::newRow("next minor") << offeredVersion(1, 5, 16) << false;
    QTest::newRow("next major") << offeredVersion(2, 4, 16) << false;
}

void UiSelfUpdateTest::attemptRecordNamesOneBuild()
{
    QFETCH(Version, offered);
    QFETCH(bool, same);
    QVERIFY(writeUpdateAttempt(paths.attemptFile, {offeredVersion(1, 4, 16), QStringLiteral("it did not take")}));
    UpdateAttempt attempt;
    QVERIFY(readUpdateAttempt(paths.attemptFile, attempt));
    // A record read back with a failure text counts as failed.
    QVERIFY(attempt.failed());
    QCOMPARE(attempt.isBuild(offered), same);
}

void UiSelfUpdateTest::attemptRecordUnreadable_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::newRow("no file") << QByteArray();
    // An existing but empty file is unreadable too.
    QTest::newRow("empty file") << QByteArray("");
    QTest::newRow("no version line") << QByteArray("git hash: 1a2b3c4\nfailed: it did not take\n");
    // Each number must fit 0 to 255, so 256 is rejected.
    QTest::newRow("number over 255") << QByteArray("version: 1.4.256\ngit hash: 1a2b3c4\n");
    // The version needs all three numbers.
    QTest::newRow("two numbers") << QByteArray("version: 1.4\ngit hash: 1a2b3c4\n");
    QTest::newRow("not a number") << QByteArray("version: 1.x.6\ngit hash: 1a2b3c4\n");
}

void UiSelfUpdateTest::attemptRecordUnreadable()
{
    QFETCH(QByteArray, content);
    if (!content.isNull())
        QVERIFY(writeFile(paths.attemptFile, content));
    UpdateAttempt attempt;
    attempt.failure = QStringLiteral("untouched");
    // A failed read leaves the record it was given untouched, as the preset failure text shows.
    QVERIFY(!readUpdateAttempt(paths.attemptFile, attempt));
    QCOMPARE(attempt.failure, QStringLiteral("untouched"));
}

// ---- unpacking ------------------------------------------------------------------------------------------

void UiSelfUpdateTest::unpackReplacesTheOldUpdate()
{
    if (!haveZipTool())
        QSKIP("Debian's zip is not installed");
    const QString package = QDir(homePath).filePath(QStringLiteral("package"));
    QVERIFY(writeFile(package + "/Updater.exe", "updater program"));
    QVERIFY(writeFile(package + "/ZEBDeviceInstaller.exe", "installer program"));
    QVERIFY(writeFile(package + "/img/plug.png", "picture"));
    QVERIFY(zipFolder(package, paths.zip));
    // A file left from an earlier update must be gone after unpacking, so the folder's old content
    // is removed.
    QVERIFY(writeFile(paths.updateDir + "/stale.txt", "from the last update"));

    QVERIFY(extractInstallerUpdate(paths.zip, paths.updateDir));
    QCOMPARE(visible(takeMessages()), QStringList());
    // A successful unpack deletes the ZIP.
    QVERIFY(!QFileInfo::exists(paths.zip));
    QVERIFY(!QFileInfo::exists(paths.updateDir + "/stale.txt"));
    QCOMPARE(readFile(paths.updateDir + "/Updater.exe"), QByteArray("updater program"));
    QCOMPARE(readFile(paths.updateDir + "/img/plug.png"), QByteArray("picture"));
    // The two programs of the hand-over can be started on this platform.
    QVERIFY(QFileInfo(paths.updateDir + "/Updater.exe").isExecutable());
    QVERIFY(QFileInfo(paths.updateDir + "/ZEBDeviceInstaller.exe").isExecutable());
    QVERIFY(!QFileInfo(paths.updateDir + "/img/plug.png").isExecutable());
}

void UiSelfUpdateTest::unpackSkipsNamesOutsideTheFolder()
{
#ifdef Q_OS_WIN
    QSKIP("the program's own ZIP reader: under Windows PowerShell's Expand-Archive unpacks, and refuses such an "
          "archive as a whole");
#endif
    // Outside Windows the Python script writes these names unchanged, including the ones that
    // climb out with "..".
    QVERIFY(writeZipWithNames(paths.zip, {{QStringLiteral("Updater.exe"), "updater"},
                                          {QStringLiteral("../outside.txt"), "escaped"},
                                          {QStringLiteral("sub/../../outside2.txt"), "escaped"}}));
    // Unpacking still succeeds: the unsafe entries are skipped and the safe one is kept.
    QVERIFY(extractInstallerUpdate(paths.zip, paths.updateDir));
    QCOMPARE(readFile(paths.updateDir + "/Updater.exe"), QByteArray("updater"));
    // The parent of the update folder is where both "../outside.txt" and "sub/../../outside2.txt"
    // would land.
    const QString parent = QFileInfo(paths.updateDir).absolutePath();
    QVERIFY(!QFileInfo::exists(parent + "/outside.txt"));
    QVERIFY(!QFileInfo::exists(parent + "/outside2.txt"));
    // Only Updater.exe exists, with no "sub" folder left behind either.
    QCOMPARE(QDir(paths.updateDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Updater.exe"});
}

void UiSelfUpdateTest::unpackFailures_data()
{
    QTest::addColumn<QByteArray>("zip"); // null: no ZIP file
    QTest::addColumn<QString>("message");
    // %1 is filled in with the ZIP's path when compared.
    QTest::newRow("no zip") << QByteArray() << QStringLiteral("critical Installer update zip not found \"%1\"");
    QTest::newRow("not a zip") << QByteArray("this is no archive")
                               << QStringLiteral("critical Installer update unzip failed \"%1\"");
}

void UiSelfUpdateTest::unpackFailures()
{
    QFETCH(QByteArray, zip);
    QFETCH(QString, message);
    if (!zip.isNull())
        QVERIFY(writeFile(paths.zip, zip));
    QVERIFY(!extractInstallerUpdate(paths.zip, paths.updateDir));
    const QStringList messages = visible(takeMessages());
    QVERIFY(!messages.isEmpty());
#ifdef Q_OS_WIN
    // Under Windows PowerShell unpacks; its failure is logged with its own error output.
    const QString failed = QStringLiteral("critical Installer update unzip failed \"");
    // Only the prefix is fixed, and at least one more character of PowerShell's output must follow
    // it.
    if (!zip.isNull())
        QVERIFY2(messages.last().startsWith(failed) && messages.last().size() > failed.size() + 1,
                 qPrintable(messages.last()));
    else
#endif
        QCOMPARE(messages.last(), message.arg(paths.zip));
    // A ZIP that did not unpack stays for a look.
    QCOMPARE(QFileInfo::exists(paths.zip), !zip.isNull());
}

// ---- the Updater that may be started ----------------------------------------------------------------------

void UiSelfUpdateTest::updaterPathChecks_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message");
    QTest::newRow("plain file at the top") << "file" << true << QString();
    QTest::newRow("missing") << "missing" << false
                             << QStringLiteral("critical Updater.exe not found in installer update \"%1\"");
    QTest::newRow("link to a program elsewhere")
        << "link" << false
        << QStringLiteral("critical Updater.exe of installer update is not a file of the update folder \"%1\"");
    QTest::newRow("a folder of that name")
        << "folder" << false
        << QStringLiteral("critical Updater.exe of installer update is not a file of the update folder \"%1\"");
}

void UiSelfUpdateTest::updaterPathChecks()
{
    QFETCH(QString, layout);
    QFETCH(bool, accepted);
    QFETCH(QString, message);
    QVERIFY(QDir().mkpath(paths.updateDir));
    // A program outside the update folder, used as the link's target.
    const QString outside = QDir(homePath).filePath(QStringLiteral("elsewhere/Updater.exe"));
    QVERIFY(writeFile(outside, "somebody else's program"));
    if (layout == QLatin1String("file"))
        QVERIFY(writeFile(paths.updater(), "updater"));
    else if (layout == QLatin1String("link")) {
#ifdef Q_OS_WIN
        QSKIP("QFile::link makes a shell shortcut under Windows, not a symbolic link");
#endif
        // A symbolic link inside the update folder that points outside it must be refused.
        QVERIFY(QFile::link(outside, paths.updater()));
    }
    else if (layout == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(paths.updater()));
    // Drops setup messages, so the comparison sees only the check's output.
    takeMessages();

    const QString updater = checkedUpdaterPath(paths.updateDir);
    if (accepted) {
        // An accepted Updater comes back as its canonical path.
        QCOMPARE(updater, QFileInfo(paths.updater()).canonicalFilePath());
        QCOMPARE(visible(takeMessages()), QStringList());
    } else {
        // A refused Updater gives an empty path and exactly one critical message naming it.
        QVERIFY(updater.isEmpty());
        QCOMPARE(visible(takeMessages()), QStringList{message.arg(paths.updater())});
    }
}

// ---- the whole road ---------------------------------------------------------------------------------------

void UiSelfUpdateTest::runUpdaterRoad(SelfUpdateRig& rig, const QStringList& expectedUpdaterLines)
{
    HttpsClientSettings settings;
    // The client talks to the rig's server and trusts its CA; session cookies are kept below the
    // temporary home.
    settings.baseUrl = rig.server.baseUrlStd();
    settings.caBundlePem = rig.server.caPem();
    settings.caBundleResource = QStringLiteral(":/no/such/bundle.pem");
    settings.cookieFiles = SessionCookieFiles{QDir(homePath).filePath(QStringLiteral("Session.txt")), {}};
    // The installer folder of the rig plays the installed program's folder.
    settings.programDir = rig.installerDir;
    HttpsClient client(settings);

    // The server offers a newer version.
    QSignalSpy offered(&client, &HttpsClient::signalVersionFromServer);
    client.slotGetVersion();
    // Counting right after the call shows the signal arrives before slotGetVersion returns.
    QCOMPARE(offered.count(), 1);
    const Version version = offered.takeFirst().at(0).value<Version>();
    QVERIFY(isNewerInstallerVersion(version));
    // The version must be the one the rig offered, with the same git hash.
    QCOMPARE(version.gitHash, rig.offered.gitHash);

    // Download into downloads, replacing an old ZIP; unpack over an earlier update folder.
    QVERIFY(writeFile(paths.zip, "an older download"));
    // A stale file that unpacking must remove.
    QVERIFY(writeFile(paths.updateDir + "/stale.txt", "earlier update"));
    QVERIFY(QFile::remove(paths.zip));
    QSignalSpy done(&client, &HttpsClient::signalDownloadUpdaterDone);
    client.slotDownloadVarneloUpdater(paths.zip, false);
    QCOMPARE(done.count(), 1);
    // The download must report CURLE_OK and HTTP status 200.
    QCOMPARE(done.at(0).at(0).value<CURLcode>(), CURLE_OK);
    QCOMPARE(done.at(0).at(1).value<long>(), 200L);
    QVERIFY(extractInstallerUpdate(paths.zip, paths.updateDir));
    QVERIFY(!QFileInfo::exists(paths.zip));
    QVERIFY(!QFileInfo::exists(paths.updateDir + "/stale.txt"));

    // update.txt, then the Updater from the update folder.
    QVERIFY(writeUpdateStartLines(paths.statusFile, version));
    const QString updater = checkedUpdaterPath(paths.updateDir);
    QVERIFY(!updater.isEmpty());
    // Set before the launch so that the Updater inherits the short timing.
    shortenUpdaterTiming();
    QVERIFY(launchUpdater(updater, rig.installerDir, paths.updateDir));

    // The Updater's last line is written after the restart.
    const QStringList expected = QStringList{"status: start_updater", "expected:", "build time :" + version.buildTime,
                                             "git hash :" + version.gitHash}
                                 + expectedUpdaterLines;
    // The status file grows while the Updater runs; it is polled for up to 30 s until it holds
    // exactly the four start lines followed by the Updater's lines.
    QTRY_COMPARE_WITH_TIMEOUT(fileLines(paths.statusFile), expected, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(rig.installerDir + "/installer_started.txt"), 10000);
    QCOMPARE(readFile(rig.installerDir + "/installer_started.txt"), QByteArray("started\n"));
}

void UiSelfUpdateTest::roadUpdatesAndConfirms()
{
    if (!haveUpdater() || !haveZipTool())
        QSKIP("needs the Updater target and Debian's zip");
    SelfUpdateRig rig;
    QVERIFY(rig.prepare(homePath, QStringLiteral("1.4.16")));
    runUpdaterRoad(rig, {"status: bootstrap_start", "status: bootstrap_copied", "status: bootstrap_launch_main_ok",
                         "status: main_start", "status: updated", "status: relaunch_ok"});
    // Later checks rely on the road's results, so a failed road ends the test here.
    if (QTest::currentTestFailed())
        return;

    // The installer's folder holds the update, and what the update did not carry.
    QCOMPARE(readFile(rig.installerDir + "/release.txt"), QByteArray("1.4.16"));
    QCOMPARE(readFile(rig.installerDir + "/img/plug.png"), QByteArray("new picture"));
    QCOMPARE(readFile(rig.installerDir + "/keep.txt"), QByteArray("mine"));
    // The Updater itself now sits in the installer folder as well.
    QCOMPARE(readFile(rig.installerDir + "/Updater.exe"), readFile(updaterProgram()));

    // The next start confirms the update and cleans up; the one after finds nothing to do.
    takeMessages();
    // The compiled-in identity matches because the rig offered this build's BuildTime and
    // BuildGitHash.
    const InstallerUpdateCheck check = checkInstallerUpdateStatus(paths, BuildIdentity::compiledIn());
    QCOMPARE(check.result, InstallerUpdateCheck::Result::Confirmed);
    QCOMPARE(check.details,
             QStringLiteral("Build: %1 (%2)").arg(QLatin1String(BuildTime), QLatin1String(BuildGitHash)));
    ZEB_VERIFY_LINE(visible(takeMessages()), QStringLiteral("info [SUCCESS] ZEB installer update check passed"));
    // Confirmation removes the update folder and leaves only "update fixed" in the status file.
    QVERIFY(!QFileInfo::exists(paths.updateDir));
    QCOMPARE(readFile(paths.statusFile), storedText("status: update fixed\n"));
    // With the folder gone, a second check finds nothing to do.
    QCOMPARE(checkInstallerUpdateStatus(paths, BuildIdentity::compiledIn()).result, InstallerUpdateCheck::Result::None);

    // Every request the road made.
    QStringList requests;
    for (const ZebTestServer::Request& r : rig.server.requests())
        requests << r.method + u' ' + r.path;
    // Exactly two requests: the manifest, then the package.
    QCOMPARE(requests, (QStringList{"GET /zeb_installer_app_manifest", "GET /zeb_installer_app"}));
}

void UiSelfUpdateTest::roadWithFailedCopyIsReportedAtNextStart()
{
    if (!haveUpdater() || !haveZipTool())
        QSKIP("needs the Updater target and Debian's zip");
    SelfUpdateRig rig;
    QVERIFY(rig.prepare(homePath, QStringLiteral("1.4.16")));
    // A folder where the update brings a file: the Updater cannot replace it.
    QVERIFY(QFile::remove(rig.installerDir + "/release.txt"));
    // A folder now stands where the package brings release.txt, so copying that file fails.
    QVERIFY(writeFile(rig.installerDir + "/release.txt/held.txt", "in the way"));
    runUpdaterRoad(rig, {"status: bootstrap_start", "status: bootstrap_copied", "status: bootstrap_launch_main_ok",
                         "status: main_start", "status: copy_failed", "status: copy_best_effort_failed",
                         "status: relaunch_ok"});
    if (QTest::currentTestFailed())
        return;

    // The next start says what failed, removes the leftovers and goes on normally.
    takeMessages();
    const InstallerUpdateCheck check = checkInstallerUpdateStatus(paths, BuildIdentity::compiledIn());
    // The Updater's copy_failed line comes back as Failed with its failure text.
    QCOMPARE(check.result, InstallerUpdateCheck::Result::Failed);
    QCOMPARE(
        check.failure,
        QStringLiteral("the Updater could not replace every installer file (antivirus software may have blocked it)"));
    QCOMPARE(visible(takeMessages()),
             QStringList{QStringLiteral("critical Last ZEB installer update failed: the Updater could not replace "
                                        "every installer file (antivirus software may have blocked it)")});
    // After reporting the failure, both the update folder and the status file are gone.
    QVERIFY(!QFileInfo::exists(paths.updateDir));
    QVERIFY(!QFileInfo::exists(paths.statusFile));
}

QTEST_MAIN(UiSelfUpdateTest)

#include "tst_ui_self_update.moc"
