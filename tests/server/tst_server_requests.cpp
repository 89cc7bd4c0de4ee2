// Every server operation against the local HTTPS test server: the request as it arrives (method,
// path, headers in order, body bytes) and what each answer turns into.

#include "support/message_capture.h"
#include "server_rig.h"

#include "server/https_client.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>

namespace {

// Account name used by the default login; accessChecks compares against it to pick this password,
// and every other user name gets "customer-pass".
const char kUser[] = "installer";
const char kPassword[] = "install-pass";

using Action = std::function<void(HttpsClient&, const ServerRig&)>;

// Wraps an Action in a struct. No test in this file builds one; the rows pass the Action itself.
struct NamedAction
{
    Action run;
};

// Expected failure text for a libcurl code. It is built with curlFailureMessage, given an empty
// first argument and HTTP code 0, so rows such as "login without network" need not spell out
// libcurl's own wording.
QString networkError(CURLcode code)
{
    return QString::fromStdString(curlFailureMessage({}, code, 0));
}

// Builds one rule object for the test server: a path, the status to answer with and the body. The
// body is sent as base64 so binary answers such as the gzip header bytes survive the JSON. The
// method key is added only when one is given, so an empty string means "any method". Callers may
// add more keys afterwards, such as close_after.
QJsonObject answer(const QString& path, int status, const QByteArray& body, const QString& method = QString())
{
    QJsonObject r{{"path", path}, {"status", status}, {"body_b64", QString::fromLatin1(body.toBase64())}};
    if (!method.isEmpty())
        r["method"] = method;
    return r;
}

// One firmware release entry as the server lists it: device, a snapshot holding a single file with
// crc32 1, and a version triple with a build time and hash. firmwareList compares only the
// snapshot name, so the other fields only need to parse.
QJsonObject release(const char* snapshot, int major, int minor, int patch)
{
    return QJsonObject{
        {"device", "ZEB"},
        {"firmware_snapshot",
         QJsonObject{{"name", snapshot}, {"files", QJsonArray{QJsonObject{{"name", "app.bin"}, {"crc32", 1}}}}}},
        {"version",
         QJsonObject{{"version", QJsonArray{major, minor, patch}}, {"build_time", "t"}, {"git_hash", "abcdef0"}}}};
}

// Compact JSON text of an array or object. Any other QJsonValue (string, number, null) goes
// through toObject() and serialises as "{}".
QByteArray compact(const QJsonValue& v)
{
    return v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                       : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
}

// Deterministic ZIP-like bytes: the four-byte local-header signature, then byte i = char(i*13).
// The same size always gives the same bytes, which is what lets firmwareDownload and
// modulesPackage compare the written file against zipBytes(n) again. A size below 4 still returns
// the 4 signature bytes.
QByteArray zipBytes(int size)
{
    QByteArray zip("PK\x03\x04", 4);
    // Example: the first filler byte is at index 4, so it is char(52). Values past 127 wrap
    // through char, which only matters for byte equality, not meaning.
    while (zip.size() < size)
        zip.append(char(zip.size() * 13));
    return zip;
}

// Logs the client in and reports true only if exactly one login result arrived and it succeeded.
// This relies on slotLogin emitting before it returns, since the spy is read at once with no event
// loop turn.
bool login(HttpsClient& client, const QString& user = kUser, const QString& password = kPassword)
{
    QSignalSpy spy(&client, &HttpsClient::signalLoginResult);
    client.slotLogin(user, password);
    // spy.size() == 1 also rejects a double emission, which a plain "any success" check would let
    // through.
    return spy.size() == 1 && spy.at(0).at(0).value<ActionResult>().success;
}

// Header lines as they arrived, without Host and the session cookie's value.
QList<QByteArray> shownHeaders(const ZebTestServer::Request& r)
{
    // Order is kept as received, so a header moved in the client fails requestShapes even when the
    // set of headers is unchanged.
    QList<QByteArray> lines;
    for (const auto& h : r.headers) {
        // Host carries the server's port, which changes from run to run, so it is left out of the
        // comparison.
        if (h.first == "Host")
            continue;
        // The session cookie's value differs on every login. Only its presence and position are
        // compared, through the fixed text "Cookie: <session>".
        lines << (h.first == "Cookie" ? QByteArray("Cookie: <session>") : h.first + ": " + h.second);
    }
    return lines;
}

} // namespace

// Lets QTest store an Action in a data column; QTest::addColumn<Action> in requestShapes_data
// needs a registered metatype.
Q_DECLARE_METATYPE(Action)

class ServerRequestsTest : public QObject
{
    Q_OBJECT

public:
private slots:
    // Starts the shared rig once for the whole class. The _data functions run after it, so
    // modulesPackage_data can already write a file through rig.server.
    void initTestCase();
    // Runs before every data row, so rules, configs and recorded requests from one row do not
    // reach the next.
    void init();

    void requestShapes_data();
    void requestShapes();

    void accountAnswers_data();
    void accountAnswers();

    void accessChecks_data();
    void accessChecks();
    void installerVersion_data();
    void installerVersion();

    void firmwareList_data();
    void firmwareList();
    void latestFirmware_data();
    void latestFirmware();
    void latestFirmwareWithoutResultPointers();

    void firmwareDownload_data();
    void firmwareDownload();
    void updateDownloadCannotOpenFile();
    void modulesPackage_data();
    void modulesPackage();

    void provisioning_data();
    void provisioning();
    void installReport_data();
    void installReport();
    void signalForms();
    void deviceRequestsWithoutNetwork();

private:
    HttpsClientSettings offlineSettings() const
    {
        HttpsClientSettings s = rig.settings();
        s.baseUrl = "https://127.0.0.1:1";
        return s;
    }

    // One rig shared by every test function and row; each test builds its own HttpsClient on
    // rig.settings().
    ServerRig rig;
};

void ServerRequestsTest::initTestCase()
{
    QString error;
    // Fails the whole class with the rig's own error text if the server cannot start, instead of
    // every row timing out.
    QVERIFY2(rig.start(&error), qPrintable(error));
}

void ServerRequestsTest::init()
{
    rig.reset();
}

// ---- requests as sent -----------------------------------------------------------------------------

void ServerRequestsTest::requestShapes_data()
{
    // Each row pairs one client call with the single request it must produce: method, path, every
    // header except Host in arrival order, and the exact body bytes.
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<QByteArray>>("headers");
    QTest::addColumn<QByteArray>("body");

    // Header lines shared by many rows. Rows differ by which of these they include and in what
    // order, e.g. the installer-version row has no cookie and the connection check has no
    // User-Agent.
    const QByteArray agent = "User-Agent: ZEBDeviceInstaller/1.4.15";
    const QByteArray client = "X-VN-Client: 2";
    const QByteArray json = "Content-Type: application/json";
    const QByteArray zeb = "DeviceType: ZEB";
    const QByteArray accept = "Accept: */*";
    const QByteArray cookie = "Cookie: <session>";
    // Content-Length is the byte length of the expected body, so rows whose bodies hold UTF-8
    // derive it from size() rather than a hand count.
    auto length = [](int n) { return "Content-Length: " + QByteArray::number(n); };

    // Expected form encoding: "ü" becomes its two UTF-8 bytes %C3%BC, a space becomes %20 (not
    // "+"), "&" becomes %26, and the unreserved "-._~" stay literal. The password "p+q=%!" gives
    // p%2Bq%3D%25%21.
    const QByteArray form = "username=J%C3%BCrgen%20%26%20Co-._~&password=p%2Bq%3D%25%21";
    QTest::newRow("login: form body, percent-encoded")
        << Action([](HttpsClient& c, const ServerRig&) { c.slotLogin(QString::fromUtf8("Jürgen & Co-._~"), "p+q=%!"); })
        << "POST"
        << "/login" << QList<QByteArray>{accept, cookie, "Content-Type: application/x-www-form-urlencoded",
                                         agent,  client, length(form.size())}
        << form;
    // Logout is a GET without a body, still sending the session cookie.
    QTest::newRow("logout") << Action([](HttpsClient& c, const ServerRig&) { c.slotLogout(); }) << "GET"
                            << "/logout" << QList<QByteArray>{accept, cookie, agent, client} << QByteArray();
    // The expected register body has its keys in sorted order (email, password, username), keeps
    // "ä" and "ü" as raw UTF-8 and escapes only the quote.
    const QByteArray reg = QString::fromUtf8(R"({"email":"j@x.org","password":"pä\"ss","username":"Jürgen"})").toUtf8();
    QTest::newRow("register: JSON, keys sorted, UTF-8 kept")
        << Action([](HttpsClient& c, const ServerRig&) {
               c.slotRegister(QString::fromUtf8("Jürgen"), QString::fromUtf8("pä\"ss"), "j@x.org");
           })
        << "POST"
        << "/register" << QList<QByteArray>{accept, cookie, json, "User-Agent: VarneloUser", length(reg.size())} << reg;
    // Password reset uses a fixed length of 17: {"username":"jo"} is 1+10+1+4+1 bytes. These
    // account rows send a different User-Agent from login and no X-VN-Client line.
    QTest::newRow("password reset") << Action([](HttpsClient& c, const ServerRig&) { c.slotResetPassword("jo"); })
                                    << "POST"
                                    << "/reset"
                                    << QList<QByteArray>{accept, cookie, json, "User-Agent: VarneloUser", length(17)}
                                    << QByteArray(R"({"username":"jo"})");
    // 36 bytes: {"password_new":"new","token":"T0k"}, again keys in sorted order with password_new
    // before token.
    QTest::newRow("token reset") << Action([](HttpsClient& c, const ServerRig&) { c.slotResetByToken("T0k", "new"); })
                                 << "POST"
                                 << "/rst"
                                 << QList<QByteArray>{accept, cookie, json, "User-Agent: VarneloUser", length(36)}
                                 << QByteArray(R"({"password_new":"new","token":"T0k"})");
    // The connection check must arrive as a HEAD request on the manifest path. ok is a local the
    // row never reads, because only the request shape matters here.
    QTest::newRow("connection check: a real HEAD") << Action([](HttpsClient& c, const ServerRig&) {
        bool ok;
        c.slotCheckConnection(&ok);
    }) << "HEAD"
                                                   << "/zeb_installer_app_manifest"
                                                   << QList<QByteArray>{accept, cookie, client} << QByteArray();
    QTest::newRow("session check") << Action([](HttpsClient& c, const ServerRig&) {
        bool ok;
        c.slotIsLogin(&ok);
    }) << "GET"
                                   << "/login_check" << QList<QByteArray>{accept, cookie, client} << QByteArray();
    QTest::newRow("installer access") << Action([](HttpsClient& c, const ServerRig&) {
        bool ok;
        c.slotIsUserCanInstall(&ok);
    }) << "GET"
                                      << "/device_installer_access" << QList<QByteArray>{accept, cookie, zeb, client}
                                      << QByteArray();
    QTest::newRow("beta access") << Action([](HttpsClient& c, const ServerRig&) {
        bool ok;
        c.slotIsBetaTester(&ok);
    }) << "GET"
                                 << "/is_beta" << QList<QByteArray>{accept, cookie, client} << QByteArray();
    // Fetching the installer version sends no Cookie line even though the client is logged in,
    // unlike every other GET here.
    QTest::newRow("installer version: no cookies")
        << Action([](HttpsClient& c, const ServerRig&) { c.slotGetVersion(); }) << "GET"
        << "/zeb_installer_app_manifest" << QList<QByteArray>{accept, client} << QByteArray();
    QTest::newRow("firmware list") << Action([](HttpsClient& c, const ServerRig&) { c.slotGetVersionsList(); }) << "GET"
                                   << "/device_fw_versions_list" << QList<QByteArray>{accept, cookie, zeb, client}
                                   << QByteArray();
    // The beta flag changes only the device-type header value; the path stays the same as for the
    // normal list.
    QTest::newRow("beta firmware list") << Action([](HttpsClient& c, const ServerRig&) {
        c.slotGetVersionsListForDevice(true);
    }) << "GET"
                                        << "/device_fw_versions_list"
                                        << QList<QByteArray>{accept, cookie, "DeviceType: ZEB_BETA", client}
                                        << QByteArray();
    QTest::newRow("latest firmware") << Action([](HttpsClient& c, const ServerRig&) {
        DeviceFWVersions v;
        bool ok;
        c.slotGetLatestVersionForDevice(false, &v, &ok);
    }) << "GET"
                                     << "/fw_verify" << QList<QByteArray>{accept, cookie, zeb, client} << QByteArray();
    // The caller's full address, with its query string, reaches the server unchanged, and the beta
    // flag again shows only in the device-type header.
    QTest::newRow("beta package download, caller's address")
        << Action([](HttpsClient& c, const ServerRig& b) {
               c.slotDownloadFromServerForDevice(b.scratch.filePath("home/fw.zip"),
                                                 b.server.baseUrl() + "/device_install?main=1&sub=4&patch=15", true);
           })
        << "GET"
        << "/device_install?main=1&sub=4&patch=15" << QList<QByteArray>{accept, cookie, "DeviceType: ZEB_BETA", client}
        << QByteArray();
    QTest::newRow("installer update download") << Action([](HttpsClient& c, const ServerRig& b) {
        c.slotDownloadVarneloUpdater(b.scratch.filePath("home/u.zip"), true);
    }) << "GET"
                                               << "/zeb_installer_app" << QList<QByteArray>{accept, cookie, client}
                                               << QByteArray();
    // Expected body for serial 1 and version 2.0.7. The row name says the hash is SHA-256 of the
    // serial written in decimal; the hash text itself is fixed test data.
    const QByteArray modules =
        R"({"firmware_version":[2,0,7],"package_format":"modules_zip","serial_hash":"6b86b273ff34fce19d6b804eff5a3f5747ada4eaa22f1d49c01e52ddb7875b4b"})";
    QTest::newRow("modules package: SHA-256 of the decimal serial") << Action([](HttpsClient& c, const ServerRig& b) {
        long status;
        std::string text;
        c.downloadZebModulesPackage(b.scratch.filePath("home/m.zip"), 1, Version{2, 0, 7, "", ""}, &status, &text);
    }) << "POST"
                                                                    << "/zeb_modules"
                                                                    << QList<QByteArray>{accept, cookie,
                                                                                         zeb,    client,
                                                                                         json,   length(modules.size())}
                                                                    << modules;
    // Same request built through the slot, with serial 12 and a default Version. The body then
    // carries [1,4,15], the same number the User-Agent line shows.
    const QByteArray modules4 =
        R"({"firmware_version":[1,4,15],"package_format":"modules_zip","serial_hash":"6b51d431df5d7f141cbececcf79edf3dd861c3b4069f0b11661a3eefacbba918"})";
    QTest::newRow("modules package: serial 12")
        << Action([](HttpsClient& c, const ServerRig& b) {
               bool ok;
               QString text;
               c.slotDownloadZebModulesPackage(b.scratch.filePath("home/m.zip"), 12, Version(), &ok, &text);
           })
        << "POST"
        << "/zeb_modules" << QList<QByteArray>{accept, cookie, zeb, client, json, length(modules4.size())} << modules4;
    // 18446744073709551615 is the largest unsigned 64-bit value. The body must show it digit for
    // digit (31 bytes in all), so it is never sent through a double.
    QTest::newRow("provisioning") << Action([](HttpsClient& c, const ServerRig&) {
        ZebProvisionResult r;
        c.slotProvisionZeb(18446744073709551615ull, &r);
    }) << "POST"
                                  << "/device_provision_v1"
                                  << QList<QByteArray>{accept, cookie, zeb, client, json, length(31)}
                                  << QByteArray(R"({"esp_id":18446744073709551615})");
    // Keys sorted, Version{2,0,9,...} split into fw_main/fw_sub/fw_patch, readback as a JSON
    // boolean, result "success", and the check mark kept as raw UTF-8. The serial 4000000000 is
    // above the signed 32-bit range.
    const QByteArray good =
        QString::fromUtf8(
            R"({"esp_id":12345678901,"fw_main":2,"fw_patch":9,"fw_sub":0,"message":"Fertig ✓","readback_ok":true,"result":"success","serial_n":4000000000})")
            .toUtf8();
    QTest::newRow("install report, success")
        << Action([](HttpsClient& c, const ServerRig&) {
               ZebInstallReportResult r;
               c.slotSendZebInstallReport(12345678901ull, 4000000000u, Version{2, 0, 9, "b", "g"}, true,
                                          QString::fromUtf8("Fertig ✓"), &r);
           })
        << "POST"
        << "/device_install_report_v1" << QList<QByteArray>{accept, cookie, zeb, client, json, length(good.size())}
        << good;
    // A failed install gives result "failed" and readback_ok false. A default Version is sent as
    // 1.4.15, and serial 0 is still included.
    const QByteArray failed =
        R"({"esp_id":1,"fw_main":1,"fw_patch":15,"fw_sub":4,"message":"Flash: verify failed","readback_ok":false,"result":"failed","serial_n":0})";
    QTest::newRow("install report, failure")
        << Action([](HttpsClient& c, const ServerRig&) {
               ZebInstallReportResult r;
               c.slotSendZebInstallReport(1, 0, Version(), false, "Flash: verify failed", &r);
           })
        << "POST"
        << "/device_install_report_v1" << QList<QByteArray>{accept, cookie, zeb, client, json, length(failed.size())}
        << failed;
}

// The client logs in first so the cookie is present. The server log is then cleared, so only the
// request from the action itself is counted and compared.
void ServerRequestsTest::requestShapes()
{
    QFETCH(Action, action);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QList<QByteArray>, headers);
    QFETCH(QByteArray, body);

    HttpsClient client(rig.settings());
    QVERIFY(login(client));
    rig.server.clearRequests();
    action(client, rig);
    const auto requests = rig.server.requests();
    // Exactly one request: no retry, no preflight and no redirect-follow request may appear.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, method);
    QCOMPARE(requests[0].path, path);
    QCOMPARE(shownHeaders(requests[0]), headers);
    QCOMPARE(requests[0].body, body);
}

// ---- account requests ---------------------------------------------------------------------------

void ServerRequestsTest::accountAnswers_data()
{
    // Each row names an account call, optional server rules, whether the server is reachable, and
    // the success flag and message that the matching result signal must carry.
    QTest::addColumn<QString>("action");
    // With no rules the server answers with its own built-in behaviour, so rows such as "login
    // accepted" check its default texts.
    QTest::addColumn<QJsonArray>("rules"); // empty: the server's own answer
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("message");

    const QJsonArray none;
    QTest::newRow("login accepted") << "login" << none << false << true << "Logged in";
    QTest::newRow("login refused with 401 message")
        << "login-wrong" << none << false << false << "Invalid username or password";
    // A 200 with success:false still fails, and the server's message is passed on as it stands.
    QTest::newRow("login 200 success false")
        << "login" << QJsonArray{answer("/login", 200, R"({"success":false,"message":"Account locked"})")} << false
        << false << "Account locked";
    // Success needs a message besides success:true. Without one the client fails and shows the raw
    // body as the message.
    QTest::newRow("login 200 without message gives the body")
        << "login" << QJsonArray{answer("/login", 200, R"({"success":true})")} << false << false
        << R"({"success":true})";
    // success must be a JSON boolean; the number 1 does not count, so the body is shown even
    // though a message is present.
    QTest::newRow("login 200 success as a number gives the body")
        << "login" << QJsonArray{answer("/login", 200, R"({"success":1,"message":"x"})")} << false << false
        << R"({"success":1,"message":"x"})";
    QTest::newRow("login 200 plain text")
        << "login" << QJsonArray{answer("/login", 200, "Welcome")} << false << false << "Welcome";
    // An empty 200 body fails with the JSON parser's own exception text after a fixed prefix.
    QTest::newRow("login 200 empty body")
        << "login" << QJsonArray{answer("/login", 200, "")} << false << false
        << "Bad login response from server: [json.exception.parse_error.101] parse error at line 1, column 1: syntax "
           "error while parsing value - unexpected end of input; expected '[', '{', or a literal";
    // Answers a person cannot read whole are named by kind and size, text with an excerpt.
    const QByteArray welcome = QByteArray("Welcome back. ").repeated(30000);
    // Sizes: 14 bytes × 30000 = 420000. The excerpt is 200 characters (14 whole repeats = 196,
    // plus "Welc") followed by "...".
    QTest::newRow("login 200 long text")
        << "login" << QJsonArray{answer("/login", 200, welcome)} << false << false
        << "Unexpected server answer; answer: text, 420000 bytes, beginning: "
               + QString("Welcome back. ").repeated(14) + "Welc...";
    const QByteArray page = "<html><body><h1>502 Bad Gateway</h1>" + QByteArray(300000, 'x') + "</body></html>";
    // The page is 36 + 300000 + 14 = 300050 bytes. Its excerpt is again 200 characters: the
    // 36-byte opening markup plus 164 'x', then "...". The body is classed as an HTML page, and
    // the HTTP status leads the message.
    QTest::newRow("login 502 long HTML page")
        << "login" << QJsonArray{answer("/login", 502, page)} << false << false
        << "Server returned HTTP 502; answer: HTML page, 300050 bytes, beginning: <html><body><h1>502 Bad Gateway</h1>"
               + QString(164, 'x') + "...";
    // Five bytes with a non-text byte are reported only as binary data with their size, with no
    // excerpt.
    QTest::newRow("register 200 binary")
        << "register" << QJsonArray{answer("/register", 200, QByteArray("\x1f\x8b\x08\x00\xff", 5))} << false
        << false << "Unexpected server answer; answer: binary data, 5 bytes";
    // An error status with an empty body gives just the status text, with no answer description.
    QTest::newRow("login 500 empty body")
        << "login" << QJsonArray{answer("/login", 500, "")} << false << false << "Server returned HTTP 500";
    QTest::newRow("login without network") << "login" << none << true << false << networkError(CURLE_COULDNT_CONNECT);
    QTest::newRow("logout") << "logout" << none << false << true << "Logged out successfully";
    QTest::newRow("logout 500") << "logout" << QJsonArray{answer("/logout", 500, "")} << false << false
                                << "Server returned HTTP 500";
    QTest::newRow("logout without network") << "logout" << none << true << false << networkError(CURLE_COULDNT_CONNECT);
    QTest::newRow("register accepted") << "register" << none << false << true << "User registered";
    // A plain-text 200 register answer, even one matching the success text plus a newline, counts
    // as a failure and is shown verbatim.
    QTest::newRow("register text with a line break")
        << "register" << QJsonArray{answer("/register", 200, "User registered\n")} << false << false
        << "User registered\n";
    // A JSON object on 200 is not accepted for register either; the whole body becomes the
    // message.
    QTest::newRow("register 200 JSON") << "register"
                                       << QJsonArray{answer("/register", 200, R"({"message":"User registered"})")}
                                       << false << false << R"({"message":"User registered"})";
    QTest::newRow("register 409 message")
        << "register" << QJsonArray{answer("/register", 409, R"({"message":"User exists"})")} << false << false
        << "User exists";
    QTest::newRow("register without network")
        << "register" << none << true << false << networkError(CURLE_COULDNT_CONNECT);
    QTest::newRow("reset accepted") << "reset" << none << false << true << "Email sent successfully!";
    QTest::newRow("reset 404 page") << "reset" << QJsonArray{answer("/reset", 404, "<h1>no</h1>")} << false << false
                                    << "<h1>no</h1>";
    // close_after 12 makes the server drop the connection after 12 body bytes. The client reports
    // a partial-file network error followed by what did arrive: 12 bytes of text, "Email sent s".
    QJsonObject cut = answer("/reset", 200, "Email sent successfully!");
    cut["close_after"] = 12;
    QTest::newRow("reset answer cut after 12 bytes")
        << "reset" << QJsonArray{cut} << false << false
        << networkError(CURLE_PARTIAL_FILE) + "; answer: text, 12 bytes, beginning: Email sent s";
    QTest::newRow("token reset accepted") << "rst" << none << false << true << "Password reseted";
    QTest::newRow("token reset 400 empty")
        << "rst" << QJsonArray{answer("/rst", 400, "")} << false << false << "Server returned HTTP 400";
    QTest::newRow("token reset without network")
        << "rst" << none << true << false << networkError(CURLE_COULDNT_CONNECT);
}

// Every result signal goes to one collector. The row then checks that exactly one result arrived
// from whichever signal matches the call, not merely that some signal fired.
void ServerRequestsTest::accountAnswers()
{
    QFETCH(QString, action);
    QFETCH(QJsonArray, rules);
    QFETCH(bool, offline);
    QFETCH(bool, success);
    QFETCH(QString, message);

    rig.server.setRules(rules);
    // Offline rows use offlineSettings(), so their expected message is
    // networkError(CURLE_COULDNT_CONNECT).
    HttpsClient client(offline ? offlineSettings() : rig.settings());
    QList<ActionResult> results;
    auto collect = [&](ActionResult r) { results << r; };
    connect(&client, &HttpsClient::signalLoginResult, this, collect);
    connect(&client, &HttpsClient::signalLogoutResult, this, collect);
    connect(&client, &HttpsClient::signalRegResult, this, collect);
    connect(&client, &HttpsClient::signalForgotResult, this, collect);
    connect(&client, &HttpsClient::signalResetResult, this, collect);

    // The message capture is created after the client, so the check below covers only output
    // produced by the account call itself.
    zebtest::MessageCapture messages;
    if (action == "login")
        client.slotLogin(kUser, kPassword);
    else if (action == "login-wrong")
        client.slotLogin(kUser, "wrong");
    else if (action == "logout")
        client.slotLogout();
    else if (action == "register")
        client.slotRegister("newuser", "Secret1!", "n@x.org");
    else if (action == "reset")
        client.slotResetPassword("newuser");
    else
        client.slotResetByToken("tok", "Secret1!");

    // Relies on the account slots emitting before they return; nothing here waits for an event
    // loop.
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].success, success);
    QCOMPARE(QString::fromStdString(results[0].message), message);
    // Account requests log nothing, least of all a password or token.
    QCOMPARE(messages.lines(), QStringList());
}

// ---- session, access and version checks -----------------------------------------------------------

void ServerRequestsTest::accessChecks_data()
{
    // A row names the check, the user to log in first, server rules, reachability, the expected
    // bool and the exact log lines.
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("user"); // logged in first; empty: no session
    QTest::addColumn<QJsonArray>("rules");
    QTest::addColumn<bool>("offline");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("log");

    const QJsonArray none;
    // A session made by a separate client counts for the client under test, which is a new
    // instance; only what the two clients share carries the login across.
    QTest::newRow("session valid") << "login" << kUser << none << false << true << QStringList();
    // With no login the session check gets a 302 and is not followed, so the client sees no
    // session (curl ret 0). This is logged at debug level, not as a failure.
    QTest::newRow("no session: redirect to a 200 login page is no session")
        << "login"
        << "" << none << false << false << QStringList{"debug No active server session http code: 302 curl ret: 0"};
    QTest::newRow("no session: 303") << "login"
                                     << ""
                                     << QJsonArray{QJsonObject{
                                            {"path", "/login_check"}, {"status", 303}, {"redirect", "/login"}}}
                                     << false << false
                                     << QStringList{"debug No active server session http code: 303 curl ret: 0"};
    // A 401 gives curl ret 22, which shows the session check fails its transfer on HTTP error
    // codes. It still counts as "no session" rather than a failure.
    QTest::newRow("no session: 401") << "login"
                                     << "" << QJsonArray{answer("/login_check", 401, "who?")} << false << false
                                     << QStringList{"debug No active server session http code: 401 curl ret: 22"};
    // A 500 is a real failure at warning level. The payload shows as "<empty>" because the failed
    // transfer keeps no body.
    QTest::newRow("session check 500")
        << "login"
        << "" << QJsonArray{answer("/login_check", 500, "oops")} << false << false
        << QStringList{"warning slotIsLogin failed http code: 500 curl ret: 22 payload: \"<empty>\""};
    QTest::newRow("session check without network")
        << "login"
        << "" << none << true << false
        << QStringList{"warning slotIsLogin failed http code: 0 curl ret: 7 payload: \"<empty>\""};
    QTest::newRow("installer access granted") << "access" << kUser << none << false << true << QStringList();
    // A logged-in account without installer rights gets a 403, logged at debug level with curl ret
    // 0. The access check therefore does not fail its transfer on error codes, unlike the session
    // check.
    QTest::newRow("customer has no installer access")
        << "access"
        << "customer" << none << false << false
        << QStringList{"debug Account is not allowed to use service installer UI http code: 403 curl ret: 0"};
    QTest::newRow("installer access 307 not followed")
        << "access" << kUser
        << QJsonArray{QJsonObject{{"path", "/device_installer_access"}, {"status", 307}, {"redirect", "/login"}}}
        << false << false
        << QStringList{"debug Account is not allowed to use service installer UI http code: 307 curl ret: 0"};
    // The 600-byte error body is logged as its first 500 characters followed by "...".
    QTest::newRow("installer access 502")
        << "access" << kUser << QJsonArray{answer("/device_installer_access", 502, QByteArray(600, 'e'))} << false
        << false
        << QStringList{"warning slotIsUserCanInstall failed http code: 502 curl ret: 0 payload: \"" + QString(500, 'e')
                       + "...\""};
    QTest::newRow("beta tester") << "beta" << kUser << none << false << true << QStringList();
    QTest::newRow("no beta tester") << "beta"
                                    << "customer" << none << false << false
                                    << QStringList{"warning User does not have beta access"};
    // A non-boolean flag is rejected with the JSON type error and the raw payload quoted with its
    // quotes escaped.
    QTest::newRow("beta flag as a string")
        << "beta" << kUser << QJsonArray{answer("/is_beta", 200, R"({"is_beta_tester":"yes"})")} << false << false
        << QStringList{"critical Bad response isBetaTester [json.exception.type_error.302] type must be boolean, but "
                       "is string payload: \"{\\\"is_beta_tester\\\":\\\"yes\\\"}\""};
    QTest::newRow("beta answer not JSON")
        << "beta" << kUser << QJsonArray{answer("/is_beta", 200, "yes")} << false << false
        << QStringList{"critical Bad response isBetaTester [json.exception.parse_error.101] parse error at line 1, "
                       "column 1: syntax error while parsing value - invalid literal; last read: 'y' payload: \"yes\""};
    // Without a session the beta check logs the 401 and its body, "Unauthorized"; curl ret 0
    // again, so the body is kept.
    QTest::newRow("beta check 401")
        << "beta"
        << "" << none << false << false
        << QStringList{"warning slotIsBetaTester failed http code: 401 curl ret: 0 payload: \"Unauthorized\""};
    // Reachability gives true or false with no log line in either case.
    QTest::newRow("server reachable") << "connection"
                                      << "" << none << false << true << QStringList();
    QTest::newRow("server unreachable") << "connection"
                                        << "" << none << true << false << QStringList();
}

void ServerRequestsTest::accessChecks()
{
    QFETCH(QString, check);
    QFETCH(QString, user);
    QFETCH(QJsonArray, rules);
    QFETCH(bool, offline);
    QFETCH(bool, result);
    QFETCH(QStringList, log);

    // Logs in through a separate client that is destroyed at the end of this block. The session
    // must outlive that instance for the "session valid" row to pass.
    if (!user.isEmpty()) {
        HttpsClient session(rig.settings());
        QVERIFY(login(session, user, user == kUser ? kPassword : "customer-pass"));
    }
    // Rules are set after the login so that a rule for /login cannot disturb it.
    rig.server.setRules(rules);
    HttpsClient client(offline ? offlineSettings() : rig.settings());
    zebtest::MessageCapture messages;
    // Starts from the opposite of the expected value, so a slot that never writes its
    // out-parameter fails the comparison.
    bool answer = !result;
    if (check == "login")
        client.slotIsLogin(&answer);
    else if (check == "access")
        client.slotIsUserCanInstall(&answer);
    else if (check == "beta")
        client.slotIsBetaTester(&answer);
    else
        client.slotCheckConnection(&answer);
    QCOMPARE(answer, result);
    QCOMPARE(messages.lines(), log);
}

// Each row gives the manifest answer and either the version text the signal must carry or, if
// empty, no signal at all, together with the log lines.
void ServerRequestsTest::installerVersion_data()
{
    QTest::addColumn<QJsonArray>("rules");
    QTest::addColumn<QString>("version"); // empty: nothing emitted
    QTest::addColumn<QStringList>("log");

    QTest::newRow("manifest read") << QJsonArray{answer(
        "/zeb_installer_app_manifest", 200,
        R"({"version":[1,5,0],"build_time":"2027-02-03T04:05:06Z","git_hash":"1a2b3c4"})")}
                                   << "1.5.0 2027-02-03T04:05:06Z 1a2b3c4" << QStringList();
    // Only the first three numbers are read: [2,0,1,9] gives 2.0.1, and the extra key is ignored.
    // The empty build time and hash leave two trailing spaces in the joined text.
    QTest::newRow("extra elements ignored") << QJsonArray{answer(
        "/zeb_installer_app_manifest", 200, R"({"version":[2,0,1,9],"build_time":"","git_hash":"","x":1})")}
                                            << "2.0.1  " << QStringList();
    // Each version part must fit in 0..255; 260 is rejected and nothing is emitted.
    QTest::newRow("number over 255 rejected")
        << QJsonArray{answer("/zeb_installer_app_manifest", 200,
                             R"({"version":[1,260,0],"build_time":"b","git_hash":"g"})")}
        << "" << QStringList{"critical Bad response Version: version number out of range \"[1,260,0]\""};
    // 5.5 is rejected, not truncated to 5.
    QTest::newRow("fraction rejected, not cut")
        << QJsonArray{answer("/zeb_installer_app_manifest", 200,
                             R"({"version":[1,5.5,0],"build_time":"b","git_hash":"g"})")}
        << "" << QStringList{"critical Bad response Version: version number out of range \"[1,5.5,0]\""};
    // The log quotes the parsed array written out again ("1e+300"), not the raw bytes as received.
    QTest::newRow("1e300 rejected")
        << QJsonArray{answer("/zeb_installer_app_manifest", 200,
                             R"({"version":[1e300,0,0],"build_time":"b","git_hash":"g"})")}
        << "" << QStringList{"critical Bad response Version: version number out of range \"[1e+300,0,0]\""};
    // An empty manifest gives the bare "Bad response Version" line with no detail.
    QTest::newRow("empty body") << QJsonArray{answer("/zeb_installer_app_manifest", 200, "")} << ""
                                << QStringList{"critical Bad response Version"};
    QTest::newRow("git hash missing")
        << QJsonArray{answer("/zeb_installer_app_manifest", 200, R"({"version":[1,5,0],"build_time":"b"})")} << ""
        << QStringList{"critical Bad response Version: [json.exception.out_of_range.403] key 'git_hash' not found"};
    // Fewer than three numbers is an error, while more than three is accepted (see "extra elements
    // ignored").
    QTest::newRow("two numbers only")
        << QJsonArray{answer("/zeb_installer_app_manifest", 200,
                             R"({"version":[1,5],"build_time":"b","git_hash":"g"})")}
        << "" << QStringList{"critical Bad response Version: \"version\" is not an array of three numbers"};
    // An HTTP error gives one critical line without the status or body.
    QTest::newRow("server error") << QJsonArray{answer("/zeb_installer_app_manifest", 500, "x")} << ""
                                  << QStringList{"critical Failed response get ZEB installer version"};
}

// No login is needed here because the manifest request carries no cookie (see requestShapes).
void ServerRequestsTest::installerVersion()
{
    QFETCH(QJsonArray, rules);
    QFETCH(QString, version);
    QFETCH(QStringList, log);
    rig.server.setRules(rules);
    HttpsClient client(rig.settings());
    QSignalSpy spy(&client, &HttpsClient::signalVersionFromServer);
    zebtest::MessageCapture messages;
    client.slotGetVersion();
    QCOMPARE(messages.lines(), log);
    // Rows with an empty version expect only the logged error and no signal.
    if (version.isEmpty()) {
        QCOMPARE(spy.size(), 0);
        return;
    }
    QCOMPARE(spy.size(), 1);
    const Version v = spy.at(0).at(0).value<Version>();
    // Joins "major.minor.patch", build time and hash with single spaces to match the row's text.
    QCOMPARE(versionText(v) + " " + v.buildTime + " " + v.gitHash, version);
}

// ---- firmware list and downloads -------------------------------------------------------------------

void ServerRequestsTest::firmwareList_data()
{
    // Each row sets the server's stored release lists or raw rules and expects the emitted
    // snapshot names, the success flag and the log.
    QTest::addColumn<bool>("beta");
    QTest::addColumn<QJsonArray>("rules");
    // Keyed by device type: the normal list reads "ZEB", the beta list "ZEB_BETA". An empty object
    // means both lists are empty.
    QTest::addColumn<QJsonObject>("releases"); // the server's own lists
    QTest::addColumn<QStringList>("snapshots");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("log");

    const QJsonArray none;
    const QJsonArray two{release("zeb_2_0_0", 2, 0, 0), release("zeb_1_9_9", 1, 9, 9)};
    // Entries are emitted in the order the server sent them, not sorted by version.
    QTest::newRow("two releases in server order")
        << false << none << QJsonObject{{"ZEB", two}} << QStringList{"zeb_2_0_0", "zeb_1_9_9"} << true << QStringList();
    QTest::newRow("beta list") << true << none << QJsonObject{{"ZEB_BETA", QJsonArray{release("beta_3", 3, 0, 0)}}}
                               << QStringList{"beta_3"} << true << QStringList();
    // An empty list is still a success, with a warning that quotes the "[]" payload.
    QTest::newRow("empty list") << false << none << QJsonObject() << QStringList() << true
                                << QStringList{"warning No ZEB firmware versions found on server payload: \"[]\""};
    QTest::newRow("empty beta list") << true << none << QJsonObject() << QStringList() << true
                                     << QStringList{
                                            "warning No ZEB beta firmware versions found on server payload: \"[]\""};
    // A JSON object where a list is expected fails with the generic parse-failed message.
    QTest::newRow("object instead of list")
        << false << QJsonArray{answer("/device_fw_versions_list", 200, "{}")} << QJsonObject() << QStringList() << false
        << QStringList{"critical Bad response VersionsList: parse failed payload: \"{}\""};
    // Replaces the second release with an entry that has only a device field, so parsing it fails.
    QJsonArray secondBad = two;
    secondBad[1] = QJsonObject{{"device", "ZEB"}};
    // Parsing stops at the bad entry but keeps the entries already read: the first snapshot is
    // emitted with success false. The log quotes the payload with its quotes escaped.
    QTest::newRow("second entry malformed: first kept")
        << false << QJsonArray{answer("/device_fw_versions_list", 200, compact(secondBad))} << QJsonObject()
        << QStringList{"zeb_2_0_0"} << false
        << QStringList{"critical Bad response VersionsList: parse failed payload: \""
                       + QString::fromUtf8(compact(secondBad)).replace("\"", "\\\"") + "\""};
    // Malformed JSON gets a distinct "JSON parse failed" message with the parser's position
    // ("column 4" for "[1,").
    QTest::newRow("not JSON")
        << false << QJsonArray{answer("/device_fw_versions_list", 200, "[1,")} << QJsonObject() << QStringList()
        << false
        << QStringList{"critical Bad response VersionsList: JSON parse failed error: [json.exception.parse_error.101] "
                       "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; "
                       "expected '[', '{', or a literal payload: \"[1,\""};
    // An empty 200 body is named as such, with the endpoint and status, instead of a parse error.
    QTest::newRow("empty body")
        << false << QJsonArray{answer("/device_fw_versions_list", 200, "")} << QJsonObject() << QStringList() << false
        << QStringList{
               "critical Bad response VersionsList: empty response endpoint: /device_fw_versions_list http code: 200"};
    // A 404 fails the transfer (curl ret 22), and libcurl's own error text is added through
    // curl_easy_strerror.
    QTest::newRow("404 fails the transfer")
        << false << QJsonArray{answer("/device_fw_versions_list", 404, "no")} << QJsonObject() << QStringList() << false
        << QStringList{QString("critical Failed response get device firmware versions list endpoint: "
                               "/device_fw_versions_list http code: 404 curl ret: 22 curl error: ")
                       + curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR) + " payload: \"<empty>\""};
}

// One setConfig call sets both the stored releases and the raw rules.
void ServerRequestsTest::firmwareList()
{
    QFETCH(bool, beta);
    QFETCH(QJsonArray, rules);
    QFETCH(QJsonObject, releases);
    QFETCH(QStringList, snapshots);
    QFETCH(bool, success);
    QFETCH(QStringList, log);

    rig.server.setConfig(QJsonObject{{"releases", releases}, {"rules", rules}});
    HttpsClient client(rig.settings());
    QVERIFY(login(client));
    QSignalSpy spy(&client, &HttpsClient::signalVersionsListFromServer);
    zebtest::MessageCapture messages;
    client.slotGetVersionsListForDevice(beta);
    QCOMPARE(spy.size(), 1);
    QStringList got;
    for (const auto& e : spy.at(0).at(0).value<QList<DeviceFWVersions>>())
        got << e.snapshotName;
    QCOMPARE(got, snapshots);
    // The second signal argument is the success flag; it stays separate from the list, so a
    // partial list can come with false.
    QCOMPARE(spy.at(0).at(1).toBool(), success);
    QCOMPARE(messages.lines(), log);
}

// Each row sets the latest release per device type or raw rules. It expects the success flag, the
// snapshot name (checked only on success) and the log.
void ServerRequestsTest::latestFirmware_data()
{
    QTest::addColumn<QJsonObject>("latest");
    QTest::addColumn<QJsonArray>("rules");
    QTest::addColumn<bool>("beta");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("snapshot");
    QTest::addColumn<QStringList>("log");

    const QJsonArray none;
    QTest::newRow("released for the account")
        << QJsonObject{{"ZEB", release("zeb_1_5_0", 1, 5, 0)}} << none << false << true << "zeb_1_5_0" << QStringList();
    QTest::newRow("beta release") << QJsonObject{{"ZEB_BETA", release("zeb_b", 1, 6, 0)}} << none << true << true
                                  << "zeb_b" << QStringList();
    // With nothing configured the server answers 403. That is treated as "not available for this
    // account" and logged at debug level.
    QTest::newRow("nothing released: 403")
        << QJsonObject() << none << false << false << ""
        << QStringList{
               "debug Latest ZEB firmware is not available for this account endpoint: /fw_verify http code: 403"};
    // A 500 gives a warning with curl ret 0 and the body "down", so this request does not fail its
    // transfer on error codes.
    QTest::newRow("server error") << QJsonObject() << QJsonArray{answer("/fw_verify", 500, "down")} << false << false
                                  << ""
                                  << QStringList{"warning Failed response get latest ZEB firmware endpoint: /fw_verify "
                                                 "http code: 500 curl ret: 0 payload: \"down\""};
    // crc32 given as a string fails on the number type check, and the whole payload is quoted with
    // escaping.
    QTest::newRow("entry with a bad checksum type")
        << QJsonObject()
        << QJsonArray{answer(
               "/fw_verify", 200,
               R"({"device":"ZEB","firmware_snapshot":{"name":"s","files":[{"name":"a","crc32":"1"}]},"version":{}})")}
        << false << false << ""
        << QStringList{"critical Bad response latest ZEB firmware [json.exception.type_error.302] type must be number, "
                       "but is string payload: "
                       "\"{\\\"device\\\":\\\"ZEB\\\",\\\"firmware_snapshot\\\":{\\\"name\\\":\\\"s\\\",\\\"files\\\":["
                       "{\\\"name\\\":\\\"a\\\",\\\"crc32\\\":\\\"1\\\"}]},\\\"version\\\":{}}\""};
    // An entry with no version object fails, and the expected log is empty, so this failure writes
    // no line at all.
    QTest::newRow("entry without version")
        << QJsonObject()
        << QJsonArray{answer("/fw_verify", 200, R"({"device":"ZEB","firmware_snapshot":{"name":"s","files":[]}})")}
        << false << false << "" << QStringList();
}

void ServerRequestsTest::latestFirmware()
{
    QFETCH(QJsonObject, latest);
    QFETCH(QJsonArray, rules);
    QFETCH(bool, beta);
    QFETCH(bool, success);
    QFETCH(QString, snapshot);
    QFETCH(QStringList, log);

    rig.server.setConfig(QJsonObject{{"latest", latest}, {"rules", rules}});
    HttpsClient client(rig.settings());
    QVERIFY(login(client));
    DeviceFWVersions entry;
    // Starts opposite to the expected flag, so a slot that leaves ok untouched is caught.
    bool ok = !success;
    zebtest::MessageCapture messages;
    client.slotGetLatestVersionForDevice(beta, &entry, &ok);
    QCOMPARE(ok, success);
    if (success)
        QCOMPARE(entry.snapshotName, snapshot);
    QCOMPARE(messages.lines(), log);
}

// With either result pointer null the call does nothing on the network. A null entry with a valid
// ok still sets ok to false.
void ServerRequestsTest::latestFirmwareWithoutResultPointers()
{
    HttpsClient client(rig.settings());
    DeviceFWVersions entry;
    client.slotGetLatestVersionForDevice(false, &entry, nullptr);
    bool ok = true;
    client.slotGetLatestVersionForDevice(false, nullptr, &ok);
    QVERIFY(!ok);
    // The server saw no request from either call, even though the client never logged in.
    QVERIFY(rig.server.requests().isEmpty());
}

// Rows choose firmware or installer-update download and a server rule. They expect the curl code
// and HTTP status passed to the done signal, whether the file is kept, and the last progress
// value, with -1 meaning "not checked".
void ServerRequestsTest::firmwareDownload_data()
{
    QTest::addColumn<QString>("kind"); // "firmware" or "update"
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<int>("lastProgress"); // -1: not looked at

    // 3000 deterministic bytes, so a kept file can be compared with zipBytes(3000).
    const QByteArray package = zipBytes(3000);
    const QString b64 = QString::fromLatin1(package.toBase64());
    // Served in 500-byte chunks 30 ms apart so that several progress signals arrive; the last one
    // must be 100.
    QTest::newRow("package streamed with progress")
        << "firmware"
        << QJsonObject{{"path_prefix", "/fw_zip"}, {"body_b64", b64}, {"chunk_size", 500}, {"chunk_delay_ms", 30}}
        << int(CURLE_OK) << 200 << true << 100;
    // A 404 page is not left on disk as the package, even though curl itself reports CURLE_OK.
    QTest::newRow("error status: page not kept as the package")
        << "firmware" << QJsonObject{{"path_prefix", "/fw_zip"}, {"status", 404}, {"body", "<h1>Not found</h1>"}}
        << int(CURLE_OK) << 404 << false << -1;
    QTest::newRow("connection cut half-way")
        << "firmware" << QJsonObject{{"path_prefix", "/fw_zip"}, {"body_b64", b64}, {"close_after", 1500}}
        << int(CURLE_PARTIAL_FILE) << 200 << false << -1;
    // The server sends 1000 of 3000 bytes and then stalls for 4000 ms. The client times out, and
    // the last progress value is 1000*100/3000 = 33.3, rounded down to 33.
    QTest::newRow("stalled at a third: percentage rounded down")
        << "firmware"
        << QJsonObject{{"path_prefix", "/fw_zip"}, {"body_b64", b64}, {"stall_after", 1000}, {"stall_ms", 4000}}
        << int(CURLE_OPERATION_TIMEDOUT) << 200 << false << 33;
    QTest::newRow("update streamed") << "update"
                                     << QJsonObject{{"path", "/zeb_installer_app"},
                                                    {"body_b64", b64},
                                                    {"chunk_size", 1000}}
                                     << int(CURLE_OK) << 200 << true << 100;
    QTest::newRow("update error status") << "update"
                                         << QJsonObject{{"path", "/zeb_installer_app"},
                                                        {"status", 503},
                                                        {"body", "busy"}}
                                         << int(CURLE_OK) << 503 << false << -1;
    // A cut after 10 bytes gives a partial-file error and removes the update file.
    QTest::newRow("update cut half-way") << "update"
                                         << QJsonObject{{"path", "/zeb_installer_app"},
                                                        {"body_b64", b64},
                                                        {"close_after", 10}}
                                         << int(CURLE_PARTIAL_FILE) << 200 << false << -1;
}

// The target path includes the data tag, so each row downloads into its own folder. The path lies
// below folders that do not exist yet.
void ServerRequestsTest::firmwareDownload()
{
    QFETCH(QString, kind);
    QFETCH(QJsonObject, rule);
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(bool, kept);
    QFETCH(int, lastProgress);

    // The rule is matched by path_prefix for firmware and by exact path for the update.
    rig.server.setRules({rule});
    HttpsClient client(rig.settings());
    QVERIFY(login(client));
    const QString path = rig.scratch.filePath(QString("home/firmware/%1/package.zip").arg(QTest::currentDataTag()));
    QVERIFY(writeBytes(rig.scratch.filePath("older.zip"), "older"));
    QSignalSpy progress(&client, &HttpsClient::signalProgress);
    QSignalSpy firmwareDone(&client, &HttpsClient::signalDownloadDone);
    QSignalSpy updateDone(&client, &HttpsClient::signalDownloadUpdaterDone);
    zebtest::MessageCapture messages;
    if (kind == "firmware")
        client.slotDownloadFromServerForDevice(path, rig.server.baseUrl() + "/fw_zip", false);
    else
        client.slotDownloadVarneloUpdater(path, false);

    // Firmware and update downloads report through different done signals. Only the matching one
    // is checked, and it must fire exactly once.
    QSignalSpy& done = kind == "firmware" ? firmwareDone : updateDone;
    QCOMPARE(done.size(), 1);
    QCOMPARE(int(done.at(0).at(0).value<CURLcode>()), code);
    QCOMPARE(done.at(0).at(1).toLongLong(), status);
    // Success keeps the exact bytes. Every failure, including an HTTP error answer, must leave no
    // file at the path.
    QCOMPARE(QFile::exists(path), kept);
    if (kept)
        QCOMPARE(readBytes(path), zipBytes(3000));
    if (lastProgress >= 0) {
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toInt(), lastProgress);
    }
    // The firmware download logs its path at info level; the address shown is only the path part,
    // without host or port.
    if (kind == "firmware")
        QCOMPARE(messages.lines().filter("slotDownloadFromServer"),
                 QStringList{"info slotDownloadFromServer \"/fw_zip\""});
    // A failure logs one critical line with the path, status, curl code and libcurl's text. A kept
    // download must log no such line.
    const QStringList failures = messages.lines().filter("Download failed");
    if (kept) {
        QVERIFY(failures.isEmpty());
    } else {
        QCOMPARE(failures,
                 QStringList{
                     QString("critical Download failed, file removed: \"%1\" http code: %2 curl ret: %3 curl error: %4")
                         .arg(path)
                         .arg(status)
                         .arg(code)
                         .arg(curl_easy_strerror(CURLcode(code)))});
    }
}

// The target path is an existing folder, so the file cannot be opened. The done signal carries
// CURLE_WRITE_ERROR with status 0 and one critical line, and no request is made.
void ServerRequestsTest::updateDownloadCannotOpenFile()
{
    HttpsClient client(rig.settings());
    const QString folder = rig.scratch.filePath("home/is-a-folder");
    QVERIFY(QDir().mkpath(folder));
    QSignalSpy done(&client, &HttpsClient::signalDownloadUpdaterDone);
    zebtest::MessageCapture messages;
    client.slotDownloadVarneloUpdater(folder, false);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(0).value<CURLcode>(), CURLE_WRITE_ERROR);
    QCOMPARE(done.at(0).at(1).toLongLong(), 0);
    QCOMPARE(messages.lines(), QStringList{"critical Failed to open \"" + folder + "\""});
    QVERIFY(rig.server.requests().isEmpty());
}

// Each row gives a serial and a server config. It expects the return value, HTTP code and text of
// downloadZebModulesPackage, the text the slot form shows, and whether a request was sent.
void ServerRequestsTest::modulesPackage_data()
{
    QTest::addColumn<uint>("serial");
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");     // of downloadZebModulesPackage
    QTest::addColumn<QString>("slotMessage"); // of slotDownloadZebModulesPackage
    QTest::addColumn<bool>("sent");

    // writeFile runs during the data function, after initTestCase has started the rig; the
    // returned path is what the config's modules_package points to.
    const QString modules = rig.server.writeFile("modules.zip", zipBytes(700));
    // On success the direct call leaves its text empty, while the slot form shows a fixed success
    // message.
    QTest::newRow("package written") << 1u << QJsonObject{{"modules_package", modules}} << true << 200 << ""
                                     << "ZEB modules package downloaded" << true;
    // Serial 0 is refused before any request, with code 0 and the same text from both forms.
    QTest::newRow("serial zero") << 0u << QJsonObject() << false << 0 << "ZEB serial number is missing"
                                 << "ZEB serial number is missing" << false;
    const QString notReady = "ZEB modules package is not available yet. Please retry later or contact support.";
    // With no package configured the server answers 404, and both forms show the same "not
    // available yet" text.
    QTest::newRow("not available yet") << 5u << QJsonObject() << false << 404 << notReady << notReady << true;
    QTest::newRow("JSON instead of a ZIP")
        << 5u << QJsonObject{{"rules", QJsonArray{answer("/zeb_modules", 200, R"({"status":"ok"})")}}} << false << 200
        << R"(Downloaded modules package is not a ZIP: {"status":"ok"})"
        << R"(Downloaded modules package is not a ZIP: {"status":"ok"})" << true;
    // A non-ZIP answer is quoted up to 200 bytes.
    QTest::newRow("long non-ZIP answer cut to 200 bytes")
        << 5u << QJsonObject{{"rules", QJsonArray{answer("/zeb_modules", 200, QByteArray(300, 'z'))}}} << false << 200
        << "Downloaded modules package is not a ZIP: " + QString(200, 'z')
        << "Downloaded modules package is not a ZIP: " + QString(200, 'z') << true;
    // Three bytes that start like the signature are still not a ZIP; the full four-byte signature
    // is needed.
    QTest::newRow("three bytes") << 5u << QJsonObject{{"rules", QJsonArray{answer("/zeb_modules", 200, "PK\x03")}}}
                                 << false << 200 << "Downloaded modules package is not a ZIP: PK\x03"
                                 << "Downloaded modules package is not a ZIP: PK\x03" << true;
    // 300000 ZIP bytes cut at 120000. The text names the ZIP kind and received size but quotes
    // none of the binary data.
    QJsonObject cut = answer("/zeb_modules", 200, zipBytes(300000));
    cut["close_after"] = 120000;
    QTest::newRow("package cut off: named, not quoted")
        << 5u << QJsonObject{{"rules", QJsonArray{cut}}} << false << 200
        << QString("Network error: %1; answer: ZIP data, 120000 bytes").arg(curl_easy_strerror(CURLE_PARTIAL_FILE))
        << QString("Network error: %1; answer: ZIP data, 120000 bytes").arg(curl_easy_strerror(CURLE_PARTIAL_FILE))
        << true;
    // A body of only spaces is passed on as it stands by the direct call. The slot form replaces
    // it with a message naming the HTTP status.
    QTest::newRow("blank failure text") << 5u << QJsonObject{{"rules", QJsonArray{answer("/zeb_modules", 500, "   ")}}}
                                        << false << 500 << "   "
                                        << "ZEB modules download failed with HTTP 500" << true;
}

void ServerRequestsTest::modulesPackage()
{
    QFETCH(uint, serial);
    QFETCH(QJsonObject, config);
    QFETCH(bool, ok);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(QString, slotMessage);
    QFETCH(bool, sent);

    rig.server.setConfig(config);
    HttpsClient client(rig.settings());
    QVERIFY(login(client));
    rig.server.clearRequests();
    // An older package is placed at the target first, so the test can see whether a failed
    // download removes it.
    const QString path = rig.scratch.filePath("home/modules/pkg.zip");
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(writeBytes(path, "an older package"));

    // -1 and "stale" are starting values the call must overwrite, including for serial 0, where
    // both become 0 and the refusal text.
    long httpCode = -1;
    std::string text = "stale";
    QSignalSpy progress(&client, &HttpsClient::signalProgress);
    QCOMPARE(client.downloadZebModulesPackage(path, serial, Version(), &httpCode, &text), ok);
    QCOMPARE(int(httpCode), status);
    QCOMPARE(QString::fromStdString(text), message);
    // Requests are counted before the slot form runs, since that second call sends its own
    // request.
    QCOMPARE(rig.server.requests().size(), sent ? 1 : 0);
    if (ok) {
        QCOMPARE(readBytes(path), zipBytes(700));
        QVERIFY(!progress.isEmpty());
    } else {
        // A refused answer leaves no older package behind; a request never sent touches nothing.
        QCOMPARE(QFile::exists(path), !sent);
    }

    // The slot form runs second against the same config. For the success row the package is
    // downloaded again over the file written above.
    bool success = !ok;
    QString shown;
    client.slotDownloadZebModulesPackage(path, serial, Version(), &success, &shown);
    QCOMPARE(success, ok);
    QCOMPARE(shown, slotMessage);
}

// ---- provisioning and install report -------------------------------------------------------------------

void ServerRequestsTest::provisioning_data()
{
    // Each row gives the server config and whether to log in first. It expects every field of the
    // provision result and the single info line that is logged.
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<bool>("loggedIn");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("httpCode");
    QTest::addColumn<qulonglong>("espId");
    QTest::addColumn<uint>("serial");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("state");
    // "%B" is replaced with the result's own message before comparing, so rows that take the
    // server's raw body as the message need not repeat it.
    QTest::addColumn<QString>("message"); // %B: the body
    QTest::addColumn<QString>("log");

    // Config holding one raw rule that answers the provision path with the given status and body.
    auto rules = [](int status, const QByteArray& body) {
        return QJsonObject{{"rules", QJsonArray{answer("/device_provision_v1", status, body)}}};
    };
    // serial_base 12345 lets the server hand out that serial. The espId expected is the one sent,
    // and the log says "serial assigned: true".
    QTest::newRow("serial assigned")
        << QJsonObject{{"provision", QJsonObject{{"serial_base", 12345}}}} << true << true << 200 << 0xA1B2C3D4E5F6ull
        << 12345u << "provisioned"
        << "bound"
        << "%B"
        << R"(info ZEB provision response http code: 200 serial assigned: true status: "provisioned" state: "bound")";
    // A 200 without serial_n is still ok: serial 0, the starting 99 replaced, and status and state
    // taken from the answer.
    QTest::newRow("serial absent")
        << rules(200, R"({"status":"pending","zeb_state":"new"})") << true << true << 200 << 0xA1B2C3D4E5F6ull << 0u
        << "pending"
        << "new"
        << "%B"
        << R"(info ZEB provision response http code: 200 serial assigned: false status: "pending" state: "new")";
    // serial_n 0 counts as "not assigned"; missing status and state become empty strings.
    QTest::newRow("serial zero")
        << rules(200, R"({"serial_n":0})") << true << true << 200 << 0xA1B2C3D4E5F6ull << 0u << ""
        << ""
        << "%B"
        << R"(info ZEB provision response http code: 200 serial assigned: false status: "" state: "")";
    // An esp_id in the answer replaces the id that was sent (77 instead of 0xA1B2C3D4E5F6).
    QTest::newRow("identity from the answer")
        << rules(200, R"({"esp_id":77,"serial_n":9})") << true << true << 200 << 77ull << 9u << ""
        << ""
        << "%B"
        << R"(info ZEB provision response http code: 200 serial assigned: true status: "" state: "")";
    // true is read as 1 and 7.9 as 7, so these both pass as numbers.
    QTest::newRow("boolean and fraction count as numbers")
        << rules(200, R"({"esp_id":true,"serial_n":7.9})") << true << true << 200 << 1ull << 7u << ""
        << ""
        << "%B"
        << R"(info ZEB provision response http code: 200 serial assigned: true status: "" state: "")";
    // A string serial fails with the JSON type error. The status already read ("ok") stays in the
    // result, and the log line still appears.
    QTest::newRow("serial as a string")
        << rules(200, R"({"status":"ok","serial_n":"12"})") << true << false << 200 << 0xA1B2C3D4E5F6ull << 0u << "ok"
        << ""
        << "Bad ZEB provision response: [json.exception.type_error.302] type must be number, but is string"
        << R"(info ZEB provision response http code: 200 serial assigned: false status: "ok" state: "")";
    // 4294967296 is 2^32, one above the largest 32-bit serial, so it is rejected as out of range.
    QTest::newRow("serial over 32 bits rejected")
        << rules(200, R"({"serial_n":4294967296})") << true << false << 200 << 0xA1B2C3D4E5F6ull << 0u << ""
        << ""
        << "Bad ZEB provision response: serial_n is out of range"
        << R"(info ZEB provision response http code: 200 serial assigned: false status: "" state: "")";
    QTest::newRow("answer not an object")
        << rules(200, "[1]") << true << false << 200 << 0xA1B2C3D4E5F6ull << 0u << ""
        << ""
        << "Bad ZEB provision response: answer is no JSON object"
        << R"(info ZEB provision response http code: 200 serial assigned: false status: "" state: "")";
    // On an error status the server's message field becomes the result message.
    QTest::newRow("409 with message")
        << rules(409, R"({"message":"Device belongs to another account"})") << true << false << 409 << 0xA1B2C3D4E5F6ull
        << 0u << ""
        << ""
        << "Device belongs to another account"
        << R"(info ZEB provision response http code: 409 serial assigned: false status: "" state: "")";
    // Without a login the server's 401 becomes "Not logged in", and the info line is still
    // written.
    QTest::newRow("not logged in")
        << QJsonObject() << false << false << 401 << 0xA1B2C3D4E5F6ull << 0u << ""
        << ""
        << "Not logged in"
        << R"(info ZEB provision response http code: 401 serial assigned: false status: "" state: "")";
}

void ServerRequestsTest::provisioning()
{
    QFETCH(QJsonObject, config);
    QFETCH(bool, loggedIn);
    QFETCH(bool, ok);
    QFETCH(int, httpCode);
    QFETCH(qulonglong, espId);
    QFETCH(uint, serial);
    QFETCH(QString, status);
    QFETCH(QString, state);
    QFETCH(QString, message);
    QFETCH(QString, log);

    rig.server.setConfig(config);
    HttpsClient client(rig.settings());
    if (loggedIn)
        QVERIFY(login(client));
    // Clears the login request, so the count below covers only the provision call.
    rig.server.clearRequests();
    ZebProvisionResult result;
    // 99 is a sentinel: each row expects a different serial, so a parse that never writes serialN
    // is caught.
    result.serialN = 99;
    zebtest::MessageCapture messages;
    // Always sends the same id. Rows expecting a different espId show the answer overriding it.
    client.slotProvisionZeb(0xA1B2C3D4E5F6ull, &result);
    const auto requests = rig.server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(result.ok, ok);
    QCOMPARE(result.httpCode, httpCode);
    QCOMPARE(qulonglong(result.espId), espId);
    QCOMPARE(uint(result.serialN), serial);
    QCOMPARE(QString::fromStdString(result.status), status);
    QCOMPARE(QString::fromStdString(result.zebState), state);
    message.replace("%B", QString::fromUtf8(QByteArray::fromStdString(result.message)));
    QCOMPARE(QString::fromStdString(result.message), message);
    QCOMPARE(messages.lines(), QStringList{log});
}

// Rows give the answer to the report and the expected ok flag, HTTP code, status and message.
void ServerRequestsTest::installReport_data()
{
    QTest::addColumn<QJsonArray>("rules");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("httpCode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");

    // With no rules the server answers {"status":"recorded"}: status is "recorded" and the message
    // is the full body.
    QTest::newRow("recorded") << QJsonArray() << true << 200 << "recorded"
                              << R"({"status":"recorded"})";
    // A plain-text 200 sets both status and message to the text.
    QTest::newRow("plain text answer") << QJsonArray{answer("/device_install_report_v1", 200, "thanks")} << true << 200
                                       << "thanks"
                                       << "thanks";
    // A JSON object without status leaves status empty, with the body as the message.
    QTest::newRow("object without status")
        << QJsonArray{answer("/device_install_report_v1", 200, R"({"id":4})")} << true << 200 << ""
        << R"({"id":4})";
    // A non-string status makes the whole body the status.
    QTest::newRow("status not a string") << QJsonArray{answer("/device_install_report_v1", 200, R"({"status":5})")}
                                         << true << 200 << R"({"status":5})"
                                         << R"({"status":5})";
    // On an error status the message field is used and status stays empty.
    QTest::newRow("server error message")
        << QJsonArray{answer("/device_install_report_v1", 500, R"({"message":"db down"})")} << false << 500 << ""
        << "db down";
    QTest::newRow("empty 502") << QJsonArray{answer("/device_install_report_v1", 502, "")} << false << 502 << ""
                               << "Server returned HTTP 502";
}

void ServerRequestsTest::installReport()
{
    QFETCH(QJsonArray, rules);
    QFETCH(bool, ok);
    QFETCH(int, httpCode);
    QFETCH(QString, status);
    QFETCH(QString, message);

    rig.server.setRules(rules);
    HttpsClient client(rig.settings());
    QVERIFY(login(client));
    // Sends the same report with readback true and false. The answer handling must not depend on
    // the flag.
    for (const bool readback : {true, false}) {
        ZebInstallReportResult result;
        zebtest::MessageCapture messages;
        client.slotSendZebInstallReport(5, 1001, Version{1, 4, 15, "", ""}, readback, "done", &result);
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.httpCode, httpCode);
        QCOMPARE(QString::fromStdString(result.status), status);
        QCOMPARE(QString::fromStdString(result.message), message);
        // The log line quotes the status with inner quotes escaped, e.g. {\"status\":5} for the
        // non-string row.
        QCOMPARE(messages.lines(), QStringList{QString("info ZEB install report response http code: %1 status: \"%2\"")
                                                   .arg(httpCode)
                                                   .arg(QString(status).replace("\"", "\\\""))});
    }
}

// Covers the forms without a result pointer, which answer through signals, and a client whose
// libcurl setup failed.
void ServerRequestsTest::signalForms()
{
    HttpsClient client(rig.settings());
    QVERIFY(login(client));
    QSignalSpy provision(&client, &HttpsClient::signalZebProvisionDone);
    QSignalSpy report(&client, &HttpsClient::signalZebInstallReportDone);
    // The signal forms send the request and emit one result each. With default server settings the
    // provision gets serial 1000 and echoes the id 42.
    client.slotProvisionZeb(42);
    client.slotSendZebInstallReport(42, 1000, Version(), true, "ok");
    QCOMPARE(provision.size(), 1);
    const auto p = provision.at(0).at(0).value<ZebProvisionResult>();
    QVERIFY(p.ok);
    QCOMPARE(p.espId, 42u);
    QCOMPARE(p.serialN, 1000u);
    QCOMPARE(report.size(), 1);
    QVERIFY(report.at(0).at(0).value<ZebInstallReportResult>().ok);

    // Without a result record nothing is sent.
    rig.server.clearRequests();
    // Passing nullptr as the result record sends nothing.
    client.slotProvisionZeb(42, nullptr);
    client.slotSendZebInstallReport(42, 1000, Version(), true, "ok", nullptr);
    QVERIFY(rig.server.requests().isEmpty());

    // A client whose libcurl init failed answers at once, without a log line.
    HttpsClientSettings broken = rig.settings();
    // globalInit is replaced so that client setup reports CURLE_FAILED_INIT.
    broken.globalInit = [] { return CURLE_FAILED_INIT; };
    zebtest::MessageCapture messages;
    HttpsClient unusable(broken);
    // Drops whatever the failed setup logged while the client was built, so the check below covers
    // only the calls.
    messages.clear();
    ZebProvisionResult pr;
    unusable.slotProvisionZeb(42, &pr);
    ZebInstallReportResult rr;
    unusable.slotSendZebInstallReport(42, 1, Version(), true, "x", &rr);
    // 7 is a starting value; the failed client must reset the status to 0.
    long status = 7;
    std::string text;
    QVERIFY(!unusable.downloadZebModulesPackage(rig.scratch.filePath("m.zip"), 3, Version(), &status, &text));
    // Each call on the unusable client returns the same initialization-failure text, and the
    // provision result still carries the requested id.
    QCOMPARE(pr.message, std::string("HTTPS client initialization failed"));
    QCOMPARE(pr.espId, 42u);
    QCOMPARE(rr.message, std::string("HTTPS client initialization failed"));
    QCOMPARE(text, std::string("HTTPS client initialization failed"));
    QCOMPARE(status, 0);
    QVERIFY(messages.lines().isEmpty());
    QVERIFY(rig.server.requests().isEmpty());
}

void ServerRequestsTest::deviceRequestsWithoutNetwork()
{
    // Provision and report against an unreachable server: both fail with HTTP code 0 and the
    // connection-refused text, and each still logs its usual info line.
    HttpsClient client(offlineSettings());
    zebtest::MessageCapture messages;
    ZebProvisionResult provision;
    client.slotProvisionZeb(9, &provision);
    ZebInstallReportResult report;
    client.slotSendZebInstallReport(9, 1, Version(), false, "x", &report);
    QVERIFY(!provision.ok && !report.ok);
    QCOMPARE(provision.httpCode, 0);
    QCOMPARE(QString::fromStdString(provision.message), networkError(CURLE_COULDNT_CONNECT));
    QCOMPARE(QString::fromStdString(report.message), networkError(CURLE_COULDNT_CONNECT));
    QCOMPARE(messages.lines(),
             (QStringList{R"(info ZEB provision response http code: 0 serial assigned: false status: "" state: "")",
                          R"(info ZEB install report response http code: 0 status: "")"}));
}

// A test main without a GUI: QCoreApplication suffices since only signals, files and the network
// are used.
QTEST_GUILESS_MAIN(ServerRequestsTest)

#include "tst_server_requests.moc"
