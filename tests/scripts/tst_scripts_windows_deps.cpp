// scripts/windows-deps.sh as a process on scratch folders: packed folders that it must not use,
// --pack and its archive unpacked elsewhere, and ../shared's packed folder unpacked away from the
// folder it was built in and cross-built against.

#include "scratch.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace {

using zebtest::readFileBytes;
using zebtest::writeFileBytes;

// The script is always run through bash with a controlled environment (runScript).
const QString script = QStringLiteral(ZEB_SOURCE_DIR "/scripts/windows-deps.sh");
// A recipe name that the real recipe must differ from, which initTestCase checks. It is used for
// archives of another recipe.
const QString otherRecipe = QStringLiteral("v0");

struct Finished
{
    // Stays -1 when the program timed out or crashed, so describe() and the exit-code checks show
    // it as a failure.
    int exitCode = -1;
    QStringList out;
    QStringList err;
    QString describe() const
    {
        return QStringLiteral("exit %1\n--- stdout\n%2\n--- stderr\n%3")
            .arg(exitCode)
            .arg(out.join('\n'), err.join('\n'));
    }
};

QStringList linesOf(const QByteArray& bytes)
{
    // Drops the one empty element a final newline leaves. "a\nb\n" gives ["a", "b"], and "" gives
    // an empty list.
    QStringList lines = QString::fromUtf8(bytes).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

Finished runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                    int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Finished finished;
    // A program still running at the timeout is killed and waited for, so no process outlives the
    // test. The output it had produced is still read below.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        finished.err << QStringLiteral("%1 did not end within %2 ms").arg(program).arg(timeoutMs);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        finished.exitCode = process.exitCode();
    }
    finished.out = linesOf(process.readAllStandardOutput());
    finished.err += linesOf(process.readAllStandardError());
    return finished;
}

// The script with its folder and archive folder (empty: the setting unset).
Finished runScript(const QStringList& arguments, const QString& deps, const QString& archiveDir = QString())
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both settings are removed first, so values from the outer environment never leak into a case
    // that expects them unset.
    env.remove("ZEB_WINDOWS_DEPS_DIR");
    env.remove("ZEB_WINDOWS_DEPS_ARCHIVE_DIR");
    if (!deps.isEmpty())
        env.insert("ZEB_WINDOWS_DEPS_DIR", deps);
    if (!archiveDir.isEmpty())
        env.insert("ZEB_WINDOWS_DEPS_ARCHIVE_DIR", archiveDir);
    env.insert("ZEB_JOBS", "2");
    return runProgram("bash", QStringList{script} + arguments, env);
}

Finished runTool(const QString& program, const QStringList& arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Makes tar print member times in UTC, which the full-time listing check compares against.
    env.insert("TZ", "UTC");
    return runProgram(program, arguments, env);
}

bool setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    // Opens for append so the content is kept; Qt needs an open file to set its time.
    return file.open(QIODevice::Append) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The files below dir, without a NUL byte, that hold text (relative paths).
QStringList textFilesNaming(const QString& dir, const QByteArray& text)
{
    QStringList found;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray bytes = readFileBytes(path);
        if (!bytes.contains('\0') && bytes.contains(text))
            found << QDir(dir).relativeFilePath(path);
    }
    return found;
}

QStringList entriesOf(const QString& dir)
{
    // Sorted by name with hidden entries, which is why the expected lists are sorted too.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

const QStringList buildStamps = {"curl", "mbedtls", "nlohmann-json", "openssl", "qtbase", ZEB_TEST_SERIALPORT_STAMP};

// The stamps of a folder just filled from a packed folder.
QStringList filledStamps()
{
    // Sorted to match entriesOf(). A folder filled from an archive is expected to have these
    // stamps and no "sources" stamp.
    QStringList stamps = buildStamps + QStringList{"complete", "host-packages"};
    stamps.sort();
    return stamps;
}

} // namespace

class ScriptsWindowsDepsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void unusableArchiveBuildsNothing_data();
    void unusableArchiveBuildsNothing();
    void packIsReproducibleAndUnpacksElsewhere();
    void sharedArchiveUnpackedElsewhereBuilds();

private:
    // A complete folder as a build leaves it, but tiny: its text files name builtIn.
    bool writeFakeFolder(const QString& dir);
    // Packs deps into file; the SHA256SUMS line it printed, empty on failure.
    QString pack(const QString& deps, const QString& file);

    zebtest::ScratchFolder scratch;
    QString defaultFolder;
    QString fakeFolder;
    QString archiveName;
    QString recipe;
    QString packedFile;
    QByteArray packed;
    QString packedSumsLine;
};

void ScriptsWindowsDepsTest::initTestCase()
{
    QVERIFY(scratch.isValid());
    // "--folder" prints the script's default folder as one line. The fake folder's text names that
    // folder, so writeFakeFolder needs it set first.
    const Finished folder = runScript({"--folder"}, QString());
    QCOMPARE(folder.exitCode, 0);
    QCOMPARE(folder.out.size(), 1);
    defaultFolder = folder.out.first();

    fakeFolder = scratch.filePath("fake");
    QVERIFY(writeFakeFolder(fakeFolder));
    packedFile = scratch.filePath("first/packed.tar.xz");
    packedSumsLine = pack(fakeFolder, packedFile);
    QVERIFY(!packedSumsLine.isEmpty());
    // A SHA256SUMS line is "<digest>  <name>" with two spaces, so the second field is the archive
    // name.
    archiveName = packedSumsLine.section("  ", 1);
    const QRegularExpressionMatch name = QRegularExpression("^zeb-windows-deps-(.+)\\.tar\\.xz$").match(archiveName);
    QVERIFY2(name.hasMatch(), qPrintable(archiveName));
    recipe = name.captured(1);
    // The recipe is read from the archive name. Rows that simulate another recipe rely on it
    // differing from v0.
    QVERIFY(recipe != otherRecipe);
    packed = readFileBytes(packedFile);
}

bool ScriptsWindowsDepsTest::writeFakeFolder(const QString& dir)
{
    const QByteArray named = defaultFolder.toUtf8();
    // The text files name defaultFolder, not the path they are written to, as a folder left by a
    // real build would.
    bool ok = writeFileBytes(dir + "/mingw-w64-x86_64.cmake", "set(ZEB_WINDOWS_DEPS_DIR " + named + ")\n") &&
              writeFileBytes(dir + "/root/lib/pkgconfig/fake.pc",
                             "prefix=" + named + "/root\nlibdir=${prefix}/lib\n") &&
              // a later recipe's folder, whose name begins with this one's
              writeFileBytes(dir + "/root/share/neighbour.txt", named + "0/root/lib\n") &&
              writeFileBytes(dir + "/root/bin/fake.dll", QByteArray("MZ\x90\0", 4) + named + "/src/fake.c" + '\0') &&
              writeFileBytes(dir + "/times.txt", "qtbase 2078 s\n") && writeFileBytes(dir + "/.lock", "");
    const QDateTime older(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    const QDateTime newest(QDate(2026, 3, 4), QTime(15, 20), Qt::UTC);
    for (const QString& stamp : buildStamps) {
        const QString path = dir + "/stamps/" + stamp;
        // qtbase gets the newest time of the build stamps, so every member time in the archive is
        // expected to be midnight of its day.
        ok = ok && writeFileBytes(path, "") && setModified(path, stamp == "qtbase" ? newest : older);
    }
    // stamps a pack leaves out, newer than every step
    for (const char* stamp : {"host-packages", "sources", "complete"}) {
        const QString path = dir + "/stamps/" + stamp;
        ok = ok && writeFileBytes(path, "") && setModified(path, QDateTime(QDate(2026, 5, 5), QTime(8, 0), Qt::UTC));
    }
    return ok;
}

QString ScriptsWindowsDepsTest::pack(const QString& deps, const QString& file)
{
    const Finished run = runScript({"--pack", file}, deps);
    // A successful pack prints exactly two lines: the "packed ... into ..." message and the
    // SHA256SUMS line.
    if (run.exitCode != 0 || run.out.size() != 2) {
        qWarning().noquote() << "--pack" << deps << "failed:" << run.describe();
        return QString();
    }
    if (!run.out.first().startsWith(QStringLiteral("windows-deps: packed %1 into %2 (").arg(deps, file))) {
        qWarning().noquote() << "unexpected --pack output:" << run.describe();
        return QString();
    }
    const QString line = run.out.last();
    // The printed digest must be the SHA-256 of the file actually written.
    if (line.section("  ", 0, 0) != sha256Of(readFileBytes(file))) {
        qWarning().noquote() << "the SHA256SUMS line" << line << "does not hold the digest of" << file;
        return QString();
    }
    return line;
}

enum class Unusable { Corrupt, NoDigest, Missing, OnlyOtherRecipe, PackedForOtherRecipe, MemberOutside };
Q_DECLARE_METATYPE(Unusable)

void ScriptsWindowsDepsTest::unusableArchiveBuildsNothing_data()
{
    // {dir}: the archive folder, {name}: this recipe's archive name, {recipe}: this recipe
    QTest::addColumn<Unusable>("unusable");
    // The expected message, with {dir}, {name} and {recipe} filled in by the test function.
    QTest::addColumn<QString>("problem");
    QTest::newRow("digest mismatch") << Unusable::Corrupt
                                     << "{dir}/{name} does not match its digest in {dir}/SHA256SUMS (corrupt or replaced)";
    QTest::newRow("no digest") << Unusable::NoDigest << "{dir}/SHA256SUMS holds no digest of {name}";
    QTest::newRow("no archive") << Unusable::Missing << "no packed folder of recipe {recipe}: {dir}/{name} is missing";
    QTest::newRow("only another recipe's archive")
        << Unusable::OnlyOtherRecipe
        << "no packed folder of recipe {recipe}: {dir}/{name} is missing (there: zeb-windows-deps-v0.tar.xz, of "
           "another recipe)";
    QTest::newRow("packed for another recipe")
        << Unusable::PackedForOtherRecipe << "{dir}/{name} was packed for recipe v0, not {recipe}: not used";
    QTest::newRow("member outside the folder")
        << Unusable::MemberOutside << "{dir}/{name} holds the member ../outside.txt, outside the folder: not used";
}

// Each row leaves the archive folder in one unusable state. A deps folder holds only a stamp left
// by a stopped build. The script with --from-archive-only must then exit with 3 and give the row's
// reason as its last stderr line. It must run no build step, leave only its lock beside the old
// stamp, and create nothing beside the deps folder.
void ScriptsWindowsDepsTest::unusableArchiveBuildsNothing()
{
    QFETCH(Unusable, unusable);
    QFETCH(QString, problem);

    zebtest::ScratchFolder archives;
    zebtest::ScratchFolder place;
    const QString dir = archives.filePath("windows-deps");
    const QString archive = dir + "/" + archiveName;
    const QString sums = dir + "/SHA256SUMS";
    QVERIFY(QDir().mkpath(dir));
    // A packed folder made by tar from the fake one, with a member replaced or added.
    const auto repacked = [&](const QString& extraMember) {
        const QString content = archives.filePath("content");
        QDir().mkpath(content);
        const Finished unpack = runTool("tar", {"-xJf", packedFile, "-C", content});
        if (unpack.exitCode != 0 || !writeFileBytes(archives.filePath("outside.txt"), "outside\n"))
            return false;
        QStringList arguments = {"-cJf", archive, "-C", content, "-P", "."};
        if (!extraMember.isEmpty())
            arguments << extraMember;
        if (unusable == Unusable::PackedForOtherRecipe &&
            !writeFileBytes(content + "/origin.txt", "recipe " + otherRecipe.toUtf8() + "\nfolder /elsewhere\n"))
            return false;
        const Finished tar = runTool("tar", arguments);
        // A matching SHA256SUMS line is written, so the digest check passes and the script has to
        // find the problem inside the archive.
        return tar.exitCode == 0 &&
               writeFileBytes(sums, (sha256Of(readFileBytes(archive)) + "  " + archiveName + "\n").toUtf8());
    };
    switch (unusable) {
    case Unusable::Corrupt: {
        QByteArray bytes = packed;
        // Flips one bit of the middle byte but keeps the original digest line, so only the digest
        // check can catch it.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        QVERIFY(writeFileBytes(archive, bytes));
        QVERIFY(writeFileBytes(sums, (packedSumsLine + "\n").toUtf8()));
        break;
    }
    case Unusable::NoDigest:
        QVERIFY(writeFileBytes(archive, packed));
        // The digest file lists only v0's archive, so this recipe's archive has no line in it.
        QVERIFY(writeFileBytes(sums, (sha256Of(packed) + "  zeb-windows-deps-" + otherRecipe + ".tar.xz\n").toUtf8()));
        break;
    // Neither the archive nor SHA256SUMS is written, so the folder stays empty.
    case Unusable::Missing:
        break;
    case Unusable::OnlyOtherRecipe: {
        const QString name = "zeb-windows-deps-" + otherRecipe + ".tar.xz";
        QVERIFY(writeFileBytes(dir + "/" + name, packed));
        QVERIFY(writeFileBytes(sums, (sha256Of(packed) + "  " + name + "\n").toUtf8()));
        break;
    }
    case Unusable::PackedForOtherRecipe:
        QVERIFY(repacked(QString()));
        break;
    case Unusable::MemberOutside:
        QVERIFY(repacked("../outside.txt"));
        break;
    }
    // A source build that stopped left a stamp.
    const QString deps = place.filePath("deps");
    QVERIFY(writeFileBytes(deps + "/stamps/openssl", ""));

    const Finished run = runScript({"--from-archive-only"}, deps, dir);
    QVERIFY2(run.exitCode == 3, qPrintable(run.describe()));
    problem.replace("{dir}", dir).replace("{name}", archiveName).replace("{recipe}", recipe);
    QVERIFY2(!run.err.isEmpty(), qPrintable(run.describe()));
    QCOMPARE(run.err.last(), "windows-deps: " + problem + "; nothing is built (--from-archive-only)");
    QVERIFY2(run.out.filter(QRegularExpression("^windows-deps: step ")).isEmpty(), qPrintable(run.describe()));
    // The script may add its .lock, but the stamp from the stopped build stays and nothing else
    // appears.
    QCOMPARE(entriesOf(deps), QStringList({".lock", "stamps"}));
    QCOMPARE(entriesOf(deps + "/stamps"), QStringList({"openssl"}));
    QCOMPARE(entriesOf(place.path()), QStringList({"deps"}));
}

void ScriptsWindowsDepsTest::packIsReproducibleAndUnpacksElsewhere()
{
    // Packed again, the same bytes.
    const QString again = scratch.filePath("again/" + archiveName);
    // Packing the same folder again must give the same digest line and the same bytes as in
    // initTestCase.
    QCOMPARE(pack(fakeFolder, again), packedSumsLine);
    QCOMPARE(readFileBytes(again), packed);

    // Names sorted, without the lock and the left-out stamps; owner 0; every time the day of the
    // newest step (the left-out stamps are newer).
    const Finished list = runTool("tar", {"--list", "--verbose", "--numeric-owner", "--full-time", "-f", again});
    QVERIFY2(list.exitCode == 0, qPrintable(list.describe()));
    // origin.txt is added by the pack itself. The lock and the three left-out stamps must not
    // appear.
    QStringList expected = {"./",
                            "./mingw-w64-x86_64.cmake",
                            "./origin.txt",
                            "./root/",
                            "./root/bin/",
                            "./root/bin/fake.dll",
                            "./root/lib/",
                            "./root/lib/pkgconfig/",
                            "./root/lib/pkgconfig/fake.pc",
                            "./root/share/",
                            "./root/share/neighbour.txt",
                            "./stamps/",
                            "./times.txt"};
    for (const QString& stamp : buildStamps)
        expected << "./stamps/" + stamp;
    std::sort(expected.begin(), expected.end());
    // Fields of a verbose tar line: mode, owner/group, size, date and time, and member name.
    const QRegularExpression member("^\\S+ (\\S+) +\\d+ (\\S+ \\S+) (.+)$");
    QStringList names;
    for (const QString& line : list.out) {
        const QRegularExpressionMatch m = member.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        QCOMPARE(m.captured(1), QStringLiteral("0/0"));
        QCOMPARE(m.captured(2), QStringLiteral("2026-03-04 00:00:00"));
        names << m.captured(3);
    }
    QCOMPARE(names, expected);
    const Finished origin = runTool("tar", {"-xOf", again, "./origin.txt"});
    // The pack records the recipe and the folder the files name (defaultFolder), not the fake
    // folder's own path.
    QCOMPARE(origin.out, QStringList({"recipe " + recipe, "folder " + defaultFolder}));

    // Unpacked elsewhere, twice over: the second archive records the folder of the first unpack.
    QString from = defaultFolder;
    QString archiveDir = QFileInfo(again).absolutePath();
    QVERIFY(writeFileBytes(archiveDir + "/SHA256SUMS", (packedSumsLine + "\n").toUtf8()));
    for (const QString name : {"unpacked", "unpacked-again"}) {
        const QString deps = scratch.filePath(name);
        const Finished run = runScript({"--from-archive-only"}, deps, archiveDir);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // The message must report three rewritten text files: the toolchain file, fake.pc and
        // origin.txt. The neighbour file and the DLL are left as they are.
        const QRegularExpression unpacked(
            QStringLiteral("^windows-deps: unpacked %1 into %2 in \\d+ s \\(built in %3; 3 text files rewritten\\)$")
                .arg(QRegularExpression::escape(archiveDir + "/" + archiveName), QRegularExpression::escape(deps),
                     QRegularExpression::escape(from)));
        QVERIFY2(!run.out.filter(unpacked).isEmpty(), qPrintable(run.describe()));
        QCOMPARE(readFileBytes(deps + "/root/lib/pkgconfig/fake.pc"),
                 "prefix=" + deps.toUtf8() + "/root\nlibdir=${prefix}/lib\n");
        QCOMPARE(readFileBytes(deps + "/mingw-w64-x86_64.cmake"), "set(ZEB_WINDOWS_DEPS_DIR " + deps.toUtf8() + ")\n");
        QCOMPARE(readFileBytes(deps + "/origin.txt"), "recipe " + recipe.toUtf8() + "\nfolder " + deps.toUtf8() + "\n");
        // The neighbour's folder only shares a prefix with defaultFolder, so it must not be
        // rewritten.
        QCOMPARE(readFileBytes(deps + "/root/share/neighbour.txt"), defaultFolder.toUtf8() + "0/root/lib\n");
        QCOMPARE(readFileBytes(deps + "/root/bin/fake.dll"), readFileBytes(fakeFolder + "/root/bin/fake.dll"));
        // Searches with a trailing slash, so the neighbour's defaultFolder + "0" is not counted as
        // naming the old folder.
        QCOMPARE(textFilesNaming(deps, from.toUtf8() + "/"), QStringList());
        QCOMPARE(entriesOf(deps + "/stamps"), filledStamps());
        QVERIFY2(QDir(scratch.path()).entryList({"." + name + ".unpack.*"}, QDir::AllEntries | QDir::Hidden).isEmpty(),
                 "the unpacking folder was left beside the folder");

        // Each round's result is packed into a folder of its own for the next round.
        archiveDir = scratch.filePath(QStringLiteral("packed-%1").arg(name));
        const QString sumsLine = pack(deps, archiveDir + "/" + archiveName);
        QVERIFY(!sumsLine.isEmpty());
        QVERIFY(writeFileBytes(archiveDir + "/SHA256SUMS", (sumsLine + "\n").toUtf8()));
        from = deps;
    }
}

void ScriptsWindowsDepsTest::sharedArchiveUnpackedElsewhereBuilds()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the checked build would run the same script and cross build again: the ordinary build runs this");
#endif
    const QString archiveDir = QStringLiteral(ZEB_TEST_ARCHIVE_DIR);
    const QString archive = archiveDir + "/" + archiveName;
    // The real archive comes from the build's archive folder. Without it the test is skipped, not
    // failed.
    if (!QFileInfo::exists(archive))
        QSKIP(qPrintable(QStringLiteral("no packed folder %1 (ZEB_WINDOWS_DEPS_ARCHIVE_DIR)").arg(archive)));

    zebtest::ScratchFolder place;
    const QString deps = place.filePath("deps");
    const Finished run = runScript({"--from-archive-only"}, deps, archiveDir);
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    // The archive is matched by its canonical path. The built-in folder is captured as an absolute
    // path up to the ';'.
    const QRegularExpression unpacked(QStringLiteral("^windows-deps: unpacked %1 into %2 in \\d+ s \\(built in (/[^;]+); "
                                                     "\\d+ text files rewritten\\)$")
                                          .arg(QRegularExpression::escape(QFileInfo(archive).canonicalFilePath()),
                                               QRegularExpression::escape(deps)));
    const QStringList lines = run.out.filter(unpacked);
    QVERIFY2(lines.size() == 1, qPrintable(run.describe()));
    const QString builtIn = unpacked.match(lines.first()).captured(1);
    QVERIFY(builtIn != deps);

    QCOMPARE(textFilesNaming(deps, builtIn.toUtf8()), QStringList());
    QVERIFY(readFileBytes(deps + "/root/lib/pkgconfig/Qt6Core.pc").startsWith("prefix=" + deps.toUtf8() + "/root\n"));
    // What OpenSSL compiled in stays: it names folders on the Windows PC.
    QVERIFY(readFileBytes(deps + "/root/bin/libcrypto-3-x64.dll").contains(builtIn.toUtf8() + "/root/ssl"));
    QCOMPARE(entriesOf(deps + "/stamps"), filledStamps());

    // The probe program, configured and built against the folder with the project's toolchain file.
    const QString probe = place.filePath("probe");
    const Finished configure =
        runTool("cmake", {"-S", ZEB_SOURCE_DIR "/tests/scripts/windows_deps_probe", "-B", probe, "-G", "Ninja",
                          "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_TOOLCHAIN_FILE=" ZEB_SOURCE_DIR "/cmake/mingw-w64-x86_64.cmake",
                          "-DZEB_WINDOWS_DEPS_DIR=" + deps});
    QVERIFY2(configure.exitCode == 0, qPrintable(configure.describe()));
    // Nothing it found lies in the folder the archive was built in.
    for (const char* file : {"CMakeCache.txt", "build.ninja"})
        QVERIFY2(!readFileBytes(probe + "/" + file).contains(builtIn.toUtf8()),
                 qPrintable(QStringLiteral("%1 names %2").arg(file, builtIn)));
    const Finished build = runTool("cmake", {"--build", probe, "--parallel", "2"});
    QVERIFY2(build.exitCode == 0, qPrintable(build.describe()));
    QVERIFY(QFileInfo::exists(probe + "/probe.exe"));
}

// Runs the test without a GUI application object.
QTEST_GUILESS_MAIN(ScriptsWindowsDepsTest)
#include "tst_scripts_windows_deps.moc"
