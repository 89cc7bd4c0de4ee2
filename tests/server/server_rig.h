#pragma once

// Shared set-up of the server client tests: one test server per executable (started by
// initTestCase), scratch cookie files,
// and client settings that point at both.

#include "server/https_client.h"
#include "support/scratch.h"
#include "zeb_test_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

struct ServerRig
{
    ZebTestServer server;
    QTemporaryDir scratch;

    // The home folder inside the scratch folder, named beyond ASCII as many user folders are (under
    // Windows one level deeper, see scratch.h).
    QString home() const
    {
        return zebtest::homeFolderFor(scratch.filePath(QStringLiteral("home/J\u00fcrgen \u00d8deg\u00e5rd")));
    }
    QString currentCookies() const { return home() + "/VantorelRovu/ZEBDeviceInstaller/Session.txt"; }
    QString varneloCookies() const { return home() + "/VantorelRovu/Varnelo/Session.txt"; }
    QString programCookies() const { return scratch.filePath("program/configs/Session.txt"); }
    QString programDir() const { return scratch.filePath("program"); }

    SessionCookieFiles cookieFiles() const { return {currentCookies(), {varneloCookies(), programCookies()}}; }

    HttpsClientSettings settings() const
    {
        HttpsClientSettings s;
        s.baseUrl = server.baseUrlStd();
        s.caBundlePem = server.caPem();
        s.caBundleResource = QStringLiteral(":/no/such/bundle.pem");
        s.programDir = programDir();
        s.cookieFiles = cookieFiles();
        s.timeLimitScale = 0.1;          // 10 s connect -> 1 s, 15 s total -> 1.5 s
        s.fallbackConnectSeconds = 20;   // -> 2 s
        s.lowSpeedBytesPerSecond = 4096; // a local transfer below this has stalled
        s.lowSpeedSeconds = 1;
        s.rateIntervalMs = 40;
        return s;
    }

    // Points HOME into the scratch folder (the client's per-user folder lies there) and starts the
    // server; once per executable.
    bool start(QString* error)
    {
        if (!scratch.isValid()) {
            *error = QStringLiteral("no scratch folder");
            return false;
        }
        pointHomeIntoScratch();
        return server.start(error);
    }

    void pointHomeIntoScratch() const
    {
        QDir().mkpath(home());
        for (const auto& setting : zebtest::homeSettings(home()))
            qputenv(setting.first.constData(), setting.second);
    }

    // Back to the server's default behaviour, no requests recorded, no cookie files.
    void reset()
    {
        server.setConfig(QJsonObject());
        server.clearRequests();
        for (const QString& f : {currentCookies(), varneloCookies(), programCookies()})
            QFile::remove(f);
        QDir().mkpath(home() + "/VantorelRovu/ZEBDeviceInstaller");
        QDir().mkpath(home() + "/VantorelRovu/Varnelo");
        QDir().mkpath(scratch.filePath("program/configs"));
    }
};

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
