/*
 * Gives each test function a fresh temporary directory and helpers that write and read files in it
 * by relative path. init creates the directory before each test function, and cleanup deletes it
 * afterwards.
 */
#include "tst_installer_ovix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

void InstallerOvixTest::init()
{
    sandbox_ = std::make_unique<QTemporaryDir>();
    QVERIFY(sandbox_->isValid());
}

void InstallerOvixTest::cleanup()
{
    // Destroying the QTemporaryDir removes the directory and everything in it, so no file carries
    // over into the next test.
    sandbox_.reset();
}

QString InstallerOvixTest::path(const QString& relative) const
{
    return sandbox_->filePath(relative);
}

void InstallerOvixTest::writeFile(const QString& relative, const QByteArray& content)
{
    const QString target = path(relative);
    // Parent folders are created first, so a relative path with subfolders can be written in one
    // call.
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QFile file(target);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(target));
    QCOMPARE(file.write(content), content.size());
}

QByteArray InstallerOvixTest::readFile(const QString& relative) const
{
    QFile file(path(relative));
    // Returns a marker instead of failing, so a comparison against the expected content shows the
    // file's absence in the mismatch.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

QTEST_GUILESS_MAIN(InstallerOvixTest)
