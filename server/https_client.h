#pragma once

#include "server/device_version_data.h"
#include "server/server_address.h"
#include "server/server_results.h"
#include "server/session_cookie_file.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QThread>

#include <curl/curl.h>
#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

class QElapsedTimer;
class QFile;

Q_DECLARE_METATYPE(CURLcode)

// What a client talks to and how long it waits. The program uses the defaults; tests point it at
// their own server and CA and shorten the limits.
struct HttpsClientSettings
{
    std::string baseUrl = serverBaseUrl;
    // CA certificates (PEM) handed to libcurl in place of the compiled-in bundle when not empty.
    QByteArray caBundlePem;
    QString caBundleResource = QStringLiteral(":/certs/cabundle.pem");
    // Folder searched for "cabundle.pem"; empty: the program's folder.
    QString programDir;
    // Cookie files; unset: SessionCookieFiles::standard(), worked out for every request.
    std::optional<SessionCookieFiles> cookieFiles;
    // Multiplies every connect and total time limit.
    double timeLimitScale = 1.0;
    // Connect limit of the requests that have none of their own, in seconds.
    long fallbackConnectSeconds = 30;
    // A request without a total limit of its own is aborted when slower than lowSpeedBytesPerSecond
    // (averaged over a few seconds) for lowSpeedSeconds, so a stalled server cannot hold the worker
    // thread for ever. Requests with a total limit end by that limit only.
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 60;
    long maxRedirects = 5;
    // Interval of the download and upload rate reports, in milliseconds.
    qint64 rateIntervalMs = 1000;
    // libcurl's global initialisation; null: curl_global_init(CURL_GLOBAL_ALL), once per process.
    CURLcode (*globalInit)() = nullptr;
};

// The installer's client of the maker's HTTPS server. Every slot runs one synchronous request on the
// thread the object lives on; its own thread is never started.
class HttpsClient : public QThread
{
    Q_OBJECT

public:
    explicit HttpsClient(QObject* parent = nullptr);
    explicit HttpsClient(const HttpsClientSettings& settings, QObject* parent = nullptr);
    ~HttpsClient() override;

    bool isFirstRun();

    // Runs the modules package request; true when the ZIP was written to path.
    bool downloadZebModulesPackage(QString path, uint32_t serial_n, Version fw_version, long* http_code,
                                   std::string* message);

signals:
    void signalProgress(int progress);
    void signalSpeed(double speed);
    void signalBytesSec(qlonglong bytes_per_sec, qlonglong total, qlonglong now);
    void signalVersionFromServer(Version version);
    void signalLoginResult(ActionResult result);
    void signalLogoutResult(ActionResult result);
    void signalRegResult(ActionResult result);
    void signalForgotResult(ActionResult result);
    void signalResetResult(ActionResult result);
    void signalHwIdUploadDone(CURLcode result, long http_code, std::string payload);
    void signalDownloadDone(CURLcode result, long http_code);
    void signalDownloadUpdaterDone(CURLcode result, long http_code);
    void signalZebProvisionDone(ZebProvisionResult result);
    void signalZebInstallReportDone(ZebInstallReportResult result);
    void signalVersionsListFromServer(QList<DeviceFWVersions> versions, bool success);

public slots:
    void slotLogin(QString username, QString psw);
    void slotLogout();
    void slotClearSession();
    void slotRegister(QString username, QString psw, QString email);
    void slotResetPassword(QString username);
    void slotResetByToken(QString token, QString psw);

    void slotDownloadFromServer(QString path, QString url);
    void slotDownloadFromServerForDevice(QString path, QString url, bool beta);
    void slotDownloadZebModulesPackage(QString path, uint serial_n, Version fw_version, bool* success,
                                       QString* message);
    void slotDownloadVarneloUpdater(QString zipPath, bool unused);

    void slotCheckConnection(bool* ok);
    void slotIsLogin(bool* ok);
    void slotIsUserCanInstall(bool* ok);
    void slotIsBetaTester(bool* out);

    void slotProvisionZeb(uint64_t esp_id);
    void slotProvisionZeb(uint64_t esp_id, ZebProvisionResult* result);
    void slotSendZebInstallReport(uint64_t esp_id, uint32_t serial_n, Version fw_version, bool readback_ok,
                                  QString message);
    void slotSendZebInstallReport(uint64_t esp_id, uint32_t serial_n, Version fw_version, bool readback_ok,
                                  QString message, ZebInstallReportResult* result);

    void slotGetVersion();

    void slotGetVersionsList();
    void slotGetVersionsListForDevice(bool beta);
    void slotGetLatestVersionForDevice(bool beta, DeviceFWVersions* version, bool* success);

private:
    struct Request;
    struct Transfer;

    friend size_t FileWriteCallback(void* data, size_t size, size_t count, void* userdata);
    friend int ProgressCallback(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                curl_off_t ulnow);

    // One request through the common frame; an unusable client gives Transfer::started false.
    Transfer perform(const Request& request);
    // A JSON account request (register, both resets).
    Request accountJsonPost(const char* path, const nlohmann::json& body) const;
    // A JSON POST about the device (provisioning, install report): 10 s to connect, 30 s in all.
    Request deviceJsonPost(const char* path, const nlohmann::json& body) const;
    std::string url(const char* path) const;
    SessionCookieFiles cookieFiles() const;
    // Whether the cookie file now holds a login the next request sends; when the answer set session
    // cookies (setCookieHeaders: its Set-Cookie values), one of those.
    bool sessionCookieStored(const QList<QByteArray>& setCookieHeaders) const;
    void applyCaBundle(CURL* handle);
    bool fileDownload(const QString& path, const std::string& url, const char* deviceType, CURLcode* code, long* status,
                      bool* opened);

    QElapsedTimer* transferClock = nullptr;
    qint64 lastDownloadBytes = 0;
    qint64 lastUploadBytes = 0;
    QFile* targetFile = nullptr;
    std::atomic_bool abortRequested{false};
    bool curl_global_init_ok = true;

    HttpsClientSettings settings;
    // CA certificates of the bundle source chosen on first use; libcurl reads them in place.
    bool caBundleLoaded = false;
    QByteArray caBundle;
    QByteArray caBundleFilePath;
};

// Helpers of the request frame.
std::string serverUrl(const char* path);
size_t stringWriteCallback(char* data, size_t size, size_t count, void* userdata);
size_t FileWriteCallback(void* data, size_t size, size_t count, void* userdata);
int ProgressCallback(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
bool is_success_http_code_curl_ret(long http_code, CURLcode curl_ret);
std::string curlFailureMessage(const std::string& body, CURLcode code, long httpCode);
// A server answer as a person can read it in a message: short printable text as it is; a longer
// text or binary data named by lead, its kind and size, text with a short excerpt.
std::string answerTextForPerson(const std::string& body, const std::string& lead);
QString responsePreview(const std::string& body, size_t maxLen = 500);
