// The demo installer program: the demo's server address, CA and device port are fixed when its
// build is configured (scripts/demo.sh).
#include "demo_installer.h"

#include <QApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    QFile ca(QStringLiteral(":/demo/demo_ca.pem"));
    if (!ca.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "demo installer: no compiled-in CA\n");
        return 1;
    }
    DemoInstallerSetup setup;
    setup.serverUrl = QStringLiteral(ZEB_DEMO_SERVER_URL);
    setup.caPem = ca.readAll();
    setup.devicePort = QStringLiteral(ZEB_DEMO_SERIAL_PORT);
    return runDemoInstaller(setup);
}
