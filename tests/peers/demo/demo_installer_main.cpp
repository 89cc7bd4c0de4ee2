// The installer as the demo builds it: the same window and worker, talking to the demo's local
// server (its address and CA fixed at build time) and searching the demo chip's port after the
// system's serial ports.
#include "ui/mainwindow.h"

#include "flasher/port_list.h"
#include "flasher/reset.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QSerialPort>

#include <cstdio>

namespace {

class DemoPortList : public EspPortList
{
public:
    std::vector<QString> portNames() const override
    {
        std::vector<QString> names = SystemPortList().portNames();
        names.push_back(QStringLiteral(ZEB_DEMO_SERIAL_PORT));
        return names;
    }
};

// A pseudo-terminal has no DTR or RTS; the demo chip waits in its boot loader instead.
class DemoLineControl : public EspLineControl
{
public:
    bool setDtr(QSerialPort* port, bool on) override { return real.setDtr(port, on) || isDemoPort(port); }
    bool setRts(QSerialPort* port, bool on) override { return real.setRts(port, on) || isDemoPort(port); }

private:
    static bool isDemoPort(QSerialPort* port) { return port->portName() == QStringLiteral(ZEB_DEMO_SERIAL_PORT); }
    SerialPortLineControl real;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    QFile ca(QStringLiteral(":/demo/demo_ca.pem"));
    if (!ca.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "demo installer: no compiled-in CA\n");
        return 1;
    }
    DemoPortList ports;
    DemoLineControl lines;
    MainWindowServices services;
    services.server.baseUrl = ZEB_DEMO_SERVER_URL;
    services.server.caBundlePem = ca.readAll();
    services.createBackend = [&ports, &lines] {
        InstallerBackendEnvironment environment;
        environment.serverBaseUrl = QStringLiteral(ZEB_DEMO_SERVER_URL);
        environment.flasher.ports = &ports;
        environment.flasher.lines = &lines;
        return new InstallerBackend(nullptr, environment);
    };

    MainWindow window(services);
    window.setWindowTitle(installerWindowTitle());
    window.show();
    return app.exec();
}
