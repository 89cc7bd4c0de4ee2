// The account pages driven as a user would: typed fields and clicks in, the requests the server
// received and the boxes shown out.
#include "window_rig.h"

#include "server/session_cookie_file.h"

#include <QJsonDocument>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

// Drives the login, logout, registration, forgotten-password and reset forms through typed text
// and clicks, then checks the requests the test server got, the boxes shown, the page and tab
// reached, and the log.
class UiWindowAccountTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { finishTest(); }
    void login_data();
    void login();
    void loginWithSavedSession();
    void logout_data();
    void logout();
    void registration_data();
    void registration();
    void forgotPassword_data();
    void forgotPassword();
    void resetByToken_data();
    void resetByToken();
    void passwordsStayOutOfLogsAndBoxes();
};

namespace {

const QString kLoginCheck = QStringLiteral("GET /login_check");
const QString kLogin = QStringLiteral("POST /login");
// Shared by login, registration and reset by token; in the login rows values are trimmed first, so
// blanks alone count as empty.
const QString kEmptyFields = QStringLiteral("Please fill out username & password fields");
// kTooShort is shown for fewer than eight characters; kRules for eight or more that break another
// rule, e.g. Abcdefg# with no digit or Abc1##de with a repeated #.
const QString kTooShort = QStringLiteral("Minimal eight characters");
const QString kRules = QStringLiteral(
    "Minimal eight characters, at least one special character, one digit, one upper case, no repeating symbols (one "
    "after another)");

// Wraps one server rule as a one-element array for a data row's rules column.
QJsonArray oneRule(const QString& method, const QString& path, int status, const QByteArray& body)
{
    return QJsonArray{ZebTestServer::rule(method, path, status, body)};
}

// The body of the one request of that method and path, or a null array when there is none.
QByteArray bodyOf(const QString& method, const QString& path)
{
    // Null also when the request came twice, so comparing with the expected body checks there was
    // exactly one such request; an expected null means none was sent.
    QByteArray body;
    int count = 0;
    for (const ZebTestServer::Request& r : windowRig().requests()) {
        if (r.method == method && r.path == path) {
            body = r.body;
            ++count;
        }
    }
    return count == 1 ? body : QByteArray();
}

QJsonObject jsonOf(const QByteArray& body)
{
    // A body that is not a JSON object, such as the login form, becomes an empty object and prints
    // as {}.
    return QJsonDocument::fromJson(body).object();
}

// What the server got since the last reset, as "METHOD path {json body}" lines.
QStringList receivedJson()
{
    // Every request appears, GETs too, so comparing with postedJson also fails on any extra
    // request.
    QStringList lines;
    for (const ZebTestServer::Request& r : windowRig().requests())
        lines << r.method + QLatin1Char(' ') + r.path + QLatin1Char(' ')
                     + QString::fromUtf8(QJsonDocument(jsonOf(r.body)).toJson(QJsonDocument::Compact));
    return lines;
}

// The one POST of body to path, or nothing when body is empty.
QStringList postedJson(const QString& path, const QByteArray& body)
{
    // An empty expected body stands for nothing sent at all, and receivedJson must then be empty.
    if (body.isEmpty())
        return {};
    // The expected body goes through jsonOf too, so both sides print compact with QJsonObject's
    // sorted keys, and key order in the request does not matter.
    return {QStringLiteral("POST ") + path + QLatin1Char(' ')
            + QString::fromUtf8(QJsonDocument(jsonOf(body)).toJson(QJsonDocument::Compact))};
}

QTabWidget* tabsOf(MainWindow* window)
{
    return child<QTabWidget>(window, "tabWidget");
}

} // namespace

void UiWindowAccountTest::init()
{
    startTest();
}

void UiWindowAccountTest::login_data()
{
    // loginBody is the form-encoded POST /login body, null when none should be sent; rules apply
    // only after the window opened.
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("latestReleased");
    QTest::addColumn<QJsonArray>("rules");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QByteArray>("loginBody");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("page");

    // Pressing Login checks the saved session first, so every row starts with login_check; after a
    // successful POST the session is checked again, then access, then the list for an installer or
    // fw_verify for a customer.
    const QStringList installerRoad{kLoginCheck, kLogin, kLoginCheck, "GET /device_installer_access",
                                    "GET /device_fw_versions_list"};
    const QStringList customerRoad{kLoginCheck, kLogin, kLoginCheck, "GET /device_installer_access", "GET /fw_verify"};

    // An empty name stops the login after the session check: no POST, only the empty-fields box.
    QTest::newRow("empty user name: nothing sent")
        << ""
        << "install-pass" << false << QJsonArray() << QStringList{kLoginCheck} << QByteArray()
        << QStringList{"Warning | Empty fields | " + kEmptyFields} << "auth";
    // Blanks are trimmed before the empty check, so a password of spaces is empty and only the
    // session check goes out.
    QTest::newRow("password of blanks only: nothing sent")
        << "installer"
        << "   " << false << QJsonArray() << QStringList{kLoginCheck} << QByteArray()
        << QStringList{"Warning | Empty fields | " + kEmptyFields} << "auth";
    // The server's own refusal text becomes the box text.
    QTest::newRow("wrong password: the server's message")
        << "installer"
        << "wrong-pass" << false << QJsonArray() << QStringList{kLoginCheck, kLogin}
        << QByteArray("username=installer&password=wrong-pass")
        << QStringList{"Warning | Login failed | Invalid username or password"} << "auth";
    // Trimming also applies to what is sent: the body has no blanks.
    QTest::newRow("installer account, blanks trimmed: main page")
        << "  installer "
        << " install-pass  " << false << QJsonArray() << installerRoad
        << QByteArray("username=installer&password=install-pass") << QStringList{} << "main";
    QTest::newRow("customer account with a release: main page")
        << "customer"
        << "customer-pass" << true << QJsonArray() << customerRoad
        << QByteArray("username=customer&password=customer-pass") << QStringList{} << "main";
    // Without a release a customer gets the access-status page instead of main.
    QTest::newRow("customer account without a release: access-status page")
        << "customer"
        << "customer-pass" << false << QJsonArray() << customerRoad
        << QByteArray("username=customer&password=customer-pass") << QStringList{} << "accessStatus";
    // The 302 rule answers every login_check: after the first the login goes ahead, after the
    // second the finished login is denied and the page stays on auth.
    QTest::newRow("session check fails after the login: access denied")
        << "installer"
        << "install-pass" << false << oneRule("GET", "/login_check", 302, QByteArray())
        << QStringList{kLoginCheck, kLogin, kLoginCheck} << QByteArray("username=installer&password=install-pass")
        << QStringList{"Warning | Device installer access denied | Login succeeded, but the saved session did not pass "
                       "the server login check. Please try again. If this repeats, check VPN/server connectivity."}
        << "auth";
    // $ and ! are percent-encoded in the form; the server echoes both forms and each becomes eight
    // asterisks, though the password has nine characters.
    QTest::newRow("server answer quoting the password: masked")
        << "installer"
        << "Pa$$word!" << false
        << oneRule("POST", "/login", 500, "Rejected form: username=installer&password=Pa%24%24word%21 (Pa$$word!)")
        << QStringList{kLoginCheck, kLogin} << QByteArray("username=installer&password=Pa%24%24word%21")
        << QStringList{"Warning | Login failed | Rejected form: username=installer&password=******** (********)"}
        << "auth";
}

void UiWindowAccountTest::login()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, latestReleased);
    QFETCH(QJsonArray, rules);
    QFETCH(QStringList, requests);
    QFETCH(QByteArray, loginBody);
    QFETCH(QStringList, boxes);
    QFETCH(QString, page);

    WindowRig& rig = windowRig();
    rig.setReleases({releaseJson(1, 0, 0)});
    // Only the customer row with a release gets a latest release; the other customer row lands on
    // the access-status page.
    if (latestReleased)
        rig.setLatest(releaseJson(1, 1, 0));
    auto window = rig.openWindow();
    QCOMPARE(currentPage(window.get()), QStringLiteral("auth"));
    // Rules come after opening so the opening's session check gets the normal answer.
    rig.setRules(rules);
    rig.server.clearRequests();

    BoxAnswerer answerer;
    typeInto(window.get(), "LineEditUsernameLogin", user);
    typeInto(window.get(), "LineEditPasswordLogin", password);
    clickButton(window.get(), "PushButtonLogin");

    QTRY_COMPARE(rig.requestLines(), requests);
    QTRY_COMPARE(described(answerer.seen), boxes);
    QTRY_COMPARE(currentPage(window.get()), page);
    // Null for the rows that never post, otherwise the exact form body of the one login request.
    QCOMPARE(bodyOf("POST", "/login"), loginBody);
    // Login is enabled again after every outcome, success or failure.
    QVERIFY(child<QPushButton>(window.get(), "PushButtonLogin")->isEnabled());
    // The success line is logged exactly in the rows that reach the main page.
    QCOMPARE(messageLog().contains(QtInfoMsg, QStringLiteral("[SUCCESS] Login on server")), page == "main");
    rig.setRules({});
}

void UiWindowAccountTest::loginWithSavedSession()
{
    WindowRig& rig = windowRig();
    rig.setReleases({releaseJson(1, 0, 0)});
    auto window = rig.openWindow();
    QCOMPARE(currentPage(window.get()), QStringLiteral("auth"));
    // Another run logged in meanwhile: the saved session is live again.
    QVERIFY(rig.saveSession(QStringLiteral("installer"), QStringLiteral("install-pass")));
    rig.server.clearRequests();

    BoxAnswerer answerer;
    // With a live session the click switches to main at once and no POST /login is sent: two
    // session checks, the access check and the list are all the server gets.
    clickButton(window.get(), "PushButtonLogin");
    QCOMPARE(currentPage(window.get()), QStringLiteral("main"));
    QTRY_COMPARE(rig.requestLines(), (QStringList{kLoginCheck, kLoginCheck, "GET /device_installer_access",
                                                  "GET /device_fw_versions_list"}));
    QVERIFY(answerer.seen.isEmpty());
    ZEB_VERIFY_LOGGED_AS(messageLog(), QtDebugMsg, QStringLiteral("Is Login true"));
    ZEB_VERIFY_LOGGED_AS(messageLog(), QtInfoMsg, QStringLiteral("[SUCCESS] Login on server"));
}

void UiWindowAccountTest::logout_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("startPage");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QJsonArray>("rules");
    QTest::addColumn<QStringList>("boxes");

    // button names the Logout button of the page the session opens on.
    QTest::newRow("from the main page, server accepts")
        << "installer"
        << "install-pass"
        << "main"
        << "pushButtonLogout" << QJsonArray() << QStringList{"Information | Logout | Logged out successfully"};
    QTest::newRow("from the access-status page, server accepts")
        << "customer"
        << "customer-pass"
        << "accessStatus"
        << "pushButtonAccessLogout" << QJsonArray() << QStringList{"Information | Logout | Logged out successfully"};
    // A 500 with a message: the box shows it and adds that the local session was cleared, and the
    // window still returns to the login tab.
    QTest::newRow("server fails with a message: local session cleared all the same")
        << "installer"
        << "install-pass"
        << "main"
        << "pushButtonLogout" << oneRule("GET", "/logout", 500, "Server down")
        << QStringList{"Warning | Logout | Server down\n\nThe saved local session was cleared."};
}

void UiWindowAccountTest::logout()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, startPage);
    QFETCH(QString, button);
    QFETCH(QJsonArray, rules);
    QFETCH(QStringList, boxes);

    WindowRig& rig = windowRig();
    rig.setReleases({releaseJson(1, 0, 0)});
    QVERIFY(rig.saveSession(user, password));
    auto window = rig.openWindow();
    QCOMPARE(currentPage(window.get()), startPage);
    // Waits for the start-up list request so it cannot arrive after clearRequests and spoil the
    // single-request comparison below.
    if (startPage == QLatin1String("main"))
        QTRY_VERIFY(rig.requestLines().contains(QStringLiteral("GET /device_fw_versions_list")));
    // A leftover password, which logging out must clear.
    child<QLineEdit>(window.get(), "LineEditPasswordLogin")->setText(QStringLiteral("left over"));
    rig.setRules(rules);
    rig.server.clearRequests();

    BoxAnswerer answerer;
    clickButton(window.get(), button.toLatin1().constData());
    // Both Logout buttons are disabled while the request runs and enabled again after it.
    QVERIFY(!child<QPushButton>(window.get(), "pushButtonLogout")->isEnabled());
    QVERIFY(!child<QPushButton>(window.get(), "pushButtonAccessLogout")->isEnabled());
    QTRY_COMPARE(described(answerer.seen), boxes);
    QCOMPARE(rig.requestLines(), QStringList{"GET /logout"});
    QCOMPARE(currentPage(window.get()), QStringLiteral("auth"));
    QCOMPARE(tabsOf(window.get())->currentIndex(), 1);
    QVERIFY(child<QLineEdit>(window.get(), "LineEditPasswordLogin")->text().isEmpty());
    QVERIFY(!child<QPushButton>(window.get(), "pushButtonMainInstall")->isEnabled());
    QVERIFY(child<QPushButton>(window.get(), "pushButtonLogout")->isEnabled());
    QVERIFY(child<QPushButton>(window.get(), "pushButtonAccessLogout")->isEnabled());
    // The cookie file holds no session afterwards, in all three rows.
    QVERIFY(!cookieFileHasSession(rig.cookieFile()));
    rig.setRules({});
}

void UiWindowAccountTest::registration_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QJsonArray>("rules");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("tabAfter");

    // Keys in alphabetical order, as QJsonObject prints them, so this matches the sent body
    // whatever order the window uses.
    const QByteArray accepted(R"({"email":"new@example.org","password":"Abc1#def","username":"newuser"})");
    QTest::newRow("empty e-mail: the empty-fields text")
        << "newuser"
        << "Abc1#def"
        << "Abc1#def"
        << "" << QJsonArray() << QByteArray() << QStringList{"Warning | Empty fields | " + kEmptyFields} << 0;
    // Local checks reject the form before anything is sent, so sent is null and the Register tab,
    // index 0, stays current.
    QTest::newRow("confirmation differs") << "newuser"
                                          << "Abc1#def"
                                          << "Abc1#deg"
                                          << "new@example.org" << QJsonArray() << QByteArray()
                                          << QStringList{"Warning | Passwords mismatch | Password not match"} << 0;
    QTest::newRow("seven characters") << "newuser"
                                      << "Ab1#cde"
                                      << "Ab1#cde"
                                      << "new@example.org" << QJsonArray() << QByteArray()
                                      << QStringList{"Warning | Password to weak | " + kTooShort} << 0;
    // Eight characters reach the other rules; a missing digit gives the longer kRules text.
    QTest::newRow("eight characters without a digit") << "newuser"
                                                      << "Abcdefg#"
                                                      << "Abcdefg#"
                                                      << "new@example.org" << QJsonArray() << QByteArray()
                                                      << QStringList{"Warning | Password to weak | " + kRules} << 0;
    QTest::newRow("a character repeated next to itself") << "newuser"
                                                         << "Abc1##de"
                                                         << "Abc1##de"
                                                         << "new@example.org" << QJsonArray() << QByteArray()
                                                         << QStringList{"Warning | Password to weak | " + kRules} << 0;
    // The address check rejects a one-letter ending such as .o.
    QTest::newRow("e-mail with a one-letter ending")
        << "newuser"
        << "Abc1#def"
        << "Abc1#def"
        << "new@example.o" << QJsonArray() << QByteArray()
        << QStringList{"Warning | Invalid email | Please check email"} << 0;
    // Every field is trimmed, both passwords too, and on success the Login tab, index 1, is shown.
    QTest::newRow("accepted, blanks trimmed: Login tab")
        << " newuser "
        << "  Abc1#def "
        << " Abc1#def  "
        << " new@example.org " << QJsonArray() << accepted
        << QStringList{"Information | Register success | You will receive an email with an activation link. "
                       "Activate your account before login"}
        << 1;
    QTest::newRow("server refuses: its message")
        << "newuser"
        << "Abc1#def"
        << "Abc1#def"
        << "new@example.org" << oneRule("POST", "/register", 409, "User already exists") << accepted
        << QStringList{"Warning | Register failed | User already exists"} << 0;
    // From a JSON answer only its message field is shown, with the password masked.
    QTest::newRow("server answer quoting the password: masked")
        << "newuser"
        << "Abc1#def"
        << "Abc1#def"
        << "new@example.org" << oneRule("POST", "/register", 400, R"({"message":"Password Abc1#def is not allowed"})")
        << accepted << QStringList{"Warning | Register failed | Password ******** is not allowed"} << 0;
}

// The registration tab is hidden in the program; the test shows it to reach the form.
void UiWindowAccountTest::registration()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, email);
    QFETCH(QJsonArray, rules);
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, boxes);
    QFETCH(int, tabAfter);

    WindowRig& rig = windowRig();
    auto window = rig.openWindow();
    QTabWidget* tabs = tabsOf(window.get());
    // Tab 0 is the registration tab; it is made visible and current before typing.
    tabs->setTabVisible(0, true);
    tabs->setCurrentIndex(0);
    rig.setRules(rules);
    rig.server.clearRequests();

    BoxAnswerer answerer;
    typeInto(window.get(), "LineEditUsernameRegister", user);
    typeInto(window.get(), "LineEditPasswordRegister", password);
    typeInto(window.get(), "LineEditConfirmPasswordRegister", confirmation);
    typeInto(window.get(), "LineEditEmailRegister", email);
    clickButton(window.get(), "PushButtonRegister");

    QTRY_COMPARE(described(answerer.seen), boxes);
    // Exactly the expected POST, or no request at all for rows that fail locally.
    QCOMPARE(receivedJson(), postedJson(QStringLiteral("/register"), sent));
    QCOMPARE(tabs->currentIndex(), tabAfter);
    rig.setRules({});
}

void UiWindowAccountTest::forgotPassword_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QJsonArray>("rules");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("resetTab");

    // A blank-only name counts as empty; this text names only the user name field.
    QTest::newRow("empty user name: nothing sent")
        << "  " << QJsonArray() << QByteArray() << QStringList{"Warning | Empty fields | Please fill out username"}
        << false;
    // The name is trimmed to installer and sent as JSON; on success the hidden Reset tab, index 2,
    // appears and becomes current.
    QTest::newRow("token sent: Reset tab shown")
        << " installer " << QJsonArray() << QByteArray(R"({"username":"installer"})")
        << QStringList{"Information | Password reset | You will receive an email with reset token. Please input "
                       "token & new password in form"}
        << true;
    QTest::newRow("server refuses: its message, Reset tab stays hidden")
        << "nobody" << oneRule("POST", "/reset", 404, "User not found") << QByteArray(R"({"username":"nobody"})")
        << QStringList{"Warning | Reset password failed | User not found"} << false;
}

void UiWindowAccountTest::forgotPassword()
{
    QFETCH(QString, user);
    QFETCH(QJsonArray, rules);
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, boxes);
    QFETCH(bool, resetTab);

    WindowRig& rig = windowRig();
    auto window = rig.openWindow();
    rig.setRules(rules);
    rig.server.clearRequests();

    BoxAnswerer answerer;
    typeInto(window.get(), "LineEditUsernameLogin", user);
    clickButton(window.get(), "PushButtonForgot");
    QTRY_COMPARE(described(answerer.seen), boxes);
    QCOMPARE(receivedJson(), postedJson(QStringLiteral("/reset"), sent));
    QTabWidget* tabs = tabsOf(window.get());
    // The Reset tab is visible only after a successful request; otherwise the Login tab stays
    // current.
    QCOMPARE(tabs->isTabVisible(2), resetTab);
    QCOMPARE(tabs->currentIndex(), resetTab ? 2 : 1);
    // The registration tab stays hidden throughout.
    QVERIFY(!tabs->isTabVisible(0));
    rig.setRules({});
}

void UiWindowAccountTest::resetByToken_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QJsonArray>("rules");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("done");

    // Alphabetical keys again; the reset posts only token and new password, with no user name or
    // e-mail.
    const QByteArray accepted(R"({"password_new":"Xyz9!abc","token":"tok-123"})");
    QTest::newRow("empty token") << ""
                                 << "Xyz9!abc"
                                 << "Xyz9!abc" << QJsonArray() << QByteArray()
                                 << QStringList{"Warning | Empty fields | " + kEmptyFields} << false;
    QTest::newRow("confirmation differs") << "tok-123"
                                          << "Xyz9!abc"
                                          << "Xyz9!abd" << QJsonArray() << QByteArray()
                                          << QStringList{"Warning | Passwords mismatch | Password not match"} << false;
    QTest::newRow("seven characters") << "tok-123"
                                      << "Xy9!abc"
                                      << "Xy9!abc" << QJsonArray() << QByteArray()
                                      << QStringList{"Warning | Password to weak | " + kTooShort} << false;
    // A blank is not a special character, so this eight-character password breaks the rules.
    QTest::newRow("a blank is no special character")
        << "tok-123"
        << "Xyz9 abc"
        << "Xyz9 abc" << QJsonArray() << QByteArray() << QStringList{"Warning | Password to weak | " + kRules} << false;
    // Token and passwords are trimmed; on success the Login tab returns and the Reset tab is
    // hidden again.
    QTest::newRow("accepted, blanks trimmed, no e-mail asked: Login tab")
        << " tok-123 "
        << "  Xyz9!abc  "
        << "Xyz9!abc " << QJsonArray() << accepted
        << QStringList{"Information | Password success reset | You can login with new password"} << true;
    // The reset goes to /rst, apart from /reset, which asks for the token.
    QTest::newRow("server refuses: its message")
        << "tok-123"
        << "Xyz9!abc"
        << "Xyz9!abc" << oneRule("POST", "/rst", 400, "Token expired") << accepted
        << QStringList{"Warning | Password reset failed | Token expired"} << false;
    QTest::newRow("server answer quoting the password: masked")
        << "tok-123"
        << "Xyz9!abc"
        << "Xyz9!abc" << oneRule("POST", "/rst", 400, R"({"message":"weak: Xyz9!abc"})") << accepted
        << QStringList{"Warning | Password reset failed | weak: ********"} << false;
}

void UiWindowAccountTest::resetByToken()
{
    QFETCH(QString, token);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QJsonArray, rules);
    QFETCH(QByteArray, sent);
    QFETCH(QStringList, boxes);
    QFETCH(bool, done);

    WindowRig& rig = windowRig();
    auto window = rig.openWindow();
    QTabWidget* tabs = tabsOf(window.get());

    // The Reset tab appears after a token was asked for.
    BoxAnswerer answerer;
    // Asks for a token first, with the server's normal answer, which opens the Reset tab.
    typeInto(window.get(), "LineEditUsernameLogin", QStringLiteral("installer"));
    clickButton(window.get(), "PushButtonForgot");
    QTRY_COMPARE(answerer.seen.size(), 1);
    QCOMPARE(tabs->currentIndex(), 2);
    // Drops that box so only the reset's boxes are compared.
    answerer.seen.clear();
    rig.setRules(rules);
    // Clears the /reset request so receivedJson holds only the POST /rst.
    rig.server.clearRequests();

    typeInto(window.get(), "LineEditTokenReset", token);
    typeInto(window.get(), "LineEditPasswordReset", password);
    typeInto(window.get(), "LineEditConfirmPasswordReset", confirmation);
    clickButton(window.get(), "PushButtonReset");

    QTRY_COMPARE(described(answerer.seen), boxes);
    QCOMPARE(receivedJson(), postedJson(QStringLiteral("/rst"), sent));
    // Success returns to the Login tab and hides Reset; failures stay on Reset.
    QCOMPARE(tabs->currentIndex(), done ? 1 : 2);
    QCOMPARE(tabs->isTabVisible(2), !done);
    rig.setRules({});
}

// Every flow that carries a password, with failures that quote it back: no log line and no box
// shows it.
void UiWindowAccountTest::passwordsStayOutOfLogsAndBoxes()
{
    WindowRig& rig = windowRig();
    const QString loginSecret = QStringLiteral("L0gin!Secret");
    const QString newSecret = QStringLiteral("N3w!Secret");
    // keeper has installer access, so the final login reaches the main page.
    rig.setUsers(QJsonObject{{"keeper", QJsonObject{{"password", loginSecret}, {"installer", true}}}});
    rig.setReleases({releaseJson(1, 0, 0)});
    // Both failing answers quote the new password back.
    rig.setRules({ZebTestServer::rule("POST", "/register", 400, "echo: " + newSecret.toUtf8()),
                  ZebTestServer::rule("POST", "/rst", 400, "echo: " + newSecret.toUtf8())});
    auto window = rig.openWindow();
    QTabWidget* tabs = tabsOf(window.get());
    BoxAnswerer answerer;

    tabs->setTabVisible(0, true);
    tabs->setCurrentIndex(0);
    typeInto(window.get(), "LineEditUsernameRegister", QStringLiteral("keeper2"));
    typeInto(window.get(), "LineEditPasswordRegister", newSecret);
    typeInto(window.get(), "LineEditConfirmPasswordRegister", newSecret);
    typeInto(window.get(), "LineEditEmailRegister", QStringLiteral("keeper@example.org"));
    clickButton(window.get(), "PushButtonRegister");
    // The first box: the registration failure, echoing the secret.
    QTRY_COMPARE(answerer.seen.size(), 1);

    tabs->setCurrentIndex(1);
    typeInto(window.get(), "LineEditUsernameLogin", QStringLiteral("keeper"));
    // The second box: the token request succeeds, as /reset has no rule; the third is the reset
    // failure with its echo.
    clickButton(window.get(), "PushButtonForgot");
    QTRY_COMPARE(answerer.seen.size(), 2);
    typeInto(window.get(), "LineEditTokenReset", QStringLiteral("tok"));
    typeInto(window.get(), "LineEditPasswordReset", newSecret);
    typeInto(window.get(), "LineEditConfirmPasswordReset", newSecret);
    clickButton(window.get(), "PushButtonReset");
    QTRY_COMPARE(answerer.seen.size(), 3);

    tabs->setCurrentIndex(1);
    // The fourth box: a wrong password that contains the real one, so logging or showing it would
    // also expose loginSecret.
    typeInto(window.get(), "LineEditPasswordLogin", QStringLiteral("not-") + loginSecret);
    clickButton(window.get(), "PushButtonLogin");
    QTRY_COMPARE(answerer.seen.size(), 4);
    // The correct password leads to the main page with no further box.
    typeInto(window.get(), "LineEditPasswordLogin", loginSecret);
    clickButton(window.get(), "PushButtonLogin");
    QTRY_COMPARE(currentPage(window.get()), QStringLiteral("main"));
    QTRY_VERIFY(messageLog().contains(QtInfoMsg, QStringLiteral("[SUCCESS] Login on server")));
    // Destroys the window before the checks, so messages logged while it shuts down are searched
    // too.
    window.reset();

    QCOMPARE(answerer.seen.size(), 4);
    // Neither secret may appear in any log line or in any box title or text.
    for (const QString& secret : {loginSecret, newSecret}) {
        ZEB_VERIFY_NOT_LOGGED_CONTAINING(messageLog(), secret);
        for (const SeenBox& box : answerer.seen)
            QVERIFY2(!box.text.contains(secret) && !box.title.contains(secret), qPrintable(box.text));
    }
    // The first and third boxes carried the server's echo, which appears masked.
    QCOMPARE(described(answerer.seen).at(0), QStringLiteral("Warning | Register failed | echo: ********"));
    QCOMPARE(described(answerer.seen).at(2), QStringLiteral("Warning | Password reset failed | echo: ********"));
    rig.setRules({});
}

ZEB_WINDOW_TEST_MAIN(UiWindowAccountTest)

#include "tst_ui_window_account.moc"
