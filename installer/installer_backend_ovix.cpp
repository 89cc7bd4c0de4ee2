// Operations on the running device firmware and the older download hand-off: placeholders until
// their implementation lands in this file. Each one logs that it is unavailable and fails.
#include "installer/installer_backend.h"

#include <QDebug>

namespace {

bool unavailable(const char* operation)
{
    qWarning() << operation << "is not available in this build";
    return false;
}

} // namespace

bool InstallerBackend::connectOvix()
{
    return unavailable("connectOvix");
}

bool InstallerBackend::parseStations(const std::vector<uint8_t>&, std::vector<Station>& stations)
{
    stations.clear();
    return unavailable("parseStations");
}

bool InstallerBackend::connectStartupFirmare()
{
    return unavailable("connectStartupFirmare");
}

bool InstallerBackend::scanWifi()
{
    return unavailable("scanWifi");
}

bool InstallerBackend::setWiFiData(QString, QString)
{
    return unavailable("setWiFiData");
}

bool InstallerBackend::setUserCreds(QString, QString)
{
    return unavailable("setUserCreds");
}

bool InstallerBackend::OTAInstall()
{
    return unavailable("OTAInstall");
}

void InstallerBackend::slotFirmwareDownloaded(CURLcode, long)
{
    unavailable("slotFirmwareDownloaded");
}
