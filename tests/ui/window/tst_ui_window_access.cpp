// Access status and firmware choice: the version list, the customer's one release, refresh, the
// beta menu and the access re-check.
#include "window_rig.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

// Each test sets up accounts and releases on the test server, opens a window through windowRig(),
// and compares the combo box, buttons, boxes shown, log lines and requests received with what the
// case expects.
class UiWindowAccessTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { finishTest(); }
    void versionList_data();
    void versionList();
    void failedListKeepsTheOldOne();
    void customerGetsTheLatestOnly();
    void refresh();
    void betaMenu_data();
    void betaMenu();
    void recheck_data();
    void recheck();
    void recheckShowsItIsBusy();
};

namespace {

// Request lines in the "METHOD path" form that requestLines() returns, compared whole in the tests
// below.
const QString kLoginCheck = QStringLiteral("GET /login_check");
const QString kAccess = QStringLiteral("GET /device_installer_access");
const QString kList = QStringLiteral("GET /device_fw_versions_list");
const QString kLatest = QStringLiteral("GET /fw_verify");
const QString kBeta = QStringLiteral("GET /is_beta");
// The text the access-status page shows for an account the server gives no access to.
const QString kNoAccessText = QStringLiteral(
    "ZEB access is not enabled for this account. Please contact support. After support enables access, click "
    "Check status again.");
// Counted exactly by logCount, so a second beta switch or a refresh that logged it again would
// show.
const QString kBetaLog = QStringLiteral("ZEB beta firmware mode enabled");

// The DeviceType header of every request since the last reset, in order.
QStringList deviceTypes()
{
    // A request sent without the header gives an empty entry, as the betaMenu rows expect for the
    // is_beta check.
    QStringList types;
    for (const ZebTestServer::Request& r : windowRig().requests())
        types << QString::fromLatin1(r.header("DeviceType"));
    return types;
}

int countOf(const QString& line)
{
    // Counts exact matches among request lines since the last clearRequests, e.g. 1 when a second
    // click on a busy button sent nothing more.
    return int(windowRig().requestLines().count(line));
}

int logCount(const QString& text)
{
    // Matches the whole message text, not a substring, at every level.
    int n = 0;
    for (const zebtest::LoggedMessage& line : messageLog().messages())
        n += line.text == text ? 1 : 0;
    return n;
}

// Right-clicks the plug page's button and picks "Install beta firmware" from its menu by keys.
void chooseBetaFirmware(MainWindow* window)
{
    auto* button = child<QPushButton>(window, "confirmPlugPushButton");
    QString picked;
    // picked is checked as soon as sendEvent returns, so this timer has to fire while sendEvent is
    // still running, inside the menu's own event loop, every 10 ms.
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Acts once: ticks before the popup opens find no menu, and ticks after the first pick
        // return at once.
        if (!menu || !picked.isEmpty())
            return;
        // With nothing highlighted, Down highlights the first action and Return triggers it; its
        // text is recorded to prove the right item was chosen.
        picked = menu->actions().value(0)->text();
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    poll.start();
    // A mouse-reason context event at (4, 4) inside the button, with the matching screen position.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), button->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(button, &event);
    QCOMPARE(picked, QStringLiteral("Install beta firmware"));
}

} // namespace

void UiWindowAccessTest::init()
{
    startTest();
}

void UiWindowAccessTest::versionList_data()
{
    // boxes holds each shown box as "kind | title | text", compared with described(answerer.seen);
    // an empty latestLog skips the log check.
    QTest::addColumn<QJsonArray>("releases");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("latestLog");
    QTest::addColumn<QStringList>("boxes");

    // Numeric order: v1.10.0 comes after v1.3.0, where text order would put it before v1.2.0;
    // given as 1.2, 1.10, 1.3, the highest, v1.10.0, lands last and selected.
    QTest::newRow("ordered by number, the highest selected")
        << QJsonArray{releaseJson(1, 2, 0, "aaa1111"), releaseJson(1, 10, 0, "ccc3333"),
                      releaseJson(1, 3, 0, "bbb2222")}
        << QStringList{"v1.2.0", "v1.3.0", "v1.10.0"}
        << "Latest ZEB firmware: v1.10.0, git ccc3333, build 2026-03-00T10:00:00Z" << QStringList{};
    QTest::newRow("one release, selected")
        << QJsonArray{releaseJson(2, 5, 7, "ddd4444")} << QStringList{"v2.5.7"}
        << "Latest ZEB firmware: v2.5.7, git ddd4444, build 2026-03-07T10:00:00Z" << QStringList{};
    // No release: the list is empty, the information box appears and Install stays disabled.
    QTest::newRow("no release: told so, Install stays off")
        << QJsonArray{} << QStringList{} << ""
        << QStringList{"Information | No firmware versions | No ZEB firmware versions found on server.\nPlease contact "
                       "support."};
}

void UiWindowAccessTest::versionList()
{
    QFETCH(QJsonArray, releases);
    QFETCH(QStringList, items);
    QFETCH(QString, latestLog);
    QFETCH(QStringList, boxes);

    WindowRig& rig = windowRig();
    rig.setReleases(releases);
    QVERIFY(rig.saveSession(QStringLiteral("installer"), QStringLiteral("install-pass")));
    BoxAnswerer answerer;
    auto window = rig.openWindow();
    // A saved installer session opens straight on the main page, without the login page.
    QCOMPARE(currentPage(window.get()), QStringLiteral("main"));
    QTRY_COMPARE(described(answerer.seen), boxes);
    QTRY_COMPARE(comboItems(window.get()), items);

    auto* combo = child<QComboBox>(window.get(), "versionsComboBox");
    // The last item is the selected one: index 2 for three items, and -1 for the empty list, the
    // combo's index with nothing in it.
    QCOMPARE(combo->currentIndex(), items.size() - 1);
    // Install is enabled exactly when there is something to install.
    QCOMPARE(child<QPushButton>(window.get(), "pushButtonMainInstall")->isEnabled(), !items.isEmpty());
    QCOMPARE(combo->toolTip(), QStringLiteral("Select ZEB firmware version"));
    if (!latestLog.isEmpty())
        ZEB_VERIFY_LOGGED_AS(messageLog(), QtInfoMsg, latestLog);
    // The worker holds the same list in the same order, so a position names the same release.
    QCOMPARE(versionTexts(workerReleases(rig.lastBackend)), items);
}

void UiWindowAccessTest::failedListKeepsTheOldOne()
{
    WindowRig& rig = windowRig();
    rig.setReleases({releaseJson(1, 0, 0), releaseJson(1, 1, 0)});
    QVERIFY(rig.saveSession(QStringLiteral("installer"), QStringLiteral("install-pass")));
    auto window = rig.openWindow();
    const QStringList before{"v1.0.0", "v1.1.0"};
    QTRY_COMPARE(comboItems(window.get()), before);
    auto* install = child<QPushButton>(window.get(), "pushButtonMainInstall");
    QTRY_VERIFY(install->isEnabled());

    // Every list request now fails with status 500; the refresh below meets it.
    rig.setRules({ZebTestServer::rule("GET", "/device_fw_versions_list", 500, "broken")});
    BoxAnswerer answerer;
    clickButton(window.get(), "pushButtonRefresh");
    QTRY_COMPARE(described(answerer.seen),
                 QStringList{"Warning | Failed on get versions list | Fail on get versions list"});
    // The failed refresh keeps the old items and selection but leaves Install disabled, and the
    // worker's list stays the same, so positions still match.
    QCOMPARE(comboItems(window.get()), before);
    QCOMPARE(child<QComboBox>(window.get(), "versionsComboBox")->currentIndex(), 1);
    QVERIFY(!install->isEnabled());
    QCOMPARE(versionTexts(workerReleases(rig.lastBackend)), before);
    rig.setRules({});
}

void UiWindowAccessTest::customerGetsTheLatestOnly()
{
    WindowRig& rig = windowRig();
    rig.setReleases({releaseJson(1, 0, 0), releaseJson(1, 1, 0)});
    // The customer's latest release, the only one it may install; the full list, v1.0.0 and
    // v1.1.0, must not appear.
    rig.setLatest(releaseJson(3, 1, 4));
    QVERIFY(rig.saveSession(QStringLiteral("customer"), QStringLiteral("customer-pass")));
    auto window = rig.openWindow();
    QCOMPARE(currentPage(window.get()), QStringLiteral("main"));
    QCOMPARE(comboItems(window.get()), QStringList{"v3.1.4"});
    auto* combo = child<QComboBox>(window.get(), "versionsComboBox");
    // Customer mode: the combo is locked, Refresh is hidden and the list endpoint is never asked.
    QVERIFY(!combo->isEnabled());
    QCOMPARE(combo->toolTip(), QStringLiteral("Customer mode installs the latest available ZEB firmware only"));
    QVERIFY(child<QPushButton>(window.get(), "pushButtonRefresh")->isHidden());
    QVERIFY(child<QPushButton>(window.get(), "pushButtonMainInstall")->isEnabled());
    QCOMPARE(versionTexts(workerReleases(rig.lastBackend)), QStringList{"v3.1.4"});
    QCOMPARE(countOf(kList), 0);
}

void UiWindowAccessTest::refresh()
{
    WindowRig& rig = windowRig();
    rig.setReleases({releaseJson(1, 0, 0)});
    QVERIFY(rig.saveSession(QStringLiteral("installer"), QStringLiteral("install-pass")));
    auto window = rig.openWindow();
    QTRY_COMPARE(comboItems(window.get()), QStringList{"v1.0.0"});
    auto* install = child<QPushButton>(window.get(), "pushButtonMainInstall");
    QTRY_VERIFY(install->isEnabled());

    // The new list comes unordered; the combo still shows it ascending, with v1.4.0 last and
    // selected.
    rig.setReleases({releaseJson(1, 4, 0), releaseJson(1, 0, 0)});
    rig.server.clearRequests();
    clickButton(window.get(), "pushButtonRefresh");
    // Install turns off as soon as the click is handled, before the answer arrives.
    QVERIFY(!install->isEnabled());
    QTRY_COMPARE(comboItems(window.get()), (QStringList{"v1.0.0", "v1.4.0"}));
    QCOMPARE(child<QComboBox>(window.get(), "versionsComboBox")->currentIndex(), 1);
    QVERIFY(install->isEnabled());
    // Refresh sends only the list request, with DeviceType ZEB.
    QCOMPARE(rig.requestLines(), QStringList{kList});
    QCOMPARE(deviceTypes(), QStringList{"ZEB"});
}

void UiWindowAccessTest::betaMenu_data()
{
    // installer and betaTester are the account's flags on the server, betaRelease whether a beta
    // latest release exists; requests and deviceTypes list, in order, the requests after the menu
    // choice and their DeviceType headers.
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("installer");
    QTest::addColumn<bool>("betaTester");
    QTest::addColumn<bool>("betaRelease");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("deviceTypes");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("items");

    // Installer with beta access: is_beta, then the beta list with DeviceType ZEB_BETA, giving
    // v1.0.0 and v1.5.0.
    QTest::newRow("installer with beta access: the beta list")
        << "installer" << true << true << true << QStringList{kBeta, kList} << QStringList{"", "ZEB_BETA"}
        << QStringList{} << QStringList{"v1.0.0", "v1.5.0"};
    // is_beta refuses, so nothing else is asked and the customer's v2.0.0 stays.
    QTest::newRow("account without beta access: refused, list kept")
        << "customer" << false << false << true << QStringList{kBeta} << QStringList{""}
        << QStringList{"Warning | Beta access required | Your account does not have beta access, or the beta-status "
                       "check failed."}
        << QStringList{"v2.0.0"};
    // A customer with beta access gets fw_verify with ZEB_BETA and its beta latest, v2.1.0.
    QTest::newRow("customer with beta access: the beta release")
        << "customer" << false << true << true << QStringList{kBeta, kLatest} << QStringList{"", "ZEB_BETA"}
        << QStringList{} << QStringList{"v2.1.0"};
    // fw_verify is still asked, but with no beta release the box is shown and v2.0.0 is kept.
    QTest::newRow("customer with beta access, no beta release: refused, list kept")
        << "customer" << false << true << false << QStringList{kBeta, kLatest} << QStringList{"", "ZEB_BETA"}
        << QStringList{"Warning | Beta access unavailable | Beta firmware is not available for this account."}
        << QStringList{"v2.0.0"};
}

void UiWindowAccessTest::betaMenu()
{
    QFETCH(QString, user);
    QFETCH(bool, installer);
    QFETCH(bool, betaTester);
    QFETCH(bool, betaRelease);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, deviceTypes);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, items);

    WindowRig& rig = windowRig();
    // The password follows from the user name, e.g. pass-of-customer.
    const QString password = QStringLiteral("pass-of-") + user;
    rig.setUsers(
        QJsonObject{{user, QJsonObject{{"password", password}, {"installer", installer}, {"beta", betaTester}}}});
    // Ordinary list, then beta list: v1.0.0 against v1.5.0 and v1.0.0.
    rig.setReleases({releaseJson(1, 0, 0)}, {releaseJson(1, 5, 0), releaseJson(1, 0, 0)});
    // An empty object stands for an account with no beta latest release, as in the last row.
    rig.setLatest(releaseJson(2, 0, 0), betaRelease ? releaseJson(2, 1, 0) : QJsonObject());
    QVERIFY(rig.saveSession(user, password));
    auto window = rig.openWindow();
    QCOMPARE(currentPage(window.get()), QStringLiteral("main"));
    // Before the menu, an installer sees the ordinary list and a customer its latest, v2.0.0.
    QTRY_COMPARE(comboItems(window.get()), QStringList{installer ? "v1.0.0" : "v2.0.0"});
    // Clears the opening's requests so only those caused by the menu choice are compared.
    rig.server.clearRequests();

    BoxAnswerer answerer;
    chooseBetaFirmware(window.get());
    QTRY_COMPARE(rig.requestLines(), requests);
    QTRY_COMPARE(comboItems(window.get()), items);
    QTRY_COMPARE(described(answerer.seen), boxes);
    QCOMPARE(::deviceTypes(), deviceTypes);
    QCOMPARE(currentPage(window.get()), QStringLiteral("main"));
    // Rows with no box are the ones where beta firmware was shown, and only they log the beta
    // line, once.
    const bool betaShown = boxes.isEmpty();
    QCOMPARE(logCount(kBetaLog), betaShown ? 1 : 0);
    QCOMPARE(versionTexts(workerReleases(rig.lastBackend)), items);

    // Only an installer has a Refresh button to leave beta mode; it asks again with DeviceType ZEB
    // and does not log the beta line a second time.
    if (installer) {
        // Refresh leaves beta mode: the ordinary list again.
        rig.server.clearRequests();
        clickButton(window.get(), "pushButtonRefresh");
        QTRY_COMPARE(comboItems(window.get()), QStringList{"v1.0.0"});
        QCOMPARE(::deviceTypes(), QStringList{"ZEB"});
        QCOMPARE(logCount(kBetaLog), 1);
    }
}

void UiWindowAccessTest::recheck_data()
{
    // change is applied on the server after the window opened (release, installer, nothing or
    // session); requests are those sent by the Check status again click.
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("log");

    // A latest release now exists for the customer: session check, access check, fw_verify, then
    // the main page with v2.2.0 and both log lines.
    QTest::newRow("a release for the account meanwhile: customer access")
        << "release" << QStringList{kLoginCheck, kAccess, kLatest} << "main" << QStringList{} << QStringList{"v2.2.0"}
        << QStringList{"ZEB customer mode: latest firmware only", "[SUCCESS] ZEB customer access confirmed"};
    // The account gained installer access: the list request replaces fw_verify and the whole list,
    // v1.0.0 and v1.7.0, is shown.
    QTest::newRow("installer access meanwhile: the whole list")
        << "installer" << QStringList{kLoginCheck, kAccess, kList} << "main" << QStringList{}
        << QStringList{"v1.0.0", "v1.7.0"} << QStringList{"[SUCCESS] ZEB installer access confirmed"};
    // Nothing changed: the same three requests are sent and the page keeps its fixed text.
    QTest::newRow("still no access: the page stays with the fixed text")
        << "nothing" << QStringList{kLoginCheck, kAccess, kLatest} << "accessStatus" << QStringList{} << QStringList{}
        << QStringList{};
    // Without the cookie file the session check fails, nothing else is sent, and the login page
    // appears with the expiry box.
    QTest::newRow("session gone: login page")
        << "session" << QStringList{kLoginCheck} << "auth"
        << QStringList{"Warning | Session expired | The saved session is no longer valid. Please log in again."}
        << QStringList{} << QStringList{};
}

void UiWindowAccessTest::recheck()
{
    QFETCH(QString, change);
    QFETCH(QStringList, requests);
    QFETCH(QString, page);
    QFETCH(QStringList, boxes);
    QFETCH(QStringList, items);
    QFETCH(QStringList, log);

    WindowRig& rig = windowRig();
    // The customer has no latest release yet, so the window opens on the access-status page.
    rig.setReleases({releaseJson(1, 7, 0), releaseJson(1, 0, 0)});
    QVERIFY(rig.saveSession(QStringLiteral("customer"), QStringLiteral("customer-pass")));
    auto window = rig.openWindow();
    QCOMPARE(currentPage(window.get()), QStringLiteral("accessStatus"));

    // Changes land after opening so only the re-check sees them; session removes the saved cookie
    // file.
    if (change == QLatin1String("release"))
        rig.setLatest(releaseJson(2, 2, 0));
    else if (change == QLatin1String("installer"))
        rig.setUsers(QJsonObject{{"customer", QJsonObject{{"password", "customer-pass"}, {"installer", true}}}});
    else if (change == QLatin1String("session"))
        QFile::remove(rig.cookieFile());
    rig.server.clearRequests();

    BoxAnswerer answerer;
    clickButton(window.get(), "pushButtonCheckAccessAgain");
    QTRY_COMPARE(rig.requestLines(), requests);
    QTRY_COMPARE(described(answerer.seen), boxes);
    QTRY_COMPARE(currentPage(window.get()), page);
    QTRY_COMPARE(comboItems(window.get()), items);
    // Each expected line must appear at info level.
    for (const QString& line : log)
        QTRY_VERIFY2(messageLog().contains(QtInfoMsg, line), qPrintable(line));

    // Only installer access unlocks the combo and shows Refresh; a customer's single release keeps
    // both off.
    if (page == QLatin1String("main")) {
        QTRY_VERIFY(child<QPushButton>(window.get(), "pushButtonMainInstall")->isEnabled());
        QCOMPARE(child<QComboBox>(window.get(), "versionsComboBox")->isEnabled(), change == "installer");
        QCOMPARE(child<QPushButton>(window.get(), "pushButtonRefresh")->isHidden(), change != "installer");
        QTRY_COMPARE(versionTexts(workerReleases(rig.lastBackend)), items);
    }
    if (page == QLatin1String("accessStatus"))
        QTRY_COMPARE(child<QLabel>(window.get(), "labelAccessStatusMessage")->text(), kNoAccessText);
    // Tab 1 is the login tab.
    if (page == QLatin1String("auth"))
        QCOMPARE(child<QTabWidget>(window.get(), "tabWidget")->currentIndex(), 1);
}

void UiWindowAccessTest::recheckShowsItIsBusy()
{
    WindowRig& rig = windowRig();
    QVERIFY(rig.saveSession(QStringLiteral("customer"), QStringLiteral("customer-pass")));
    auto window = rig.openWindow();
    QCOMPARE(currentPage(window.get()), QStringLiteral("accessStatus"));
    auto* check = child<QPushButton>(window.get(), "pushButtonCheckAccessAgain");
    auto* logout = child<QPushButton>(window.get(), "pushButtonAccessLogout");
    auto* label = child<QLabel>(window.get(), "labelAccessStatusMessage");
    // Icon cache keys tell pictures apart: a changed key means the spinner replaced the resting
    // icon.
    const qint64 restingIcon = check->icon().cacheKey();

    QJsonObject slow = ZebTestServer::rule("GET", "/login_check", 200, "OK");
    // A 1.5 s delay on the session check keeps the re-check busy long enough to inspect it and
    // click again.
    slow["delay_ms"] = 1500;
    rig.setRules({slow});
    rig.server.clearRequests();

    clickButton(window.get(), "pushButtonCheckAccessAgain");
    // The busy state is set within the click, before any answer.
    QCOMPARE(check->text(), QStringLiteral("Checking status..."));
    QCOMPARE(label->text(), QStringLiteral("Checking ZEB access status. Please wait..."));
    QVERIFY(!check->isEnabled());
    QVERIFY(!logout->isEnabled());
    QTRY_VERIFY(check->icon().cacheKey() != restingIcon); // the spinner turns the icon
    // A second click on the disabled button sends nothing: only one session check is counted
    // below.
    clickButton(window.get(), "pushButtonCheckAccessAgain");

    // After the answer the button, its icon, Logout and the text return to rest; with no release
    // the text is the no-access one.
    QTRY_COMPARE(check->text(), QStringLiteral("Check status again"));
    QCOMPARE(check->icon().cacheKey(), restingIcon);
    QVERIFY(check->isEnabled());
    QVERIFY(logout->isEnabled());
    QCOMPARE(label->text(), kNoAccessText);
    QCOMPARE(countOf(kLoginCheck), 1);
    rig.setRules({});
}

ZEB_WINDOW_TEST_MAIN(UiWindowAccessTest)

#include "tst_ui_window_access.moc"
