#pragma once

// The worker with its device link pointed at a simulated OVIX device, and what it emits.

#include "installer/installer_backend.h"
#include "support/log_assert.h"
#include "ovix_firmware.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Short waits and time-outs so that failing exchanges end in well under a second.
InstallerBackendEnvironment fastEnvironment(const QString& programDir = QString());

struct OvixRig
{
    ovixsim::OvixDevice device;
    ovixsim::OvixFirmware firmware{device};
    zebtest::MessageCapture log;
    InstallerBackend backend;

    // "title | message | step" of every signalError, in order.
    QStringList errors;
    QStringList notices; // signalConnected, signalWifiConnected, signalOvixLoginOk, signalOTADone
    QList<int> progress;
    struct StationsEnd
    {
        std::vector<Station> stations;
        bool success = false;
    };
    std::vector<StationsEnd> stationEnds;

    // devicePresent false: the port list holds no device of the vendor.
    explicit OvixRig(bool devicePresent = true, const QString& programDir = QString());
    OvixRig(bool devicePresent, const InstallerBackendEnvironment& environment);

    QString portPath() const { return QString::fromStdString(device.portPath()); }
    // Requests the device received, leaving out the pings of the connection probe.
    std::vector<ovixsim::Bytes> commandsReceived() const;
    QStringList infoLines() const { return log.texts(QtInfoMsg); }
};

QString errorEntry(const QString& title, const QString& message, InstallationStep step);
ovixsim::Bytes bytesOf(const QByteArray& text);
