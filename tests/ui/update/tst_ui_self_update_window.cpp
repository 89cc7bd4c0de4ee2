// The self-update through the window: the update page while it downloads and hands over, the closing
// of the window, and the next start's message, with the test server and the real Updater.

#include "ui/mainwindow.h"
#include "ui/self_update.h"
#include "ui/styled_message_box.h"
#include "self_update_rig.h"
#include "support/log_assert.h"
#include "support/scratch.h"

#include "flasher/port_list.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <memory>

namespace {

class NoPorts : public EspPortList
{
public:
    std::vector<QString> portNames() const override { return {}; }
};

// One box as the user saw it: its labels' texts, in order, and its buttons.
struct Box
{
    QStringList labels;
    QStringList buttons;
};

// Answers every styled box that opens with the button named answer (the first button when empty).
class BoxUser : public QObject
{
public:
    QList<Box> seen;
    QString answer;

    BoxUser()
    {
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, &BoxUser::look);
        poll.start();
    }

    bool sawBoxWith(const QString& text) const
    {
        for (const Box& box : seen) {
            if (box.labels.contains(text))
                return true;
        }
        return false;
    }

private:
    void look()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<StyledMessageBox*>(widget);
            if (!box || !box->isVisible() || box == answered)
                continue;
            Box seenBox;
            for (QLabel* label : box->findChildren<QLabel*>()) {
                if (!label->text().isEmpty())
                    seenBox.labels << label->text();
            }
            QPushButton* chosen = nullptr;
            for (QPushButton* button : box->findChildren<QPushButton*>()) {
                seenBox.buttons << button->text();
                if (!chosen && (answer.isEmpty() || button->text() == answer))
                    chosen = button;
            }
            seen << seenBox;
            answered = box;
            if (chosen)
                chosen->click();
            else
                box->reject();
        }
    }

    QTimer poll;
    QPointer<StyledMessageBox> answered;
};

} // namespace

class UiSelfUpdateWindowTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> home;
    QString homePath; // the home folder: home itself, under Windows the user's folder in it
    NoPorts noPorts;

    MainWindowServices services(const SelfUpdateRig& rig) const;
    template<class T> static T* widget(QWidget* window, const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    static QString page(QWidget* window)
    {
        return widget<QStackedWidget>(window, "stackedWidget")->currentWidget()->objectName();
    }

private slots:
    void init();
    void cleanup();

    void speedAndProgressWhileDownloading();
    void updatesThroughTheWindowAndConfirmsAtNextStart();
    void failedAttemptStaysOnThePageThenStartsNormally_data();
    void failedAttemptStaysOnThePageThenStartsNormally();
    void buildThatDidNotTakeIsNotRetriedUntilAnotherIsOffered();
};

MainWindowServices UiSelfUpdateWindowTest::services(const SelfUpdateRig& rig) const
{
    MainWindowServices s;
    s.server.baseUrl = rig.server.baseUrlStd();
    s.server.caBundlePem = rig.server.caPem();
    s.server.caBundleResource = QStringLiteral(":/no/such/bundle.pem");
    s.server.programDir = rig.installerDir;
    s.server.cookieFiles = SessionCookieFiles{QDir(homePath).filePath(QStringLiteral("Session.txt")), {}};
    s.server.rateIntervalMs = 10;
    EspPortList* ports = const_cast<NoPorts*>(&noPorts);
    const QString programDir = rig.installerDir;
    s.createBackend = [programDir, ports] {
        InstallerBackendEnvironment environment;
        environment.programDir = programDir;
        environment.flasher.ports = ports;
        return new InstallerBackend(nullptr, environment);
    };
    return s;
}

void UiSelfUpdateWindowTest::init()
{
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    homePath = zebtest::homeFolderFor(home->path());
    QVERIFY(QDir().mkpath(homePath));
    for (const auto& setting : zebtest::homeSettings(homePath))
        qputenv(setting.first.constData(), setting.second);
    qputenv("USERPROFILE", QFile::encodeName(QDir::toNativeSeparators(homePath)));
    shortenUpdaterTiming();
}

void UiSelfUpdateWindowTest::cleanup()
{
    home.reset();
}

void UiSelfUpdateWindowTest::speedAndProgressWhileDownloading()
{
    if (!haveZipTool())
        QSKIP("needs Debian's zip");
    SelfUpdateRig rig;
    QVERIFY(rig.prepare(homePath, QStringLiteral("1.4.16")));
    // The package answers late, so the download is still under way while the reports are played.
    QVERIFY(rig.server.setRules({QJsonObject{{"path", "/zeb_installer_app"}, {"status", 404}, {"delay_ms", 1500}}}));
    BoxUser user;

    auto window = std::make_unique<MainWindow>(services(rig));
    window->setInstallerUpdateTargetDir(rig.installerDir);
    window->show();
    QLabel* speed = widget<QLabel>(window.get(), "installerUpdateSpeedLabel");
    QTRY_COMPARE_WITH_TIMEOUT(page(window.get()), QStringLiteral("installerUpdate"), 10000);
    QVERIFY(!speed->isVisible());
    QVERIFY(!widget<QLabel>(window.get(), "installerUpdateStatusLabel")->isVisible());

    window->slotInstallerUpdateBytes(0, 10485760, 5242880);
    QVERIFY(!speed->isVisible());
    window->slotInstallerUpdateBytes(1048576, 10485760, 5242880);
    QVERIFY(speed->isVisible());
    QCOMPARE(speed->text(), QStringLiteral("Downloading installer update... 5/10 MB, ~5 sec"));
    window->slotInstallerUpdateBytes(1000000, 3000000, 1048575);
    QCOMPARE(speed->text(), QStringLiteral("Downloading installer update... 0/2 MB, ~1 sec"));
    window->slotInstallerUpdateProgress(42);
    QCOMPARE(widget<QProgressBar>(window.get(), "installerUpdateProgressBar")->value(), 42);

    // Once the attempt has ended, reports of other downloads change nothing.
    QTRY_COMPARE_WITH_TIMEOUT(widget<QLabel>(window.get(), "installerUpdateStatusLabel")->text(),
                              QStringLiteral("Update failed while downloading."), 20000);
    window->slotInstallerUpdateProgress(7);
    window->slotInstallerUpdateBytes(1048576, 10485760, 1048576);
    QCOMPARE(widget<QProgressBar>(window.get(), "installerUpdateProgressBar")->value(), 100);
    QCOMPARE(speed->text(), QStringLiteral("Downloading installer update... 0/2 MB, ~1 sec"));
}

void UiSelfUpdateWindowTest::updatesThroughTheWindowAndConfirmsAtNextStart()
{
    if (!haveUpdater() || !haveZipTool())
        QSKIP("needs the Updater target and Debian's zip");
    SelfUpdateRig rig;
    QVERIFY(rig.prepare(homePath, QStringLiteral("1.4.16")));
    const InstallerUpdatePaths paths = InstallerUpdatePaths::standard();
    BoxUser user;
    user.answer = QStringLiteral("Yes");

    auto window = std::make_unique<MainWindow>(services(rig));
    window->setInstallerUpdateTargetDir(rig.installerDir);
    window->show();

    // The window hands over and closes; the Updater restarts the (stand-in) installer.
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 30000);
    QCOMPARE(page(window.get()), QStringLiteral("installerUpdate"));
    QCOMPARE(widget<QLabel>(window.get(), "installerUpdateVersionLabel")->text(), QStringLiteral("Version: 1.4.16"));
    QCOMPARE(widget<QProgressBar>(window.get(), "installerUpdateProgressBar")->value(), 100);
    QCOMPARE(widget<QLabel>(window.get(), "installerUpdateStatusLabel")->text(),
             QStringLiteral("Administrator permission is required to install the update..."));
    const QString log = widget<QTextEdit>(window.get(), "installerUpdateLog")->toPlainText();
    for (const char* line :
         {"[UPDATE] New ZEB Device Installer version found: 1.4.16", "[UPDATE] Downloading installer update...",
          "[UPDATE] Download finished. Unpacking installer update...",
          "[UPDATE] Administrator permission is required to install the update...",
          "[UPDATE] Updater started. Closing installer..."})
        ZEB_VERIFY_LINE_CONTAINING(log.split(u'\n'), QLatin1String(line));
    QCOMPARE(user.seen.size(), 1);
    QCOMPARE(user.seen[0].buttons, (QStringList{"Yes", "No"}));
    QVERIFY(user.sawBoxWith(QStringLiteral("Administrator privileges required")));
    window.reset();

    QTRY_VERIFY_WITH_TIMEOUT(fileLines(paths.statusFile).contains(QStringLiteral("status: relaunch_ok")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(rig.installerDir + "/installer_started.txt"), 10000);
    QCOMPARE(readFile(rig.installerDir + "/release.txt"), QByteArray("1.4.16"));
    QVERIFY(!QFileInfo::exists(paths.zip));

    // The next start runs the offered build: the server's version is no longer newer.
    QVERIFY(rig.offer(1, 4, 15));
    user.seen.clear();
    user.answer.clear();
    auto next = std::make_unique<MainWindow>(services(rig));
    next->show();
    QTRY_COMPARE_WITH_TIMEOUT(user.seen.size(), 1, 10000);
    QVERIFY(user.sawBoxWith(QStringLiteral("ZEB Device Installer updated")));
    QVERIFY(user.sawBoxWith(QStringLiteral("Update installed successfully.\nBuild: %1 (%2)")
                                .arg(QLatin1String(BuildTime), QLatin1String(BuildGitHash))));
    QVERIFY(!QFileInfo::exists(paths.updateDir));
    QCOMPARE(readFile(paths.statusFile), storedText("status: update fixed\n"));
    QVERIFY(page(next.get()) != QStringLiteral("installerUpdate"));
}

void UiSelfUpdateWindowTest::failedAttemptStaysOnThePageThenStartsNormally_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("reason");
    QTest::newRow("package not on the server") << "no package"
                                               << "Yes"
                                               << "Update failed while downloading."
                                               << "[UPDATE] Download failed. HTTP 404, curl 0"
                                               << "Update failed while downloading. Download failed. HTTP 404, curl 0";
    QTest::newRow("package is no ZIP") << "not a zip"
                                       << "Yes"
                                       << "Update failed while unpacking."
                                       << "[UPDATE] Failed to unpack ZEB Device Installer update."
                                       << "Update failed while unpacking.";
    QTest::newRow("package without the Updater")
        << "no updater"
        << "Yes"
        << "Update was not installed because administrator permission was not granted."
        << "[UPDATE] User denied administrator permission or updater failed to start."
        << "Update was not installed because administrator permission was not granted.";
    QTest::newRow("administrator rights declined")
        << ""
        << "No"
        << "Update was not installed because administrator permission was not granted."
        << "[UPDATE] User denied administrator permission or updater failed to start."
        << "Update was not installed because administrator permission was not granted.";
}

void UiSelfUpdateWindowTest::failedAttemptStaysOnThePageThenStartsNormally()
{
    QFETCH(QString, fault);
    QFETCH(QString, answer);
    QFETCH(QString, status);
    QFETCH(QString, logLine);
    QFETCH(QString, reason);
    if (!haveUpdater() || !haveZipTool())
        QSKIP("needs the Updater target and Debian's zip");
    SelfUpdateRig rig;
    QVERIFY(rig.prepare(homePath, QStringLiteral("1.4.16")));
    if (fault == QLatin1String("no package"))
        QVERIFY(QFile::remove(rig.servedZip));
    else if (fault == QLatin1String("not a zip"))
        QVERIFY(writeFile(rig.servedZip, "no archive at all"));
    else if (fault == QLatin1String("no updater"))
        QVERIFY(writeZipWithNames(rig.servedZip, {{QStringLiteral("ZEBDeviceInstaller.exe"), "installer"}}));
    const InstallerUpdatePaths paths = InstallerUpdatePaths::standard();
    BoxUser user;
    user.answer = answer;

    auto window = std::make_unique<MainWindow>(services(rig));
    window->setInstallerUpdateTargetDir(rig.installerDir);
    window->show();
    QLabel* statusLabel = widget<QLabel>(window.get(), "installerUpdateStatusLabel");
    QTRY_COMPARE_WITH_TIMEOUT(statusLabel->text(), status, 20000);
    QVERIFY(statusLabel->isVisible());
    QVERIFY(window->isVisible());
    QCOMPARE(page(window.get()), QStringLiteral("installerUpdate"));
    ZEB_VERIFY_LINE_CONTAINING(widget<QTextEdit>(window.get(), "installerUpdateLog")->toPlainText().split(u'\n'),
                               logLine);
    window.reset();
    // Nothing was started: the installed program is as it was.
    QCOMPARE(readFile(rig.installerDir + "/release.txt"), QByteArray("1.4.15"));
    QVERIFY(!QFileInfo::exists(rig.installerDir + "/installer_started.txt"));

    // The next start, offered the same version again, starts normally and says what failed.
    user.seen.clear();
    user.answer.clear();
    auto next = std::make_unique<MainWindow>(services(rig));
    next->setInstallerUpdateTargetDir(rig.installerDir);
    next->show();
    QTRY_COMPARE_WITH_TIMEOUT(user.seen.size(), 1, 10000);
    QVERIFY(user.sawBoxWith(QStringLiteral("ZEB Device Installer update failed")));
    QVERIFY(user.sawBoxWith(QStringLiteral("The last update was not installed: %1\n"
                                           "ZEB Device Installer goes on with its current version.")
                                .arg(reason)));
    QTRY_VERIFY_WITH_TIMEOUT(
        widget<QTextEdit>(next.get(), "textLog")
            ->toPlainText()
            .contains(QStringLiteral("Installer update 1.4.16 not started now: the last update failed")),
        10000);
    QVERIFY(page(next.get()) != QStringLiteral("installerUpdate"));
    QVERIFY(!QFileInfo::exists(paths.statusFile));
    QVERIFY(!QFileInfo::exists(paths.updateDir));
}

void UiSelfUpdateWindowTest::buildThatDidNotTakeIsNotRetriedUntilAnotherIsOffered()
{
    if (!haveUpdater() || !haveZipTool())
        QSKIP("needs the Updater target and Debian's zip");
    SelfUpdateRig rig;
    QVERIFY(rig.prepare(homePath, QStringLiteral("1.4.16")));
    // The server names a build other than the one its package holds: the update never takes.
    const QString foreignHash =
        QLatin1String(BuildGitHash) == QLatin1String("1a2b3c4") ? QStringLiteral("4c3b2a1") : QStringLiteral("1a2b3c4");
    QVERIFY(rig.offer(1, 4, 16, foreignHash));
    const InstallerUpdatePaths paths = InstallerUpdatePaths::standard();
    BoxUser user;
    user.answer = QStringLiteral("Yes");

    // First start: downloads, hands over, closes; the Updater installs and restarts the program.
    auto first = std::make_unique<MainWindow>(services(rig));
    first->setInstallerUpdateTargetDir(rig.installerDir);
    first->show();
    QTRY_VERIFY_WITH_TIMEOUT(!first->isVisible(), 30000);
    first.reset();
    QTRY_VERIFY_WITH_TIMEOUT(fileLines(paths.statusFile).contains(QStringLiteral("status: relaunch_ok")), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(rig.installerDir + "/installer_started.txt"), 10000);
    QCOMPARE(user.seen.size(), 1);

    // Every later start is offered the same build and starts normally: the mismatch is found, the
    // leftovers go, and no second download, question or Updater run follows.
    const QString skipped = QStringLiteral("Installer update 1.4.16 (git hash %1) not started: it failed to install "
                                           "before (the installed files are not the offered build)")
                                .arg(foreignHash);
    user.seen.clear();
    QVERIFY(QFile::remove(rig.installerDir + "/installer_started.txt"));
    for (int start = 2; start <= 4; ++start) {
        auto window = std::make_unique<MainWindow>(services(rig));
        window->setInstallerUpdateTargetDir(rig.installerDir);
        window->show();
        QTRY_VERIFY2_WITH_TIMEOUT(widget<QTextEdit>(window.get(), "textLog")->toPlainText().contains(skipped),
                                  qPrintable(QStringLiteral("start %1").arg(start)), 10000);
        const QString log = widget<QTextEdit>(window.get(), "textLog")->toPlainText();
        QCOMPARE(log.contains(QStringLiteral("On last ZEB installer update: git hash mismatch")), start == 2);
        ZEB_VERIFY_NO_LINE_CONTAINING(log.split(u'\n'), QStringLiteral("[UPDATE]"));
        QVERIFY(page(window.get()) != QStringLiteral("installerUpdate"));
        QCOMPARE(QFileInfo::exists(paths.updateDir), start == 2);
        QCOMPARE(QFileInfo::exists(paths.statusFile), start == 2);
        QVERIFY(QFileInfo::exists(paths.attemptFile));
        QVERIFY(user.seen.isEmpty());
        window.reset();
        QVERIFY(!QFileInfo::exists(rig.installerDir + "/installer_started.txt"));
    }
    QCOMPARE(readFile(rig.installerDir + "/release.txt"), QByteArray("1.4.16"));

    // Another build offered: the update starts again (declined here, so nothing is installed).
    QVERIFY(rig.offer(1, 4, 17, foreignHash));
    user.answer = QStringLiteral("No");
    auto next = std::make_unique<MainWindow>(services(rig));
    next->setInstallerUpdateTargetDir(rig.installerDir);
    next->show();
    QTRY_COMPARE_WITH_TIMEOUT(
        widget<QLabel>(next.get(), "installerUpdateStatusLabel")->text(),
        QStringLiteral("Update was not installed because administrator permission was not granted."), 20000);
    QVERIFY(widget<QTextEdit>(next.get(), "installerUpdateLog")
                ->toPlainText()
                .contains(QStringLiteral("[UPDATE] New ZEB Device Installer version found: 1.4.17")));
    QCOMPARE(user.seen.size(), 1);
    QVERIFY(user.sawBoxWith(QStringLiteral("Administrator privileges required")));
    QVERIFY(!QFileInfo::exists(paths.attemptFile));
}

QTEST_MAIN(UiSelfUpdateWindowTest)

#include "tst_ui_self_update_window.moc"
