// The Windows OpenSSL under libcurl names a default configuration file in the folder it was built
// in, which on a PC is a rooted path on the program's drive (\var\cache\...\ssl\openssl.cnf) that
// any local user may create; libcurl has OpenSSL load that file when it starts. The server client
// must leave OpenSSL without it, and its TLS must still work. (Under wine a rooted name is a path of
// the build machine, so a file planted there would reach every suite beside this one: the test asks
// the loaded OpenSSL itself which file it takes.)

#include "../server/server_rig.h"

#include "server/https_client.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <windows.h>

namespace {

// A function of the libcrypto the program has loaded (through libcurl).
template <typename Function>
Function cryptoFunction(const char* name, QString* error)
{
    const HMODULE crypto = GetModuleHandleW(L"libcrypto-3-x64.dll");
    if (!crypto) {
        *error = QStringLiteral("libcrypto-3-x64.dll is not loaded");
        return nullptr;
    }
    const auto function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(crypto, name)));
    if (!function)
        *error = QStringLiteral("libcrypto-3-x64.dll has no ") + QLatin1String(name);
    return function;
}

// The configuration file OpenSSL would load by default now; empty with *error when it cannot say.
QString defaultConfigurationFile(QString* error)
{
    using DefaultFile = char* (*)();
    using Free = void (*)(void*, const char*, int);
    const auto defaultFile = cryptoFunction<DefaultFile>("CONF_get1_default_config_file", error);
    const auto release = cryptoFunction<Free>("CRYPTO_free", error);
    if (!defaultFile || !release)
        return {};
    char* name = defaultFile();
    if (!name) {
        *error = QStringLiteral("CONF_get1_default_config_file gave nothing");
        return {};
    }
    const QString file = QString::fromLocal8Bit(name);
    release(name, __FILE__, __LINE__);
    return file;
}

// The OPENSSLDIR compiled into the loaded libcrypto, as OpenSSL_version names it.
QString compiledOpenSslDir(QString* error)
{
    using VersionText = const char* (*)(int);
    const auto version = cryptoFunction<VersionText>("OpenSSL_version", error);
    if (!version)
        return {};
    const int openSslDir = 4; // OPENSSL_DIR
    const QString text = QString::fromLatin1(version(openSslDir));
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^OPENSSLDIR: \"(.+)\"$")).match(text);
    if (!m.hasMatch()) {
        *error = QStringLiteral("unexpected OPENSSLDIR text: ") + text;
        return {};
    }
    return m.captured(1);
}

} // namespace

class WindowsOpensslConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void noConfigurationFileFromTheBuildFolder();

private:
    ServerRig rig;
};

void WindowsOpensslConfigTest::initTestCase()
{
    QVERIFY(qEnvironmentVariableIsEmpty("OPENSSL_CONF"));
    QString error;
    QVERIFY2(rig.start(&error), qPrintable(error));
}

void WindowsOpensslConfigTest::noConfigurationFileFromTheBuildFolder()
{
    QString error;
    const QString openSslDir = compiledOpenSslDir(&error);
    QVERIFY2(!openSslDir.isEmpty(), qPrintable(error));
    // Before the first client, OpenSSL would take the file of its build folder.
    QCOMPARE(defaultConfigurationFile(&error), openSslDir + QStringLiteral("/openssl.cnf"));

    // The first client of the process starts libcurl, and with it OpenSSL.
    rig.reset();
    HttpsClient client(rig.settings());
    QSignalSpy results(&client, &HttpsClient::signalLoginResult);
    client.slotLogin(QStringLiteral("installer"), QStringLiteral("install-pass"));
    QCOMPARE(results.size(), 1);
    const ActionResult result = results.at(0).at(0).value<ActionResult>();
    QCOMPARE(QString::fromStdString(result.message), QStringLiteral("Logged in"));
    QVERIFY(result.success);

    // "NUL", the empty device: no file anybody could plant.
    QCOMPARE(defaultConfigurationFile(&error), QStringLiteral("NUL"));
}

QTEST_GUILESS_MAIN(WindowsOpensslConfigTest)
#include "tst_windows_openssl_config.moc"
