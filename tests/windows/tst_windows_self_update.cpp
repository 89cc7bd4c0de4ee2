// The self-update as the Windows program under wine, with the real calls: the update ZIP unpacked
// by "powershell" (the stand-in beside this test program, which checks the Expand-Archive command
// line as PowerShell would parse it and records its arguments), ShellExecuteW "runas" starting the
// Updater (under wine without asking for elevation), and the whole road from the test server
// (with_server.sh) through the real Updater to the restarted installer.
#include "installer/zip_test_writer.h"
#include "server/https_client.h"
#include "support/build_machine_path.h"
#include "ui/self_update.h"
#include "zeb_test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The file's lines without their ends (the programs' text files end lines with CR LF here).
QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList out = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    for (QString& line : out) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return out;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Folder names the hand-offs must carry whole: spaces, PowerShell's quotes (also the non-ASCII one).
void addFolderRows()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << QStringLiteral("ZEBInstaller");
    QTest::newRow("spaces") << QStringLiteral("ZEB Device Installer");
    QTest::newRow("single quote") << QStringLiteral("Bob's ZEB 'update'");
    QTest::newRow("typographic quote") << QStringLiteral("Bob\u2019s ZEB");
}

} // namespace

class WindowsSelfUpdateTest : public QObject
{
    Q_OBJECT

private slots:
    // The ZIP in a folder of that name is unpacked into its update folder: the stand-in received
    // exactly the PowerShell command line, with each path as one single-quoted literal, unpacked
    // the entries (also one in a sub-folder), and the ZIP is gone.
    void expandArchiveHandOff_data() { addFolderRows(); }
    void expandArchiveHandOff()
    {
        QFETCH(QString, folder);
        QTemporaryDir scratch;
        const QString base = scratch.filePath(folder);
        QVERIFY(QDir().mkpath(base));
        const QString zip = base + QStringLiteral("/ZEBDeviceInstaller update.zip");
        const QString dest = base + QStringLiteral("/update dir");
        const QByteArray updater("updater program bytes");
        const QByteArray data = QByteArray("data in a sub-folder ").repeated(40);
        QVERIFY(ZipTestWriter()
                    .addStored("Updater.exe", updater)
                    .addFolder("files/")
                    .addDeflated("files/data.txt", data)
                    .writeTo(zip));
        const QString record = scratch.filePath(QStringLiteral("powershell-arguments.txt"));
        qputenv("ZEB_POWERSHELL_STANDIN_ARGS", record.toUtf8());

        const bool unpacked = extractInstallerUpdate(zip, dest, 30000);
        qunsetenv("ZEB_POWERSHELL_STANDIN_ARGS");
        QVERIFY(unpacked);

        auto literal = [](const QString& path) {
            QString text = QDir::toNativeSeparators(path);
            text.replace(QLatin1Char('\''), QStringLiteral("''"));
            text.replace(QChar(0x2019), QStringLiteral("\u2019\u2019"));
            return QLatin1Char('\'') + text + QLatin1Char('\'');
        };
        QCOMPARE(lines(record), (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"),
                                             QStringLiteral("Bypass"), QStringLiteral("-Command"),
                                             QStringLiteral("Expand-Archive -LiteralPath %1 -DestinationPath %2 -Force")
                                                 .arg(literal(zip), literal(dest))}));
        QCOMPARE(contentOf(dest + QStringLiteral("/Updater.exe")), updater);
        QCOMPARE(contentOf(dest + QStringLiteral("/files/data.txt")), data);
        QVERIFY(!QFileInfo::exists(zip));
    }

    // ShellExecuteW "runas" starts the program with the Updater's bootstrap arguments, each folder
    // one argument as it was given (the update folder ends in a backslash).
    void runasStartsTheUpdater_data()
    {
        addFolderRows();
        // Not a folder name Windows allows, but the command line must still carry it.
        QTest::newRow("double quote") << QStringLiteral("ZEB \"x\" end");
    }
    void runasStartsTheUpdater()
    {
        QFETCH(QString, folder);
        QTemporaryDir scratch;
        const QString work = scratch.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(work));
        const QString updater = scratch.filePath(QStringLiteral("update/Updater.exe"));
        QVERIFY(QDir().mkpath(QFileInfo(updater).absolutePath()));
        QVERIFY(QFile::copy(zebtest::buildMachinePath(ZEB_TEST_STANDIN_EXE), updater));
        // The ShellExecuteW call names no working folder: the program starts in the caller's.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work));
        const QString target = QStringLiteral("C:\\Program Files\\") + folder;
        const QString updateDir = QStringLiteral("C:\\Program Files\\") + folder + QStringLiteral("\\update\\");
        const bool started = launchUpdater(updater, target, updateDir);
        const QString record = work + QStringLiteral("/program_started.txt");
        QVERIFY(started);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 20000);
        QDir::setCurrent(before);
        QCOMPARE(lines(record), (QStringList{QStringLiteral("started"), QStringLiteral("--stage"),
                                             QStringLiteral("bootstrap"), QStringLiteral("--target-dir"), target,
                                             QStringLiteral("--update-dir"), updateDir}));
    }

    // A program that is not there: ShellExecuteW fails and the hand-off says so.
    void runasOfAMissingProgramFails()
    {
        QTemporaryDir scratch;
        QVERIFY(!launchUpdater(scratch.filePath(QStringLiteral("Updater.exe")), scratch.path(), scratch.path()));
    }

    // The whole road: the server offers a newer installer; it is downloaded and unpacked, update.txt
    // is started, the Updater from the update folder replaces the installed files in a folder whose
    // name holds a space and a quote, and starts the new installer (a stand-in that records its
    // start); the next start's check finds the update done. The per-user folders are the wine
    // user's.
    void roadUpdatesAndRestarts()
    {
        ZebTestServer server;
        QString error;
        QVERIFY2(server.attach(qEnvironmentVariable("ZEB_TEST_SERVER_DIR"),
                               static_cast<quint16>(qEnvironmentVariableIntValue("ZEB_TEST_SERVER_PORT")), &error),
                 qPrintable(error));
        const InstallerUpdatePaths paths = InstallerUpdatePaths::standard();
        QVERIFY(!paths.updateDir.isEmpty() && !paths.statusFile.isEmpty());
        auto clear = [&paths] {
            QDir(paths.updateDir).removeRecursively();
            for (const QString& file : {paths.zip, paths.statusFile, paths.attemptFile})
                QFile::remove(file);
        };
        clear();

        QTemporaryDir scratch;
        const QString installerDir = scratch.filePath(QStringLiteral("Program Files/Bob's ZEB Installer"));
        const QByteArray standIn = contentOf(zebtest::buildMachinePath(ZEB_TEST_INSTALLER_STANDIN));
        const QByteArray updater = contentOf(zebtest::buildMachinePath(ZEB_TEST_UPDATER));
        QVERIFY(!standIn.isEmpty() && !updater.isEmpty());
        QVERIFY(QDir().mkpath(installerDir));
        // The installed program is no program at all: only the new one can record its start.
        for (const auto& file : {qMakePair(QStringLiteral("ZEBDeviceInstaller.exe"), QByteArray("old installer")),
                                 qMakePair(QStringLiteral("release.txt"), QByteArray("1.4.15")),
                                 qMakePair(QStringLiteral("keep.txt"), QByteArray("mine"))}) {
            QFile out(installerDir + QLatin1Char('/') + file.first);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file.second) == file.second.size());
        }
        const QByteArray package = ZipTestWriter()
                                       .addDeflated("Updater.exe", updater)
                                       .addDeflated("ZEBDeviceInstaller.exe", standIn)
                                       .addStored("release.txt", "1.4.16")
                                       .addFolder("img/")
                                       .addStored("img/plug.png", "new picture")
                                       .build();
        const Version offered{1, 4, 16, QString::fromLatin1(BuildTime), QString::fromLatin1(BuildGitHash)};
        QVERIFY(server.setConfig(QJsonObject{
            {"manifest", QJsonObject{{"version", QJsonArray{1, 4, 16}},
                                     {"build_time", offered.buildTime},
                                     {"git_hash", offered.gitHash}}},
            {"update_package", server.writeFile(QStringLiteral("served.zip"), package)},
        }));
        server.clearRequests();

        HttpsClientSettings settings;
        settings.baseUrl = server.baseUrlStd();
        settings.caBundlePem = server.caPem();
        settings.caBundleResource = QStringLiteral(":/no/such/bundle.pem");
        settings.cookieFiles = SessionCookieFiles{scratch.filePath(QStringLiteral("Session.txt")), {}};
        settings.programDir = installerDir;
        HttpsClient client(settings);
        QSignalSpy version(&client, &HttpsClient::signalVersionFromServer);
        client.slotGetVersion();
        QCOMPARE(version.count(), 1);
        const Version seen = version.takeFirst().at(0).value<Version>();
        QVERIFY(isNewerInstallerVersion(seen));
        QCOMPARE(seen.gitHash, offered.gitHash);

        QSignalSpy done(&client, &HttpsClient::signalDownloadUpdaterDone);
        client.slotDownloadVarneloUpdater(paths.zip, false);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).value<CURLcode>(), CURLE_OK);
        QCOMPARE(done.at(0).at(1).value<long>(), 200L);
        QVERIFY(extractInstallerUpdate(paths.zip, paths.updateDir));
        QVERIFY(!QFileInfo::exists(paths.zip));

        QVERIFY(writeUpdateStartLines(paths.statusFile, seen));
        const QString program = checkedUpdaterPath(paths.updateDir);
        QVERIFY(!program.isEmpty());
        qputenv("ZEB_UPDATER_TEST_MAIN_WAIT_MS", "50");
        qputenv("ZEB_UPDATER_TEST_ATTEMPTS", "3");
        qputenv("ZEB_UPDATER_TEST_PAUSE_MS", "10");
        QVERIFY(launchUpdater(program, installerDir, paths.updateDir));

        // The Updater's last line is written after the restart.
        const QStringList expected{"status: start_updater",
                                   "expected:",
                                   "build time :" + seen.buildTime,
                                   "git hash :" + seen.gitHash,
                                   "status: bootstrap_start",
                                   "status: bootstrap_copied",
                                   "status: bootstrap_launch_main_ok",
                                   "status: main_start",
                                   "status: updated",
                                   "status: relaunch_ok"};
        QTRY_COMPARE_WITH_TIMEOUT(lines(paths.statusFile), expected, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(installerDir + "/installer_started.txt"), 20000);
        QCOMPARE(contentOf(installerDir + "/installer_started.txt"), QByteArray("started\n"));

        // The installer's folder holds the update, and what the update did not carry.
        QCOMPARE(contentOf(installerDir + "/release.txt"), QByteArray("1.4.16"));
        QCOMPARE(contentOf(installerDir + "/img/plug.png"), QByteArray("new picture"));
        QCOMPARE(contentOf(installerDir + "/keep.txt"), QByteArray("mine"));
        QCOMPARE(contentOf(installerDir + "/Updater.exe"), updater);
        QCOMPARE(contentOf(installerDir + "/ZEBDeviceInstaller.exe"), standIn);

        // The new installer's start confirms the update and cleans up.
        const InstallerUpdateCheck check = checkInstallerUpdateStatus(paths, BuildIdentity::compiledIn());
        QCOMPARE(check.result, InstallerUpdateCheck::Result::Confirmed);
        QVERIFY(!QFileInfo::exists(paths.updateDir));
        QCOMPARE(lines(paths.statusFile), QStringList{QStringLiteral("status: update fixed")});

        QStringList requests;
        for (const ZebTestServer::Request& r : server.requests())
            requests << r.method + u' ' + r.path;
        QCOMPARE(requests, (QStringList{"GET /zeb_installer_app_manifest", "GET /zeb_installer_app"}));
        clear();
    }
};

QTEST_GUILESS_MAIN(WindowsSelfUpdateTest)
#include "tst_windows_self_update.moc"
