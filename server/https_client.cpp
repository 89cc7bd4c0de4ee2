/*
 * Runs the installer's HTTPS requests through libcurl on a QThread-derived client: login and
 * account requests, session and access checks, the installer manifest, the firmware list and the
 * latest release, file downloads, the modules package, device provisioning and the install report.
 * Each request is described by a Request value and run by perform, which builds one easy handle,
 * applies the CA bundle, the cookie jar, https-only protocols, time limits and the write
 * callbacks, and returns a Transfer holding the curl code, the status and the body. The slots
 * judge that Transfer and answer through signals or out-pointers. Bodies held in memory are capped
 * per request, while downloads stream into targetFile. Server text meant for a person passes
 * through answerTextForPerson or curlFailureMessage, which quote short printable answers and
 * otherwise name the answer's kind and size.
 */
#include "server/https_client.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <vector>

using nlohmann::json;

namespace {

const char kClientHeader[] = "X-VN-Client: 2";
const char kJsonType[] = "Content-Type: application/json";
const char kAccountAgent[] = "User-Agent: VarneloUser";
const char kInitFailed[] = "HTTPS client initialization failed";
const char kNoSessionStored[] = "Login failed: no usable session cookie was stored";
const char kUnexpectedAnswer[] = "Unexpected server answer";

// Largest answer held in memory, per request; a longer answer ends the transfer. Downloads into a
// file are streamed and have no such limit.
// Account, check, installer version, latest firmware, provisioning and report answers are short
// JSON or text; 1 MiB also holds any error page a proxy may send instead.
constexpr size_t kShortAnswerBytes = size_t(1) << 20;
// The firmware list grows by a few hundred bytes per release: 8 MiB holds tens of thousands.
constexpr size_t kFirmwareListBytes = size_t(8) << 20;
// A modules package is unpacked into the device's littlefs partition, which lies inside its 16 MiB
// flash (the OTA data sit at 0xC10000); 32 MiB holds any such package with its ZIP overhead.
constexpr size_t kModulesPackageBytes = size_t(32) << 20;

// Longest exception or server text put into a log line or a message.
constexpr size_t kErrorTextBytes = 500;
// Characters of a long answer quoted in a message for the user.
constexpr qsizetype kAnswerExcerptChars = 200;
// Total limit of the account and list requests: the window's blocking checks may wait behind one,
// so none may hold the worker thread longer.
constexpr long kWindowRequestSeconds = 30;

// The beta flag only changes this header's value; every other part of a request stays the same.
const char* deviceTypeHeader(bool beta)
{
    return beta ? "DeviceType: ZEB_BETA" : "DeviceType: ZEB";
}

// Built on each call from the formatted installer version, so the agent ends in "/1.4.15" for a
// version of 1, 4 and 15.
std::string installerAgent()
{
    return std::string("User-Agent: ZEBDeviceInstaller/") + getCurrentVersionChar();
}

// Compact JSON, keys in ascending order, UTF-8 unescaped.
std::string compactJson(const json& value)
{
    // The replace error handler makes dump substitute invalid UTF-8 coming from a QString
    // conversion instead of throwing, so a request body can always be built.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// An exception's text cut to kErrorTextBytes: a parser's message repeats the token it failed on,
// which a hostile answer can make as long as the whole answer.
std::string errorText(const std::exception& e)
{
    std::string text = e.what();
    if (text.size() > kErrorTextBytes) {
        text.resize(kErrorTextBytes);
        text += "...";
    }
    return text;
}

// The kind of a server answer, for a message that names it instead of quoting it.
const char* answerKind(const std::string& body, bool printable)
{
    // These are the local-header bytes that every ZIP archive starts with. They are tested before
    // the text checks, because archive data is arbitrary bytes.
    static const char zipSignature[] = {'P', 'K', 3, 4};
    if (body.size() >= 4 && body.compare(0, 4, zipSignature, 4) == 0)
        return "ZIP data";
    if (!printable)
        return "binary data";
    // Only the first 256 bytes are looked at for an HTML start. They are trimmed and lowered
    // first, so " <!DOCTYPE HTML>" also matches. fromRawData reads the body in place without
    // copying it.
    const QByteArray start = QByteArray::fromRawData(body.data(), qsizetype(std::min<size_t>(body.size(), 256)))
                                 .trimmed()
                                 .toLower();
    if (start.startsWith("<!doctype html") || start.startsWith("<html"))
        return "HTML page";
    // With exceptions off, parse returns a discarded value instead of throwing. The whole body is
    // parsed, and its size is bounded by the request's answer limit.
    if (!json::parse(body, nullptr, false).is_discarded())
        return "JSON";
    return "text";
}

// Valid UTF-8 without control characters other than tab and line breaks.
bool isPrintableText(const std::string& text, QString& decoded)
{
    // In Stateless mode the decoder keeps no partial sequence between calls, so a body that ends
    // inside a multi-byte character sets hasError and counts as not printable.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    decoded = decoder.decode(QByteArrayView(text.data(), qsizetype(text.size())));
    if (decoder.hasError())
        return false;
    for (const QChar c : qAsConst(decoded)) {
        // Other_Control covers the C0 and C1 control characters. Tab, CR and LF are let through,
        // so multi-line server text still counts as printable.
        if (c.category() == QChar::Other_Control && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
    }
    return true;
}

// lead, then what arrived, named by its kind and size, text with a short excerpt.
std::string describedAnswer(const std::string& body, const std::string& lead, bool printable, const QString& decoded)
{
    std::string text =
        lead + "; answer: " + answerKind(body, printable) + ", " + std::to_string(body.size()) + " bytes";
    if (!printable)
        return text;
    // The excerpt is taken from the first 400 characters after simplified() has collapsed every
    // run of whitespace and line breaks into one space. For example, a 1,000-character HTML page
    // yields its first 200 simplified characters followed by "...".
    const QString head = decoded.left(2 * kAnswerExcerptChars).simplified();
    QString excerpt = head.left(kAnswerExcerptChars);
    // A cut right after a high surrogate would leave half a character that UTF-8 cannot encode, so
    // that half is dropped.
    if (!excerpt.isEmpty() && excerpt.back().isHighSurrogate())
        excerpt.chop(1);
    if (excerpt.isEmpty())
        return text;
    text += ", beginning: " + utf8(excerpt);
    // "..." marks that more text exists: either simplification left more than the 200 characters
    // quoted, or the decoded answer ran past the 400 characters looked at.
    if (excerpt.size() < head.size() || decoded.size() > 2 * kAnswerExcerptChars)
        text += "...";
    return text;
}

} // namespace

// A printable answer of at most 500 bytes is returned as it came, without the lead. Anything
// longer or not printable is described instead: a 3,000-byte HTML page becomes "lead; answer: HTML
// page, 3000 bytes, beginning: <!DOCTYPE html> ...".
std::string answerTextForPerson(const std::string& body, const std::string& lead)
{
    QString decoded;
    const bool printable = isPrintableText(body, decoded);
    if (printable && body.size() <= kErrorTextBytes)
        return body;
    return describedAnswer(body, lead, printable, decoded);
}

namespace {

// A text of the server for a log line: whole when short, else cut like a response preview.
QString logExcerpt(const std::string& text)
{
    return text.size() <= kErrorTextBytes ? QString::fromStdString(text) : responsePreview(text, kErrorTextBytes);
}

// The body of an answer held in memory, up to its limit.
struct AnswerSink
{
    std::string* body = nullptr;
    size_t limit = 0;
    // overflow records that the callback refused a chunk; perform turns it into Transfer::tooLarge
    // once the transfer is over.
    bool overflow = false;
};

size_t cappedWriteCallback(char* data, size_t size, size_t count, void* userdata)
{
    auto* sink = static_cast<AnswerSink*>(userdata);
    const size_t n = size * count;
    // The test is written as limit minus current size so that it cannot overflow, and body never
    // exceeds limit because a chunk that does not fit is refused whole. For example, with limit
    // 1,048,576 and 1,048,000 bytes held, a 16,384-byte chunk is refused even though part of it
    // would fit.
    if (n > sink->limit - sink->body->size()) {
        sink->overflow = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    sink->body->append(data, n);
    return n;
}

// Collects the values of the Set-Cookie headers of every answer of a transfer.
size_t setCookieHeaderCallback(char* data, size_t size, size_t count, void* userdata)
{
    // libcurl calls this once per header line, including the line's CRLF, which trimmed() removes.
    // The name is matched without regard to case, as HTTP header names are case-insensitive.
    // Returning n tells libcurl the line was taken; any other value would abort the transfer.
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    static const QByteArray name("set-cookie:");
    if (line.size() > name.size() && line.left(name.size()).toLower() == name)
        static_cast<QList<QByteArray>*>(userdata)->append(line.mid(name.size()).trimmed());
    return n;
}

CURLcode processGlobalInit()
{
    // The static initializer runs curl_global_init once per process however many clients are made,
    // and later calls return that first result. The environment variable is set before
    // curl_global_init, so it is in place when libcurl sets up OpenSSL.
    static const CURLcode result = [] {
#ifdef Q_OS_WIN
        // libcurl has OpenSSL load its default configuration file, and the Windows OpenSSL names a
        // folder of the machine it was built on (\var\cache\...\ssl on the program's drive), which
        // any local user may create: a file planted there would set this program's TLS or load a
        // module into it. Read none, unless the user names one.
        if (!qEnvironmentVariableIsSet("OPENSSL_CONF"))
            qputenv("OPENSSL_CONF", "NUL");
#endif
        return curl_global_init(CURL_GLOBAL_ALL);
    }();
    return result;
}

// Reads an unsigned number of at most max; booleans count as 0 and 1, fractions are cut. Throws the
// library's type error for other types and a range error of its own.
uint64_t readUnsigned(const json& value, uint64_t max, const char* name)
{
    // The library's unsigned 64-bit conversion refuses booleans.
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // A negative integer is refused before get<uint64_t>, which would otherwise turn it into a
    // huge unsigned value.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<int64_t>() < 0)
        throw std::range_error(std::string(name) + " is negative");
    // A float outside (-1, 2^64) is refused because its conversion to uint64_t would not be
    // defined. A float inside that range is truncated toward zero: 4.9 gives 4 and -0.5 gives 0.
    // NaN fails both comparisons and is refused.
    if (value.is_number_float() && !(value.get<double>() > -1.0 && value.get<double>() < 18446744073709551616.0))
        throw std::range_error(std::string(name) + " is out of range");
    // A string, array, object or null makes get throw the library's type error here; a number
    // above max throws the range error below.
    const auto v = value.get<uint64_t>();
    if (v > max)
        throw std::range_error(std::string(name) + " is out of range");
    return v;
}

} // namespace

// The description of one call to perform. The defaults give a GET that follows no redirect, sends
// and stores cookies, keeps at most 1 MiB of answer and has no total time limit.
struct HttpsClient::Request
{
    enum class Method { Get, Post, Head };

    Method method = Method::Get;
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    // follow: redirects are followed up to settings.maxRedirects. failOnError: a status of 400 or
    // more ends the transfer as CURLE_HTTP_RETURNED_ERROR without its body.
    bool follow = false;
    bool failOnError = false;
    long connectSeconds = 0; // 0: the fallback connect limit
    long totalSeconds = 0;   // 0: no total limit
    bool progress = false;
    // cookies: perform loads and saves the session cookie file around the transfer. defaultHttps:
    // a URL without a scheme is read as https. toFile: the body goes to targetFile instead of into
    // memory.
    bool cookies = true;
    bool defaultHttps = false;
    bool toFile = false;
    bool logInitFailure = true;
    size_t maxAnswerBytes = kShortAnswerBytes;
    // collectSetCookies: the Set-Cookie values of every answer are kept in Transfer::setCookies,
    // which slotLogin uses to check that the session was stored.
    bool collectSetCookies = false;
};

// The outcome of perform. ok() needs a started transfer, CURLE_OK and a status from 200 to 299.
struct HttpsClient::Transfer
{
    bool started = false; // false: the client could not make the request, nothing was sent
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    std::string body;
    bool tooLarge = false; // the answer passed maxAnswerBytes; body is empty
    size_t answerLimit = 0;
    QList<QByteArray> setCookies; // Set-Cookie header values, when collected

    bool ok() const { return started && is_success_http_code_curl_ret(status, code); }

    // The text for the user after a failed transfer.
    std::string failureText() const
    {
        if (tooLarge)
            return "Server answer too large: more than " + std::to_string(answerLimit) + " bytes";
        // A transfer that never started still holds CURLE_FAILED_INIT, so the slots test started
        // first and report their own initialisation message.
        return curlFailureMessage(body, code, status);
    }
};

// ---- frame helpers ------------------------------------------------------------------------------

std::string serverUrl(const char* path)
{
    // Joins the compiled-in base address and the path without adding a separator, so path must
    // begin with '/'.
    return std::string(serverBaseUrl) + path;
}

bool is_success_http_code_curl_ret(long http_code, CURLcode curl_ret)
{
    // For example, status 204 with CURLE_OK passes, while status 304, or any status after a curl
    // error, fails.
    return curl_ret == CURLE_OK && http_code >= 200 && http_code <= 299;
}

// Appends with no limit. Returning the full byte count tells libcurl the chunk was consumed.
size_t stringWriteCallback(char* data, size_t size, size_t count, void* userdata)
{
    static_cast<std::string*>(userdata)->append(data, size * count);
    return size * count;
}

size_t FileWriteCallback(void* data, size_t size, size_t count, void* userdata)
{
    auto* client = static_cast<HttpsClient*>(userdata);
    // exchange(false) reads and clears the abort flag in one step, so one abort request ends
    // exactly one transfer and the next download starts clean. Returning 0 makes libcurl end the
    // transfer with CURLE_WRITE_ERROR.
    if (client->abortRequested.exchange(false))
        return 0;
    const qint64 written = client->targetFile->write(static_cast<const char*>(data), qint64(size * count));
    // A short write returns fewer bytes than were given, which libcurl also treats as a write
    // error.
    return written < 0 ? 0 : size_t(written);
}

int ProgressCallback(void* clientp, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    // A worker thread that has been asked to stop ends its running transfer.
    if (QThread::currentThread()->isInterruptionRequested())
        return 1;
    // Only perform sets transferClock, and only for requests with progress; it points at a timer
    // on perform's stack. Outside such a transfer it is null, and nothing is reported.
    auto* client = static_cast<HttpsClient*>(clientp);
    QElapsedTimer* clock = client->transferClock;
    if (!clock)
        return 0;
    if (!clock->isValid())
        clock->start();
    const qint64 interval = client->settings.rateIntervalMs;

    if (dltotal > 0) {
        // Percent of the known download size: 3,000,000 of 12,000,000 bytes gives 25.
        emit client->signalProgress(int(double(dlnow) / double(dltotal) * 100.0));
        if (clock->elapsed() >= interval) {
            // The first interval only records the byte count, because lastDownloadBytes starts at
            // 0. Each later interval emits the bytes received since the previous report, without
            // dividing by time, together with the total and current counts.
            if (client->lastDownloadBytes != 0)
                emit client->signalBytesSec(dlnow - client->lastDownloadBytes, dltotal, dlnow);
            clock->restart();
            client->lastDownloadBytes = dlnow;
        }
    }
    if (ultotal > 0) {
        const int percent = int(double(ulnow) / double(ultotal) * 100.0);
        emit client->signalProgress(percent);
        // The upload speed is the bytes sent since the last report divided by the elapsed seconds:
        // 512,000 bytes in 1.0 s gives 512000.0. It is reported as 0 while the percent is still 0,
        // and not at all when no new bytes were sent.
        if (clock->elapsed() >= interval && ulnow != client->lastUploadBytes) {
            const double seconds = double(clock->elapsed()) / 1000.0;
            const double speed = percent <= 0 ? 0.0 : double(ulnow - client->lastUploadBytes) / seconds;
            emit client->signalSpeed(speed);
            clock->restart();
            client->lastUploadBytes = ulnow;
        }
    }
    return 0;
}

// Builds the message for a failed transfer from a lead that names the failure and from whatever
// body arrived. For example, CURLE_OK with HTTP 500 and {"message":"Disk full"} gives "Disk full".
// A timeout after 300 bytes of plain text gives "Network error: Timeout was reached; answer: text,
// 300 bytes, beginning: ...". CURLE_OK with status 0 and no body gives "Empty response from
// server".
std::string curlFailureMessage(const std::string& body, CURLcode code, long httpCode)
{
    std::string lead;
    if (code != CURLE_OK)
        lead = std::string("Network error: ") + curl_easy_strerror(code);
    else if (httpCode != 0)
        lead = "Server returned HTTP " + std::to_string(httpCode);
    else
        lead = body.empty() ? "Empty response from server" : kUnexpectedAnswer;
    if (body.empty())
        return lead;
    if (code != CURLE_OK) {
        // What arrived before the failure is a piece of an answer, not the server's message.
        QString decoded;
        const bool printable = isPrintableText(body, decoded);
        return describedAnswer(body, lead, printable, decoded);
    }

    // The server's message, else the answer itself, each only as far as a person can read it: a
    // cut download or an error page would otherwise become the whole message.
    const json value = json::parse(body, nullptr, false);
    if (value.is_object()) {
        const auto member = value.find("message");
        if (member != value.end() && member->is_string()) {
            const std::string& message = member->get_ref<const std::string&>();
            // A server message saying the module could not be opened is replaced by a fixed text
            // that asks the user to retry later.
            if (message.find("Failed to open module") != std::string::npos)
                return "ZEB modules package is not available yet. Please retry later or contact support.";
            // An empty message falls through to the whole answer instead.
            if (!message.empty())
                return answerTextForPerson(message, lead);
        }
    }
    return answerTextForPerson(body, lead);
}

// The body is cut by bytes before decoding, so a cut inside a multi-byte character decodes to a
// replacement character. "<empty>" makes an empty answer visible in a log line.
QString responsePreview(const std::string& body, size_t maxLen)
{
    if (body.empty())
        return QStringLiteral("<empty>");
    QString preview = QString::fromUtf8(body.data(), qsizetype(std::min(body.size(), maxLen)));
    if (body.size() > maxLen)
        preview += QStringLiteral("...");
    return preview;
}

// ---- object -------------------------------------------------------------------------------------

HttpsClient::HttpsClient(QObject* parent) : HttpsClient(HttpsClientSettings(), parent) {}

// Registers the value types that travel through queued signal and slot connections between
// threads, then runs the process-wide libcurl setup, or the one given in settings. A failed setup
// leaves curl_global_init_ok false, and every later perform then returns a Transfer that did not
// start.
HttpsClient::HttpsClient(const HttpsClientSettings& clientSettings, QObject* parent)
    : QThread(parent), settings(clientSettings)
{
    qRegisterMetaType<CURLcode>("CURLcode");
    qRegisterMetaType<ActionResult>("ActionResult");
    qRegisterMetaType<ZebProvisionResult>("ZebProvisionResult");
    qRegisterMetaType<ZebInstallReportResult>("ZebInstallReportResult");
    qRegisterMetaType<QList<DeviceFWVersions>>("QList<DeviceFWVersions>");
    qRegisterMetaType<Version>("Version");

    const CURLcode init = settings.globalInit ? settings.globalInit() : processGlobalInit();
    if (init != CURLE_OK) {
        qCritical() << "Failed to init https client";
        curl_global_init_ok = false;
    }
}

// libcurl's global state is set up once per process and lives until the process ends.
HttpsClient::~HttpsClient() = default;

std::string HttpsClient::url(const char* path) const
{
    // Same joining as serverUrl, but with the base address taken from settings.
    return settings.baseUrl + path;
}

SessionCookieFiles HttpsClient::cookieFiles() const
{
    // Settings may name their own cookie files; otherwise the standard locations are used.
    return settings.cookieFiles ? *settings.cookieFiles : SessionCookieFiles::standard();
}

// The in-memory bundle is chosen once per client: the PEM text from settings, else the embedded
// resource. caBundleLoaded stops any reload even when both were empty. Without an in-memory
// bundle, cabundle.pem beside the program is looked for; a path that was found is kept for later
// handles. With neither, libcurl's own defaults apply.
void HttpsClient::applyCaBundle(CURL* handle)
{
    if (!caBundleLoaded) {
        caBundleLoaded = true;
        if (!settings.caBundlePem.isEmpty()) {
            caBundle = settings.caBundlePem;
        } else {
            QFile resource(settings.caBundleResource);
            if (resource.open(QIODevice::ReadOnly))
                caBundle = resource.readAll();
            if (caBundle.isEmpty())
                qWarning() << "Embedded CA bundle resource is not available";
        }
    }
    if (!caBundle.isEmpty()) {
        // CURL_BLOB_NOCOPY makes libcurl read caBundle's bytes in place. caBundle is a member that
        // is not changed after its first load, so the bytes outlive every handle of this client.
        curl_blob blob{caBundle.data(), size_t(caBundle.size()), CURL_BLOB_NOCOPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
        return;
    }
    if (caBundleFilePath.isEmpty()) {
        const QString dir =
            settings.programDir.isEmpty() ? QCoreApplication::applicationDirPath() : settings.programDir;
        const QString path = dir + QStringLiteral("/cabundle.pem");
        if (QFileInfo::exists(path))
            caBundleFilePath = QFile::encodeName(path);
    }
    if (!caBundleFilePath.isEmpty()) {
        curl_easy_setopt(handle, CURLOPT_CAINFO, caBundleFilePath.constData());
        return;
    }
    qWarning() << "CA bundle not found; falling back to libcurl defaults";
}

// Runs one request to completion on the calling thread. The order matters: the options are set,
// the transfer runs, the status is read, and then the handle is freed, which is when libcurl
// writes the cookie jar. Only after that is the cookie file restricted and an overflow turned into
// tooLarge, with the partial body released.
HttpsClient::Transfer HttpsClient::perform(const Request& request)
{
    Transfer transfer;
    // Both setup failures return with started false, which the slots report as an initialisation
    // error rather than a network error.
    if (!curl_global_init_ok) {
        if (request.logInitFailure)
            qCritical() << "Failed init https client !curl_global_init_ok";
        return transfer;
    }
    CURL* handle = curl_easy_init();
    if (!handle) {
        if (request.logInitFailure)
            qCritical() << "Failed init https client curl_easy_init";
        return transfer;
    }
    transfer.started = true;

    applyCaBundle(handle);
    if (request.cookies)
        setCookies(handle, cookieFiles());

    // The header list must stay alive until curl_easy_perform returns, so it is freed only
    // afterwards.
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers)
        headers = curl_slist_append(headers, header.c_str());

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which a program with several
    // threads needs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // Only https, also for redirects, so no session cookie or password leaves in the clear.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // This lets a URL without a scheme, such as one given by the user, be read as https instead of
    // being guessed by libcurl.
    if (request.defaultHttps)
        curl_easy_setopt(handle, CURLOPT_DEFAULT_PROTOCOL, "https");

    switch (request.method) {
    case Request::Method::Get:
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
    case Request::Method::Head:
        // NOBODY sends a HEAD request and reads no body, which is why no write callback is set for
        // it below.
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        break;
    case Request::Method::Post:
        // A plain POST: a custom "POST" method string would be sent again without its body after a
        // 301/302/303, where libcurl switches the request itself to GET.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        // POSTFIELDS uses request.body's bytes without copying them, and request outlives the
        // transfer. The explicit size also covers a body that is empty.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
        break;
    }
    if (request.follow) {
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings.maxRedirects);
        // A redirected POST stays a POST with its body, as it does for 307 and 308.
        if (request.method == Request::Method::Post)
            curl_easy_setopt(handle, CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));
    }
    if (request.failOnError)
        curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);

    // A limit of 0 falls back to the settings' connect limit. Seconds become milliseconds and are
    // scaled: 10 s with timeLimitScale 1.0 gives 10000 ms, and with 0.5 gives 5000 ms.
    const long connectSeconds = request.connectSeconds > 0 ? request.connectSeconds : settings.fallbackConnectSeconds;
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(connectSeconds * 1000 * settings.timeLimitScale));
    if (request.totalSeconds > 0) {
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(request.totalSeconds * 1000 * settings.timeLimitScale));
    } else {
        // Only a request without a total limit of its own gets the low-speed abort, so no request
        // ends before its own limit.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytesPerSecond);
        // The abort fires when the speed stays below lowSpeedBytesPerSecond for lowSpeedSeconds,
        // so a long download that keeps moving is never cut off for its length.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
    }

    // The sink lives on this stack frame and points into transfer.body; libcurl uses it only
    // during curl_easy_perform.
    AnswerSink sink{&transfer.body, request.maxAnswerBytes, false};
    if (request.toFile) {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, FileWriteCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    } else if (request.method != Request::Method::Head) {
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, cappedWriteCallback);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    }
    if (request.collectSetCookies) {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, setCookieHeaderCallback);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer.setCookies);
    }

    QElapsedTimer clock;
    if (request.progress) {
        // The counters are reset so that the first rate report of this transfer is not measured
        // against the bytes of the previous one.
        lastDownloadBytes = 0;
        lastUploadBytes = 0;
        // transferClock points at the timer on this stack frame. It is set back to null right
        // after the handle is freed, before the timer goes out of scope.
        transferClock = &clock;
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }

    transfer.code = curl_easy_perform(handle);
    // The status is read even after a failure: it is known whenever an answer arrived, and it
    // stays 0 when none did.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &transfer.status);

    curl_slist_free_all(headers);
    curl_easy_cleanup(handle); // writes the cookie jar
    transferClock = nullptr;
    // This runs only after curl_easy_cleanup, so restrictCookieFile sees the file as libcurl last
    // wrote it. Requests run without cookies leave the file alone.
    if (request.cookies)
        restrictCookieFile(cookieFiles().current);
    if (sink.overflow) {
        transfer.tooLarge = true;
        transfer.answerLimit = request.maxAnswerBytes;
        // Swapping with an empty string releases the partial body's memory, not only its contents.
        std::string().swap(transfer.body);
        qWarning() << "Server answer too large, transfer stopped:"
                   << QUrl(QString::fromStdString(request.url)).path(QUrl::FullyDecoded) << "more than"
                   << qulonglong(request.maxAnswerBytes) << "bytes";
    }
    return transfer;
}

// Parses the Set-Cookie values of the login answer, skips those parseSetCookie rejects, and asks
// whether the current cookie file holds a usable session among them for the host of the base
// address.
bool HttpsClient::sessionCookieStored(const QList<QByteArray>& setCookieHeaders) const
{
    QList<SetCookie> cookies;
    for (const QByteArray& header : setCookieHeaders) {
        SetCookie cookie;
        if (parseSetCookie(header, cookie))
            cookies.append(cookie);
    }
    const QString host = QUrl(QString::fromStdString(settings.baseUrl)).host();
    return cookieFileHoldsUsableSession(cookieFiles().current, host, cookies);
}

bool HttpsClient::isFirstRun()
{
    const SessionCookieFiles files = cookieFiles();
    // An old cookie file is moved into place first, so that a session kept there still counts. The
    // first run means there is no session in the current cookie file.
    migrateLegacyCookieFile(files);
    return !cookieFileHasSession(files.current);
}

// ---- account requests ---------------------------------------------------------------------------

void HttpsClient::slotLogin(QString username, QString psw)
{
    // Success needs three things: a 2xx answer, a JSON body whose success member is a boolean and
    // whose message member is a string, and a session cookie that libcurl actually stored. A
    // missing member or a wrong type throws and makes the login fail.
    Request request;
    request.method = Request::Method::Post;
    request.url = url("/login");
    request.headers = {"Content-Type: application/x-www-form-urlencoded", installerAgent(), kClientHeader};
    // toPercentEncoding escapes '&', '=' and '+' inside the values, so the password a&b=c is sent
    // as a%26b%3Dc and the form keeps exactly two fields.
    request.body = "username=" + QUrl::toPercentEncoding(username).toStdString()
                   + "&password=" + QUrl::toPercentEncoding(psw).toStdString();
    request.follow = true;
    request.defaultHttps = true;
    // The cookies are collected so that sessionCookieStored can compare what the server set with
    // what libcurl kept.
    request.collectSetCookies = true;
    request.totalSeconds = kWindowRequestSeconds;
    const Transfer t = perform(request);

    ActionResult result;
    if (!t.started) {
        result.message = kInitFailed;
    } else if (!t.ok()) {
        result.message = t.failureText();
    } else {
        try {
            const json answer = json::parse(t.body);
            const bool success = answer.at("success").get<bool>();
            result.message = answer.at("message").get<std::string>();
            result.success = success;
        } catch (const std::exception& e) {
            result.success = false;
            // An empty body reports the parser's own error. A non-empty body is shown as the
            // server sent it, or described when it is long or not printable.
            result.message = t.body.empty() ? std::string("Bad login response from server: ") + errorText(e)
                                            : answerTextForPerson(t.body, kUnexpectedAnswer);
        }
        // A session cookie that libcurl refused or dropped (another domain, already expired) leaves
        // the next request without a login.
        if (result.success && !sessionCookieStored(t.setCookies)) {
            result.success = false;
            result.message = kNoSessionStored;
            qWarning() << "Login answer left no usable session cookie";
        }
    }
    emit signalLoginResult(result);
}

void HttpsClient::slotLogout()
{
    Request request;
    request.url = url("/logout");
    request.headers = {installerAgent(), kClientHeader};
    request.follow = true;
    request.defaultHttps = true;
    request.totalSeconds = kWindowRequestSeconds;
    const Transfer t = perform(request);

    // Whatever the answer, slotClearSession runs afterwards, so the local session files are
    // cleared even when the request failed.
    ActionResult result;
    if (!t.started)
        result.message = kInitFailed;
    else if (t.ok())
        result = {true, "Logged out successfully"};
    else
        result.message = t.failureText();
    // The handle is gone, so libcurl cannot write the jar again.
    slotClearSession();
    emit signalLogoutResult(result);
}

void HttpsClient::slotClearSession()
{
    clearSessionFiles(cookieFiles());
}

namespace {

// Used by the account requests whose server answers plain text. Success needs the body to equal
// the expected sentence exactly: "User registered" followed by a newline counts as unexpected and
// is quoted back to the user.
ActionResult judgeTextAnswer(bool started, bool ok, const std::string& body, const std::string& failure,
                             const char* expected)
{
    if (!started)
        return {false, kInitFailed};
    if (!ok)
        return {false, failure};
    if (body == expected)
        return {true, body};
    return {false, answerTextForPerson(body, kUnexpectedAnswer)};
}

} // namespace

// Account posts carry JSON, follow redirects while staying POSTs, send the account agent but no
// device type, and stop after 30 seconds.
HttpsClient::Request HttpsClient::accountJsonPost(const char* path, const json& body) const
{
    Request request;
    request.method = Request::Method::Post;
    request.url = url(path);
    request.headers = {kJsonType, kAccountAgent};
    request.body = compactJson(body);
    request.follow = true;
    request.defaultHttps = true;
    request.totalSeconds = kWindowRequestSeconds;
    return request;
}

void HttpsClient::slotRegister(QString username, QString psw, QString email)
{
    const Transfer t = perform(
        accountJsonPost("/register", {{"email", utf8(email)}, {"password", utf8(psw)}, {"username", utf8(username)}}));
    emit signalRegResult(judgeTextAnswer(t.started, t.ok(), t.body, t.failureText(), "User registered"));
}

void HttpsClient::slotResetPassword(QString username)
{
    const Transfer t = perform(accountJsonPost("/reset", {{"username", utf8(username)}}));
    emit signalForgotResult(judgeTextAnswer(t.started, t.ok(), t.body, t.failureText(), "Email sent successfully!"));
}

void HttpsClient::slotResetByToken(QString token, QString psw)
{
    const Transfer t = perform(accountJsonPost("/rst", {{"password_new", utf8(psw)}, {"token", utf8(token)}}));
    emit signalResetResult(judgeTextAnswer(t.started, t.ok(), t.body, t.failureText(), "Password reseted"));
}

// ---- session, access and version checks ---------------------------------------------------------

void HttpsClient::slotCheckConnection(bool* ok)
{
    *ok = false;
    // A HEAD request for the manifest: any 2xx answer after redirects means the server is
    // reachable, and any other outcome leaves *ok false.
    Request request;
    request.method = Request::Method::Head;
    request.url = url("/zeb_installer_app_manifest");
    request.headers = {kClientHeader};
    request.follow = true;
    request.defaultHttps = true;
    request.totalSeconds = 15;
    *ok = perform(request).ok();
}

namespace {

// A refused check (a status of the refused list) is an expected answer, logged at debug level.
void logCheckFailure(long status, CURLcode code, const std::string& body, std::initializer_list<long> refused,
                     const char* refusedText, const char* failedText)
{
    if (std::find(refused.begin(), refused.end(), status) != refused.end())
        qDebug() << refusedText << "http code:" << status << "curl ret:" << code;
    else
        qWarning() << failedText << "http code:" << status << "curl ret:" << code
                   << "payload:" << responsePreview(body);
}

} // namespace

void HttpsClient::slotIsLogin(bool* ok)
{
    *ok = false;
    Request request;
    request.url = url("/login_check");
    request.headers = {kClientHeader};
    // Not followed: a redirect to a login page that answers 200 is no session.
    request.follow = false;
    // With failOnError, a status of 400 or more ends the transfer as CURLE_HTTP_RETURNED_ERROR
    // without the error body. The status is still read, so logCheckFailure can tell a refused
    // session from a failure.
    request.failOnError = true;
    request.connectSeconds = 10;
    request.totalSeconds = 15;
    const Transfer t = perform(request);
    *ok = t.ok();
    if (t.started && !t.ok())
        logCheckFailure(t.status, t.code, t.body, {302, 303, 401, 403, 405}, "No active server session",
                        "slotIsLogin failed");
}

void HttpsClient::slotIsUserCanInstall(bool* ok)
{
    *ok = false;
    // Redirects are not followed here either: a 302 or 307 counts as no access and is logged at
    // debug level, like 401, 403 and 405.
    Request request;
    request.url = url("/device_installer_access");
    request.headers = {deviceTypeHeader(false), kClientHeader};
    request.connectSeconds = 10;
    request.totalSeconds = 15;
    const Transfer t = perform(request);
    *ok = t.ok();
    if (t.started && !t.ok())
        logCheckFailure(t.status, t.code, t.body, {302, 303, 307, 308, 401, 403, 405},
                        "Account is not allowed to use service installer UI", "slotIsUserCanInstall failed");
}

void HttpsClient::slotIsBetaTester(bool* out)
{
    *out = false;
    Request request;
    request.url = url("/is_beta");
    request.headers = {kClientHeader};
    request.connectSeconds = 10;
    request.totalSeconds = 15;
    const Transfer t = perform(request);
    if (!t.started)
        return;
    if (!t.ok()) {
        qWarning() << "slotIsBetaTester failed http code:" << t.status << "curl ret:" << t.code
                   << "payload:" << responsePreview(t.body);
        return;
    }
    // A body that is not JSON, a missing member or a value that is not a boolean throws here and
    // leaves *out false.
    try {
        *out = json::parse(t.body).at("is_beta_tester").get<bool>();
        if (!*out)
            qWarning() << "User does not have beta access";
    } catch (const std::exception& e) {
        *out = false;
        qCritical() << "Bad response isBetaTester" << errorText(e).c_str() << "payload:" << responsePreview(t.body);
    }
}

void HttpsClient::slotGetVersion()
{
    Request request;
    request.url = url("/zeb_installer_app_manifest");
    request.headers = {kClientHeader};
    // Without cookies, perform neither loads, saves nor restricts the cookie file for this
    // request.
    request.cookies = false;
    // The window's start waits behind this request: a stalled server must not hold it long.
    request.totalSeconds = 15;
    const Transfer t = perform(request);
    if (!t.started)
        return;
    if (!t.ok()) {
        qCritical() << "Failed response get ZEB installer version";
        return;
    }
    if (t.body.empty()) {
        qCritical() << "Bad response Version";
        return;
    }
    Version version;
    try {
        const json manifest = json::parse(t.body);
        const json& numbers = manifest.at("version");
        // Only the first three numbers are read; any further entries are ignored.
        if (!numbers.is_array() || numbers.size() < 3) {
            qCritical() << "Bad response Version: \"version\" is not an array of three numbers";
            return;
        }
        if (!readVersionByte(numbers[0], version.major) || !readVersionByte(numbers[1], version.minor)
            || !readVersionByte(numbers[2], version.patch)) {
            qCritical() << "Bad response Version: version number out of range"
                        << QString::fromStdString(jsonExcerpt(numbers));
            return;
        }
        version.buildTime = QString::fromStdString(manifest.at("build_time").get<std::string>());
        version.gitHash = QString::fromStdString(manifest.at("git_hash").get<std::string>());
    } catch (const std::exception& e) {
        qCritical() << "Bad response Version:" << errorText(e).c_str();
        return;
    }
    // The signal is emitted only for a complete manifest; every failure path ends with a log line
    // alone.
    emit signalVersionFromServer(version);
}

// ---- firmware list and downloads ----------------------------------------------------------------

void HttpsClient::slotGetVersionsList()
{
    slotGetVersionsListForDevice(false);
}

void HttpsClient::slotGetVersionsListForDevice(bool beta)
{
    // The answer always comes through signalVersionsListFromServer: true with the parsed list,
    // even when that list is empty, or false on any failure. After a parse failure the list may
    // hold the releases read before the bad one.
    static const char endpoint[] = "/device_fw_versions_list";
    QList<DeviceFWVersions> list;
    Request request;
    request.url = url(endpoint);
    request.headers = {deviceTypeHeader(beta), kClientHeader};
    request.follow = true;
    request.failOnError = true;
    // The list may take up to 8 MiB in memory instead of the usual 1 MiB; a longer answer ends as
    // tooLarge.
    request.maxAnswerBytes = kFirmwareListBytes;
    request.totalSeconds = kWindowRequestSeconds;
    const Transfer t = perform(request);
    if (!t.started) {
        emit signalVersionsListFromServer(list, false);
        return;
    }
    if (!t.ok()) {
        qCritical() << "Failed response get device firmware versions list"
                    << "endpoint:" << endpoint << "http code:" << t.status << "curl ret:" << t.code
                    << "curl error:" << curl_easy_strerror(t.code) << "payload:" << responsePreview(t.body);
        emit signalVersionsListFromServer(list, false);
        return;
    }
    if (t.body.empty()) {
        qCritical() << "Bad response VersionsList: empty response"
                    << "endpoint:" << endpoint << "http code:" << t.status;
        emit signalVersionsListFromServer(list, false);
        return;
    }
    json answer;
    try {
        answer = json::parse(t.body);
    } catch (const std::exception& e) {
        qCritical() << "Bad response VersionsList: JSON parse failed"
                    << "error:" << errorText(e).c_str() << "payload:" << responsePreview(t.body);
        emit signalVersionsListFromServer(list, false);
        return;
    }
    if (!parseJsonDeviceVersionData(answer, list)) {
        qCritical() << "Bad response VersionsList: parse failed"
                    << "payload:" << responsePreview(t.body);
        emit signalVersionsListFromServer(list, false);
        return;
    }
    if (list.isEmpty())
        qWarning() << (beta ? "No ZEB beta firmware versions found on server"
                            : "No ZEB firmware versions found on server")
                   << "payload:" << responsePreview(t.body);
    emit signalVersionsListFromServer(list, true);
}

void HttpsClient::slotGetLatestVersionForDevice(bool beta, DeviceFWVersions* version, bool* success)
{
    // *success turns true only when a 2xx answer parses into *version, and the parser's exceptions
    // are caught here. *version may hold fields read before a failure. A 403 is logged at debug
    // level, as an account without access to the latest release.
    static const char endpoint[] = "/fw_verify";
    if (!success)
        return;
    *success = false;
    if (!version)
        return;
    Request request;
    request.url = url(endpoint);
    request.headers = {deviceTypeHeader(beta), kClientHeader};
    request.follow = true;
    request.connectSeconds = 10;
    request.totalSeconds = 30;
    const Transfer t = perform(request);
    if (!t.started)
        return;
    if (!t.ok()) {
        if (t.status == 403)
            qDebug() << "Latest ZEB firmware is not available for this account"
                     << "endpoint:" << endpoint << "http code:" << t.status;
        else
            qWarning() << "Failed response get latest ZEB firmware"
                       << "endpoint:" << endpoint << "http code:" << t.status << "curl ret:" << t.code
                       << "payload:" << responsePreview(t.body);
        return;
    }
    try {
        *success = parseJsonDeviceVersionDataItem(json::parse(t.body), *version);
    } catch (const std::exception& e) {
        *success = false;
        qCritical() << "Bad response latest ZEB firmware" << errorText(e).c_str()
                    << "payload:" << responsePreview(t.body);
    }
}

// Streams url into the file at path. *opened false: the file could not be opened (nothing sent).
// A failed transfer or an error status removes the file.
bool HttpsClient::fileDownload(const QString& path, const std::string& address, const char* deviceType, CURLcode* code,
                               long* status, bool* opened)
{
    *code = CURLE_FAILED_INIT;
    *status = 0;
    *opened = false;
    lastDownloadBytes = 0;
    lastUploadBytes = 0;
    QFile file(path);
    const QString folder = QFileInfo(path).absolutePath();
    // The result of mkpath is not tested; a folder that could not be made shows up as a failed
    // open just below.
    if (!QDir(folder).exists())
        QDir().mkpath(folder);
    // Truncate empties an existing file first, so a new download never mixes with old content.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCritical() << "Failed to open" << path;
        return false;
    }
    *opened = true;

    Request request;
    request.url = address;
    if (deviceType)
        request.headers.push_back(deviceType);
    request.headers.push_back(kClientHeader);
    request.follow = true;
    request.progress = true;
    request.defaultHttps = true;
    request.toFile = true;
    // targetFile is the only link between FileWriteCallback and this QFile, so it is cleared
    // before file goes out of scope.
    targetFile = &file;
    const Transfer t = perform(request);
    targetFile = nullptr;
    file.close();
    *code = t.code;
    *status = t.status;
    // failOnError is off, so an error page sent with status 404 is written into the file first and
    // then removed below, because ok() needs a 2xx status.
    if (t.ok())
        return true;
    file.remove();
    if (t.started)
        qCritical() << "Download failed, file removed:" << path << "http code:" << t.status << "curl ret:" << t.code
                    << "curl error:" << curl_easy_strerror(t.code);
    return false;
}

void HttpsClient::slotDownloadFromServer(QString path, QString url)
{
    slotDownloadFromServerForDevice(path, url, false);
}

void HttpsClient::slotDownloadFromServerForDevice(QString path, QString url, bool beta)
{
    // Only the path of the URL is logged, so query parameters do not reach the log.
    qInfo() << "slotDownloadFromServer" << QUrl(url).path(QUrl::FullyDecoded);
    CURLcode code;
    long status;
    bool opened;
    fileDownload(path, utf8(url), deviceTypeHeader(beta), &code, &status, &opened);
    // A file that could not be opened is reported as CURLE_WRITE_ERROR with status 0.
    emit signalDownloadDone(opened ? code : CURLE_WRITE_ERROR, status);
}

void HttpsClient::slotDownloadVarneloUpdater(QString zipPath, bool)
{
    CURLcode code;
    long status;
    bool opened;
    fileDownload(zipPath, url("/zeb_installer_app"), nullptr, &code, &status, &opened);
    emit signalDownloadUpdaterDone(opened ? code : CURLE_WRITE_ERROR, status);
}

bool HttpsClient::downloadZebModulesPackage(QString path, uint32_t serial_n, Version fw_version, long* http_code,
                                            std::string* message)
{
    std::string localMessage;
    // text refers to the caller's string or to a local one, so every path below can set the reason
    // without testing message for null.
    std::string& text = message ? *message : localMessage;
    if (http_code)
        *http_code = 0;
    text.clear();
    // A serial of 0 is refused before anything is sent.
    if (serial_n == 0) {
        text = "ZEB serial number is missing";
        return false;
    }
    // Checked here as well, so this case gets its own message. Because logInitFailure is off,
    // perform stays silent and the caller reports the text.
    if (!curl_global_init_ok) {
        text = kInitFailed;
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        text = "Failed create modules download directory";
        return false;
    }

    const QByteArray serialText = QByteArray::number(serial_n);
    // The serial number is never sent in the clear: its decimal text is hashed with SHA-256 and
    // sent as 64 hex characters, so serial 12345 is hashed from the five bytes "12345". The
    // firmware version is sent as an array, such as [1,4,15].
    const json body = {
        {"firmware_version", {fw_version.major, fw_version.minor, fw_version.patch}},
        {"package_format", "modules_zip"},
        {"serial_hash", QCryptographicHash::hash(serialText, QCryptographicHash::Sha256).toHex().toStdString()},
    };
    Request request;
    request.method = Request::Method::Post;
    request.url = url("/zeb_modules");
    request.headers = {deviceTypeHeader(false), kClientHeader, kJsonType};
    request.body = compactJson(body);
    request.follow = true;
    request.connectSeconds = 10;
    request.totalSeconds = 120;
    request.maxAnswerBytes = kModulesPackageBytes;
    request.progress = true;
    request.logInitFailure = false;
    const Transfer t = perform(request);
    if (!t.started) {
        text = kInitFailed;
        return false;
    }
    if (http_code)
        *http_code = t.status;
    if (!t.ok()) {
        // Any file already at path is removed on failure, so no old package stays behind after a
        // failed download.
        QFile::remove(path);
        text = t.failureText();
        return false;
    }
    static const char zipSignature[] = {'P', 'K', 3, 4};
    if (t.body.size() < 4 || t.body.compare(0, 4, zipSignature, 4) != 0) {
        QFile::remove(path);
        // The message includes the first 200 bytes of what arrived.
        text = "Downloaded modules package is not a ZIP: " + t.body.substr(0, 200);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        text = "Failed open modules package path: " + utf8(path);
        return false;
    }
    // The package is written only after it has been fully received and checked. A short write
    // removes the partial file.
    if (file.write(t.body.data(), qint64(t.body.size())) != qint64(t.body.size())) {
        file.close();
        file.remove();
        text = "Failed write modules package to disk";
        return false;
    }
    file.close();
    return true;
}

void HttpsClient::slotDownloadZebModulesPackage(QString path, uint serial_n, Version fw_version, bool* success,
                                                QString* message)
{
    long status = 0;
    std::string text;
    const bool ok = downloadZebModulesPackage(path, serial_n, fw_version, &status, &text);
    if (success)
        *success = ok;
    if (!message)
        return;
    if (ok) {
        *message = QStringLiteral("ZEB modules package downloaded");
        return;
    }
    *message = QString::fromStdString(text).trimmed();
    // When the failure text is empty after trimming, the HTTP status fills in, for example "HTTP
    // 0" when no answer arrived.
    if (message->isEmpty())
        *message = QStringLiteral("ZEB modules download failed with HTTP %1").arg(status);
}

// ---- provisioning and install report ------------------------------------------------------------

HttpsClient::Request HttpsClient::deviceJsonPost(const char* path, const json& body) const
{
    // Device posts carry the device type and JSON headers, follow redirects while staying POSTs,
    // and give up after 30 seconds. Init failures are not logged, because the result carries the
    // message.
    Request request;
    request.method = Request::Method::Post;
    request.url = url(path);
    request.headers = {deviceTypeHeader(false), kClientHeader, kJsonType};
    request.body = compactJson(body);
    request.follow = true;
    request.connectSeconds = 10;
    request.totalSeconds = 30;
    request.logInitFailure = false;
    return request;
}

// The signal form runs the pointer form into a local result and emits it.
void HttpsClient::slotProvisionZeb(uint64_t esp_id)
{
    ZebProvisionResult result;
    slotProvisionZeb(esp_id, &result);
    emit signalZebProvisionDone(result);
}

// result is reset first, so no field survives from an earlier call. espId starts as the id that
// was sent and is replaced only by a valid number in the answer.
void HttpsClient::slotProvisionZeb(uint64_t esp_id, ZebProvisionResult* result)
{
    if (!result)
        return;
    *result = ZebProvisionResult();
    result->espId = esp_id;

    const Transfer t = perform(deviceJsonPost("/device_provision_v1", {{"esp_id", esp_id}}));
    if (!t.started) {
        result->message = kInitFailed;
        return;
    }
    result->httpCode = int32_t(t.status);
    if (!t.ok()) {
        result->message = t.failureText();
    } else {
        try {
            const json answer = json::parse(t.body);
            // An answer that is a JSON array, number or string is treated like a parse error.
            if (!answer.is_object())
                throw std::invalid_argument("answer is no JSON object");
            // ok is set before the optional members are read. A wrong type or an out-of-range
            // number among them throws and resets ok to false: serial_n 4294967296 exceeds
            // uint32_t and fails the whole answer.
            result->ok = true;
            if (answer.contains("status"))
                result->status = answer["status"].get<std::string>();
            if (answer.contains("esp_id"))
                result->espId = readUnsigned(answer["esp_id"], std::numeric_limits<uint64_t>::max(), "esp_id");
            if (answer.contains("serial_n"))
                result->serialN =
                    uint32_t(readUnsigned(answer["serial_n"], std::numeric_limits<uint32_t>::max(), "serial_n"));
            if (answer.contains("zeb_state"))
                result->zebState = answer["zeb_state"].get<std::string>();
            result->message = answerTextForPerson(t.body, kUnexpectedAnswer);
        } catch (const std::exception& e) {
            result->ok = false;
            result->message = std::string("Bad ZEB provision response: ") + errorText(e);
        }
    }
    // The log records only whether a serial was assigned, not its value, and cuts the server's
    // texts to 500 bytes.
    qInfo() << "ZEB provision response"
            << "http code:" << result->httpCode << "serial assigned:" << (result->serialN != 0 ? "true" : "false")
            << "status:" << logExcerpt(result->status) << "state:" << logExcerpt(result->zebState);
}

void HttpsClient::slotSendZebInstallReport(uint64_t esp_id, uint32_t serial_n, Version fw_version, bool readback_ok,
                                           QString message)
{
    ZebInstallReportResult result;
    slotSendZebInstallReport(esp_id, serial_n, fw_version, readback_ok, message, &result);
    emit signalZebInstallReportDone(result);
}

void HttpsClient::slotSendZebInstallReport(uint64_t esp_id, uint32_t serial_n, Version fw_version, bool readback_ok,
                                           QString message, ZebInstallReportResult* result)
{
    if (!result)
        return;
    *result = ZebInstallReportResult();

    // fw_main carries the major number and fw_sub the minor. The result text is derived from
    // readback_ok.
    const json body = {
        {"esp_id", esp_id},
        {"fw_main", fw_version.major},
        {"fw_patch", fw_version.patch},
        {"fw_sub", fw_version.minor},
        {"message", utf8(message)},
        {"readback_ok", readback_ok},
        {"result", readback_ok ? "success" : "failed"},
        {"serial_n", serial_n},
    };
    const Transfer t = perform(deviceJsonPost("/device_install_report_v1", body));
    if (!t.started) {
        result->message = kInitFailed;
        return;
    }
    result->httpCode = int32_t(t.status);
    if (!t.ok()) {
        result->message = t.failureText();
    } else {
        result->ok = true;
        // The report answer need not be JSON: it is parsed without exceptions, and ok stays true
        // for any 2xx answer.
        const json answer = json::parse(t.body, nullptr, false);
        const bool statusText = answer.is_object() && (!answer.contains("status") || answer["status"].is_string());
        // status takes the answer's status string, an empty string for an object without one, and
        // the whole body otherwise. For example, {"status":"stored"} gives "stored", and a
        // plain-text OK gives "OK".
        result->status = statusText ? answer.value("status", std::string()) : t.body;
        result->message = t.body;
    }
    qInfo() << "ZEB install report response"
            << "http code:" << result->httpCode << "status:" << logExcerpt(result->status);
}
