#include "demo_installer.h"

#include "flasher/port_list.h"
#include "ui/mainwindow.h"

#include <QApplication>

#include <utility>
#include <vector>

namespace {

// The demo device alone: no other serial port of the machine is opened.
class DemoPortList : public EspPortList
{
public:
    explicit DemoPortList(QString port) : port(std::move(port)) {}
    std::vector<QString> portNames() const override { return {port}; }

private:
    QString port;
};

} // namespace

int runDemoInstaller(const DemoInstallerSetup& setup)
{
    DemoPortList ports(setup.devicePort);
    MainWindowServices services;
    services.server.baseUrl = setup.serverUrl.toStdString();
    services.server.caBundlePem = setup.caPem;
    // Reset lines are the program's own: a pseudo-terminal refuses them, and the flasher deals with
    // that as it does on any port without modem lines; the demo chip waits in its boot loader.
    services.createBackend = [&ports, &setup] {
        InstallerBackendEnvironment environment;
        environment.serverBaseUrl = setup.serverUrl;
        environment.flasher.ports = &ports;
        return new InstallerBackend(nullptr, environment);
    };

    MainWindow window(services);
    window.setWindowTitle(installerWindowTitle());
    window.show();
    return QApplication::exec();
}
