/*
 * Drives a local HTTPS test server. start() either attaches to a server found through two
 * environment variables, or runs the Python script as a child process with a temporary folder and
 * reads its port from the first line it writes to stdout. Every file the test and the server share
 * is reached through filePath(), which picks the attached folder or the temporary one. The test
 * steers the server by rewriting config.json and reads back requests.jsonl, which holds one JSON
 * object per request. currentConfig keeps the last configuration written, so setRules() can
 * replace one member of it. stop() kills the child, and the destructor calls it.
 */
#include "zeb_test_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#ifndef ZEB_TEST_SERVER_SCRIPT
#error ZEB_TEST_SERVER_SCRIPT must name zebserver.py
#endif

// Searches in arrival order and returns the first match. A missing header gives an empty array,
// the same result as a header with an empty value.
QByteArray ZebTestServer::Request::header(const QByteArray& name) const
{
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

QList<QByteArray> ZebTestServer::Request::headerLines() const
{
    QList<QByteArray> lines;
    for (const auto& h : headers)
        lines << h.first + ": " + h.second;
    return lines;
}

ZebTestServer::ZebTestServer() = default;

ZebTestServer::~ZebTestServer()
{
    stop();
}

bool ZebTestServer::start(QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // An outside server takes precedence: when the port variable is set, nothing is launched and
    // the temporary folder is not used.
    const QString outsidePort = qEnvironmentVariable("ZEB_TEST_SERVER_PORT");
    if (!outsidePort.isEmpty())
        return attach(QDir::fromNativeSeparators(qEnvironmentVariable("ZEB_TEST_SERVER_DIR")), outsidePort.toUShort(),
                      error);
    if (!dir.isValid())
        return fail(QStringLiteral("no scratch folder"));
    process = std::make_unique<QProcess>();
    process->setProgram(QStringLiteral(ZEB_TEST_PYTHON));
    process->setArguments({QStringLiteral(ZEB_TEST_SERVER_SCRIPT), QStringLiteral("--dir"), dir.path(),
                           QStringLiteral("--openssl"), QStringLiteral(ZEB_TEST_OPENSSL)});
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start();
    if (!process->waitForStarted(10000))
        return fail(QStringLiteral("cannot start %1: %2").arg(process->program(), process->errorString()));

    QByteArray out;
    QDeadlineTimer deadline(20000);
    // Gathers stdout in 100 ms waits until a newline arrives. It gives up after 20 s, or as soon
    // as the process stops running, and reports whatever stdout and stderr it had.
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || process->state() != QProcess::Running)
            return fail(QStringLiteral("server gave no port: %1 %2")
                            .arg(QString::fromLocal8Bit(out), QString::fromLocal8Bit(process->readAllStandardError())));
        process->waitForReadyRead(100);
        out += process->readAllStandardOutput();
    }
    // Only the first line counts. Output after it stays in the buffer and is dropped.
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    const QByteArray prefix("ZEBSERVER PORT ");
    if (!line.startsWith(prefix))
        return fail(QStringLiteral("unexpected server output: %1").arg(QString::fromLocal8Bit(line)));
    // toUShort gives 0 for text that is not a number or is out of range, and 0 is treated as
    // failure.
    serverPort = line.mid(prefix.size()).toUShort();
    // fail() always returns false, so this is true exactly when the port is nonzero.
    return serverPort != 0 || fail(QStringLiteral("bad port line"));
}

bool ZebTestServer::attach(const QString& serverFolder, quint16 port, QString* error)
{
    // Requires the folder's ca.pem to exist, as a sign that a server really set up that folder.
    if (!QFileInfo::exists(serverFolder + QStringLiteral("/ca.pem")) || port == 0) {
        if (error)
            *error = QStringLiteral("no server in %1 on port %2").arg(serverFolder).arg(port);
        return false;
    }
    attachedFolder = serverFolder;
    serverPort = port;
    return true;
}

QString ZebTestServer::filePath(const QString& name) const
{
    return attachedFolder.isEmpty() ? dir.filePath(name) : attachedFolder + QLatin1Char('/') + name;
}

void ZebTestServer::stop()
{
    // Does nothing when attached or never started, so an outside server is never killed.
    if (!process)
        return;
    process->kill();
    process->waitForFinished(5000);
    process.reset();
}

QString ZebTestServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(serverPort);
}

QString ZebTestServer::folder() const
{
    return attachedFolder.isEmpty() ? dir.path() : attachedFolder;
}

static QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray ZebTestServer::caPem() const
{
    return readAll(caPemPath());
}

QByteArray ZebTestServer::otherCaPem() const
{
    return readAll(filePath(QStringLiteral("other_ca.pem")));
}

QString ZebTestServer::caPemPath() const
{
    return filePath(QStringLiteral("ca.pem"));
}

bool ZebTestServer::setConfig(const QJsonObject& config)
{
    // QSaveFile writes a temporary file and renames it on commit, so the server never reads half a
    // config.
    QSaveFile f(filePath(QStringLiteral("config.json")));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(config).toJson(QJsonDocument::Compact));
    if (!f.commit())
        return false;
    // The cache is updated only after a successful commit, so config() always shows what is on
    // disk.
    currentConfig = config;
    return true;
}

bool ZebTestServer::setRules(const QJsonArray& rules)
{
    // Builds on the cached configuration. Before any setConfig() that cache is empty, so the file
    // written then holds only the rules.
    QJsonObject config = currentConfig;
    config[QStringLiteral("rules")] = rules;
    return setConfig(config);
}

QString ZebTestServer::writeFile(const QString& name, const QByteArray& bytes) const
{
    const QString path = filePath(name);
    // Creates the parent folders, so names with subfolders work.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    // An attached server is given the name relative to its own folder. The launched server is
    // given the full path.
    return attachedFolder.isEmpty() ? path : name;
}

QList<ZebTestServer::Request> ZebTestServer::requests() const
{
    QList<Request> list;
    const QList<QByteArray> lines = readAll(filePath(QStringLiteral("requests.jsonl"))).split('\n');
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // A line that is not JSON gives an empty object, and so a Request with empty fields
        // instead of being skipped.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        Request r;
        r.method = o.value(QStringLiteral("method")).toString();
        r.path = o.value(QStringLiteral("path")).toString();
        for (const QJsonValue& h : o.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = h.toArray();
            r.headers.append({pair.at(0).toString().toUtf8(), pair.at(1).toString().toUtf8()});
        }
        r.body = QByteArray::fromBase64(o.value(QStringLiteral("body_b64")).toString().toLatin1());
        list.append(r);
    }
    return list;
}

void ZebTestServer::clearRequests()
{
    // The next requests() then returns an empty list until the server writes again.
    QFile::remove(filePath(QStringLiteral("requests.jsonl")));
}

QJsonObject ZebTestServer::rule(const QString& method, const QString& path, int status, const QByteArray& body)
{
    QJsonObject r{
        {QStringLiteral("method"), method}, {QStringLiteral("path"), path}, {QStringLiteral("status"), status}};
    // The body is sent as base64 and left out when empty.
    if (!body.isEmpty())
        r[QStringLiteral("body_b64")] = QString::fromLatin1(body.toBase64());
    return r;
}
