// Start-up: the first page chosen from the server's answers, a server that never answers, the
// assembled window.
#include "window_rig.h"

#include <QAction>
#include <QDir>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// Each slot starts from a fresh rig through init() and is torn down by cleanup(), so no session,
// rule or release list carries from one test to the next.
class UiWindowStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { finishTest(); }
    void firstPage_data();
    void firstPage();
    void serverWithoutAnswer_data();
    void serverWithoutAnswer();
    void busyCursorWhileWaiting();
    void assembledWindow();
    void passwordToggle_data();
    void passwordToggle();
};

namespace {

// Requests as the test server records them, method then path; firstPage compares the whole ordered
// list of them.
const QString kManifest = QStringLiteral("GET /zeb_installer_app_manifest");
const QString kLoginCheck = QStringLiteral("GET /login_check");
const QString kAccess = QStringLiteral("GET /device_installer_access");
const QString kList = QStringLiteral("GET /device_fw_versions_list");
const QString kLatest = QStringLiteral("GET /fw_verify");
// The same text must appear on the access-status label and in the log as a warning.
const QString kNoAccessText = QStringLiteral(
    "ZEB access is not enabled for this account. Please contact support. After support enables access, click "
    "Check status again.");

} // namespace

void UiWindowStartupTest::init()
{
    startTest();
}

void UiWindowStartupTest::firstPage_data()
{
    QTest::addColumn<QString>("savedUser");
    QTest::addColumn<QString>("savedPassword");
    QTest::addColumn<QByteArray>("cookieFile");
    QTest::addColumn<bool>("latestReleased");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("comboEnabled");
    QTest::addColumn<bool>("refreshShown");

    // An installer account is given every release, can pick among them and can refresh; a customer
    // account gets only the latest release, with the combo box locked and Refresh hidden.
    QTest::newRow("installer access: main page with the whole list")
        << "installer"
        << "install-pass" << QByteArray() << false << "main" << QStringList{kManifest, kLoginCheck, kAccess, kList}
        << QStringList{"v1.2.0", "v1.3.0"} << true << true;
    QTest::newRow("customer access: main page with the latest release")
        << "customer"
        << "customer-pass" << QByteArray() << true << "main" << QStringList{kManifest, kLoginCheck, kAccess, kLatest}
        << QStringList{"v2.0.1"} << false << false;
    // With no latest release published, the customer has nothing to install and lands on the
    // access-status page; the last two columns are not checked off the main page.
    QTest::newRow("session without access: access-status page")
        << "customer"
        << "customer-pass" << QByteArray() << false << "accessStatus"
        << QStringList{kManifest, kLoginCheck, kAccess, kLatest} << QStringList{} << true << true;
    // Without a saved session the start stops after the login check, so access and versions are
    // never asked for.
    QTest::newRow("no saved session: login page")
        << ""
        << "" << QByteArray() << true << "auth" << QStringList{kManifest, kLoginCheck} << QStringList{} << true << true;
    // A cookie file in the tab-separated cookie-jar layout holding a session the server never
    // issued; the login check fails and the login page is shown.
    QTest::newRow("saved session unknown to the server: login page")
        << ""
        << "" << QByteArray("127.0.0.1\tFALSE\t/\tTRUE\t0\tid\t0123456789abcdef\n") << true << "auth"
        << QStringList{kManifest, kLoginCheck} << QStringList{} << true << true;
}

void UiWindowStartupTest::firstPage()
{
    QFETCH(QString, savedUser);
    QFETCH(QString, savedPassword);
    QFETCH(QByteArray, cookieFile);
    QFETCH(bool, latestReleased);
    QFETCH(QString, page);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, items);
    QFETCH(bool, comboEnabled);
    QFETCH(bool, refreshShown);

    WindowRig& rig = windowRig();
    // Releases are given newest first, yet the combo box lists them oldest first: v1.2.0, v1.3.0.
    rig.setReleases({releaseJson(1, 3, 0), releaseJson(1, 2, 0)});
    if (latestReleased)
        rig.setLatest(releaseJson(2, 0, 1));
    if (!savedUser.isEmpty())
        QVERIFY(rig.saveSession(savedUser, savedPassword));
    // Written before the window opens, so the window's start reads this file instead of a session
    // saved by the rig.
    if (!cookieFile.isEmpty()) {
        QFile f(rig.cookieFile());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(cookieFile);
    }
    // saveSession talks to the server itself; clearing here leaves only the requests made by the
    // window's start.
    rig.server.clearRequests();

    BoxAnswerer user;
    auto window = rig.openWindow();
    // Checked at once, without waiting, because the first page is settled before openWindow
    // returns; the request list and the versions may still be filling, hence the retrying checks
    // below.
    QCOMPARE(currentPage(window.get()), page);
    QTRY_COMPARE(rig.requestLines(), requests);
    QTRY_COMPARE(comboItems(window.get()), items);
    QVERIFY(user.seen.isEmpty());

    auto* combo = child<QComboBox>(window.get(), "versionsComboBox");
    auto* refresh = child<QPushButton>(window.get(), "pushButtonRefresh");
    auto* install = child<QPushButton>(window.get(), "pushButtonMainInstall");
    if (page == QLatin1String("main")) {
        QCOMPARE(combo->isEnabled(), comboEnabled);
        QCOMPARE(!refresh->isHidden(), refreshShown);
        // The last entry, the newest release, is selected: with two items that is index 1, v1.3.0.
        QCOMPARE(combo->currentIndex(), items.size() - 1);
        QTRY_VERIFY(install->isEnabled());
        // No stage has run: an empty bar, as after a login.
        auto* bar = child<QProgressBar>(window.get(), "progressBar");
        // QProgressBar::reset() leaves the value one below the minimum, which is how an empty bar
        // is told apart from a bar at zero.
        QCOMPARE(bar->value(), bar->minimum() - 1);
    } else {
        QVERIFY(!install->isEnabled());
    }
    if (page == QLatin1String("accessStatus")) {
        QCOMPARE(child<QLabel>(window.get(), "labelAccessStatusMessage")->text(), kNoAccessText);
        ZEB_VERIFY_LOGGED_AS(messageLog(), QtWarningMsg, kNoAccessText);
    }
    // The info line appears exactly when a session was saved, on any first page.
    QCOMPARE(messageLog().contains(QtInfoMsg, QStringLiteral("Server session active")), !savedUser.isEmpty());
    if (page == QLatin1String("auth"))
        ZEB_VERIFY_LOGGED_AS(messageLog(), QtDebugMsg, QStringLiteral("No valid saved server session. Please log in."));
}

void UiWindowStartupTest::serverWithoutAnswer_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("nothing listens at the address") << "closed";
    QTest::newRow("connection taken, TLS never answered") << "silent";
    QTest::newRow("HTTPS server that never answers a request") << "stalled";
}

// The window's start asks the server before it is shown; a server that does not answer must
// still give a window, on the login page, once the client's time limits have run out.
void UiWindowStartupTest::serverWithoutAnswer()
{
    QFETCH(QString, server);
    WindowRig& rig = windowRig();
    QVERIFY(rig.saveSession(QStringLiteral("installer"), QStringLiteral("install-pass")));

    MainWindowServices services = rig.services(0.05);
    QTcpServer listener;
    if (server == QLatin1String("closed")) {
        // Listening and then closing leaves a free local port where nothing listens, so the
        // connection is refused.
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const quint16 port = listener.serverPort();
        listener.close();
        services.server.baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(port).toStdString();
    } else if (server == QLatin1String("silent")) {
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        // The port still takes connections into its queue, but nothing accepts them, so the TLS
        // handshake never gets an answer.
        listener.pauseAccepting();
        services.server.baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(listener.serverPort()).toStdString();
    } else {
        // Every path is held for ten minutes, far beyond the test, so only the client's own time
        // limits can end the start.
        rig.setRules({QJsonObject{{"path_prefix", "/"}, {"delay_ms", 600000}}});
    }

    BoxAnswerer user;
    auto window = rig.openWindow(services);
    QCOMPARE(currentPage(window.get()), QStringLiteral("auth"));
    QVERIFY(user.seen.isEmpty());
    ZEB_VERIFY_LOGGED_AS(messageLog(), QtDebugMsg, QStringLiteral("No valid saved server session. Please log in."));
    // The window goes before the rules are cleared, so nothing it still has in flight meets the
    // normal answers.
    window.reset();
    rig.setRules({});
}

// The window's blocking checks (start-up, the Login button's session check) show the busy cursor
// while they wait, and take it away again.
void UiWindowStartupTest::busyCursorWhileWaiting()
{
    // busyAtProbe gains one entry each time this message is logged: true at the first check during
    // start-up, and again at the Login button's check.
    probeCursor(QStringLiteral("No active server session"));
    BoxAnswerer user;
    auto window = windowRig().openWindow();
    QCOMPARE(busyAtProbe(), QList<bool>{true});
    // The cursor override is taken away once the start-up check has returned.
    QVERIFY(!QGuiApplication::overrideCursor());

    clickButton(window.get(), "PushButtonLogin");
    QCOMPARE(busyAtProbe(), (QList<bool>{true, true}));
    // The empty-fields warning comes only after the session check, and the busy cursor has gone by
    // then.
    QTRY_COMPARE(described(user.seen),
                 QStringList{"Warning | Empty fields | Please fill out username & password fields"});
    QVERIFY(!QGuiApplication::overrideCursor());
}

void UiWindowStartupTest::assembledWindow()
{
    auto window = windowRig().openWindow();
    auto* tabs = child<QTabWidget>(window.get(), "tabWidget");
    // With no saved session the login tab is shown alone; tabs 0 and 2 stay hidden.
    QCOMPARE(tabs->currentIndex(), 1);
    QVERIFY(!tabs->isTabVisible(0));
    QVERIFY(tabs->isTabVisible(1));
    QVERIFY(!tabs->isTabVisible(2));
    QVERIFY(!child<QPushButton>(window.get(), "pushButtonMainInstall")->isEnabled());
    QVERIFY(window->styleSheet().contains(QStringLiteral("QPushButton")));
    // The title bar carries no context-help button.
    QVERIFY(!window->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(installerWindowTitle(), QStringLiteral("ZEB Device Installer 1.4.15"));
}

void UiWindowStartupTest::passwordToggle_data()
{
    QTest::addColumn<bool>("elsewhere");
    QTest::newRow("started in the program's folder") << false;
    QTest::newRow("started from another working folder") << true;
}

void UiWindowStartupTest::passwordToggle()
{
    QFETCH(bool, elsewhere);
    const char* const fields[] = {"LineEditPasswordLogin", "LineEditPasswordRegister",
                                  "LineEditConfirmPasswordRegister", "LineEditPasswordReset",
                                  "LineEditConfirmPasswordReset"};
    // A folder without any of the program's pictures.
    QTemporaryDir other;
    const QString before = QDir::currentPath();
    if (elsewhere)
        QVERIFY(QDir::setCurrent(other.path()));
    // The guard puts the working folder back even when a failing check returns from the test
    // early.
    const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });
    auto window = windowRig().openWindow();
    QAction* toggle = nullptr;
    for (const char* name : fields) {
        const QList<QAction*> actions = child<QLineEdit>(window.get(), name)->actions();
        // Each password field carries exactly one action, and it is the same object in all five,
        // so one trigger switches every field.
        QCOMPARE(actions.size(), 1);
        if (!toggle)
            toggle = actions.first();
        QCOMPARE(actions.first(), toggle); // one action shared by all five
    }
    QCOMPARE(toggle->toolTip(), QStringLiteral("Show/Hide Password"));

    // The pictures the program draws beside itself.
    auto image = [](const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); };
    // The reference pictures come from the program's own folder; the "elsewhere" row shows the
    // icons are found there, not through the working folder.
    const QString programDir = QStringLiteral(ZEB_UI_PROGRAM_DIR);
    const QImage eyeOpen = image(QIcon(programDir + QStringLiteral("/img/eye_open.png")));
    const QImage eyeClosed = image(QIcon(programDir + QStringLiteral("/img/eye_close.png")));
    QVERIFY(!eyeOpen.isNull() && !eyeClosed.isNull() && eyeOpen != eyeClosed);
    // At start the fields hide their text and the action shows the open eye.
    QCOMPARE(image(toggle->icon()), eyeOpen);

    const QLineEdit::EchoMode expected[] = {QLineEdit::Normal, QLineEdit::Password};
    const QImage icons[] = {eyeClosed, eyeOpen};
    // Round 0: a trigger shows the text and sets the closed eye; round 1: a second trigger hides
    // it again and sets the open eye back.
    for (int round = 0; round < 2; ++round) {
        toggle->trigger();
        for (const char* name : fields)
            QCOMPARE(child<QLineEdit>(window.get(), name)->echoMode(), expected[round]);
        QCOMPARE(image(toggle->icon()), icons[round]);
    }
}

// Builds the test program's main() for this class.
ZEB_WINDOW_TEST_MAIN(UiWindowStartupTest)

#include "tst_ui_window_startup.moc"
