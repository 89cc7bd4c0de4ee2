/*
 * Fixture shared by the installer format tests. init gives every test function a fresh temporary
 * sandbox and points the temporary-folder variables at its "tmp" folder. cleanup drops those
 * settings, unsets the littlefs tool variables and then deletes the sandbox. Tests build their
 * inputs with writeTree and inspect results with readTree, which uses the same key convention, so
 * a tree written and read back compares equal. installTool places the image tool inside a program
 * folder.
 */
#include "tst_installer_formats.h"

#include "foundation/utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

void InstallerFormatsTest::initTestCase()
{
    // The image step runs in a worker thread in some tests, as in the installer.
    avoidRegularExpressionJitInThreads();
}

void InstallerFormatsTest::init()
{
    sandbox_ = std::make_unique<QTemporaryDir>();
    QVERIFY(sandbox_->isValid());
    // Temporary folders of the code under test go into the sandbox, where the tests can see them.
    // (QDir::tempPath(): TMPDIR; under Windows TMP, then TEMP.)
    QVERIFY(QDir().mkpath(path("tmp")));
    // The settings objects are kept in tempSettings_ so they stay in force until cleanup clears
    // them.
    for (const char* name : {"TMPDIR", "TMP", "TEMP"})
        tempSettings_.push_back(std::make_unique<zebtest::ScopedEnvironment>(name, path("tmp").toLocal8Bit()));
}

void InstallerFormatsTest::cleanup()
{
    // Cleared before the sandbox is reset, while the folder these settings point into still
    // exists.
    tempSettings_.clear();
    // Unset here so a value set during one test does not carry into the next test function.
    qunsetenv("ZEB_MKLITTLEFS_MODE");
    qunsetenv("ZEB_MKLITTLEFS_ARGS");
    qunsetenv("ZEB_MKLITTLEFS_PID");
    sandbox_.reset();
}

QString InstallerFormatsTest::path(const QString& relative) const
{
    return sandbox_->filePath(relative);
}

// A QVERIFY failure inside this helper returns only from the helper, so later entries are skipped
// and the calling test, already marked failed, keeps running.
void InstallerFormatsTest::writeTree(const QString& root, const FileTree& files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString target = root + QLatin1Char('/') + it.key();
        if (it.key().endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(target));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        QFile file(target);
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(target));
        QCOMPARE(file.write(it.value()), it.value().size());
    }
}

FileTree InstallerFormatsTest::readTree(const QString& root)
{
    FileTree tree;
    // Hidden and system entries are included so dot-files written by the code under test show up
    // as well.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        const QString entry = it.next();
        const QFileInfo info(entry);
        const QString relative = base.relativeFilePath(entry);
        if (info.isDir()) {
            tree.insert(relative + QLatin1Char('/'), QByteArray());
        } else {
            QFile file(entry);
            // A file that cannot be opened is left out of the tree instead of stopping the read.
            if (file.open(QIODevice::ReadOnly))
                tree.insert(relative, file.readAll());
        }
    }
    return tree;
}

void InstallerFormatsTest::installTool(const QString& programDir, const QString& relative)
{
    const QString target = QDir::cleanPath(programDir + QLatin1Char('/') + relative);
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    // QFile::copy does not overwrite an existing file, so a tool left by an earlier call is
    // removed first.
    QFile::remove(target);
    QVERIFY2(QFile::copy(QStringLiteral(MKLITTLEFS_TOOL), target), qPrintable(target));
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

QTEST_GUILESS_MAIN(InstallerFormatsTest)
