// A broken or hostile server: deeply nested answers, answers that never end, login answers whose
// session cookie cannot be used. The client must fail cleanly, with bounded log lines and a clear
// message, and never run out of stack or memory.

#include "support/message_capture.h"
#include "server_rig.h"

#include "server/https_client.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Serves broken answers from the rig's local HTTPS server and checks that HttpsClient turns each
// into one bounded failure. Every row sets server rules, builds a new client from the rig's
// settings, runs one request through run() or loginWith(), and compares the one-line result and
// the lines a MessageCapture collected. The deep rows have the server expand a "@" marker into
// kDepth nested arrays. The limit rows send endless bodies or bodies of an exact size. The cookie
// rows vary the Set-Cookie headers of the login answer. init() resets the rig before every row, so
// rules, files and cookies of one row do not reach the next.
const char kUser[] = "installer";
const char kPassword[] = "install-pass";
// Result message and log line expected from every failing loginCookies row; as in all expected log
// lines here, the first word is the message level.
const char kNoSession[] = "Login failed: no usable session cookie was stored";
const char kNoSessionLog[] = "warning Login answer left no usable session cookie";

// The nesting that used to overflow the stack when a log line serialised it.
constexpr int kDepth = 100000;

// The spy is read as soon as slotLogin returns, so the answer must be emitted during the call.
// Zero or several emissions give ActionResult{false, "no answer"}, so a row fails on the
// comparison instead of reading a missing at(0).
ActionResult loginWith(HttpsClient& client, const QString& user = kUser, const QString& password = kPassword)
{
    QSignalSpy spy(&client, &HttpsClient::signalLoginResult);
    client.slotLogin(user, password);
    return spy.size() == 1 ? spy.at(0).at(0).value<ActionResult>() : ActionResult{false, "no answer"};
}

// A body as the server sends it for a rule with "nest": marker "@" replaced by kDepth nested arrays.
QByteArray nested(const QByteArray& body)
{
    // The body is copied because replace() works in place. Each "@" becomes kDepth '[' followed by
    // kDepth ']', so one marker adds 2 * kDepth = 200000 bytes, far past the 500-byte log preview.
    QByteArray copy = body;
    return copy.replace("@", QByteArray(kDepth, '[') + QByteArray(kDepth, ']'));
}

// What the client shows of such a version array: a few levels, then [...].
QString deepVersionExcerpt()
{
    // The client's excerpt of the deep element: "[300,", seven '[', the "[...]" cut marker, seven
    // ']' and ",0]". The cut depth in the client must give exactly this string, or every deep
    // row's log comparison fails.
    return "[300," + QString(7, '[') + "[...]" + QString(7, ']') + ",0]";
}

// responsePreview of body as Qt's debug stream quotes it.
QString quotedPreview(const QByteArray& body)
{
    // Mirrors the preview's cut at 500 bytes with "...", then quotes the way QDebug prints a
    // QString. Backslashes are doubled before quotes are escaped, so the backslash put before a
    // quote is not doubled again.
    QString text = QString::fromUtf8(body.left(500)) + (body.size() > 500 ? "..." : "");
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
}

QString writeError()
{
    // libcurl's own text for CURLE_WRITE_ERROR, code 23, the code the endless rows expect as "curl
    // ret: 23".
    return QString::fromLatin1(curl_easy_strerror(CURLE_WRITE_ERROR));
}

// Result message of a refused answer; limit is in bytes, e.g. 1048576 for the login.
QString tooLarge(qulonglong limit)
{
    return QString("Server answer too large: more than %1 bytes").arg(limit);
}

// Log line of the same refusal; the path is quoted as QDebug prints a QString.
QString tooLargeLog(const QString& path, qulonglong limit)
{
    return QString("warning Server answer too large, transfer stopped: \"%1\" more than %2 bytes").arg(path).arg(limit);
}

// One firmware list entry whose version array holds the marker between 300 and 0. After the server
// expands it, only the middle element is deep, and 300 and 0 stay plain numbers.
const char kEntryTemplate[] = R"({"device":"ZEB","firmware_snapshot":{"name":"s","files":[]},)"
                              R"("version":{"version":[300,@,0],"build_time":"b","git_hash":"g"}})";

// Runs one request against the server and sums up its result in one line.
QString run(const QString& action, HttpsClient& client, const ServerRig& rig)
{
    // Formats a result as "<success>: <message>"; success prints as 1 or 0, so a good login reads
    // "1: Logged in".
    auto account = [](const ActionResult& r) {
        return QString("%1: %2").arg(r.success).arg(QString::fromStdString(r.message));
    };
    if (action == "login")
        return account(loginWith(client));
    // Both spies exist before either call, and the reference then picks the one that belongs to
    // the action.
    if (action == "logout" || action == "register") {
        QSignalSpy logout(&client, &HttpsClient::signalLogoutResult);
        QSignalSpy reg(&client, &HttpsClient::signalRegResult);
        if (action == "logout")
            client.slotLogout();
        else
            client.slotRegister("u", "p", "e@x.org");
        QSignalSpy& spy = action == "logout" ? logout : reg;
        return spy.size() == 1 ? account(spy.at(0).at(0).value<ActionResult>()) : "no answer";
    }
    // These slots answer through the bool they are given, not through a signal. ok starts true, so
    // "false" shows that the slot wrote it.
    if (action == "session check" || action == "beta check") {
        bool ok = true;
        if (action == "session check")
            client.slotIsLogin(&ok);
        else
            client.slotIsBetaTester(&ok);
        return ok ? "true" : "false";
    }
    if (action == "installer version") {
        QSignalSpy spy(&client, &HttpsClient::signalVersionFromServer);
        client.slotGetVersion();
        // An empty spy gives "nothing emitted", the result expected when the client refuses the
        // manifest.
        return spy.isEmpty() ? "nothing emitted" : versionText(spy.at(0).at(0).value<Version>());
    }
    if (action == "firmware list") {
        QSignalSpy spy(&client, &HttpsClient::signalVersionsListFromServer);
        client.slotGetVersionsListForDevice(false);
        if (spy.size() != 1)
            return "no answer";
        // The entry count and the success flag, the signal's second argument; e.g. "0 entries,
        // false" for a list that could not be read at all.
        return QString("%1 entries, %2")
            .arg(spy.at(0).at(0).value<QList<DeviceFWVersions>>().size())
            .arg(spy.at(0).at(1).toBool() ? "true" : "false");
    }
    if (action == "latest firmware") {
        DeviceFWVersions entry;
        bool ok = true;
        // ok starts true, so "false" appears only when the slot clears it; otherwise the result is
        // the entry's snapshot name.
        client.slotGetLatestVersionForDevice(false, &entry, &ok);
        return ok ? entry.snapshotName : "false";
    }
    if (action == "modules") {
        const QString path = rig.scratch.filePath("home/modules/pkg.zip");
        long status = 0;
        std::string text;
        // The result joins the bool, the HTTP status, the text and the size of the file at path.
        // answerLimits leaves an empty file there first, so a refused answer must show "(file 0)".
        const bool ok = client.downloadZebModulesPackage(path, 7, Version(), &status, &text);
        return QString("%1 %2: %3 (file %4)")
            .arg(ok)
            .arg(status)
            .arg(QString::fromStdString(text))
            .arg(QFileInfo(path).size());
    }
    if (action == "provisioning" || action == "install report") {
        std::string message;
        bool ok = false;
        if (action == "provisioning") {
            ZebProvisionResult r;
            client.slotProvisionZeb(5, &r);
            ok = r.ok;
            message = r.message;
        } else {
            ZebInstallReportResult r;
            client.slotSendZebInstallReport(5, 1, Version(), true, "done", &r);
            ok = r.ok;
            message = r.message;
        }
        // The message is cut to 60 characters so that a long server text stays out of the row.
        return QString("%1: %2").arg(ok).arg(QString::fromStdString(message).left(60));
    }
    // An action no branch knows gives a line no row expects, so a misspelt action fails the
    // comparison.
    return "unknown action " + action;
}

// Size rows are about bytes, not time: the request's own limits, unscaled, so that a busy machine
// cannot end a large transfer early.
HttpsClientSettings unhurried(const ServerRig& rig)
{
    // Only the two time values change; the server address, CA bundle and file paths stay the
    // rig's.
    HttpsClientSettings s = rig.settings();
    s.timeLimitScale = 1.0;
    s.lowSpeedSeconds = 30;
    return s;
}

} // namespace

// Test object run by QTEST_GUILESS_MAIN; all slots share one rig.
class ServerHostileTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void deepVersionArray_data();
    void deepVersionArray();
    void answerLimits_data();
    void answerLimits();
    void largeDownloadStreamedWhole();
    void loginCookies_data();
    void loginCookies();

private:
    // Started once in initTestCase and reset in init, so the server keeps running across all rows.
    ServerRig rig;
};

void ServerHostileTest::initTestCase()
{
    // The scratch folder must exist before home is pointed into it.
    QVERIFY(rig.scratch.isValid());
    // Done before any client is built, so every client made later reads and writes its files below
    // the scratch home.
    rig.pointHomeIntoScratch();
    QString error;
    // On failure start() fills error, which QVERIFY2 prints.
    QVERIFY2(rig.server.start(&error), qPrintable(error));
}

void ServerHostileTest::init()
{
    // Clears what the previous row left; each row sets its own rules after this.
    rig.reset();
}

void ServerHostileTest::deepVersionArray_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body"); // "@": the deep nesting
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("log");

    // Warning expected for the deep middle element of a version array.
    const QString versionLine =
        "warning Firmware version number is not a whole number from 0 to 255: \"" + deepVersionExcerpt() + "\"";
    // A one-entry JSON array. The expected critical line quotes nested(list) because the log
    // preview shows the body as the client received it, already expanded and cut at 500 bytes.
    const QByteArray list = QByteArray("[") + kEntryTemplate + "]";
    // The deep element makes the whole list fail, so even the entries count is 0 and the flag
    // false.
    QTest::newRow("firmware list") << "firmware list"
                                   << "/device_fw_versions_list" << list << "0 entries, false"
                                   << QStringList{versionLine,
                                                  "critical Bad response VersionsList: parse failed payload: "
                                                      + quotedPreview(nested(list))};
    QTest::newRow("latest firmware") << "latest firmware"
                                     << "/fw_verify" << QByteArray(kEntryTemplate) << "false"
                                     << QStringList{versionLine};
    // The manifest's own version parse refuses the deep element with a critical line, and no
    // version signal is sent.
    QTest::newRow("installer version") << "installer version"
                                       << "/zeb_installer_app_manifest"
                                       << QByteArray(R"({"version":[300,@,0],"build_time":"b","git_hash":"g"})")
                                       << "nothing emitted"
                                       << QStringList{"critical Bad response Version: version number out of range \""
                                                      + deepVersionExcerpt() + "\""};
}

void ServerHostileTest::deepVersionArray()
{
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);
    QFETCH(QStringList, log);

    // The server expands every "@" of body into depth nested arrays, so the test sends only the
    // short body in the rule.
    rig.server.setRules({QJsonObject{
        {"path", path}, {"body", QString::fromUtf8(body)}, {"nest", QJsonObject{{"marker", "@"}, {"depth", kDepth}}}}});
    HttpsClient client(rig.settings());
    zebtest::MessageCapture messages;
    // A fresh capture per row, so only this request's lines are compared.
    QCOMPARE(run(action, client, rig), result);
    QCOMPARE(messages.lines(), log);
    // One request only: the client must not ask again after an answer it could not read.
    QCOMPARE(rig.server.requests().size(), 1);
}

void ServerHostileTest::answerLimits_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QByteArray>("bodyFile"); // written to a file and served, when not empty
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("log");

    // 1 << 20 = 1048576 bytes, the limit of the small answers; the list rows use 8 * mib and the
    // modules rows 32 * mib.
    const qulonglong mib = 1 << 20;
    // The server keeps sending after the short body, so only the client's limit can end the
    // transfer.
    auto endless = [](const QString& path) {
        return QJsonObject{{"path", path}, {"body", "{\"a\":1}"}, {"endless", true}};
    };
    const QString session = "id=abc123; Path=/; Secure; HttpOnly";
    // Adds a session Set-Cookie to a login rule; without it a login fails for lack of a session
    // (see loginCookies) instead of for its size.
    auto cookie = [&](QJsonObject rule) {
        rule["headers"] = QJsonArray{QJsonArray{"Set-Cookie", session}};
        return rule;
    };

    // A login answer of exactly 1 MiB is read; one byte more is refused.
    const QByteArray head = R"({"success":true,"message":")";
    // Exactly mib bytes of valid JSON: head is 27 bytes, the 2 are the closing quote and brace, so
    // the filler is 1048576 - 27 - 2 = 1048547 bytes, and the whole filler comes back as the
    // message.
    const QByteArray fullLogin = head + QByteArray(int(mib) - head.size() - 2, 'm') + "\"}";
    QTest::newRow("login answer of 1 MiB read") << "login" << cookie(QJsonObject{{"path", "/login"}}) << fullLogin
                                                << "1: " + QString(int(mib) - head.size() - 2, 'm') << QStringList();
    QByteArray overLogin = fullLogin;
    // One more 'm' right after the opening quote keeps the JSON valid and makes the body mib + 1
    // bytes, so only the size causes the refusal.
    overLogin.insert(head.size(), 'm');
    QTest::newRow("login answer one byte over 1 MiB")
        << "login" << cookie(QJsonObject{{"path", "/login"}}) << overLogin << "0: " + tooLarge(mib)
        << QStringList{tooLargeLog("/login", mib)};
    QTest::newRow("endless login answer") << "login" << endless("/login") << QByteArray() << "0: " + tooLarge(mib)
                                          << QStringList{tooLargeLog("/login", mib)};
    QTest::newRow("endless logout answer") << "logout" << endless("/logout") << QByteArray() << "0: " + tooLarge(mib)
                                           << QStringList{tooLargeLog("/logout", mib)};
    QTest::newRow("endless register answer") << "register" << endless("/register") << QByteArray()
                                             << "0: " + tooLarge(mib) << QStringList{tooLargeLog("/register", mib)};
    // The session check answers false; its warning shows curl ret 23 and "<empty>", so the bytes
    // read before the refusal are not shown as the payload.
    QTest::newRow("endless error page on the session check")
        << "session check" << QJsonObject{{"path", "/login_check"}, {"status", 200}, {"body", "ok"}, {"endless", true}}
        << QByteArray() << "false"
        << QStringList{tooLargeLog("/login_check", mib),
                       "warning slotIsLogin failed http code: 200 curl ret: 23 payload: \"<empty>\""};
    QTest::newRow("endless beta answer")
        << "beta check" << endless("/is_beta") << QByteArray() << "false"
        << QStringList{tooLargeLog("/is_beta", mib),
                       "warning slotIsBetaTester failed http code: 200 curl ret: 23 payload: \"<empty>\""};
    QTest::newRow("endless installer manifest")
        << "installer version" << endless("/zeb_installer_app_manifest") << QByteArray() << "nothing emitted"
        << QStringList{tooLargeLog("/zeb_installer_app_manifest", mib),
                       "critical Failed response get ZEB installer version"};
    QTest::newRow("endless latest firmware")
        << "latest firmware" << endless("/fw_verify") << QByteArray() << "false"
        << QStringList{tooLargeLog("/fw_verify", mib), "warning Failed response get latest ZEB firmware endpoint: "
                                                       "/fw_verify http code: 200 curl ret: 23 payload: \"<empty>\""};
    // The firmware list may grow to 8 MiB (white space is valid JSON).
    const QByteArray fullList = "[" + QByteArray(int(8 * mib) - 2, ' ') + "]";
    QTest::newRow("firmware list of 8 MiB read")
        << "firmware list" << QJsonObject{{"path", "/device_fw_versions_list"}} << fullList << "0 entries, true"
        << QStringList{"warning No ZEB firmware versions found on server payload: " + quotedPreview(fullList)};
    // The endless list stops at 8 * mib and logs libcurl's error text beside the code.
    QTest::newRow("endless firmware list")
        << "firmware list" << endless("/device_fw_versions_list") << QByteArray() << "0 entries, false"
        << QStringList{tooLargeLog("/device_fw_versions_list", 8 * mib),
                       "critical Failed response get device firmware versions list endpoint: /device_fw_versions_list "
                       "http code: 200 curl ret: 23 curl error: "
                           + writeError() + " payload: \"<empty>\""};
    // A modules package may fill 32 MiB.
    const QByteArray fullModules = QByteArray("PK\x03\x04", 4) + QByteArray(int(32 * mib) - 4, 'z');
    QTest::newRow("modules package of 32 MiB written")
        << "modules" << QJsonObject{{"path", "/zeb_modules"}} << fullModules
        << QString("1 200:  (file %1)").arg(32 * mib) << QStringList();
    // Status 200 is still reported, while the refusal text and "(file 0)" show that no package was
    // kept.
    QTest::newRow("endless modules answer")
        << "modules" << QJsonObject{{"path", "/zeb_modules"}, {"body", "PK\x03\x04"}, {"endless", true}} << QByteArray()
        << "0 200: " + tooLarge(32 * mib) + " (file 0)" << QStringList{tooLargeLog("/zeb_modules", 32 * mib)};
    // The info line shows that nothing was taken from the cut answer: no serial, empty status and
    // state.
    QTest::newRow("endless provisioning answer")
        << "provisioning" << endless("/device_provision_v1") << QByteArray() << "0: " + tooLarge(mib)
        << QStringList{tooLargeLog("/device_provision_v1", mib),
                       R"(info ZEB provision response http code: 200 serial assigned: false status: "" state: "")"};
    QTest::newRow("endless install report answer")
        << "install report" << endless("/device_install_report_v1") << QByteArray() << "0: " + tooLarge(mib)
        << QStringList{tooLargeLog("/device_install_report_v1", mib),
                       R"(info ZEB install report response http code: 200 status: "")"};
}

void ServerHostileTest::answerLimits()
{
    QFETCH(QString, action);
    QFETCH(QJsonObject, rule);
    QFETCH(QByteArray, bodyFile);
    QFETCH(QString, result);
    QFETCH(QStringList, log);

    // A non-empty column goes to a server file that the rule serves, which suits the
    // multi-megabyte bodies.
    if (!bodyFile.isEmpty())
        rule["body_file"] = rig.server.writeFile("answer.bin", bodyFile);
    rig.server.setRules({rule});
    // An older modules package is removed by a refused answer.
    const QString modules = rig.scratch.filePath("home/modules/pkg.zip");
    // mkpath makes the folders a fresh scratch lacks; the empty file is the older package the
    // modules rows expect to find gone or empty.
    QVERIFY(QDir().mkpath(QFileInfo(modules).absolutePath()));
    QVERIFY(writeBytes(modules, ""));

    // Unscaled limits, so only the byte limits decide these rows.
    HttpsClient client(unhurried(rig));
    zebtest::MessageCapture messages;
    QCOMPARE(run(action, client, rig), result);
    QCOMPARE(messages.lines(), log);
}

void ServerHostileTest::largeDownloadStreamedWhole()
{
    // Downloads into a file are not held in memory and have no answer limit.
    QByteArray package = QByteArray("PK\x03\x04", 4) + QByteArray(33 << 20, '\0');
    // Every 4096th byte from 4 on gets i >> 12 truncated to a char, so a lost, repeated or
    // reordered block changes the content and fails the byte comparison.
    for (int i = 4; i < package.size(); i += 4096)
        package[i] = char(i >> 12);
    rig.server.setRules(
        {QJsonObject{{"path_prefix", "/fw_zip"}, {"body_file", rig.server.writeFile("big.zip", package)}}});
    HttpsClient client(unhurried(rig));
    QSignalSpy done(&client, &HttpsClient::signalDownloadDone);
    const QString path = rig.scratch.filePath("home/firmware/big.zip");
    zebtest::MessageCapture messages;
    // The transfer ends inside the call, so done can be read right away.
    client.slotDownloadFromServerForDevice(path, rig.server.baseUrl() + "/fw_zip", false);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(0).value<CURLcode>(), CURLE_OK);
    QCOMPARE(done.at(0).at(1).toLongLong(), 200);
    QVERIFY(readBytes(path) == package);
    // A single info line naming the path: the streamed download logs no limit warning.
    QCOMPARE(messages.lines(), QStringList{"info slotDownloadFromServer \"/fw_zip\""});
}

void ServerHostileTest::loginCookies_data()
{
    // Stored before the login: "none"; "valid", a real login; "stale", a session this server does not
    // know; "foreign", a session of another server name.
    QTest::addColumn<QString>("before");
    // Each string is one Set-Cookie header of the login answer; an empty list sends none.
    QTest::addColumn<QStringList>("cookies"); // Set-Cookie values of the login answer
    QTest::addColumn<bool>("success");

    // The placeholder goes to the server as written; the rows that expect success rely on the
    // server putting the session value it issues there.
    const QString id = "id=%SESSION%";
    QTest::newRow("HttpOnly session cookie") << "none" << QStringList{id + "; Path=/; Secure; HttpOnly"} << true;
    QTest::newRow("cookie named id") << "none" << QStringList{id + "; Path=/"} << true;
    // A Domain that does not match the server's host cannot be stored for it.
    QTest::newRow("session cookie of another domain")
        << "none" << QStringList{id + "; Domain=other.example; Path=/; Secure; HttpOnly"} << false;
    QTest::newRow("session cookie already expired")
        << "none" << QStringList{id + "; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/; Secure; HttpOnly"} << false;
    QTest::newRow("session cookie with Max-Age=0")
        << "none" << QStringList{id + "; Max-Age=0; Path=/; Secure; HttpOnly"} << false;
    // A cookie limited to /login is not sent with later requests to other paths, such as the
    // session check below.
    QTest::newRow("session cookie for one page only") << "none" << QStringList{id + "; Path=/login; HttpOnly"} << false;
    QTest::newRow("no cookie at all") << "none" << QStringList() << false;
    QTest::newRow("only another cookie") << "none" << QStringList{"lang=en; Path=/"} << false;
    // The first header clears id and the second sets it; only the final state decides.
    QTest::newRow("old one cleared, new one set")
        << "none" << QStringList{"id=; Max-Age=0; Path=/", id + "; Path=/; Secure; HttpOnly"} << true;
    QTest::newRow("foreign domain over a stale session")
        << "stale" << QStringList{id + "; Domain=other.example; Path=/; Secure; HttpOnly"} << false;
    // After a real login, an answer without cookies leaves the stored session usable.
    QTest::newRow("no cookie, the server keeps the stored session") << "valid" << QStringList() << true;
    // A stored cookie of other.example is not sent to this server, so the login has no usable
    // session.
    QTest::newRow("no cookie over a session of another server") << "foreign" << QStringList() << false;
}

void ServerHostileTest::loginCookies()
{
    QFETCH(QString, before);
    QFETCH(QStringList, cookies);
    QFETCH(bool, success);

    HttpsClient client(rig.settings());
    if (before == "valid") {
        QVERIFY(loginWith(client).success);
    } else if (before == "stale") {
        QVERIFY(writeBytes(rig.currentCookies(), "#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\tid\tstale\n"));
    } else if (before == "foreign") {
        QVERIFY(writeBytes(rig.currentCookies(), "#HttpOnly_other.example\tFALSE\t/\tTRUE\t0\tid\tforeign\n"));
    }
    // Replaces the Set-Cookie headers of the server's login answer with the row's list.
    rig.server.setConfig(QJsonObject{{"login_set_cookie", QJsonArray::fromStringList(cookies)}});

    zebtest::MessageCapture messages;
    const ActionResult result = loginWith(client);
    QCOMPARE(result.success, success);
    // A failed login has the fixed no-session text and logs exactly one warning.
    QCOMPARE(QString::fromStdString(result.message), success ? QString("Logged in") : QString(kNoSession));
    QCOMPARE(messages.lines(), success ? QStringList() : QStringList{kNoSessionLog});

    // The login's verdict is what the next request finds.
    bool loggedIn = !success;
    client.slotIsLogin(&loggedIn);
    QCOMPARE(loggedIn, success);
}

QTEST_GUILESS_MAIN(ServerHostileTest)
#include "tst_server_hostile.moc"
