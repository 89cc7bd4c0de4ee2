// Whole installations through the installer's window, on the offscreen platform: the real window
// with its worker thread, the local HTTPS test server, a simulated ESP32-S3 on a pseudo-terminal
// and the littlefs image tool peer. The user is played by clicks and by a stand-in that answers
// every message box.
#include "box_answerer.h"
#include "install_rig.h"

#include "foundation/logger.h"
#include "ui/mainwindow.h"
#include "ui/styled_message_box.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Compared word for word with the text the bind question box shows, so any change in the window's
// wording must be copied here.
const QString kBindText =
    QStringLiteral("This ZEB device will be linked to your account on the server.\n\n"
                   "First install - the device is linked to this account and cannot be moved by the installer.\n"
                   "Re-install - the existing link is reused, safe to repeat.\n\n"
                   "Continue?");
const QString kCompleteText =
    QStringLiteral("ZEB firmware successfully flashed\n\nZEB is ready to work. Enjoy and successful repairs!");
const QString kCancelledReport =
    QStringLiteral("Installation cancelled: the installer was closed during the installation");
// Published as the server's serial base in publish(); the tests expect this number in the
// provisioning answer, at byte 24 of dev_data and as serial_n in every install report.
const uint kSerial = 4711;
// A provisioning answer with serial_n 0; the NoSerialNumber road serves it, and the error box is
// expected to quote this whole body as its text.
const char kNoSerialAnswer[] =
    R"({"status": "provisioned", "esp_id": 94779389430308, "serial_n": 0, "zeb_state": "bound"})";

// Every Qt message, from any thread, handed on to the window's Logger (which draws the log view)
// and to the handler in front of it (the test log); hooks run on the logging thread when an
// information line begins with a text. Installed while the test functions run, in front of
// QTest's own handler, which would otherwise keep the messages from the Logger.
zebtest::MessageCapture& windowLog()
{
    // A single capture shared by every test function; it stays inactive until initTestCase
    // installs it and is removed again in cleanupTestCase.
    static zebtest::MessageCapture log(zebtest::MessageCapture::Start::Later);
    return log;
}

QJsonObject otherRelease(int major, int minor, int patch)
{
    const QString name = QStringLiteral("zeb_fw_%1_%2_%3").arg(major).arg(minor).arg(patch);
    return QJsonObject{
        {"device", "ZEB"},
        {"firmware_snapshot",
         QJsonObject{{"name", name}, {"files", QJsonArray{QJsonObject{{"name", "app.bin"}, {"crc32", 1}}}}}},
        {"version", QJsonObject{{"version", QJsonArray{major, minor, patch}},
                                {"build_time", "2026-02-01 00:00:00"},
                                {"git_hash", "fed4321"}}},
    };
}

// Copies size bytes of the simulated flash from offset into a QByteArray, so they can be compared
// directly with image bytes.
QByteArray flashBytes(espsim::SimulatedChip& chip, uint32_t offset, int size)
{
    const std::vector<uint8_t> bytes = chip.flash(offset, static_cast<uint32_t>(size));
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Where the chunks of 8192 bytes of the given (offset, size) regions begin, in order.
QList<uint32_t> chunkOffsets(const QList<QPair<uint32_t, int>>& regions)
{
    // For {0x10000, 20001}, at takes the values 0, 8192 and 16384, giving 0x10000, 0x12000 and
    // 0x14000; a region of 64 bytes gives its start alone, and a size of 0 gives nothing.
    QList<uint32_t> offsets;
    for (const auto& region : regions) {
        for (int at = 0; at < region.second; at += 8192)
            offsets << region.first + static_cast<uint32_t>(at);
    }
    return offsets;
}

// Offsets of the flash writes (one begin request for each chunk) the chip received, in order.
QList<uint32_t> writeOffsets(espsim::SimulatedChip& chip)
{
    QList<uint32_t> offsets;
    // Requests with this opcode and fewer than four words are skipped; the fourth word is read as
    // the offset, in the order the chip logged the requests.
    for (const espsim::Request& request : chip.requests()) {
        if (request.opcode == 0x10 && request.words.size() >= 4)
            offsets << request.words[3];
    }
    return offsets;
}

// Formats the recorded bar values for a failure message, for example {0, 20, 100} gives "progress:
// 0,20,100".
QString progressText(const QList<int>& values)
{
    QStringList texts;
    for (int value : values)
        texts << QString::number(value);
    return QStringLiteral("progress: ") + texts.join(QLatin1Char(','));
}

QJsonObject jsonBody(const ZebTestServer::Request& request)
{
    // A body that is not a JSON object gives an empty object, so the fields read from it come back
    // as 0 or as empty strings, and the comparisons fail instead of crashing.
    return QJsonDocument::fromJson(request.body).object();
}

QList<ZebTestServer::Request> requestsTo(const ZebTestServer& server, const QString& path)
{
    // The match is on the whole path, query included, so "/device_install?main=1&sub=4&patch=20"
    // counts only requests for that exact release.
    QList<ZebTestServer::Request> found;
    for (const ZebTestServer::Request& request : server.requests()) {
        if (request.path == path)
            found << request;
    }
    return found;
}

ZebTestServer& testServer()
{
    // A function-local static shared by every bench and test function; main() starts it before the
    // tests run and stops it afterwards, and each bench publishes its own catalogue to it.
    static ZebTestServer server;
    return server;
}

} // namespace

// The world one installation runs in: the chip, a scratch program folder with the image tool, the
// server's catalogue, and the window built on them.
class InstallBench
{
public:
    InstallBench()
    {
        // qFatal stops the whole test program, since nothing can be tested without the chip.
        if (!chip.start())
            qFatal("simulated chip: %s", chip.errorText().c_str());
        chip.setWiring(espsim::Wiring::Classic);
        chip.setBaseMac(InstallRig::kMac);
        clock.setShortestWaitMs(InstallRig::kShortestWaitMs);
        // The installation's layout reaches the OTA data at 0xC10000: a 16 MiB part.
        chip.setFlashSize(16u << 20);
        // The line control drives the chip's boot lines, and the port list offers only the chip's
        // pseudo-terminal, so the flasher can find no other port.
        lines.attach(&chip);
        ports.setNames({QString::fromStdString(chip.portPath())});
        // The tool is placed under tools/ in the program folder that services() gives both to the
        // server settings and to the backend.
        const QString tool = programDir() + QStringLiteral("/tools/mklittlefs.exe");
        QDir().mkpath(QFileInfo(tool).absolutePath());
        // QFile::copy does not overwrite an existing file; each bench has its own fresh scratch
        // folder, so the copy only fails if the source is missing or unreadable.
        if (!QFile::copy(QStringLiteral(MKLITTLEFS_TOOL), tool))
            qFatal("cannot copy the littlefs image tool");
        // Without the owner's execute bit the copied tool could not be started as a program.
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        publish();
    }

    ~InstallBench()
    {
        // The window goes first, while the chip, line control, port list and clock that the
        // backend's environment points at are still alive.
        if (window)
            window->hide();
        window.reset();
    }

    QString programDir() const { return scratch.filePath(QStringLiteral("program")); }

    // Catalogue: the test release and a newer one without a package; both accounts' latest is the
    // test release.
    void publish()
    {
        ZebTestServer& server = testServer();
        // The release's entry is used three times: in the releases list, as both accounts' latest,
        // and to key its package by version text.
        const QJsonObject entry = release.releaseJson();
        const QString package =
            server.writeFile(QStringLiteral("package.zip"),
                             makeZip(scratch.filePath(QStringLiteral("zipwork")), release.packageFiles()));
        const QString modules = server.writeFile(
            QStringLiteral("modules.zip"), makeZip(scratch.filePath(QStringLiteral("moduleswork")), release.modules));
        server.setConfig(QJsonObject{
            {"releases", QJsonObject{{"ZEB", QJsonArray{otherRelease(1, 5, 0), entry}}}},
            {"latest", QJsonObject{{"ZEB", entry}}},
            {"packages", QJsonObject{{versionText(release.version), package}, {"latest", package}}},
            {"modules_package", modules},
            {"provision", QJsonObject{{"serial_base", static_cast<int>(kSerial)}}},
        });
        // Clears the uploads made while setting the catalogue, so that only the window's own
        // traffic is recorded.
        server.clearRequests();
    }

    MainWindowServices services()
    {
        ZebTestServer& server = testServer();
        MainWindowServices s;
        // The window's HTTP client trusts the test server's own CA through caBundlePem; the
        // resource path given beside it names no bundled file.
        s.server.baseUrl = server.baseUrlStd();
        s.server.caBundlePem = server.caPem();
        s.server.caBundleResource = QStringLiteral(":/no/such/bundle.pem");
        s.server.programDir = programDir();
        s.server.cookieFiles = SessionCookieFiles{scratch.filePath(QStringLiteral("Session.txt")), {}};
        s.server.timeLimitScale = 0.2;
        s.server.lowSpeedSeconds = 2;
        InstallerBackendEnvironment environment;
        environment.programDir = programDir();
        environment.serverBaseUrl = server.baseUrl();
        environment.flasher.ports = &ports;
        environment.flasher.lines = &lines;
        environment.flasher.clock = &clock;
        // Zero settling time and a 5 ms interruption poll keep each run short on the simulated
        // chip; the tool limits of 10 s to start and 20 s to run are its time budget.
        environment.settleMs = 0;
        environment.interruptionPollMs = 5;
        environment.toolStartTimeoutMs = 10000;
        environment.toolRunTimeoutMs = 20000;
        // The lambda copies environment and keeps a raw pointer to the backend it builds, so tests
        // can call its slots, connect to its signals and read its flasher.
        s.createBackend = [this, environment] {
            backend = new InstallerBackend(nullptr, environment);
            return backend;
        };
        return s;
    }

    // The window as the program makes it, shown, on its login page; logged in through the form.
    bool openAndLogIn(const QString& user, const QString& password)
    {
        // A new window for each bench; the destructor hides and destroys it.
        window = std::make_unique<MainWindow>(services());
        window->show();
        // The progress bar's last value is kept across windows; start each window from a completed stage.
        window->slotProgressVal(100);
        bar = window->findChild<QProgressBar*>(QStringLiteral("progressBar"));
        // The bar is the context object, so the lambda goes with the bar. Each value is recorded,
        // and the lock flag is ANDed each time: once a value arrives while the release list,
        // Refresh or Logout is enabled, the flag stays false.
        QObject::connect(bar, &QProgressBar::valueChanged, bar, [this](int value) {
            progress << value;
            choiceLockedDuringRun = choiceLockedDuringRun && !widget<QComboBox>("versionsComboBox")->isEnabled()
                                    && !widget<QPushButton>("pushButtonRefresh")->isEnabled()
                                    && !widget<QPushButton>("pushButtonLogout")->isEnabled();
        });

        // Typed key by key, as a user would, so the line edits' own signals fire.
        type("LineEditUsernameLogin", user);
        type("LineEditPasswordLogin", password);
        QTest::mouseClick(widget<QPushButton>("PushButtonLogin"), Qt::LeftButton);
        // Waits up to 15 s while processing events and returns false on timeout. Login counts as
        // done only when the main page shows, the list is filled and Install is enabled.
        return QTest::qWaitFor(
            [this] {
                return page() == QLatin1String("main") && widget<QComboBox>("versionsComboBox")->count() > 0
                       && widget<QPushButton>("pushButtonMainInstall")->isEnabled();
            },
            15000);
    }

    void chooseRelease(const QString& item)
    {
        auto* combo = widget<QComboBox>("versionsComboBox");
        // findText gives -1 for an item that is not listed, and setCurrentIndex(-1) then leaves
        // the list with nothing selected.
        combo->setCurrentIndex(combo->findText(item));
    }

    // Presses Install once the event loop runs, so the test keeps watching while the attempt waits.
    void pressInstall()
    {
        // The window is the timer's context, so the click is dropped if the window is destroyed
        // before the event loop runs.
        QTimer::singleShot(0, window.get(),
                           [this] { QTest::mouseClick(widget<QPushButton>("pushButtonMainInstall"), Qt::LeftButton); });
    }

    QString page() const
    {
        auto* pages = window->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"));
        // Callers compare this with page names such as "main"; it assumes the stacked widget
        // exists and has a current page.
        return pages->currentWidget()->objectName();
    }

    // Splitting on newlines makes each line the log view shows one list item, which the tests
    // search.
    QStringList logViewLines() const { return widget<QTextEdit>("textLog")->toPlainText().split(QLatin1Char('\n')); }

    template<class T> T* widget(const char* name) const
    {
        // A missing widget stops the program with its name, rather than leading to a null
        // dereference later.
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }

    // Declared first, so it is destroyed last, after everything that uses files inside it.
    QTemporaryDir scratch;
    TestRelease release;
    espsim::SimulatedChip chip{espsim::Family::Esp32S3};
    espsim::TestClock clock{0.0, 1.0};
    espsim::SimLineControl lines{&clock};
    espsim::FixedPortList ports;
    // Set by the createBackend lambda when the window builds the backend; it stays null before
    // that.
    InstallerBackend* backend = nullptr;
    std::unique_ptr<MainWindow> window;
    QProgressBar* bar = nullptr;
    // Every value the bar took after openAndLogIn connected to it, in order.
    QList<int> progress;
    // Starts true and can only become false; see the valueChanged lambda in openAndLogIn.
    bool choiceLockedDuringRun = true;

private:
    void type(const char* field, const QString& text)
    {
        auto* edit = widget<QLineEdit>(field);
        // selectAll followed by Delete empties whatever text is already in the field, so only the
        // typed text remains.
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }
};

class UiWindowInstallTest : public QObject
{
    Q_OBJECT

private slots:
    // Installs the capture before any test function runs, so each window's messages reach both the
    // Logger and the test log.
    void initTestCase() { windowLog().install(); }
    void cleanupTestCase() { windowLog().uninstall(); }
    void init();
    // Runs after each test function, whether it passed or not.
    void cleanup() { windowLog().reportIfFailed(); }
    void installs_data();
    void installs();
    void releaseChosenAtTheClickIsInstalled();
    void failingRoads_data();
    void failingRoads();
    void boxesWaitForOpenOnes_data();
    void boxesWaitForOpenOnes();
};

void UiWindowInstallTest::init()
{
    // Each test function starts with an empty capture, so counts such as the ones in failingRoads
    // cover only its own run.
    windowLog().clear();
}

void UiWindowInstallTest::installs_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("customer");

    QTest::newRow("customer binds the device, latest firmware and modules")
        << QStringLiteral("customer") << QStringLiteral("customer-pass") << true;
    QTest::newRow("installer access picks an older release, no modules")
        << QStringLiteral("installer") << QStringLiteral("install-pass") << false;
}

void UiWindowInstallTest::installs()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, customer);

    InstallBench bench;
    QVERIFY(bench.openAndLogIn(user, password));
    if (!customer) {
        // The installer account sees both catalogue releases, 1.5.0 and the test release v1.4.20;
        // the second is chosen because the first has no package.
        QCOMPARE(bench.widget<QComboBox>("versionsComboBox")->count(), 2);
        bench.chooseRelease(QStringLiteral("v1.4.20"));
    }
    // Drops the login's requests, so the server checks below count only the installation.
    testServer().clearRequests();
    // Logged on the worker while the window waits for the provisioning and the install report.
    QList<bool> busyWhileWaiting;
    // Both hooks run on the logging thread while the worker waits for the server; each records
    // whether the application's override cursor is the wait cursor at that moment.
    for (const char* line : {"ZEB provision response", "ZEB install report response"}) {
        windowLog().onMessage(QtInfoMsg, QString::fromLatin1(line), [&busyWhileWaiting] {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            busyWhileWaiting << (cursor && cursor->shape() == Qt::WaitCursor);
        });
    }
    BoxAnswerer user_;
    // The customer gets the bind question and answers OK. With no answers left, BoxAnswerer
    // presses the first button, which closes the completion box.
    user_.answers = customer ? QStringList{QStringLiteral("OK")} : QStringList();
    bench.pressInstall();
    // After a success the program closes the window without asking, so a hidden window marks the
    // end of the run.
    QTRY_VERIFY_WITH_TIMEOUT(!bench.window->isVisible(), 30000);
    // Exactly two entries, both true: each waiting line was logged once, with the wait cursor
    // shown.
    QCOMPARE(busyWhileWaiting, (QList<bool>{true, true}));
    QVERIFY(!QGuiApplication::overrideCursor());

    // The boxes the user answered, and the program closing without asking.
    QStringList boxes;
    if (customer)
        boxes << boxLine(QStringLiteral("Question"), QStringLiteral("Bind ZEB device"), kBindText);
    boxes << boxLine(QStringLiteral("Information"), QStringLiteral("ZEB Installation Complete"), kCompleteText);
    QCOMPARE(user_.seen, boxes);

    // Flash: the OTA data erased first, every image in manifest order, dev_data last.
    const int littlefsSize = customer ? int(bench.release.littlefsSize) : int(bench.release.images[3].bytes.size());
    // The expected chunk starts follow from chunkOffsets, for example the 20001-byte app at
    // 0x10000 gives 0x10000, 0x12000 and 0x14000. The list also fixes the order: OTA data first
    // and dev_data at 0xF000 last.
    QCOMPARE(
        writeOffsets(bench.chip),
        chunkOffsets(
            {{0xC10000, 8192}, {0x0, 3000}, {0x8000, 3072}, {0x10000, 20001}, {0x310000, littlefsSize}, {0xF000, 64}}));
    for (const PackageImage& image : bench.release.images) {
        // For customers the littlefs region holds the modules image instead of the package's own,
        // so only that one image is checked differently.
        if (image.offset != bench.release.littlefsOffset || !customer)
            QCOMPARE(flashBytes(bench.chip, image.offset, static_cast<int>(image.bytes.size())), image.bytes);
    }
    // The littlefs partition: the modules image for customers, the package's own image otherwise.
    const QString littlefs = littlefsPartitionMismatch(bench.chip, bench.release,
                                                       customer ? bench.release.modules : bench.release.factoryFiles);
    QVERIFY2(littlefs.isEmpty(), qPrintable(littlefs));
    // The OTA data region is expected to read back as erased flash, all 0xFF, over its whole 8192
    // bytes.
    QCOMPARE(flashBytes(bench.chip, 0xC10000, 8192), QByteArray(8192, '\xFF'));
    const QByteArray devData = flashBytes(bench.chip, 0xF000, 64);
    // dev_data begins with "ZEB", has the serial as a little-endian 32-bit value at byte 24, and
    // has the version at bytes 32 to 34: 1.4.20 is 0x01, 0x04, 0x14.
    QCOMPARE(devData.left(3), QByteArray("ZEB"));
    QCOMPARE(qFromLittleEndian<quint32>(devData.constData() + 24), kSerial);
    QCOMPARE(devData.mid(32, 3), QByteArray("\x01\x04\x14", 3));
    QCOMPARE(bench.chip.mode(), espsim::Mode::Firmware);

    // Server: one provisioning of the chip's identity, the package from the account's address, the
    // modules for customers only, one accepted install report.
    ZebTestServer& server = testServer();
    const auto provisions = requestsTo(server, QStringLiteral("/device_provision_v1"));
    QCOMPARE(provisions.size(), 1);
    // The esp_id sent must be the identity set up for the simulated chip, as given by
    // InstallRig::kEspId.
    QCOMPARE(jsonBody(provisions[0]).value("esp_id").toInteger(), qint64(InstallRig::kEspId));
    const QString package =
        customer ? QStringLiteral("/fw_zip") : QStringLiteral("/device_install?main=1&sub=4&patch=20");
    QCOMPARE(requestsTo(server, package).size(), 1);
    QCOMPARE(requestsTo(server, QStringLiteral("/zeb_modules")).size(), customer ? 1 : 0);
    const auto reports = requestsTo(server, QStringLiteral("/device_install_report_v1"));
    QCOMPARE(reports.size(), 1);
    const QJsonObject report = jsonBody(reports[0]);
    QCOMPARE(report.value("esp_id").toInteger(), qint64(InstallRig::kEspId));
    QCOMPARE(report.value("serial_n").toInt(), int(kSerial));
    QCOMPARE(report.value("result").toString(), QStringLiteral("success"));
    QCOMPARE(report.value("message").toString(), QStringLiteral("dev_data written and verified"));
    QCOMPARE(QList<int>() << report.value("fw_main").toInt() << report.value("fw_sub").toInt()
                          << report.value("fw_patch").toInt(),
             (QList<int>{1, 4, 20}));

    // Progress: every shown value differs from the one before; the verification of the five blocks
    // shows its fifths; the bar ends empty. The release choice stayed locked throughout.
    QVERIFY(!bench.progress.isEmpty());
    // The index in the failure message points at the first repeated value.
    for (int i = 1; i < bench.progress.size(); ++i)
        QVERIFY2(bench.progress[i] != bench.progress[i - 1], qPrintable(QString::number(i)));
    // The verification's own values come between the flasher's percentages of each block.
    const QList<int> fifths{0, 20, 40, 60, 80, 100};
    // Each search starts just after the previous match, so the fifths must appear in this order,
    // with any other values between them. For example 0, 37, 20, 40, 55, 60, 80, 100 passes.
    auto next = bench.progress.cbegin();
    for (int value : fifths) {
        next = std::find(next, bench.progress.cend(), value);
        QVERIFY2(next != bench.progress.cend(), qPrintable(progressText(bench.progress)));
        ++next;
    }
    // The last recorded value is 100, while the bar itself reads minimum() - 1, the value
    // QProgressBar::reset() leaves, which draws it empty.
    QCOMPARE(bench.progress.last(), 100);
    QCOMPARE(bench.bar->value(), bench.bar->minimum() - 1);
    QVERIFY(bench.choiceLockedDuringRun);

    // The log view: provisioning and success as the user reads them.
    const QStringList view = bench.logViewLines();
    // The exact text, including the quoted state and the double space after the SUCCESS tag, is
    // what the log view must show.
    ZEB_VERIFY_LINE(view, QStringLiteral("[INFO] ZEB provisioned serial assigned: true state: \"bound\""));
    ZEB_VERIFY_LINE(view, QStringLiteral("[SUCCESS]  ZEB firmware successfully flashed"));
}

void UiWindowInstallTest::releaseChosenAtTheClickIsInstalled()
{
    InstallBench bench;
    QVERIFY(bench.openAndLogIn(QStringLiteral("installer"), QStringLiteral("install-pass")));
    bench.chooseRelease(QStringLiteral("v1.4.20"));

    // A list answer that arrives while the preflight runs puts an older release in front: the
    // position chosen before now names it, in the window's list and in the worker's.
    DeviceFWVersions older;
    // An older release that the window has not seen before, put at the front of the list below.
    older.device = QStringLiteral("ZEB");
    older.snapshotName = QStringLiteral("zeb_fw_1_3_0");
    older.version = Version{1, 3, 0, QStringLiteral("2025-01-01 00:00:00"), QStringLiteral("0123456")};
    DeviceFWVersions chosen;
    // Only the snapshot name and version are set for the chosen release; its device field is left
    // empty.
    chosen.snapshotName = bench.release.snapshot;
    chosen.version = bench.release.version;
    const QList<DeviceFWVersions> later{older, chosen};
    MainWindow* window = bench.window.get();
    InstallerBackend* backend = bench.backend;
    // The hook fires while the preflight connects to the chip, after the click and before any
    // flashing.
    windowLog().onMessage(
        QtInfoMsg, QStringLiteral("Provision preflight: esp_tool autoConnect"), [window, backend, later] {
            // Called directly on the logging thread; the window's copy is updated through a queued
            // call, so its slot runs on the window's own thread.
            backend->slotFwDeviceList(later, true);
            QMetaObject::invokeMethod(
                window, [window, later] { window->slotVersionsListUpdate(later, true); }, Qt::QueuedConnection);
        });
    BoxAnswerer user;
    bench.pressInstall();
    QTRY_VERIFY_WITH_TIMEOUT(!bench.window->isVisible(), 30000);

    // Besides the completion box, no box may appear, such as an error from a release that could
    // not be found.
    QCOMPARE(user.seen, QStringList{boxLine(QStringLiteral("Information"), QStringLiteral("ZEB Installation Complete"),
                                            kCompleteText)});
    // The application region holds the test release's app image, not that of 1.3.0, which the list
    // now puts at the chosen position.
    QCOMPARE(flashBytes(bench.chip, 0x10000, 20001), bench.release.images[2].bytes);
    const auto reports = requestsTo(testServer(), QStringLiteral("/device_install_report_v1"));
    QCOMPARE(reports.size(), 1);
    // The report names 1.4.20, the release chosen when Install was clicked.
    QCOMPARE(jsonBody(reports[0]).value("fw_sub").toInt(), 4);
    QCOMPARE(jsonBody(reports[0]).value("fw_patch").toInt(), 20);
}

// Each value picks one way the installation can go wrong in failingRoads, or how the user answers
// the close question.
enum class Road {
    ProvisioningRefused,
    NoSerialNumber,
    ChipAbsent,
    ChipTooSmall,
    ChunkNeverVerifies,
    ClosedDuringRun,
    CloseCancelled,
};
// Lets QTest::addColumn and QFETCH carry Road values.
Q_DECLARE_METATYPE(Road)

void UiWindowInstallTest::failingRoads_data()
{
    QTest::addColumn<Road>("road");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("provisioned");
    QTest::addColumn<QString>("reportResult"); // empty: no install report
    QTest::addColumn<QString>("reportMessage");
    QTest::addColumn<bool>("windowCloses");

    // Title of every error box in the rows below.
    const QString error = QStringLiteral("Error");
    const QString closeQuestion = boxLine(QStringLiteral("Question"), QStringLiteral("Close Installer"),
                                          QStringLiteral("Are you sure you want to close installer?"));
    // Refused provisioning: the only box quotes the server's message, nothing is provisioned, no
    // report is sent and the window stays open.
    QTest::newRow("provisioning refused") << Road::ProvisioningRefused << QStringList()
                                          << QStringList{boxLine(error, QStringLiteral("ZEB provisioning failed"),
                                                                 QStringLiteral("Device is bound to another account"))}
                                          << false << QString() << QString() << false;
    QTest::newRow("provisioning without serial number")
        << Road::NoSerialNumber << QStringList()
        << QStringList{boxLine(error, QStringLiteral("ZEB provisioning failed"), QString::fromLatin1(kNoSerialAnswer))}
        << false << QString() << QString() << false;
    // The expected box text joins the flasher's two-line hint with the window's log-file sentence,
    // keeping the double period.
    QTest::newRow("chip absent")
        << Road::ChipAbsent << QStringList()
        << QStringList{boxLine(
               error, QStringLiteral("Install failed"),
               QStringLiteral("Failed connect to ESP32.\nPlease hold BOOT, press RESET, release RESET, then "
                              "release BOOT and retry.. Errors is saved in a log file."))}
        << false << QString() << QString() << false;
    // 0xC10000 + 0x2000 = 0xC12000, which lies past 0x400000, the size of 4 MiB.
    const QString tooSmall = QStringLiteral("Failed erase otadata: region [0xC10000-0xC12000] ends past the flash "
                                            "size of 4 MiB (0x400000)");
    // This road fails after provisioning, so the report counts as failed and carries the box's
    // title and the flasher's text.
    QTest::newRow("a 4 MiB chip is too small for the installation")
        << Road::ChipTooSmall << QStringList()
        << QStringList{boxLine(error, QStringLiteral("FlashBootloader failed"),
                               tooSmall + QStringLiteral(". Errors is saved in a log file."))}
        << true << QStringLiteral("failed") << QStringLiteral("FlashBootloader failed: ") + tooSmall << false;
    QTest::newRow("a chunk that never verifies")
        << Road::ChunkNeverVerifies << QStringList()
        << QStringList{boxLine(error, QStringLiteral("FlashBootloader failed"),
                               QStringLiteral("Flash write failed. Errors is saved in a log file."))}
        << true << QStringLiteral("failed") << QStringLiteral("FlashBootloader failed: Flash write failed") << false;
    // Exit on the close question closes the window during the run; the report is failed with the
    // cancel message, and no other box may follow.
    QTest::newRow("window closed during the run")
        << Road::ClosedDuringRun << QStringList{QStringLiteral("Exit")} << QStringList{closeQuestion} << true
        << QStringLiteral("failed") << kCancelledReport << true;
    // Cancel keeps the window open, so the run finishes and the usual completion box follows the
    // question.
    QTest::newRow("close question cancelled, the run goes on")
        << Road::CloseCancelled << QStringList{QStringLiteral("Cancel")}
        << QStringList{closeQuestion, boxLine(QStringLiteral("Information"),
                                              QStringLiteral("ZEB Installation Complete"), kCompleteText)}
        << true << QStringLiteral("success") << QStringLiteral("dev_data written and verified") << true;
}

void UiWindowInstallTest::failingRoads()
{
    QFETCH(Road, road);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, boxes);
    QFETCH(bool, provisioned);
    QFETCH(QString, reportResult);
    QFETCH(QString, reportMessage);
    QFETCH(bool, windowCloses);

    InstallBench bench;
    ZebTestServer& server = testServer();
    QVERIFY(bench.openAndLogIn(QStringLiteral("installer"), QStringLiteral("install-pass")));
    bench.chooseRelease(QStringLiteral("v1.4.20"));
    espsim::SimulatedChip* chip = &bench.chip;
    MainWindow* window = bench.window.get();
    switch (road) {
    case Road::ProvisioningRefused:
        // A 403 whose JSON message becomes the error box's text.
        server.setRules({ZebTestServer::rule("POST", "/device_provision_v1", 403,
                                             R"({"message": "Device is bound to another account"})")});
        break;
    case Road::NoSerialNumber:
        server.setRules({ZebTestServer::rule("POST", "/device_provision_v1", 200, kNoSerialAnswer)});
        break;
    case Road::ChipAbsent:
        // With no boot loader the flasher cannot connect, so provisioning never starts; the checks
        // below expect zero provisioning requests.
        chip->setBootLoaderPresent(false);
        break;
    case Road::ChipTooSmall:
        // Overrides the 16 MiB set by the bench, so the chip is too small for the layout that
        // writes at 0xC10000.
        chip->setFlashSize(4u << 20);
        break;
    case Road::ChunkNeverVerifies:
        // The fault is added only when the app image begins, so the images written before it go
        // through unchanged.
        windowLog().onMessage(QtInfoMsg, QStringLiteral("[SUCCESS] app.bin Write Started"), [chip] {
            espsim::Fault fault;
            fault.kind = espsim::FaultKind::CorruptFlash;
            fault.opcode = 0x11;
            fault.count = -1;
            chip->addFault(fault);
        });
        break;
    case Road::ClosedDuringRun:
    case Road::CloseCancelled:
        // The application's first chunk is answered late; the user closes the window meanwhile.
        windowLog().onMessage(QtInfoMsg, QStringLiteral("[SUCCESS] app.bin Write Started"), [chip, window] {
            espsim::Fault fault;
            fault.kind = espsim::FaultKind::Delay;
            fault.opcode = 0x11;
            fault.delayMs = 1500;
            chip->addFault(fault);
            QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        });
        break;
    }
    // Done after the road is set up, so only the installation's own requests are recorded by the
    // server and the chip.
    server.clearRequests();
    chip->clearRequests();
    BoxAnswerer user;
    user.answers = answers;
    bench.pressInstall();

    // When the window stays open, the test waits until all expected boxes were answered and
    // Install is enabled again, then checks that the release list, Refresh and Logout are enabled
    // too.
    if (windowCloses) {
        QTRY_VERIFY_WITH_TIMEOUT(!bench.window->isVisible(), 30000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(user.seen.size(), boxes.size(), 30000);
        QTRY_VERIFY(bench.widget<QPushButton>("pushButtonMainInstall")->isEnabled());
        QVERIFY(bench.widget<QComboBox>("versionsComboBox")->isEnabled());
        QVERIFY(bench.widget<QPushButton>("pushButtonRefresh")->isEnabled());
        QVERIFY(bench.widget<QPushButton>("pushButtonLogout")->isEnabled());
    }
    // Checked on both branches, so a box beyond the expected ones fails the test.
    QCOMPARE(user.seen, boxes);

    // The log view as the user reads it: one tag a line, a message of several lines as lines.
    const QStringList view = bench.logViewLines();
    // Static, so the pattern is built once. It finds a line whose tag is followed by a second tag,
    // for example "[ERROR] [Error] ...".
    static const QRegularExpression doubleTag(
        QStringLiteral("^\\[(INFO|SUCCESS|WARNING|ERROR|DEBUG)\\] +\\[(INFO|SUCCESS|WARNING|ERROR|Error|DEBUG)\\]"));
    for (const QString& line : view) {
        QVERIFY2(!doubleTag.match(line).hasMatch(), qPrintable(line));
        // Looks for a backslash followed by n, which would mean a line break was written out as
        // text rather than as a new line.
        QVERIFY2(!line.contains(QLatin1String("\\n")), qPrintable(line));
    }
    if (road == Road::ChipAbsent) {
        // The flasher's two-line message must appear as two lines of the view, the hint on the
        // line after the tagged one.
        const qsizetype at = view.indexOf(QStringLiteral("[ERROR] Failed connect to ESP32."));
        QVERIFY2(at >= 0, qPrintable(view.join('\n')));
        QCOMPARE(view.value(at + 1),
                 QStringLiteral("Please hold BOOT, press RESET, release RESET, then release BOOT and retry."));
        QVERIFY2(view.contains(QStringLiteral("[ERROR] Install failed")), qPrintable(view.join('\n')));
    }

    const auto provisions = requestsTo(server, QStringLiteral("/device_provision_v1"));
    // Every road except ChipAbsent connects to the chip and provisions once before it fails or
    // goes on.
    QCOMPARE(provisions.size(), road == Road::ChipAbsent ? 0 : 1);
    const auto reports = requestsTo(server, QStringLiteral("/device_install_report_v1"));
    // An empty reportResult in the row means no install report may have been sent.
    QCOMPARE(reports.size(), reportResult.isEmpty() ? 0 : 1);
    if (!reportResult.isEmpty()) {
        const QJsonObject report = jsonBody(reports[0]);
        QCOMPARE(report.value("result").toString(), reportResult);
        QCOMPARE(report.value("message").toString(), reportMessage);
        QCOMPARE(report.value("serial_n").toInt(), int(kSerial));
    }
    if (!provisioned) {
        // Nothing was written, and no boot-loader port stays open.
        QCOMPARE(writeOffsets(*chip), QList<uint32_t>());
        // After failing before provisioning, the backend's flasher is no longer connected to the
        // chip.
        QVERIFY(!bench.backend->flasher()->targetInfo().connected);
    }
    if (road == Road::ChipTooSmall) {
        // Refused before anything was written: the flash is as it came.
        QCOMPARE(writeOffsets(*chip), QList<uint32_t>());
        // The counters and a read of the whole 4 MiB, all 0xFF, show the chip was left untouched
        // before anything was erased.
        QCOMPARE(chip->counters().sectorsErased, 0u);
        QCOMPARE(chip->counters().bytesProgrammed, 0u);
        QVERIFY(chip->flash(0, 4u << 20) == std::vector<uint8_t>(4u << 20, 0xFF));
    }
    if (road == Road::ClosedDuringRun) {
        // The first message is logged twice and the second once during the cancelled run.
        QCOMPARE(windowLog().count(QtInfoMsg, QStringLiteral("Canceling operations...")), 2);
        QCOMPARE(windowLog().count(QtInfoMsg, QStringLiteral("This can spend few seconds")), 1);
        QVERIFY(chip->mode() != espsim::Mode::Firmware);
        // The run stopped before dev_data: no chunk at 0xF000 was written, and the chip was not
        // left running its firmware.
        QVERIFY(!writeOffsets(*chip).contains(0xF000));
    }
}

// The box the user opens during the app write in boxesWaitForOpenOnes: the close question via
// close(), or the logout warning via slotLogout.
enum class FirstBox { CloseQuestion, LogoutWarning };
Q_DECLARE_METATYPE(FirstBox)

void UiWindowInstallTest::boxesWaitForOpenOnes_data()
{
    QTest::addColumn<FirstBox>("first");
    QTest::addColumn<bool>("runFails");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("reportResult");
    QTest::addColumn<bool>("windowCloses");

    const QString question = boxLine(QStringLiteral("Question"), QStringLiteral("Close Installer"),
                                     QStringLiteral("Are you sure you want to close installer?"));
    const QString logout = boxLine(QStringLiteral("Warning"), QStringLiteral("Install in progress"),
                                   QStringLiteral("Logout is disabled while installation is running."));
    const QString complete =
        boxLine(QStringLiteral("Information"), QStringLiteral("ZEB Installation Complete"), kCompleteText);
    const QString failed = boxLine(QStringLiteral("Error"), QStringLiteral("FlashBootloader failed"),
                                   QStringLiteral("Flash write failed. Errors is saved in a log file."));
    // Cancel on the close question: the run goes on, and the completion box shows only after the
    // question is answered.
    QTest::newRow("close question open at the end, Cancel: completion after it")
        << FirstBox::CloseQuestion << false << QStringList{QStringLiteral("Cancel")} << QStringList{question, complete}
        << QStringLiteral("success") << true;
    // Exit: the window closes, the successful run is still reported, and no completion box opens
    // for the closed window.
    QTest::newRow("close question open at the end, Exit: reported, no box for the closed window")
        << FirstBox::CloseQuestion << false << QStringList{QStringLiteral("Exit")} << QStringList{question}
        << QStringLiteral("success") << true;
    QTest::newRow("logout warning open at the end: completion after it")
        << FirstBox::LogoutWarning << false << QStringList() << QStringList{logout, complete}
        << QStringLiteral("success") << true;
    // With the fault added, the run fails; the error box follows the logout warning, and the
    // window stays open.
    QTest::newRow("logout warning open at a failure: error box after it")
        << FirstBox::LogoutWarning << true << QStringList() << QStringList{logout, failed} << QStringLiteral("failed")
        << false;
}

// A box the user has open when the installation ends (the close question, the logout warning) is
// answered first; the end's own box follows it instead of opening on top and taking its click.
void UiWindowInstallTest::boxesWaitForOpenOnes()
{
    QFETCH(FirstBox, first);
    QFETCH(bool, runFails);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, boxes);
    QFETCH(QString, reportResult);
    QFETCH(bool, windowCloses);

    InstallBench bench;
    ZebTestServer& server = testServer();
    QVERIFY(bench.openAndLogIn(QStringLiteral("installer"), QStringLiteral("install-pass")));
    bench.chooseRelease(QStringLiteral("v1.4.20"));
    espsim::SimulatedChip* chip = &bench.chip;
    MainWindow* window = bench.window.get();

    // The end is posted to the window before these run on the worker.
    std::atomic<bool> ended{false};
    // DirectConnection runs the lambda on the emitting thread; the flag is atomic because the hold
    // check reads it on the test's thread.
    QObject::connect(
        bench.backend, &InstallerBackend::signalProgrammingEnd, bench.backend, [&ended] { ended = true; },
        Qt::DirectConnection);
    QObject::connect(
        bench.backend, &InstallerBackend::signalError, bench.backend, [&ended] { ended = true; }, Qt::DirectConnection);
    // While the application is written, the user opens the first box.
    windowLog().onMessage(QtInfoMsg, QStringLiteral("[SUCCESS] app.bin Write Started"),
                          [chip, window, first, runFails] {
                              // The fault is added in the same hook that opens the box, so the
                              // failure ends the run while the box is open.
                              if (runFails) {
                                  espsim::Fault fault;
                                  fault.kind = espsim::FaultKind::CorruptFlash;
                                  fault.opcode = 0x11;
                                  fault.count = -1;
                                  chip->addFault(fault);
                              }
                              // The queued calls run on the window's thread, where the close
                              // question or the logout warning can open.
                              if (first == FirstBox::CloseQuestion)
                                  QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
                              else // the Logout button is disabled meanwhile; its slot still refuses
                                  QMetaObject::invokeMethod(window, &MainWindow::slotLogout, Qt::QueuedConnection);
                          });
    server.clearRequests();
    BoxAnswerer user;
    user.answers = answers;
    // Held a while past the end, so that the window has had the end in its event loop.
    QElapsedTimer sinceEnd;
    // Called on each BoxAnswerer poll, every 10 ms. The first poll after the end starts the timer,
    // and the first box is answered once more than 300 ms have passed; until then it returns false
    // and the box stays open.
    user.holdFirstUntil = [&ended, &sinceEnd] {
        if (ended && !sinceEnd.isValid())
            sinceEnd.start();
        return sinceEnd.isValid() && sinceEnd.elapsed() > 300;
    };
    bench.pressInstall();

    // Without the braces only one macro runs; each is a single statement here, so the if and else
    // pair up as intended.
    if (windowCloses)
        QTRY_VERIFY_WITH_TIMEOUT(!bench.window->isVisible(), 30000);
    else
        QTRY_COMPARE_WITH_TIMEOUT(user.seen.size(), boxes.size(), 30000);
    // A box that opens shortly after the end would still be recorded in this 100 ms, so the exact
    // comparison below would catch it.
    QTest::qWait(100);
    QCOMPARE(user.seen, boxes);
    const auto reports = requestsTo(server, QStringLiteral("/device_install_report_v1"));
    // Exactly one report, whichever box ended up first.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(jsonBody(reports[0]).value("result").toString(), reportResult);
}

int main(int argc, char** argv)
{
    // Per-user folders (log file, session) go to a scratch home.
    QTemporaryDir home;
    // Set before QApplication exists, so per-user paths resolve inside the temporary home, which
    // is removed when main returns.
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    // The window reads its eye pictures by relative path, as beside the program.
    QDir::setCurrent(QStringLiteral(ZEB_UI_PROGRAM_DIR));
    // The window's Logger takes the message handler first.
    Logger::getInstance(QStringLiteral("ZEBDeviceInstaller"));
    // qInstallMessageHandler returns the handler it replaces, so this reads the Logger's handler;
    // the next line puts it straight back.
    const QtMessageHandler loggerHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(loggerHandler);
    // The capture forwards each message to the Logger's handler and, with pass-on set, also to the
    // handler that came before it.
    windowLog().setForward(loggerHandler);
    windowLog().setPassOn(true);

    QString error;
    // Without the server no test can run, so the program returns 1 before QTest starts.
    if (!testServer().start(&error)) {
        std::fprintf(stdout, "test server did not start: %s\n", qPrintable(error));
        return 1;
    }
    UiWindowInstallTest test;
    // qExec returns the number of failed tests, which becomes the exit code after the server is
    // stopped.
    const int failed = QTest::qExec(&test, argc, argv);
    testServer().stop();
    return failed;
}

#include "tst_ui_window_install.moc"
