#pragma once

// The window's side of an installation as the tests play it: the same signals, the same standing
// connections to the worker-side objects, and a record of what came back.

#include "installer/installer_backend.h"
#include "server/https_client.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class WindowStandIn : public QObject
{
    Q_OBJECT

public:
    struct Error
    {
        QString title;
        QString message;
        InstallationStep step;
    };

    // Makes the window's standing connections between itself, the client and the worker.
    void wire(HttpsClient* https, InstallerBackend* backend)
    {
        connect(backend, &InstallerBackend::signalError, this, &WindowStandIn::slotError);
        connect(backend, &InstallerBackend::signalProgrammingEnd, this, &WindowStandIn::slotOvixFlashed);
        connect(backend, &InstallerBackend::signalProgressVal, this, &WindowStandIn::slotProgressVal);
        connect(https, &HttpsClient::signalVersionsListFromServer, backend, &InstallerBackend::slotFwDeviceList);
        connect(backend, &InstallerBackend::signalDownloadFromServerForDevice, https,
                &HttpsClient::slotDownloadFromServerForDevice);
        connect(backend, &InstallerBackend::signalDownloadZebModulesPackage, https,
                &HttpsClient::slotDownloadZebModulesPackage, Qt::DirectConnection);
        connect(this, &WindowStandIn::signalFlashStartupFw, backend, &InstallerBackend::flashStartupFirmware);
        connect(this, &WindowStandIn::signalProvisionPreflight, backend, &InstallerBackend::slotProvisionPreflight);
        connect(this, &WindowStandIn::signalReleaseEspTool, backend, &InstallerBackend::slotReleaseEspTool,
                Qt::BlockingQueuedConnection);
        connect(this, &WindowStandIn::signalClosePorts, backend, &InstallerBackend::slotClose,
                Qt::BlockingQueuedConnection);
    }

    QList<Error> errors;
    QStringList ends;
    QList<int> progress;

signals:
    void signalFlashStartupFw(int index, unsigned int serial, unsigned long long espId, bool beta, bool latest,
                              bool modules);
    void signalProvisionPreflight();
    void signalReleaseEspTool();
    void signalClosePorts();
    // Either end of an installation run reached the window.
    void runEnded();

public slots:
    void slotError(QString err_title, QString err_msg, InstallationStep step)
    {
        errors.append({err_title, err_msg, step});
        emit runEnded();
    }
    void slotOvixFlashed(QString notify)
    {
        ends.append(notify);
        emit runEnded();
    }
    void slotProgressVal(int value) { progress.append(value); }
};
