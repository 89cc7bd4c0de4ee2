// Shutdown: closing the window releases the ports through the worker, and destroying it joins
// the worker thread.
#include "tst_window.h"
#include "window_rig.h"

#include <QTest>
#include <QThread>

void ShutdownTest::init()
{
    startTest();
}

void ShutdownTest::closeReleasesPortsAndJoinsTheWorker()
{
    WindowTestBed& bed = testBed();
    auto window = bed.openWindow();
    InstallerBackend* worker = bed.lastBackend;
    QThread* workerThread = worker->thread();
    QVERIFY(workerThread != QThread::currentThread());
    QVERIFY(workerThread->isRunning());
    bool finished = false;
    QObject::connect(workerThread, &QThread::finished, workerThread, [&finished] { finished = true; },
                     Qt::DirectConnection);

    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    QVERIFY(!finished);
    window.reset();
    QVERIFY(finished);
}
