#pragma once

#include <QByteArray>
#include <QString>

// What the demo installer talks to: the demo's local server (its address and CA) and the demo
// chip's serial port, the only port it searches.
struct DemoInstallerSetup
{
    QString serverUrl;
    QByteArray caPem;
    QString devicePort;
};

// The installer as the demo builds it: the program's own window and worker, pointed at the demo's
// server and device. Shows the window and runs the application's event loop until it ends; needs
// the application object.
int runDemoInstaller(const DemoInstallerSetup& setup);
