// Shutdown: the closing question and its two answers; closing the window releases the ports through the worker, and destroying it joins
// the worker thread.
#include "window_rig.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonObject>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

class UiWindowShutdownTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { finishTest(); }
    void closeReleasesPortsAndJoinsTheWorker();
    void destructionWaitsForTheRunningRequest();
    void destructionDeletesTheWorkerOnItsThread();
    void answerAfterExitIsDropped();
};

void UiWindowShutdownTest::init()
{
    startTest();
}

void UiWindowShutdownTest::closeReleasesPortsAndJoinsTheWorker()
{
    WindowRig& rig = windowRig();
    auto window = rig.openWindow();
    InstallerBackend* worker = rig.lastBackend;
    QThread* workerThread = worker->thread();
    QVERIFY(workerThread != QThread::currentThread());
    QVERIFY(workerThread->isRunning());
    bool finished = false;
    QObject::connect(
        workerThread, &QThread::finished, workerThread, [&finished] { finished = true; }, Qt::DirectConnection);

    BoxAnswerer answerer;
    answerer.answers = {QStringLiteral("Cancel")};
    QVERIFY(!window->close());
    QVERIFY(window->isVisible());
    QVERIFY(!workerThread->isInterruptionRequested());

    answerer.answers = {QStringLiteral("Exit")};
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(workerThread->isInterruptionRequested());
    QCOMPARE(answerer.seen.size(), 2);
    for (const SeenBox& box : answerer.seen) {
        QCOMPARE(box.kind, QStringLiteral("Question"));
        QCOMPARE(box.text, QStringLiteral("Are you sure you want to close installer?"));
        QCOMPARE(box.buttons, (QStringList{QStringLiteral("Exit"), QStringLiteral("Cancel")}));
    }
    QVERIFY(!finished);
    window.reset();
    QVERIFY(finished);
}

// A request still running on the worker when the window goes is finished first; its answer,
// meant for the window, is dropped.
void UiWindowShutdownTest::destructionWaitsForTheRunningRequest()
{
    WindowRig& rig = windowRig();
    rig.setReleases({releaseJson(1, 0, 0)});
    QVERIFY(rig.saveSession(QStringLiteral("installer"), QStringLiteral("install-pass")));
    QJsonObject slow = ZebTestServer::rule("GET", "/device_fw_versions_list", 200, "[]");
    slow["delay_ms"] = 700;
    rig.setRules({slow});
    rig.server.clearRequests();

    auto window = rig.openWindow();
    QThread* workerThread = rig.lastBackend->thread();
    bool finished = false;
    QObject::connect(
        workerThread, &QThread::finished, workerThread, [&finished] { finished = true; }, Qt::DirectConnection);
    QTRY_VERIFY(rig.requestLines().contains(QStringLiteral("GET /device_fw_versions_list")));
    window.reset();
    QVERIFY(finished);
    ZEB_VERIFY_LOGGED_CONTAINING(messageLog(), QStringLiteral("No ZEB firmware versions found on server"));
    QCoreApplication::processEvents();
    rig.setRules({});
}

// The user closes the window while a request is still out (a password reset answered 2.5 s late)
// and chooses Exit: the program's event loop ends, and the answer that comes later opens no box and
// changes nothing.
void UiWindowShutdownTest::answerAfterExitIsDropped()
{
    WindowRig& rig = windowRig();
    QJsonObject slow = ZebTestServer::rule("POST", "/reset", 200, "Email sent successfully!");
    slow["delay_ms"] = 2500;
    rig.setRules({slow});
    auto window = rig.openWindow();
    auto* tabs = child<QTabWidget>(window.get(), "tabWidget");
    typeInto(window.get(), "LineEditUsernameLogin", QStringLiteral("installer"));
    clickButton(window.get(), "PushButtonForgot");
    QTRY_VERIFY(rig.requestLines().contains(QStringLiteral("POST /reset")));

    BoxAnswerer answerer;
    answerer.answers = {QStringLiteral("Exit")};
    MainWindow* w = window.get();
    QTimer::singleShot(0, w, [w] { w->close(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    watchdog.stop();

    QVERIFY(!window->isVisible());
    QTest::qWait(300);
    QCOMPARE(described(answerer.seen),
             QStringList{"Question | Close Installer | Are you sure you want to close installer?"});
    QCOMPARE(tabs->currentIndex(), 1);
    QVERIFY(!tabs->isTabVisible(2));
    rig.setRules({});
}

// The worker goes with the window: on its own thread, after that thread's event loop has returned,
// and before the window's destructor returns.
void UiWindowShutdownTest::destructionDeletesTheWorkerOnItsThread()
{
    WindowRig& rig = windowRig();
    auto window = rig.openWindow();
    InstallerBackend* worker = rig.lastBackend;
    QThread* workerThread = worker->thread();
    bool loopEnded = false;
    bool deleted = false;
    bool deletedAfterLoop = false;
    QThread* deletedOn = nullptr;
    QObject::connect(
        workerThread, &QThread::finished, workerThread, [&loopEnded] { loopEnded = true; }, Qt::DirectConnection);
    QObject::connect(worker, &QObject::destroyed, [&](QObject*) {
        deleted = true;
        deletedAfterLoop = loopEnded;
        deletedOn = QThread::currentThread();
    });

    QCoreApplication::processEvents();
    QVERIFY(!deleted);
    window.reset();
    rig.lastBackend = nullptr;
    QVERIFY(deleted);
    QVERIFY(deletedAfterLoop);
    QCOMPARE(deletedOn, workerThread);
}

ZEB_WINDOW_TEST_MAIN(UiWindowShutdownTest)

#include "tst_ui_window_shutdown.moc"
