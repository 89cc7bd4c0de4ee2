// A whole installation through the installer's window, as the Windows program under wine: the real
// window and worker thread on the offscreen platform, the local HTTPS test server (with_server.sh),
// a simulated ESP32-S3 behind a COM port that is a pseudo-terminal (with_chip.sh), found through
// SetupAPI, and the Windows littlefs image tool peer. The chip hands its flash over as a file.
#include "ui/install/box_answerer.h"

#include "registered_port.h"
#include "support/build_machine_path.h"
#include "support/log_assert.h"
#include "support/pattern_bytes.h"
#include "littlefs_reader.h"
#include "installer/zip_test_writer.h"
#include "zeb_test_server.h"

#include "foundation/logger.h"
#include "foundation/utils.h"
#include "installer/installer_backend.h"
#include "ui/mainwindow.h"
#include "ui/styled_message_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <QtEndian>

#include <memory>

namespace {

using zebtest::patternBytes;

// Serial base the server hands out during provisioning; the flash's provisioning block must hold
// it at byte 24, and the install report must carry it as serial_n.
const uint kSerial = 4711;
// The base MAC with_chip.sh gives the chip (24:0A:C4:12:34:56), as the identity the installer reads.
const qulonglong kEspId = 0x563412C40A24ull;
// Must agree with the LittleFS.bin row of the manifest and the littlefs row of the partition table
// (0x310000, 64K).
const uint32_t kLittlefsOffset = 0x310000;
// 64K = 65536 bytes; it is passed to the image tool as -s, and with 4096-byte blocks it gives
// 65536 / 4096 = 16 blocks, which littlefsMismatch requires.
const uint32_t kLittlefsSize = 65536;

// The bind question's text exactly as the box shows it; user.seen is compared against it character
// for character.
const QString kBindText =
    QStringLiteral("This ZEB device will be linked to your account on the server.\n\n"
                   "First install - the device is linked to this account and cannot be moved by the installer.\n"
                   "Re-install - the existing link is reused, safe to repeat.\n\n"
                   "Continue?");
const QString kCompleteText =
    QStringLiteral("ZEB firmware successfully flashed\n\nZEB is ready to work. Enjoy and successful repairs!");

using FileList = QList<QPair<QString, QByteArray>>;

// One capture shared by the whole run, built unstarted: main sets its forwarding before any test
// runs, initTestCase installs it and cleanupTestCase removes it.
zebtest::MessageCapture& windowLog()
{
    static zebtest::MessageCapture log(zebtest::MessageCapture::Start::Later);
    return log;
}

// Every entry is stored uncompressed, in list order, under its UTF-8 name.
QByteArray zipOf(const FileList& files)
{
    ZipTestWriter writer;
    for (const auto& file : files)
        writer.addStored(file.first.toUtf8(), file.second);
    return writer.build();
}

// Parent folders are made first; a failed mkpath shows up as a failed open. Returns false on a
// short write.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A littlefs image of the partition's size holding the files, made by the image tool peer.
QByteArray littlefsImage(const FileList& files)
{
    // The input files go under in/ and the image is built beside them; everything is deleted when
    // work goes out of scope, after the bytes have been read.
    QTemporaryDir work;
    for (const auto& file : files) {
        if (!writeFile(work.filePath(QStringLiteral("in/") + file.first), file.second))
            return {};
    }
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(zebtest::buildMachinePath(MKLITTLEFS_TOOL),
               {QStringLiteral("-c"), work.filePath(QStringLiteral("in")), QStringLiteral("-b"), QStringLiteral("4096"),
                QStringLiteral("-p"), QStringLiteral("256"), QStringLiteral("-s"), QString::number(kLittlefsSize),
                work.filePath(QStringLiteral("image.bin"))});
    // A timeout after 30 s, a crash or a nonzero exit all give an empty image; the size check in
    // initTestCase then fails.
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return {};
    QFile image(work.filePath(QStringLiteral("image.bin")));
    return image.open(QIODevice::ReadOnly) ? image.readAll() : QByteArray();
}

// One firmware file and the flash offset it is written to; name is both the package entry name and
// the failure message.
struct Image
{
    QString name;
    uint32_t offset;
    QByteArray bytes;
};

// Empty when the bytes mount as littlefs 2.0 with 4096-byte blocks filling the partition and hold
// exactly the files; otherwise what differs.
QString littlefsMismatch(const QByteArray& partition, const FileList& files)
{
    const LittlefsContent content = readLittlefsImage(partition);
    if (!content.readThrough())
        return QStringLiteral("the partition does not read as littlefs: ") + content.errorText;
    // 0x00020000 is disk version 2.0; on a mismatch the message shows the version in hex, padded
    // to 8 digits, and the block count.
    if (content.diskVersion != 0x00020000 || content.blockCount != kLittlefsSize / kLittlefsBlockSize)
        return QStringLiteral("version 0x%1, %2 blocks").arg(content.diskVersion, 8, 16).arg(content.blockCount);
    // A QMap returns its keys sorted, so entries must list exactly the same names in the same
    // order for the comparison to pass.
    QMap<QString, QByteArray> expected;
    for (const auto& file : files)
        expected.insert(file.first, file.second);
    if (content.entries.keys() != expected.keys())
        return QStringLiteral("entries ") + content.entries.keys().join(QLatin1Char(' '));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (content.entries.value(it.key()) != it.value())
            return QStringLiteral("the bytes of %1 differ").arg(it.key());
    }
    return QString();
}

// Keeps the server's order and matches the path exactly; the method is not checked.
QList<ZebTestServer::Request> requestsTo(const ZebTestServer& server, const QString& path)
{
    QList<ZebTestServer::Request> found;
    for (const ZebTestServer::Request& request : server.requests()) {
        if (request.path == path)
            found << request;
    }
    return found;
}

QJsonObject jsonBody(const ZebTestServer::Request& request)
{
    // Invalid JSON or a non-object body gives an empty object, so the value() calls below read as
    // 0 or empty and the compares fail.
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// Fixtures built once in initTestCase are shared by the test; only the window is made per test and
// dropped in cleanup.
class WindowsWindowInstallTest : public QObject
{
    Q_OBJECT

private:
    ZebTestServer server;
    QString port;
    QString flashFile;
    QTemporaryDir scratch;
    QList<Image> images;
    FileList modules;
    QByteArray manifest;
    QByteArray partitionTable;
    // Reset in cleanup after the log report, so a failed test's window cannot carry over into the
    // next one.
    std::unique_ptr<MainWindow> window;

    // Given to both the HTTPS client and the backend; initTestCase puts tools/mklittlefs.exe
    // inside it.
    QString programDir() const { return scratch.filePath(QStringLiteral("program")); }

    // Looks widgets up by object name; a missing one stops the whole run with qFatal, so callers
    // never receive null.
    template<class T> T* widget(const char* name) const
    {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }

    // The current stacked page's object name, for example "main" once the login has gone through.
    QString page() const
    {
        return widget<QStackedWidget>("stackedWidget")->currentWidget()->objectName();
    }

    // Select-all followed by Delete clears any earlier text, so each call replaces the field's
    // content instead of appending to it.
    void type(const char* field, const QString& text)
    {
        auto* edit = widget<QLineEdit>(field);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    // The chip's whole flash, as it writes it on request.
    QByteArray chipFlash()
    {
        // The chip writes its flash when the empty .request file appears and deletes the request
        // when it is done. The old flash file is removed first so a stale copy cannot end the wait
        // early. Empty after 20 s without an answer.
        const QString request = flashFile + QStringLiteral(".request");
        QFile::remove(flashFile);
        if (!writeFile(request, QByteArray()))
            return {};
        if (!QTest::qWaitFor([&] { return !QFileInfo::exists(request) && QFileInfo::exists(flashFile); }, 20000))
            return {};
        QFile file(flashFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The catalogue: the release as every account's latest, its package and the modules package.
    void publish()
    {
        FileList files;
        for (const Image& image : images)
            files.append({image.name, image.bytes});
        // The manifest and partition table travel in the package beside the images, under their
        // own file names.
        files.append({QStringLiteral("partitions.csv"), manifest});
        files.append({QStringLiteral("partition_table.csv"), partitionTable});
        QJsonArray entries;
        for (const auto& file : files)
            entries.append(QJsonObject{{"name", file.first}, {"crc32", qint64(ZipTestWriter::crc32(file.second))}});
        const QJsonObject release{
            {"device", "ZEB"},
            {"firmware_snapshot", QJsonObject{{"name", "zeb_fw_1_4_20"}, {"files", entries}}},
            {"version", QJsonObject{{"version", QJsonArray{1, 4, 20}},
                                    {"build_time", "2026-01-02 03:04:05"},
                                    {"git_hash", "abc1234"}}},
        };
        const QString package = server.writeFile(QStringLiteral("package.zip"), zipOf(files));
        const QString modulesPackage = server.writeFile(QStringLiteral("modules.zip"), zipOf(modules));
        QVERIFY(!package.isEmpty() && !modulesPackage.isEmpty());
        // The same release is listed and is the latest; the package is served both under 1.4.20
        // and under latest.
        QVERIFY(server.setConfig(QJsonObject{
            {"releases", QJsonObject{{"ZEB", QJsonArray{release}}}},
            {"latest", QJsonObject{{"ZEB", release}}},
            {"packages", QJsonObject{{"1.4.20", package}, {"latest", package}}},
            {"modules_package", modulesPackage},
            {"provision", QJsonObject{{"serial_base", static_cast<int>(kSerial)}}},
        }));
        // Requests made while configuring are dropped, so later counts start from empty.
        server.clearRequests();
    }

private slots:
    void initTestCase()
    {
        windowLog().install();
        port = qEnvironmentVariable("ZEB_TEST_CHIP_PORT");
        flashFile = qEnvironmentVariable("ZEB_TEST_CHIP_FLASH");
        QVERIFY2(!port.isEmpty() && !flashFile.isEmpty(),
                 "ZEB_TEST_CHIP_PORT and ZEB_TEST_CHIP_FLASH name the simulated chip (with_chip.sh)");
        QString error;
        QVERIFY2(server.attach(qEnvironmentVariable("ZEB_TEST_SERVER_DIR"),
                               static_cast<quint16>(qEnvironmentVariableIntValue("ZEB_TEST_SERVER_PORT")), &error),
                 qPrintable(error));

        // The factory LittleFS.bin holds only factory.txt; the flashed partition must instead hold
        // the modules, which shows that the installer rebuilt it.
        images = {
            {QStringLiteral("bootloader.bin"), 0x0, patternBytes(3000, 1)},
            {QStringLiteral("partition-table.bin"), 0x8000, patternBytes(3072, 2)},
            {QStringLiteral("app.bin"), 0x10000, patternBytes(20001, 3)},
            {QStringLiteral("LittleFS.bin"), kLittlefsOffset,
             littlefsImage({{QStringLiteral("factory.txt"), QByteArray("factory modules")}})},
        };
        // The tool's output must be exactly the partition's size, 65536 bytes.
        QCOMPARE(images.last().bytes.size(), qsizetype(kLittlefsSize));
        // CR LF line ends, as a Windows-written file would have.
        manifest = "# ZEB flash layout\r\n"
                   "bootloader.bin, 0x0\r\n"
                   "partition-table.bin, 0x8000\r\n"
                   "app.bin, 0x10000\r\n"
                   "LittleFS.bin, 0x310000\r\n";
        // The littlefs row's 64K matches kLittlefsSize.
        partitionTable = "# Name, Type, SubType, Offset, Size\n"
                         "nvs, data, nvs, 0x9000, 0x5000\n"
                         "app0, app, ota_0, 0x10000, 0x300000\n"
                         "littlefs, data, spiffs, 0x310000, 64K\n";
        modules = {
            {QStringLiteral("a.txt"), QByteArray("hello")},
            {QStringLiteral("init.lua"), patternBytes(9000, 5)},
        };

        // The installer's program folder gets its own copy of the image tool at
        // tools/mklittlefs.exe.
        const QString tool = programDir() + QStringLiteral("/tools/mklittlefs.exe");
        QVERIFY(QDir().mkpath(QFileInfo(tool).absolutePath()));
        QVERIFY(QFile::copy(zebtest::buildMachinePath(MKLITTLEFS_TOOL), tool));
    }
    void cleanupTestCase() { windowLog().uninstall(); }
    void cleanup()
    {
        // The captured messages are reported before the window is destroyed, while a failure is
        // still attached to this test.
        windowLog().reportIfFailed();
        window.reset();
    }

    // A customer installs the latest firmware with the modules: the port comes from SetupAPI (an
    // Espressif device entered in wine's device tree on the chip's port), the modules image from
    // mklittlefs.exe; the chip's flash holds every image at its offset and the provisioning block,
    // the server recorded the provisioning and the install report, and the window closed after
    // the completion box.
    void customerInstallsThroughTheWindow()
    {
        // The device tree entry lasts only as long as this object, that is, the test.
        RegisteredPort espressif(QStringLiteral("USB\\VID_303A&PID_1001\\ZEBTESTINSTALL"), port,
                                 QStringLiteral("USB Serial Device"));
        QVERIFY(espressif.written());
        publish();

        MainWindowServices services;
        services.server.baseUrl = server.baseUrlStd();
        services.server.caBundlePem = server.caPem();
        services.server.caBundleResource = QStringLiteral(":/no/such/bundle.pem");
        services.server.programDir = programDir();
        services.server.cookieFiles = SessionCookieFiles{scratch.filePath(QStringLiteral("Session.txt")), {}};
        InstallerBackendEnvironment environment;
        environment.programDir = programDir();
        environment.serverBaseUrl = server.baseUrl();
        environment.settleMs = 0;
        // The environment is captured by value, so every backend the window asks for gets the same
        // settings; each backend is created without a parent.
        services.createBackend = [environment] { return new InstallerBackend(nullptr, environment); };
        QVERIFY(!services.server.caBundlePem.isEmpty());

        window = std::make_unique<MainWindow>(services);
        window->show();
        type("LineEditUsernameLogin", QStringLiteral("customer"));
        type("LineEditPasswordLogin", QStringLiteral("customer-pass"));
        QTest::mouseClick(widget<QPushButton>("PushButtonLogin"), Qt::LeftButton);
        // Logging in is done once the main page shows and the install button is enabled; the wait
        // allows 30 s for the server round trips.
        QTRY_VERIFY_WITH_TIMEOUT(page() == QLatin1String("main")
                                     && widget<QPushButton>("pushButtonMainInstall")->isEnabled(),
                                 30000);

        // Login requests are dropped, so the counts below cover only the installation.
        server.clearRequests();
        BoxAnswerer user;
        user.answers = QStringList{QStringLiteral("OK")};
        // Queued, so the click happens while QTRY_VERIFY below is running the event loop; a click
        // made directly here would run any modal box it opens before the wait began.
        QTimer::singleShot(0, window.get(),
                           [this] { QTest::mouseClick(widget<QPushButton>("pushButtonMainInstall"), Qt::LeftButton); });
        // The window hides itself after the completion box; the whole flash may take up to 120 s.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 120000);
        QCOMPARE(user.seen,
                 (QStringList{boxLine(QStringLiteral("Question"), QStringLiteral("Bind ZEB device"), kBindText),
                              boxLine(QStringLiteral("Information"), QStringLiteral("ZEB Installation Complete"),
                                      kCompleteText)}));
        const QStringList view = widget<QTextEdit>("textLog")->toPlainText().split(QLatin1Char('\n'));
        ZEB_VERIFY_LINE(view, QStringLiteral("[SUCCESS]  ZEB firmware successfully flashed"));
        ZEB_VERIFY_LINE(view, QStringLiteral("[INFO] ZEB provisioned serial assigned: true state: \"bound\""));
        // The COM port is a pseudo-terminal: the reset lines are refused, and the road goes on.
        ZEB_VERIFY_LINE_STARTING(view, QStringLiteral("[WARNING] Can't set DTR line:"));

        // Flash: the images at their offsets, the modules image in the littlefs partition, the OTA
        // data erased, the provisioning block with the serial number and the firmware version.
        const QByteArray flash = chipFlash();
        // 16 << 20 = 16777216 bytes, the whole 16 MiB flash.
        QCOMPARE(flash.size(), qsizetype(16) << 20);
        for (const Image& image : images) {
            // The littlefs image is skipped here because the installer replaced it;
            // littlefsMismatch checks that partition instead.
            if (image.offset != kLittlefsOffset)
                QVERIFY2(flash.mid(image.offset, image.bytes.size()) == image.bytes, qPrintable(image.name));
        }
        const QString littlefs = littlefsMismatch(flash.mid(kLittlefsOffset, kLittlefsSize), modules);
        QVERIFY2(littlefs.isEmpty(), qPrintable(littlefs));
        // 8192 bytes of 0xFF at 0xC10000 mean that the range was erased.
        QCOMPARE(flash.mid(0xC10000, 8192), QByteArray(8192, '\xFF'));
        const QByteArray devData = flash.mid(0xF000, 64);
        // The block begins with "ZEB"; the serial follows as a little-endian 32-bit value at byte
        // 24.
        QCOMPARE(devData.left(3), QByteArray("ZEB"));
        QCOMPARE(qFromLittleEndian<quint32>(devData.constData() + 24), kSerial);
        // The firmware version as three bytes: 0x01, 0x04, 0x14, that is 1.4.20.
        QCOMPARE(devData.mid(32, 3), QByteArray("\x01\x04\x14", 3));

        // Server: one provisioning of the chip's identity, the package and the modules, one
        // accepted install report.
        const auto provisions = requestsTo(server, QStringLiteral("/device_provision_v1"));
        QCOMPARE(provisions.size(), 1);
        // The MAC 24:0A:C4:12:34:56 read with its first byte lowest gives 0x563412C40A24.
        QCOMPARE(jsonBody(provisions[0]).value("esp_id").toInteger(), qint64(kEspId));
        QCOMPARE(requestsTo(server, QStringLiteral("/fw_zip")).size(), 1);
        QCOMPARE(requestsTo(server, QStringLiteral("/zeb_modules")).size(), 1);
        const auto reports = requestsTo(server, QStringLiteral("/device_install_report_v1"));
        QCOMPARE(reports.size(), 1);
        const QJsonObject report = jsonBody(reports[0]);
        QCOMPARE(report.value("esp_id").toInteger(), qint64(kEspId));
        QCOMPARE(report.value("serial_n").toInt(), int(kSerial));
        QCOMPARE(report.value("result").toString(), QStringLiteral("success"));
        QCOMPARE(report.value("message").toString(), QStringLiteral("dev_data written and verified"));
        QCOMPARE(QList<int>() << report.value("fw_main").toInt() << report.value("fw_sub").toInt()
                              << report.value("fw_patch").toInt(),
                 (QList<int>{1, 4, 20}));
    }
};

int main(int argc, char** argv)
{
    // As the installer's own entry does: the installation runs in a worker thread.
    avoidRegularExpressionJitInThreads();
    QApplication app(argc, argv);
    // The window reads its eye pictures by relative path, as beside the program.
    QDir::setCurrent(zebtest::buildMachinePath(ZEB_UI_PROGRAM_DIR));
    Logger::getInstance(QStringLiteral("ZEBDeviceInstaller"));
    // Installing null returns the handler currently installed, the logger's; installing it again
    // leaves it unchanged, and the capture forwards to it.
    const QtMessageHandler loggerHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(loggerHandler);
    windowLog().setForward(loggerHandler);
    // Captured messages also go on to the logger, so they still reach its output.
    windowLog().setPassOn(true);
    // Created after the application object and run with the test's own arguments; its result is
    // the program's exit code.
    WindowsWindowInstallTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windows_window_install.moc"
