// Shutdown: the closing question and its two answers; closing the window releases the ports through the worker, and destroying it joins
// the worker thread.
#include "tst_window.h"
#include "window_rig.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTest>
#include <QThread>

void ShutdownTest::init()
{
    startTest();
}

// Closing asks a question first; only the Exit answer hides the window and asks the worker thread
// to stop, and the thread finishes only once the window object itself is destroyed.
void ShutdownTest::closeReleasesPortsAndJoinsTheWorker()
{
    WindowTestBed& bed = testBed();
    auto window = bed.openWindow();
    InstallerBackend* worker = bed.lastBackend;
    QThread* workerThread = worker->thread();
    QVERIFY(workerThread != QThread::currentThread());
    QVERIFY(workerThread->isRunning());
    bool finished = false;
    // DirectConnection runs the lambda on the worker thread as it finishes; a queued call would
    // wait for this thread's event loop, and the flag would still be false right after the window
    // is reset.
    QObject::connect(workerThread, &QThread::finished, workerThread, [&finished] { finished = true; },
                     Qt::DirectConnection);

    BoxAnswerer answerer;
    answerer.answers = {QStringLiteral("Cancel")};
    // With Cancel, close() returns false and nothing reaches the worker, so no interruption is
    // requested.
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
    // Exit only requested the interruption; the thread runs on until destroying the window joins
    // it.
    QVERIFY(!finished);
    window.reset();
    QVERIFY(finished);
}

// A request still running on the worker when the window goes is finished first; its answer,
// meant for the window, is dropped.
void ShutdownTest::destructionWaitsForTheRunningRequest()
{
    WindowTestBed& bed = testBed();
    bed.setReleases({releaseJson(1, 0, 0)});
    QVERIFY(bed.saveSession(QStringLiteral("installer"), QStringLiteral("install-pass")));
    QJsonObject slow = ZebTestServer::rule("GET", "/device_fw_versions_list", 200, "[]");
    // The 700 ms delay keeps the list request in flight while the window is destroyed.
    slow["delay_ms"] = 700;
    bed.setRules({slow});
    bed.server.clearRequests();

    auto window = bed.openWindow();
    QThread* workerThread = bed.lastBackend->thread();
    bool finished = false;
    QObject::connect(workerThread, &QThread::finished, workerThread, [&finished] { finished = true; },
                     Qt::DirectConnection);
    // Waits until the server has the request, so the destruction below starts while it is running.
    QTRY_VERIFY(bed.requestLines().contains(QStringLiteral("GET /device_fw_versions_list")));
    window.reset();
    // finished is already true when reset returns, so destruction waited for the request and the
    // thread.
    QVERIFY(finished);
    ZEB_VERIFY_LOGGED_CONTAINING(messageLog(), QStringLiteral("No ZEB firmware versions found on server"));
    // Delivers whatever the finished request left in the event queue inside this test; then the
    // slow rule is dropped so later tests get immediate answers.
    QCoreApplication::processEvents();
    bed.setRules({});
}
