#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Runs zebserver.py (the stand-in for the maker's HTTPS server) on 127.0.0.1 with a free port and a
// test CA made at start. The test steers it by writing its config.json (see zebserver.py) and reads
// back every request it received. Where ZEB_TEST_SERVER_PORT is set, start() attaches to a server
// started before the test program (tests/windows/with_server.sh): that port and ZEB_TEST_SERVER_DIR.
class ZebTestServer
{
public:
    struct Request
    {
        QString method;
        QString path;                                 // with the query
        QList<QPair<QByteArray, QByteArray>> headers; // in arrival order
        QByteArray body;

        QByteArray header(const QByteArray& name) const; // first of that name, case-insensitive
        QList<QByteArray> headerLines() const;           // "Name: value", in order
    };

    ZebTestServer();
    ~ZebTestServer();
    ZebTestServer(const ZebTestServer&) = delete;
    ZebTestServer& operator=(const ZebTestServer&) = delete;

    // Starts the server and waits (up to 20 s) for its port; false with *error on failure.
    bool start(QString* error = nullptr);
    // Uses a server that a launcher started instead (zebserver.py --dir <folder>, run in that folder):
    // the test steers it through the folder, and writeFile names files relative to it. For test
    // programs that cannot start the server themselves (a Windows program under wine).
    bool attach(const QString& serverFolder, quint16 port, QString* error = nullptr);
    void stop();

    quint16 port() const { return serverPort; }
    QString baseUrl() const; // "https://127.0.0.1:<port>"
    std::string baseUrlStd() const { return baseUrl().toStdString(); }
    QString folder() const;        // scratch folder: certificates, config.json, requests.jsonl
    QByteArray caPem() const;      // the CA that signed the server certificate
    QByteArray otherCaPem() const; // an unrelated CA
    QString caPemPath() const;

    // Replaces config.json as a whole (atomically).
    bool setConfig(const QJsonObject& config);
    // Replaces only the "rules" member of the current configuration.
    bool setRules(const QJsonArray& rules);
    QJsonObject config() const { return currentConfig; }

    // Writes bytes into a file of the scratch folder and returns its path (for body_file, packages),
    // relative to the folder for an attached server.
    QString writeFile(const QString& name, const QByteArray& bytes) const;

    QList<Request> requests() const;
    void clearRequests();

    // Rule helpers.
    static QJsonObject rule(const QString& method, const QString& path, int status, const QByteArray& body = {});

private:
    QString filePath(const QString& name) const;

    QTemporaryDir dir;
    QString attachedFolder;
    std::unique_ptr<QProcess> process;
    quint16 serverPort = 0;
    QJsonObject currentConfig;
};
