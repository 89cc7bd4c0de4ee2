// Tests of the installer's main window against a local HTTPS test server, on the offscreen
// platform.
#include "tst_window.h"
#include "window_rig.h"

#include "foundation/logger.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    // Per-user folders (log files, self-update state) go to a scratch home.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    // The window reads its eye pictures by relative path, as beside the program.
    QDir::setCurrent(QStringLiteral(ZEB_UI_PROGRAM_DIR));

    // The window's Logger takes the message handler once, here; the test's log sits in front of
    // whatever handler is in place when a test starts.
    Logger::getInstance(QStringLiteral("ZEBDeviceInstaller"));

    QString error;
    if (!testBed().start(&error)) {
        std::fprintf(stdout, "test server did not start: %s\n", qPrintable(error));
        return 1;
    }

    int failed = 0;
    {
        StartupTest startup;
        failed += QTest::qExec(&startup, argc, argv);
    }
    {
        AccountTest account;
        failed += QTest::qExec(&account, argc, argv);
    }
    {
        AccessTest access;
        failed += QTest::qExec(&access, argc, argv);
    }
    {
        ShutdownTest shutdown;
        failed += QTest::qExec(&shutdown, argc, argv);
    }
    testBed().server.stop();
    return failed == 0 ? 0 : 1;
}
