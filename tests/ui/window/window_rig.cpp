/*
 * Implements the shared rig of the window tests. A single static WindowRig holds the local test
 * server, a scratch folder and a serial port list with no ports. A static message capture records
 * every Qt message, helpers find and drive widgets by object name, and a BoxAnswerer polls for
 * modal styled message boxes, records each one and clicks a button. runWindowTest prepares the
 * environment, builds the QApplication, starts the server and only then runs the test class.
 * startTest must run before each test: it clears the server configuration, the recorded requests
 * and the saved session, then installs and empties the log capture.
 */
#include "window_rig.h"

#include "installer/installer_backend.h"
#include "server/https_client.h"
#include "foundation/logger.h"
#include "support/scratch.h"
#include "ui/styled_message_box.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

// ---- BoxAnswerer -------------------------------------------------------------------------------

BoxAnswerer::BoxAnswerer()
{
    // Polling every 10 ms finds a box even while its own nested modal event loop is running,
    // because that loop still delivers timer events.
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, &BoxAnswerer::look);
    poll.start();
}

void BoxAnswerer::look()
{
    auto* box = qobject_cast<StyledMessageBox*>(QApplication::activeModalWidget());
    // lastBox keeps a box from being recorded and answered twice on later polls while it is still
    // closing. Being a QPointer, it turns null once the box is deleted.
    if (!box || !box->isVisible() || box == lastBox)
        return;
    lastBox = box;
    SeenBox s;
    // kind is the title bar text. The two inner labels are found by object name, and their fields
    // stay empty when a label is absent.
    s.kind = box->windowTitle();
    if (auto* title = box->findChild<QLabel*>(QStringLiteral("titleLabel")))
        s.title = title->text();
    if (auto* text = box->findChild<QLabel*>(QStringLiteral("messageLabel")))
        s.text = text->text();
    const QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    for (QPushButton* b : buttons)
        s.buttons << b->text();
    seen.append(s);

    // Each box uses up one answer. When no answers are left, the answer is empty, or no button
    // matches it, the first button found is pressed. Example: answers {"Yes"} and buttons {"No",
    // "Yes"} clicks "Yes" and empties answers, so the next box gets "No".
    const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
    QPushButton* press = buttons.value(0);
    for (QPushButton* b : buttons) {
        if (!answer.isEmpty() && b->text() == answer)
            press = b;
    }
    // A box with no buttons is rejected, so its modal loop still ends and the test can go on.
    if (press)
        QTest::mouseClick(press, Qt::LeftButton);
    else
        box->reject();
}

QStringList described(const QList<SeenBox>& boxes)
{
    QStringList out;
    for (const SeenBox& b : boxes)
        out << b.kind + QStringLiteral(" | ") + b.title + QStringLiteral(" | ") + b.text;
    return out;
}

// ---- server data -------------------------------------------------------------------------------

QJsonObject releaseJson(int major, int minor, int patch, const QString& gitHash)
{
    const QString name = QStringLiteral("zeb-%1.%2.%3").arg(major).arg(minor).arg(patch);
    // For example, releaseJson(1, 2, 3) names the snapshot "zeb-1.2.3" and stores [1, 2, 3] as the
    // version. patch % 10 keeps the number inserted into the timestamp to one digit.
    return QJsonObject{
        {QStringLiteral("device"), QStringLiteral("ZEB")},
        {QStringLiteral("firmware_snapshot"),
         QJsonObject{
             {QStringLiteral("name"), name},
             {QStringLiteral("files"), QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("app.bin")},
                                                              {QStringLiteral("crc32"), 1234}}}}}},
        {QStringLiteral("version"),
         QJsonObject{{QStringLiteral("version"), QJsonArray{major, minor, patch}},
                     {QStringLiteral("build_time"), QStringLiteral("2026-03-0%1T10:00:00Z").arg(patch % 10)},
                     {QStringLiteral("git_hash"), gitHash}}},
    };
}

// ---- WindowRig ---------------------------------------------------------------------------------

WindowRig& windowRig()
{
    // One rig per executable, built on first use and kept until exit. Its server is stopped in
    // runWindowTest before the QApplication is destroyed.
    static WindowRig rig;
    return rig;
}

zebtest::MessageCapture& messageLog()
{
    // Start::Later builds the capture without taking the message handler. startTest installs it,
    // after runWindowTest has let the Logger take the handler.
    static zebtest::MessageCapture log(zebtest::MessageCapture::Start::Later);
    return log;
}

void startTest()
{
    windowRig().reset();
    // Messages also go on to the previous handler. The capture is cleared after install, so it
    // holds only this test's lines.
    messageLog().setPassOn(true);
    messageLog().install();
    messageLog().clear();
}

void finishTest()
{
    messageLog().reportIfFailed();
}

namespace {

// probed is appended to from whichever thread logs a matching line, so probeCursor, the observer
// and busyAtProbe all lock the mutex.
QMutex probeMutex;
QList<bool> probed;

} // namespace

void probeCursor(const QString& text)
{
    {
        QMutexLocker lock(&probeMutex);
        probed.clear();
    }
    // The observer runs inside the message handler for every message and samples the override
    // cursor at that moment. Example: after probeCursor("login"), one matching line logged while
    // the wait cursor is set and one logged after it is restored give busyAtProbe() {true, false}.
    messageLog().setObserver([text](QtMsgType, const QString& message) {
        if (!message.contains(text))
            return;
        const QCursor* cursor = QGuiApplication::overrideCursor();
        QMutexLocker lock(&probeMutex);
        probed.append(cursor && cursor->shape() == Qt::WaitCursor);
    });
}

QList<bool> busyAtProbe()
{
    QMutexLocker lock(&probeMutex);
    // Returns a copy, so the caller gets a snapshot while the observer may still be appending.
    return probed;
}

bool WindowRig::start(QString* error)
{
    return server.start(error);
}

QString WindowRig::cookieFile() const
{
    return scratch.filePath(QStringLiteral("Session.txt"));
}

void WindowRig::reset()
{
    server.setConfig(QJsonObject());
    server.clearRequests();
    // Removing the cookie file means the next window or client starts without a saved session.
    QFile::remove(cookieFile());
}

MainWindowServices WindowRig::services(double timeLimitScale)
{
    MainWindowServices s;
    s.server.baseUrl = server.baseUrlStd();
    s.server.caBundlePem = server.caPem();
    s.server.caBundleResource = QStringLiteral(":/no/such/bundle.pem");
    s.server.programDir = scratch.filePath(QStringLiteral("program"));
    s.server.cookieFiles = SessionCookieFiles{cookieFile(), {}};
    s.server.timeLimitScale = timeLimitScale;
    // Any scale below 1.0 also sets lowSpeedSeconds to 1. A scale of exactly 1.0 leaves the
    // client's default.
    if (timeLimitScale < 1.0)
        s.server.lowSpeedSeconds = 1;
    const QString programDir = scratch.filePath(QStringLiteral("program"));
    // The factory captures this, which is safe only because the rig is static and outlives every
    // window. Each call builds a parentless backend with no serial ports and overwrites
    // lastBackend. The rig never deletes it.
    s.createBackend = [this, programDir] {
        InstallerBackendEnvironment environment;
        environment.programDir = programDir;
        environment.flasher.ports = &noPorts;
        lastBackend = new InstallerBackend(nullptr, environment);
        return lastBackend;
    };
    return s;
}

bool WindowRig::saveSession(const QString& user, const QString& password)
{
    // Only a result emitted during slotLogin counts: done is read as soon as slotLogin returns,
    // and no event loop runs in between.
    HttpsClient client(services().server);
    bool done = false;
    ActionResult result;
    QObject::connect(&client, &HttpsClient::signalLoginResult, &client, [&](ActionResult r) {
        result = r;
        done = true;
    });
    client.slotLogin(user, password);
    return done && result.success;
}

std::unique_ptr<MainWindow> WindowRig::openWindow(double timeLimitScale)
{
    return openWindow(services(timeLimitScale));
}

std::unique_ptr<MainWindow> WindowRig::openWindow(const MainWindowServices& services)
{
    auto window = std::make_unique<MainWindow>(services);
    window->show();
    return window;
}

void WindowRig::updateConfig(const QString& key, const QJsonValue& value)
{
    // Reads, changes and writes the whole configuration, so setting one key keeps the keys set
    // since the last reset.
    QJsonObject config = server.config();
    config[key] = value;
    server.setConfig(config);
}

void WindowRig::setUsers(const QJsonObject& users)
{
    updateConfig(QStringLiteral("users"), users);
}

void WindowRig::setReleases(const QJsonArray& releases, const QJsonArray& betaReleases)
{
    // Both channels are written together, and a missing betaReleases stores an empty array under
    // the beta key.
    updateConfig(QStringLiteral("releases"),
                 QJsonObject{{QStringLiteral("ZEB"), releases}, {QStringLiteral("ZEB_BETA"), betaReleases}});
}

void WindowRig::setLatest(const QJsonObject& latest, const QJsonObject& betaLatest)
{
    QJsonObject value;
    // An empty object leaves its key out, so setLatest({}, {}) stores an empty "latest" object.
    if (!latest.isEmpty())
        value[QStringLiteral("ZEB")] = latest;
    if (!betaLatest.isEmpty())
        value[QStringLiteral("ZEB_BETA")] = betaLatest;
    updateConfig(QStringLiteral("latest"), value);
}

void WindowRig::setRules(const QJsonArray& rules)
{
    server.setRules(rules);
}

QStringList WindowRig::requestLines() const
{
    QStringList lines;
    for (const ZebTestServer::Request& r : server.requests())
        lines << r.method + QLatin1Char(' ') + r.path;
    return lines;
}

QList<DeviceFWVersions> workerReleases(InstallerBackend* backend)
{
    QList<DeviceFWVersions> list;
    // BlockingQueuedConnection runs the lambda on the backend's thread and waits for it to finish.
    // Called from the thread that owns backend, it would deadlock, so the backend must live on
    // another thread.
    QMetaObject::invokeMethod(
        backend, [&] { list = backend->releases(); }, Qt::BlockingQueuedConnection);
    return list;
}

QStringList versionTexts(const QList<DeviceFWVersions>& list)
{
    QStringList texts;
    for (const DeviceFWVersions& entry : list)
        texts << QLatin1Char('v') + versionText(entry.version);
    return texts;
}

// ---- widgets -----------------------------------------------------------------------------------

QString currentPage(QWidget* window)
{
    auto* pages = child<QStackedWidget>(window, "stackedWidget");
    // Returns an empty string when the stacked widget is missing or has no current page.
    return pages && pages->currentWidget() ? pages->currentWidget()->objectName() : QString();
}

QStringList comboItems(QWidget* window)
{
    QStringList items;
    auto* combo = child<QComboBox>(window, "versionsComboBox");
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

void typeInto(QWidget* window, const char* field, const QString& text)
{
    auto* edit = child<QLineEdit>(window, field);
    if (!edit) {
        // qFatal aborts the whole process, so a misspelled object name stops every remaining test,
        // not just this one.
        qFatal("no field %s", field);
        return;
    }
    // Focus, select-all and Delete clear the old text through key events. The new text is then
    // typed key by key, so the edit reacts as it would to a user.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void clickButton(QWidget* window, const char* button)
{
    auto* b = child<QPushButton>(window, button);
    if (!b) {
        qFatal("no button %s", button);
        return;
    }
    QTest::mouseClick(b, Qt::LeftButton);
}

int runWindowTest(QObject& test, int argc, char** argv)
{
    // Per-user folders (log files, self-update state) go to a scratch home.
    QTemporaryDir home;
    // The variables are set before the QApplication exists, so anything that reads them at startup
    // already sees the scratch home.
    const QString homeFolder = zebtest::homeFolderFor(home.path());
    QDir().mkpath(homeFolder);
    for (const auto& setting : zebtest::homeSettings(homeFolder))
        qputenv(setting.first.constData(), setting.second);
    QApplication app(argc, argv);
    // The window reads its eye pictures by relative path, as beside the program.
    QDir::setCurrent(QStringLiteral(ZEB_UI_PROGRAM_DIR));

    // The window's Logger takes the message handler once, here; the test's log sits in front of
    // whatever handler is in place when a test starts.
    Logger::getInstance(QStringLiteral("ZEBDeviceInstaller"));

    QString error;
    // If the server fails to start, no test runs and the exit code is 1.
    if (!windowRig().start(&error)) {
        std::fprintf(stdout, "test server did not start: %s\n", qPrintable(error));
        return 1;
    }
    // qExec returns the number of failed tests. The server is stopped here, before app and then
    // home are destroyed as this function returns.
    const int failed = QTest::qExec(&test, argc, argv);
    windowRig().server.stop();
    return failed;
}
