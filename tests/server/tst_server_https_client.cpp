// The request frame, CA bundle choice, time limits, progress and the session cookie file, against
// the local HTTPS test server.

#include "support/message_capture.h"
#include "server_rig.h"

#include "server/https_client.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QResource>
#include <QSignalSpy>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Tests HttpsClient and its free helpers against the rig's local HTTPS server. The text helpers
// and the cookie-file check are fed data rows directly. The request tests build a client from
// rig.settings() with single fields changed, set server rules, then compare results with the
// server's record of requests and with lines from MessageCapture. They cover the CA bundle choice,
// redirects, time and speed limits, progress signals, a failed global init, queued use from a
// worker thread, and the session cookie files with their migration. The rig is started once and
// reset before every row.
const char kUser[] = "installer";
const char kPassword[] = "install-pass";

ActionResult loginWith(HttpsClient& client, const QString& user = kUser, const QString& password = kPassword)
{
    QSignalSpy spy(&client, &HttpsClient::signalLoginResult);
    client.slotLogin(user, password);
    return spy.size() == 1 ? spy.at(0).at(0).value<ActionResult>() : ActionResult{false, "no answer"};
}

// The text curlFailureMessage gives for a libcurl code with no body and status 0, "Network error:
// " plus libcurl's own text as the first failure row shows; client messages are compared with it.
QString networkError(CURLcode code)
{
    return QString::fromStdString(curlFailureMessage({}, code, 0));
}

// Read and write for the owner only, 0600 on POSIX, the mode the cookie jar must keep.
QFileDevice::Permissions ownerOnly()
{
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner;
}

// Reduces the permissions to the owner, group and other bits, so the result can be compared with
// ownerOnly().
QFileDevice::Permissions permissionsOf(const QString& path)
{
#ifdef Q_OS_WIN
    // A Windows file has no group and other modes (Qt repeats the owner's for them); the access
    // list of the user's folder keeps others out there.
    return QFileInfo(path).permissions() & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
    // Only the owner/group/other bits; Qt adds the "user" flags for the current user.
    return QFileInfo(path).permissions()
           & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
              | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther
              | QFileDevice::ExeOther);
}

// A Netscape cookie-file line: HttpOnly prefix on the host, subdomain flag, path, secure flag,
// expiry 0 for a session cookie, name id and value legacy-session.
const char kSessionLine[] = "#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\tid\tlegacy-session\n";

} // namespace

class ServerHttpsClientTest : public QObject
{
    Q_OBJECT

public:
private slots:
    void initTestCase();
    void init();

    void curlFailureMessageTexts_data();
    void curlFailureMessageTexts();
    void responsePreviewTexts_data();
    void responsePreviewTexts();

    void caBundleSources_data();
    void caBundleSources();
    void redirectToHttpRefused();
    void redirectsCapped();
    void postKeptAcrossRedirects_data();
    void postKeptAcrossRedirects();
    void headRequestWaitsForNoBody();
    void failOnErrorLeavesNoBody();
    void timeLimits_data();
    void timeLimits();
    void trickleEndsAtTheTotalLimit_data();
    void trickleEndsAtTheTotalLimit();
    void downloadProgress();
    void downloadOfUnknownSizeReportsNoProgress();
    void failedGlobalInit();
    void resultsTravelQueued();

    void sessionStoredAndSent();
    void logoutClearsAllCookieFiles();
    void cookieFileHasSessionRules_data();
    void cookieFileHasSessionRules();
    void migration_data();
    void migration();
    void migrationSkipsFileOfAnotherUser();
    void standardCookiePaths();

private:
    // Started once in initTestCase and reset before every row.
    ServerRig rig;
};

void ServerHttpsClientTest::initTestCase()
{
    QString error;
    // start() fills error on failure, which QVERIFY2 prints.
    QVERIFY2(rig.start(&error), qPrintable(error));
    // A port is needed: redirectToHttpRefused builds its plain-http URL from it.
    QVERIFY(rig.server.port() != 0);
}

void ServerHttpsClientTest::init()
{
    rig.reset();
}

void ServerHttpsClientTest::curlFailureMessageTexts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");

    // code is stored as an int and cast back to CURLcode in the test. Without a body, a libcurl
    // failure is named first, then an HTTP status, and with neither the answer counts as empty.
    QTest::newRow("time-out without body") << QByteArray() << int(CURLE_OPERATION_TIMEDOUT) << 0
                                           << QString("Network error: ") + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    QTest::newRow("status without body") << QByteArray() << int(CURLE_OK) << 404 << "Server returned HTTP 404";
    QTest::newRow("nothing at all") << QByteArray() << int(CURLE_OK) << 0 << "Empty response from server";
    // code 0 is CURLE_OK. This module-open text at 404 becomes fixed advice instead of the
    // server's words.
    QTest::newRow("modules not ready")
        << QByteArray(R"({"message":"x Failed to open module y"})") << 0 << 404
        << "ZEB modules package is not available yet. Please retry later or contact support.";
    // A non-empty message string is shown as it is. An empty message, a missing one, a number or a
    // top-level array all fall back to the whole body.
    QTest::newRow("server message") << QByteArray(R"({"message":"Denied"})") << 0 << 403 << "Denied";
    QTest::newRow("empty message gives body") << QByteArray(R"({"message":""})") << 0 << 403 << R"({"message":""})";
    QTest::newRow("no message gives body") << QByteArray(R"({"a":1})") << 0 << 403 << R"({"a":1})";
    QTest::newRow("number message gives body") << QByteArray(R"({"message":5})") << 0 << 403 << R"({"message":5})";
    QTest::newRow("array gives body") << QByteArray(R"(["message"])") << 0 << 403 << R"(["message"])";
    QTest::newRow("plain text gives body") << QByteArray("Bad gateway") << 0 << 502 << "Bad gateway";
    // Tabs and line breaks stay when the whole body is shown; they are changed only in the
    // excerpts further down.
    QTest::newRow("line breaks and tabs kept") << QByteArray("Bad\tgateway\r\n") << 0 << 502 << "Bad\tgateway\r\n";
    // 500 bytes is the most shown whole; at 501 the short excerpt below takes over.
    QTest::newRow("500 bytes of text whole") << QByteArray(500, 'e') << 0 << 502 << QString(500, 'e');

    // What a person cannot read is named by its kind and size, long text by a short excerpt.
    const QByteArray zip = QByteArray("PK\x03\x04\x14\x00\x00\x00", 8).repeated(4096);
    QTest::newRow("ZIP cut by the time limit")
        << zip << int(CURLE_OPERATION_TIMEDOUT) << 200
        << QString("Network error: %1; answer: ZIP data, 32768 bytes").arg(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    // Longer text is named by kind and size, with a 200-character beginning and "...".
    QTest::newRow("501 bytes of text cut")
        << QByteArray(501, 'e') << 0 << 502
        << "Server returned HTTP 502; answer: text, 501 bytes, beginning: " + QString(200, 'e') + "...";
    // 68 bytes of head plus 20000 lines of 43 bytes give 860068 bytes; in the expected excerpt
    // each line break reads as a space.
    const QByteArray page = "<!DOCTYPE html>\n<html><head><title>Proxy error</title></head>\n<body>"
                            + QByteArray("<p>The upstream server did not answer.</p>\n").repeated(20000);
    QTest::newRow("long HTML page")
        << page << 0 << 504
        << "Server returned HTTP 504; answer: HTML page, 860068 bytes, beginning: <!DOCTYPE html> <html><head>"
           "<title>Proxy error</title></head> <body><p>The upstream server did not answer.</p> <p>The upstream "
           "server did not answer.</p> <p>The upstream server did not answer.</p> <p>...";
    // Control bytes or broken UTF-8 make the body binary, shown only by size.
    QTest::newRow("control bytes") << QByteArray("ok\x00\x01\x02", 5) << 0 << 500
                                   << "Server returned HTTP 500; answer: binary data, 5 bytes";
    QTest::newRow("broken UTF-8") << QByteArray("caf\xC3") << 0 << 500
                                  << "Server returned HTTP 500; answer: binary data, 4 bytes";
    QTest::newRow("UTF-8 text kept") << QByteArray("Gr\xC3\xBC\xC3\x9F Gott") << 0 << 500
                                     << QString::fromUtf8("Gr\xC3\xBC\xC3\x9F Gott");
    // A message over 500 bytes is summarised as text of the message's own length, 900 bytes, not
    // of the 913-byte body.
    QTest::newRow("long server message cut")
        << QByteArray(R"({"message":")") + QByteArray(900, 'm') + "\"}" << 0 << 400
        << "Server returned HTTP 400; answer: text, 900 bytes, beginning: " + QString(200, 'm') + "...";
    // A piece that arrived before the transfer failed is not the server's message: the cause leads.
    const auto failed = [](CURLcode code, const QString& answer) {
        return QString("Network error: %1; answer: %2").arg(curl_easy_strerror(code), answer);
    };
    QTest::newRow("text piece, connection cut")
        << QByteArray("Email sent s") << int(CURLE_PARTIAL_FILE) << 200
        << failed(CURLE_PARTIAL_FILE, "text, 12 bytes, beginning: Email sent s");
    QTest::newRow("JSON piece, connection cut")
        << QByteArray(R"({"message": "Login succe)") << int(CURLE_PARTIAL_FILE) << 200
        << failed(CURLE_PARTIAL_FILE, R"(text, 24 bytes, beginning: {"message": "Login succe)");
    QTest::newRow("text piece, time limit") << QByteArray("Logge") << int(CURLE_OPERATION_TIMEDOUT) << 200
                                            << failed(CURLE_OPERATION_TIMEDOUT, "text, 5 bytes, beginning: Logge");
    QTest::newRow("JSON piece, time limit")
        << QByteArray(R"({"message": "Lo)") << int(CURLE_OPERATION_TIMEDOUT) << 200
        << failed(CURLE_OPERATION_TIMEDOUT, R"(text, 15 bytes, beginning: {"message": "Lo)");
    // The tab becomes a space and the trailing line break is dropped, so the excerpt reads "Bad
    // gate".
    QTest::newRow("text piece, receive error") << QByteArray("Bad\tgate\r\n") << int(CURLE_RECV_ERROR) << 502
                                               << failed(CURLE_RECV_ERROR, "text, 10 bytes, beginning: Bad gate");
    // The trailing space is dropped from the excerpt.
    QTest::newRow("JSON piece, receive error") << QByteArray(R"({"status": )") << int(CURLE_RECV_ERROR) << 200
                                               << failed(CURLE_RECV_ERROR, R"(text, 11 bytes, beginning: {"status":)");
    QTest::newRow("whole server message, then receive error")
        << QByteArray(R"({"message":"Denied"})") << int(CURLE_RECV_ERROR) << 403
        << failed(CURLE_RECV_ERROR, R"(JSON, 20 bytes, beginning: {"message":"Denied"})");
    QTest::newRow("modules message, then receive error")
        << QByteArray(R"({"message":"Failed to open module"})") << int(CURLE_RECV_ERROR) << 404
        << failed(CURLE_RECV_ERROR, R"(JSON, 35 bytes, beginning: {"message":"Failed to open module"})");
    // When nothing readable is left, only kind and size are given, with no beginning part.
    QTest::newRow("only line breaks, receive error")
        << QByteArray("\r\n") << int(CURLE_RECV_ERROR) << 200 << failed(CURLE_RECV_ERROR, "text, 2 bytes");
    // JSON without a message is named JSON at the body's 913 bytes; its 200-character beginning is
    // the 11 characters of {"detail":" plus 189 d's.
    QTest::newRow("long JSON without message")
        << QByteArray(R"({"detail":")") + QByteArray(900, 'd') + "\"}" << 0 << 400
        << "Server returned HTTP 400; answer: JSON, 913 bytes, beginning: {\"detail\":\"" + QString(189, 'd') + "...";
}

void ServerHttpsClientTest::curlFailureMessageTexts()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(int, status);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(curlFailureMessage(body.toStdString(), CURLcode(code), status)), text);
}

void ServerHttpsClientTest::responsePreviewTexts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("preview");
    // An empty body previews as "<empty>", the text seen in the failure logs.
    QTest::newRow("empty") << QByteArray() << "<empty>";
    QTest::newRow("500 bytes whole") << QByteArray(500, 'a') << QString(500, 'a');
    QTest::newRow("501 bytes cut") << QByteArray(501, 'a') << QString(500, 'a') + "...";
    // 499 a's then the two bytes of ä: the cut at 500 keeps one lone byte, which decodes as U+FFFD
    // before "...".
    QTest::newRow("cut inside a UTF-8 sequence")
        << QByteArray(499, 'a') + "\xC3\xA4" << QString(499, 'a') + QChar(0xFFFD) + "...";
}

void ServerHttpsClientTest::responsePreviewTexts()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, preview);
    QCOMPARE(responsePreview(body.toStdString()), preview);
}

void ServerHttpsClientTest::caBundleSources_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("warnings");

    // Each source is tried on its own: the in-memory PEM, a registered resource, a PEM of another
    // CA, a file beside the program, or nothing.
    QTest::newRow("in-memory CA accepted") << "memory" << true << QStringList();
    QTest::newRow("compiled-in resource accepted") << "resource" << true << QStringList();
    QTest::newRow("another CA refused") << "other" << false << QStringList();
    QTest::newRow("cabundle.pem beside the program")
        << "file" << true << QStringList{"warning Embedded CA bundle resource is not available"};
    // The resource warning comes once for both logins, while the fallback warning comes once per
    // login.
    QTest::newRow("no bundle: libcurl defaults refuse the test CA")
        << "none" << false
        << QStringList{"warning Embedded CA bundle resource is not available",
                       "warning CA bundle not found; falling back to libcurl defaults",
                       "warning CA bundle not found; falling back to libcurl defaults"};
}

void ServerHttpsClientTest::caBundleSources()
{
    QFETCH(QString, source);
    QFETCH(bool, accepted);
    QFETCH(QStringList, warnings);

    // A fresh empty program folder and a cleared in-memory PEM, so each row has no bundle but the
    // one it adds.
    HttpsClientSettings s = rig.settings();
    QTemporaryDir programDir;
    s.programDir = programDir.path();
    s.caBundlePem.clear();
    if (source == "memory") {
        s.caBundlePem = rig.server.caPem();
    } else if (source == "other") {
        s.caBundlePem = rig.server.otherCaPem();
    } else if (source == "resource") {
        // A resource file made now, registered the way the compiled-in one is reached.
#ifdef Q_OS_WIN
        QSKIP("the resource file is made by the build machine's rcc, which a Windows program cannot start");
#endif
        // A binary resource file is built with the build machine's rcc from a qrc that aliases the
        // server's CA file, registered, and then named in caBundleResource.
        const QString qrc = programDir.filePath("certs.qrc");
        QVERIFY(writeBytes(qrc, "<RCC><qresource prefix=\"/testcerts\"><file alias=\"cabundle.pem\">"
                                    + rig.server.caPemPath().toUtf8() + "</file></qresource></RCC>"));
        const QString rcc = programDir.filePath("certs.rcc");
        QCOMPARE(QProcess::execute(ZEB_TEST_RCC, {"--binary", "--no-compress", "-o", rcc, qrc}), 0);
        QVERIFY(QResource::registerResource(rcc));
        s.caBundleResource = ":/testcerts/cabundle.pem";
    } else if (source == "file") {
        QVERIFY(writeBytes(programDir.filePath("cabundle.pem"), rig.server.caPem()));
    }

    zebtest::MessageCapture messages;
    HttpsClient client(s);
    const ActionResult first = loginWith(client);
    const ActionResult second = loginWith(client); // the bundle choice is made once
    if (accepted) {
        QVERIFY2(first.success, first.message.c_str());
        QCOMPARE(first.message, std::string("Logged in"));
        QVERIFY(second.success);
    } else {
        QVERIFY(!first.success);
        // A refused CA ends in libcurl's peer-verification failure text.
        QCOMPARE(QString::fromStdString(first.message), networkError(CURLE_PEER_FAILED_VERIFICATION));
    }
    // Only the bundle lines are compared, since other lines of the login do not matter here.
    QCOMPARE(messages.lines().filter("CA bundle"), warnings);
    // Unregistered so that no later row finds the test resource.
    if (source == "resource")
        QResource::unregisterResource(programDir.filePath("certs.rcc"));
}

void ServerHttpsClientTest::redirectToHttpRefused()
{
    // An https login redirected to plain http on the same port fails as an unsupported protocol,
    // and the server saw only the first request.
    rig.server.setRules(
        {QJsonObject{{"path", "/login"}, {"redirect", QString("http://127.0.0.1:%1/plain").arg(rig.server.port())}}});
    HttpsClient client(rig.settings());
    const ActionResult result = loginWith(client);
    QVERIFY(!result.success);
    QCOMPARE(QString::fromStdString(result.message), networkError(CURLE_UNSUPPORTED_PROTOCOL));
    QCOMPARE(rig.server.requests().size(), 1);
}

void ServerHttpsClientTest::redirectsCapped()
{
    // A 307 to its own path redirects endlessly; with maxRedirects 3 the fourth redirect is
    // refused, so there are 4 requests.
    rig.server.setRules({QJsonObject{{"path", "/login"}, {"status", 307}, {"redirect", "/login"}}});
    HttpsClientSettings s = rig.settings();
    s.maxRedirects = 3;
    HttpsClient client(s);
    const ActionResult result = loginWith(client);
    QCOMPARE(QString::fromStdString(result.message), networkError(CURLE_TOO_MANY_REDIRECTS));
    QCOMPARE(rig.server.requests().size(), 4); // the request and three redirects
}

void ServerHttpsClientTest::postKeptAcrossRedirects_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");

    // Each of the five redirect statuses is tried with a form POST and a JSON POST, including 301,
    // 302 and 303, after which HTTP clients commonly switch to GET.
    for (const int status : {301, 302, 303, 307, 308}) {
        QTest::addRow("%d login form", status) << status << "login" << "/login" << "Logged in";
        QTest::addRow("%d register JSON", status) << status << "register" << "/register" << "User registered";
    }
}

void ServerHttpsClientTest::postKeptAcrossRedirects()
{
    QFETCH(int, status);
    QFETCH(QString, action);
    QFETCH(QString, path);
    QFETCH(QString, message);

    const QString moved = path + "?moved=1";
    // The rule answers only the first POST; the moved request to path?moved=1 gets the server's
    // usual answer, hence the normal success messages.
    QJsonObject redirect{{"method", "POST"}, {"path", path}, {"status", status}, {"redirect", moved}};
    rig.server.setRules({redirect});
    HttpsClient client(rig.settings());
    QList<ActionResult> results;
    // The lambdas run inside the call, so results are complete when the slot returns.
    connect(&client, &HttpsClient::signalLoginResult, this, [&](ActionResult r) { results << r; });
    connect(&client, &HttpsClient::signalRegResult, this, [&](ActionResult r) { results << r; });
    if (action == "login")
        client.slotLogin(kUser, kPassword);
    else
        client.slotRegister("newuser", "Secret1!", "n@x.org");

    QCOMPARE(results.size(), 1);
    QCOMPARE(QString::fromStdString(results[0].message), message);
    QVERIFY(results[0].success);
    const auto requests = rig.server.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[0].method, QString("POST"));
    QCOMPARE(requests[1].method, QString("POST"));
    QCOMPARE(requests[1].path, moved);
    // The body must not be empty, so that the equality below proves the body was sent again and
    // not that both requests had none.
    QVERIFY(!requests[0].body.isEmpty());
    QCOMPARE(requests[1].body, requests[0].body);
    QCOMPARE(requests[1].header("Content-Type"), requests[0].header("Content-Type"));
    QCOMPARE(requests[1].header("Content-Length"), QByteArray::number(requests[0].body.size()));
}

void ServerHttpsClientTest::headRequestWaitsForNoBody()
{
    // The answer announces 100000 bytes; a request that waited for them would hit the 1 s low-speed limit.
    QJsonObject head = ZebTestServer::rule("HEAD", "/zeb_installer_app_manifest", 200, QByteArray(100000, 'x'));
    rig.server.setRules({head});
    HttpsClient client(rig.settings());
    bool ok = false;
    client.slotCheckConnection(&ok);
    QVERIFY(ok);
    const auto requests = rig.server.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QString("HEAD"));

    // The same client with a 503 answer: only a good status counts as a connection.
    rig.server.setRules({ZebTestServer::rule("HEAD", "/zeb_installer_app_manifest", 503)});
    client.slotCheckConnection(&ok);
    QVERIFY(!ok);
}

void ServerHttpsClientTest::failOnErrorLeavesNoBody()
{
    // The session check fails on error statuses (no body); the access check reads status and body.
    rig.server.setRules({ZebTestServer::rule("GET", "/login_check", 403, "forbidden page"),
                         ZebTestServer::rule("GET", "/device_installer_access", 500, "server page")});
    HttpsClient client(rig.settings());
    zebtest::MessageCapture messages;
    bool ok = true;
    client.slotIsLogin(&ok);
    QVERIFY(!ok);
    client.slotIsUserCanInstall(&ok);
    QVERIFY(!ok);
    QCOMPARE(messages.lines(),
             (QStringList{"debug No active server session http code: 403 curl ret: 22",
                          "warning slotIsUserCanInstall failed http code: 500 curl ret: 0 payload: \"server page\""}));
}

void ServerHttpsClientTest::timeLimits_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("lowSpeedSeconds");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message"); // of the modules request
    QTest::addColumn<QStringList>("log");

    // Limits at a tenth unless a row says otherwise: the session check and the installer version
    // request have 1.5 s in all. A transfer below 4096 bytes/s for the low-speed time is aborted, but
    // only in requests without a total limit of their own.
    QTest::newRow("slow answer hits the total limit")
        << QJsonObject{{"path", "/login_check"}, {"delay_ms", 4000}, {"body", "OK"}} << "isLogin" << 10 << 0.1 << false
        << "" << QStringList{"warning slotIsLogin failed http code: 0 curl ret: 28 payload: \"<empty>\""};
    // The server sends the first 3 bytes, "[1,", then pauses 5 s; the 1 s low-speed limit ends it,
    // and the payload shows the part that came.
    QTest::newRow("stall after the headers hits the low-speed limit")
        << QJsonObject{{"path", "/device_fw_versions_list"},
                       {"body", "[1,2,3]"},
                       {"stall_after", 3},
                       {"stall_ms", 5000}}
        << "list" << 1 << 0.1 << false << ""
        << QStringList{
               QString("critical Failed response get device firmware versions list endpoint: /device_fw_versions_list "
                       "http code: 200 curl ret: 28 curl error: %1 payload: \"[1,\"")
                   .arg(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT))};
    // Before the headers the status is still 0 and nothing was read.
    QTest::newRow("stall before the headers hits the low-speed limit")
        << QJsonObject{{"path", "/device_fw_versions_list"}, {"delay_ms", 5000}} << "list" << 1 << 0.1 << false << ""
        << QStringList{
               QString("critical Failed response get device firmware versions list endpoint: /device_fw_versions_list "
                       "http code: 0 curl ret: 28 curl error: %1 payload: \"<empty>\"")
                   .arg(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT))};
    // A low-speed time of 60 s leaves only the request's own 1.5 s limit, which ends it; the
    // manifest failure has no detail line.
    QTest::newRow("installer version request stalled past its total limit")
        << QJsonObject{{"path", "/zeb_installer_app_manifest"},
                       {"body", "{\"version\":[1,2,3]}"},
                       {"stall_after", 3},
                       {"stall_ms", 5000}}
        << "version" << 60 << 0.1 << false << "" << QStringList{"critical Failed response get ZEB installer version"};
    // At 0.4 the session check has 6 s in all: a silence of 1.8 s is longer than the low-speed time
    // but well within the request's own limit, also on a busy machine.
    QTest::newRow("session check: own limit not cut by the low-speed time")
        << QJsonObject{{"path", "/login_check"}, {"delay_ms", 1800}, {"body", "OK"}} << "isLogin" << 1 << 0.4 << true
        << "" << QStringList();
    // At 0.06 the modules request has 7.2 s in all.
    QTest::newRow("modules request: own limit not cut by the low-speed time")
        << QJsonObject{{"path", "/zeb_modules"}, {"delay_ms", 2000}, {"body", "PK\x03\x04 modules"}} << "modules" << 1
        << 0.06 << true << "" << QStringList();
    // At 0.03 the modules request has 3.6 s, less than the 6 s delay. It logs nothing, and the
    // failure shows only in the returned text.
    QTest::newRow("modules request stalled past its own limit")
        << QJsonObject{{"path", "/zeb_modules"}, {"delay_ms", 6000}, {"body", "PK\x03\x04 modules"}} << "modules" << 1
        << 0.03 << false << "Network error: " + QString(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) << QStringList();
}

void ServerHttpsClientTest::timeLimits()
{
    QFETCH(QJsonObject, rule);
    QFETCH(QString, request);
    QFETCH(int, lowSpeedSeconds);
    QFETCH(double, scale);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    QFETCH(QStringList, log);
    rig.server.setRules({rule});
    HttpsClientSettings s = rig.settings();
    s.lowSpeedSeconds = lowSpeedSeconds;
    s.timeLimitScale = scale;
    HttpsClient client(s);
    zebtest::MessageCapture messages;
    if (request == "isLogin") {
        // result starts as the opposite of ok, so a slot that never writes it fails.
        bool result = !ok;
        client.slotIsLogin(&result);
        QCOMPARE(result, ok);
    } else if (request == "list") {
        QSignalSpy spy(&client, &HttpsClient::signalVersionsListFromServer);
        client.slotGetVersionsListForDevice(false);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(1).toBool(), ok);
    } else if (request == "modules") {
        long status = 0;
        std::string text;
        QCOMPARE(client.downloadZebModulesPackage(rig.scratch.filePath("home/m.zip"), 3, Version(), &status, &text),
                 ok);
        QCOMPARE(QString::fromStdString(text), message);
    } else {
        QSignalSpy spy(&client, &HttpsClient::signalVersionFromServer);
        client.slotGetVersion();
        // A refused version request emits nothing, and a good one emits exactly once.
        QCOMPARE(spy.size(), ok ? 1 : 0);
    }
    QCOMPARE(messages.lines(), log);
}

void ServerHttpsClientTest::trickleEndsAtTheTotalLimit_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");

    QTest::newRow("login") << "POST"
                           << "/login";
    QTest::newRow("logout") << "GET"
                            << "/logout";
    QTest::newRow("password reset") << "POST"
                                    << "/reset";
    QTest::newRow("firmware list") << "GET"
                                   << "/device_fw_versions_list";
}

// A server that keeps sending a byte now and then never trips the low-speed limit; the account and
// list requests, which the window's blocking checks may wait behind, end at their 30 s total limit
// (3 s at a tenth).
void ServerHttpsClientTest::trickleEndsAtTheTotalLimit()
{
    QFETCH(QString, method);
    QFETCH(QString, path);
    // 400 bytes at one byte per 100 ms would take 40 s, well past the scaled 3 s limit.
    QJsonObject rule = ZebTestServer::rule(method, path, 200, QByteArray(400, 'x'));
    rule["chunk_size"] = 1;
    rule["chunk_delay_ms"] = 100;
    rig.server.setRules({rule});
    HttpsClientSettings s = rig.settings();
    // 1 byte/s for 60 s cannot trip while the trickle brings 10 bytes/s, so only the total limit
    // can end the request.
    s.lowSpeedBytesPerSecond = 1;
    s.lowSpeedSeconds = 60;
    HttpsClient client(s);
    zebtest::MessageCapture messages;

    QElapsedTimer clock;
    clock.start();
    QString message;
    if (path == "/login") {
        const ActionResult result = loginWith(client);
        QVERIFY(!result.success);
        message = QString::fromStdString(result.message);
    } else if (path == "/logout") {
        QSignalSpy spy(&client, &HttpsClient::signalLogoutResult);
        client.slotLogout();
        QCOMPARE(spy.size(), 1);
        QVERIFY(!spy.at(0).at(0).value<ActionResult>().success);
        message = QString::fromStdString(spy.at(0).at(0).value<ActionResult>().message);
    } else if (path == "/reset") {
        QSignalSpy spy(&client, &HttpsClient::signalForgotResult);
        client.slotResetPassword("installer");
        QCOMPARE(spy.size(), 1);
        QVERIFY(!spy.at(0).at(0).value<ActionResult>().success);
        message = QString::fromStdString(spy.at(0).at(0).value<ActionResult>().message);
    } else {
        QSignalSpy spy(&client, &HttpsClient::signalVersionsListFromServer);
        client.slotGetVersionsListForDevice(false);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(1).toBool(), false);
        message = messages.lines().join('\n');
    }
    const qint64 elapsed = clock.elapsed();
    // At least 2500 ms shows it was not cut early; under 20000 shows it did not wait for the whole
    // 40 s body.
    QVERIFY2(elapsed >= 2500 && elapsed < 20000, qPrintable(QString::number(elapsed)));
    // Cut short: the list logs libcurl's time-out, an account answer holds only the part that came.
    if (path == "/device_fw_versions_list")
        QVERIFY2(message.contains("curl ret: 28"), qPrintable(message));
    else
        QVERIFY2(message.size() < 400, qPrintable(message));
    rig.server.setRules({});
}

void ServerHttpsClientTest::downloadProgress()
{
    // 1000 bytes of i * 7 truncated to a char, a pattern that a lost or shifted chunk would break.
    QByteArray package(1000, '\0');
    for (int i = 0; i < package.size(); ++i)
        package[i] = char(i * 7);
    // The body goes as base64 because zero and non-UTF-8 bytes cannot travel in a JSON string. 10
    // chunks of 100 bytes, 40 ms apart, give the progress several steps.
    rig.server.setRules({QJsonObject{{"path", "/zeb_installer_app"},
                                     {"body_b64", QString::fromLatin1(package.toBase64())},
                                     {"chunk_size", 100},
                                     {"chunk_delay_ms", 40}}});
    HttpsClientSettings s = rig.settings();
    s.lowSpeedBytesPerSecond = 1; // the slow stream is the point here
    HttpsClient client(s);
    QSignalSpy progress(&client, &HttpsClient::signalProgress);
    QSignalSpy rate(&client, &HttpsClient::signalBytesSec);
    QSignalSpy done(&client, &HttpsClient::signalDownloadUpdaterDone);
    const QString zip = rig.scratch.filePath("home/downloads/update.zip");
    client.slotDownloadVarneloUpdater(zip, false);

    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(0).value<CURLcode>(), CURLE_OK);
    QCOMPARE(done.at(0).at(1).toLongLong(), 200);
    QCOMPARE(readBytes(zip), package);

    // At least three progress reports, never decreasing, never above 100, ending at 100, with at
    // least three distinct values.
    QVERIFY(progress.size() >= 3);
    int last = -1;
    QSet<int> seen;
    for (const auto& args : progress) {
        const int p = args.at(0).toInt();
        QVERIFY(p >= last && p <= 100);
        last = p;
        seen.insert(p);
    }
    QCOMPARE(last, 100);
    QVERIFY2(seen.size() >= 3, "intermediate percentages expected");

    // The first interval only records its byte count; later ones report bytes over the interval.
    QVERIFY(!rate.isEmpty());
    qlonglong before = 0;
    for (const auto& args : rate) {
        const qlonglong bytes = args.at(0).toLongLong();
        const qlonglong total = args.at(1).toLongLong();
        const qlonglong now = args.at(2).toLongLong();
        // total is the 1000 bytes the answer announced.
        QCOMPARE(total, 1000);
        // An interval in which the stream stood still (a busy machine) reports no new bytes.
        QVERIFY(now >= before && now <= 1000);
        // bytes, the amount over one interval, is always below the running count now.
        QVERIFY(bytes >= 0 && bytes < now);
        before = now;
    }
    // At least one report saw bytes arrive.
    QVERIFY(before > 0);
}

void ServerHttpsClientTest::downloadOfUnknownSizeReportsNoProgress()
{
    rig.server.setRules({QJsonObject{
        {"path", "/zeb_installer_app"}, {"body", "PK\x03\x04 unknown size"}, {"no_content_length", true}}});
    HttpsClient client(rig.settings());
    QSignalSpy progress(&client, &HttpsClient::signalProgress);
    QSignalSpy done(&client, &HttpsClient::signalDownloadUpdaterDone);
    const QString zip = rig.scratch.filePath("home/update.zip");
    client.slotDownloadVarneloUpdater(zip, false);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.at(0).at(0).value<CURLcode>(), CURLE_OK);
    QCOMPARE(readBytes(zip), QByteArray("PK\x03\x04 unknown size"));
    QCOMPARE(progress.size(), 0);
}

void ServerHttpsClientTest::failedGlobalInit()
{
    HttpsClientSettings s = rig.settings();
    // The injected global init fails, so the constructor logs one critical line and every request
    // below answers without networking.
    s.globalInit = [] { return CURLE_FAILED_INIT; };
    zebtest::MessageCapture messages;
    HttpsClient client(s);
    QCOMPARE(messages.lines(), QStringList{"critical Failed to init https client"});
    messages.clear();

    // The line about the failed init was cleared, so only the request lines are counted from here.
    QCOMPARE(loginWith(client).message, std::string("HTTPS client initialization failed"));

    // Logout, register and both resets answer too.
    QSignalSpy logout(&client, &HttpsClient::signalLogoutResult);
    QSignalSpy reg(&client, &HttpsClient::signalRegResult);
    QSignalSpy forgot(&client, &HttpsClient::signalForgotResult);
    QSignalSpy reset(&client, &HttpsClient::signalResetResult);
    client.slotLogout();
    client.slotRegister("u", "p", "e@x.org");
    client.slotResetPassword("u");
    client.slotResetByToken("t", "p");
    for (QSignalSpy* spy : {&logout, &reg, &forgot, &reset}) {
        QCOMPARE(spy->size(), 1);
        const auto result = spy->at(0).at(0).value<ActionResult>();
        QVERIFY(!result.success);
        QCOMPARE(result.message, std::string("HTTPS client initialization failed"));
    }

    bool ok = true;
    client.slotIsLogin(&ok);
    QVERIFY(!ok);
    QSignalSpy updater(&client, &HttpsClient::signalDownloadUpdaterDone);
    client.slotDownloadVarneloUpdater(rig.scratch.filePath("home/u.zip"), false);
    QCOMPARE(updater.size(), 1);
    QCOMPARE(updater.at(0).at(0).value<CURLcode>(), CURLE_FAILED_INIT);
    // A failed updater download leaves no file behind.
    QVERIFY(!QFile::exists(rig.scratch.filePath("home/u.zip")));

    // One line per call made after the clear: login, logout, register, both resets, the session
    // check and the updater give 7.
    QCOMPARE(messages.lines().filter("!curl_global_init_ok").size(), 7);
    // No call reached the server.
    QVERIFY(rig.server.requests().isEmpty());
}

void ServerHttpsClientTest::resultsTravelQueued()
{
    // As in the program: the client lives on a worker thread, requests and answers are queued.
    QThread worker;
    auto* client = new HttpsClient(rig.settings());
    client->moveToThread(&worker);
    // deleteLater on finished deletes the client on its own thread once its loop ends.
    connect(&worker, &QThread::finished, client, &QObject::deleteLater);
    worker.start();

    QList<ActionResult> logins;
    QList<bool> listFlags;
    // With this as context the lambdas run on the test thread, so the answers cross threads
    // queued.
    connect(client, &HttpsClient::signalLoginResult, this, [&](ActionResult r) { logins << r; });
    connect(client, &HttpsClient::signalVersionsListFromServer, this,
            [&](QList<DeviceFWVersions>, bool success) { listFlags << success; });
    QMetaObject::invokeMethod(client, "slotLogin", Qt::QueuedConnection, Q_ARG(QString, kUser),
                              Q_ARG(QString, kPassword));
    QMetaObject::invokeMethod(client, "slotGetVersionsListForDevice", Qt::QueuedConnection, Q_ARG(bool, false));
    // QTRY processes events for up to 20 s. The list was queued after the login, so its answer
    // also means the login is done.
    QTRY_COMPARE_WITH_TIMEOUT(listFlags.size(), 1, 20000);
    QCOMPARE(logins.size(), 1);
    QVERIFY(logins.at(0).success);
    QCOMPARE(listFlags.at(0), true);

    bool loggedIn = false;
    // BlockingQueuedConnection waits until the slot has run on the worker, so loggedIn is written
    // before the call returns.
    QMetaObject::invokeMethod(client, "slotIsLogin", Qt::BlockingQueuedConnection, Q_ARG(bool*, &loggedIn));
    QVERIFY(loggedIn);
    // The thread is stopped and joined before it goes out of scope.
    worker.quit();
    worker.wait();
}

void ServerHttpsClientTest::sessionStoredAndSent()
{
    HttpsClient client(rig.settings());
    // A first run before any jar exists, and no longer one after a login has stored a session.
    QVERIFY(client.isFirstRun());
    QVERIFY(loginWith(client).success);

    const QString jar = rig.currentCookies();
    QVERIFY(cookieFileHasSession(jar));
    QCOMPARE(permissionsOf(jar), ownerOnly());
    QVERIFY(!client.isFirstRun());

    bool ok = false;
    client.slotIsLogin(&ok);
    QVERIFY(ok);
    const auto requests = rig.server.requests();
    QCOMPARE(requests.size(), 2);
    // The login went without a cookie; the session check sends the stored id.
    QVERIFY(requests[0].header("Cookie").isEmpty());
    QVERIFY(requests[1].header("Cookie").startsWith("id="));
    QCOMPARE(permissionsOf(jar), ownerOnly());

    // A jar left readable by others is restricted by the next request.
    QVERIFY(QFile::setPermissions(jar, ownerOnly() | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    client.slotIsLogin(&ok);
    QVERIFY(ok);
    QCOMPARE(permissionsOf(jar), ownerOnly());

    // A new client (a new run) sends the stored session.
    HttpsClient later(rig.settings());
    later.slotIsLogin(&ok);
    QVERIFY(ok);
}

void ServerHttpsClientTest::logoutClearsAllCookieFiles()
{
    HttpsClient client(rig.settings());
    QVERIFY(loginWith(client).success);
    // Session lines in both older cookie files, which logout must remove along with the current
    // jar.
    QVERIFY(writeBytes(rig.varneloCookies(), kSessionLine));
    QVERIFY(writeBytes(rig.programCookies(), kSessionLine));

    QSignalSpy logout(&client, &HttpsClient::signalLogoutResult);
    client.slotLogout();
    QCOMPARE(logout.size(), 1);
    const auto result = logout.at(0).at(0).value<ActionResult>();
    QVERIFY(result.success);
    QCOMPARE(result.message, std::string("Logged out successfully"));
    for (const QString& f : {rig.currentCookies(), rig.varneloCookies(), rig.programCookies()})
        QVERIFY2(!QFile::exists(f), qPrintable(f));

    bool ok = true;
    client.slotIsLogin(&ok);
    QVERIFY(!ok);
    // After logout the session check sends no Cookie header at all.
    QVERIFY(rig.server.requests().last().header("Cookie").isEmpty());

    // Without the server the local session is cleared all the same.
    QVERIFY(loginWith(client).success);
    HttpsClientSettings offline = rig.settings();
    // No server answers at port 1, so the logout fails to connect yet still removes the jar the
    // earlier login wrote.
    offline.baseUrl = "https://127.0.0.1:1";
    HttpsClient unreachable(offline);
    QSignalSpy offlineLogout(&unreachable, &HttpsClient::signalLogoutResult);
    unreachable.slotLogout();
    QCOMPARE(QString::fromStdString(offlineLogout.at(0).at(0).value<ActionResult>().message),
             networkError(CURLE_COULDNT_CONNECT));
    QVERIFY(!QFile::exists(rig.currentCookies()));
}

void ServerHttpsClientTest::cookieFileHasSessionRules_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("session");
    // A missing file has no session; the test writes no file for an empty content.
    QTest::newRow("missing file") << QByteArray() << false;
    QTest::newRow("comments and other cookies")
        << QByteArray("# Netscape HTTP Cookie File\n\n127.0.0.1\tFALSE\t/\tTRUE\t0\tlang\ten\n") << false;
    QTest::newRow("HttpOnly cookie") << QByteArray(kSessionLine) << true;
    // A line counts when, after leading blanks, it starts with "#HttpOnly_" exactly as written, or
    // when the cookie name is exactly id; the ID, sid and lower-case rows show how strict the
    // match is.
    QTest::newRow("HttpOnly behind blanks") << QByteArray("   #HttpOnly_x\tFALSE\t/\tTRUE\t0\tk\tv\n") << true;
    QTest::newRow("cookie named id") << QByteArray("127.0.0.1\tFALSE\t/\tTRUE\t0\tid\tabc\n") << true;
    QTest::newRow("cookie named ID") << QByteArray("127.0.0.1\tFALSE\t/\tTRUE\t0\tID\tabc\n") << false;
    QTest::newRow("cookie named sid") << QByteArray("127.0.0.1\tFALSE\t/\tTRUE\t0\tsid\tabc\n") << false;
    QTest::newRow("lower-case httponly") << QByteArray("#httponly_x\tFALSE\t/\tTRUE\t0\tk\tv\n") << false;
}

void ServerHttpsClientTest::cookieFileHasSessionRules()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, session);
    const QString path = rig.scratch.filePath("probe.txt");
    // Removed first so that an empty row tests a file that does not exist.
    QFile::remove(path);
    if (!content.isEmpty())
        QVERIFY(writeBytes(path, content));
    QCOMPARE(cookieFileHasSession(path), session);
}

void ServerHttpsClientTest::migration_data()
{
    QTest::addColumn<QByteArray>("current");
    QTest::addColumn<QByteArray>("varnelo");
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QByteArray>("result");
    QTest::addColumn<QStringList>("log");

    // Cookie files with a session line, or only a lang cookie, for the current path and the two
    // older ones.
    const QByteArray noSession("# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tTRUE\t0\tlang\ten\n");
    const QByteArray varnelo("#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\tid\tfrom-varnelo\n");
    const QByteArray program("#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\tid\tfrom-program\n");
    const QByteArray own("#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\tid\town\n");
    const QStringList migrated{"info Migrated saved server session"};

    // A current file without a session is replaced by the first older file that has one; legacy[0]
    // wins over legacy[1].
    QTest::newRow("Varnelo file over one without session")
        << noSession << varnelo << QByteArray() << varnelo << migrated;
    QTest::newRow("program folder file when none in Varnelo")
        << QByteArray() << QByteArray() << program << program << migrated;
    QTest::newRow("both older files: Varnelo wins") << QByteArray() << varnelo << program << varnelo << migrated;
    // An older file without a session is passed over for the next one.
    QTest::newRow("older file without session skipped") << QByteArray() << noSession << program << program << migrated;
    // A current session is never replaced, and nothing is logged.
    QTest::newRow("current session kept") << own << varnelo << program << own << QStringList();
    QTest::newRow("nothing to migrate") << noSession << noSession << QByteArray() << noSession << QStringList();
}

void ServerHttpsClientTest::migration()
{
    QFETCH(QByteArray, current);
    QFETCH(QByteArray, varnelo);
    QFETCH(QByteArray, program);
    QFETCH(QByteArray, result);
    QFETCH(QStringList, log);

    const SessionCookieFiles files = rig.cookieFiles();
    if (!current.isEmpty())
        QVERIFY(writeBytes(files.current, current));
    if (!varnelo.isEmpty())
        QVERIFY(writeBytes(files.legacy[0], varnelo));
    if (!program.isEmpty())
        QVERIFY(writeBytes(files.legacy[1], program));

    zebtest::MessageCapture messages;
    migrateLegacyCookieFile(files);
    // The second call finds a current session and does nothing, so the log holds at most one line.
    migrateLegacyCookieFile(files); // once migrated, nothing more happens
    QCOMPARE(messages.lines(), log);
    QCOMPARE(readBytes(files.current), result);
    // A migrated file must be owner-only like the jar itself.
    if (!log.isEmpty())
        QCOMPARE(permissionsOf(files.current), ownerOnly());
    // The older files stay.
    QCOMPARE(readBytes(files.legacy[0]), varnelo);
    QCOMPARE(readBytes(files.legacy[1]), program);

    // The current path listed among the older ones is skipped.
    QVERIFY(QFile::remove(files.current) || !QFile::exists(files.current));
    messages.clear();
    QVERIFY(writeBytes(files.current, "# none\n"));
    // With the current path as the only older one, there is nothing to migrate and nothing is
    // logged.
    migrateLegacyCookieFile(SessionCookieFiles{files.current, {files.current}});
    QVERIFY(messages.lines().isEmpty());
}

void ServerHttpsClientTest::migrationSkipsFileOfAnotherUser()
{
    const SessionCookieFiles files = rig.cookieFiles();
    // The second older file holds a session line before it is given away.
    QVERIFY(writeBytes(files.legacy[1], kSessionLine));
#ifndef Q_OS_UNIX
    QSKIP("gives the file to another user through a POSIX owner");
#else
    // Only root can change a file's owner, so the test skips when not root or when chown fails.
    if (::geteuid() != 0 || ::chown(QFile::encodeName(files.legacy[1]).constData(), 65534, 65534) != 0)
        QSKIP("needs root to give a file to another user");

    zebtest::MessageCapture messages;
    HttpsClient client(rig.settings());
    bool ok = true;
    client.slotIsLogin(&ok);
    QVERIFY(!ok);
    QVERIFY(!cookieFileHasSession(files.current));
    // The refused file is not used: no session in the current jar and no Cookie sent.
    QVERIFY(rig.server.requests().last().header("Cookie").isEmpty());
    // "igrated" matches both "migrated" and "Migrated", so the refusal and a later success are
    // both caught.
    QCOMPARE(messages.lines().filter("igrated"),
             QStringList{"warning Saved server session not migrated, file belongs to another user: \"" + files.legacy[1]
                         + "\""});

    // Owned by the current user it is taken.
    QCOMPARE(::chown(QFile::encodeName(files.legacy[1]).constData(), ::geteuid(), ::getegid()), 0);
    messages.clear();
    client.slotIsLogin(&ok);
    QCOMPARE(messages.lines().filter("igrated"), QStringList{"info Migrated saved server session"});
    // The next request migrates the file and sends its id value, so the refusal is tried again on
    // later requests.
    QCOMPARE(rig.server.requests().last().header("Cookie"), QByteArray("id=legacy-session"));
#endif
}

void ServerHttpsClientTest::standardCookiePaths()
{
    const QString home = rig.home();
    // The current jar lies below home; the older paths are one below home and one in configs
    // beside the program.
    QCOMPARE(cookieFilePath(), home + "/VantorelRovu/ZEBDeviceInstaller/Session.txt");
    QCOMPARE(legacyCookieFilePaths(), (QStringList{home + "/VantorelRovu/Varnelo/Session.txt",
                                                   QCoreApplication::applicationDirPath() + "/configs/Session.txt"}));
    // standard() returns the same paths, with the older ones in the order that decides which wins
    // a migration.
    const SessionCookieFiles standard = SessionCookieFiles::standard();
    QCOMPARE(standard.current, cookieFilePath());
    QCOMPARE(standard.legacy, legacyCookieFilePaths());
}

QTEST_GUILESS_MAIN(ServerHttpsClientTest)

#include "tst_server_https_client.moc"
