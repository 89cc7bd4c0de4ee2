// Access status of the account and the firmware choice: installer mode (the whole release list)
// or customer mode (the account's latest release only).
#include "ui/mainwindow.h"

#include "ui_mainwindow.h"

#include "ui/busy_cursor.h"
#include "ui/styled_message_box.h"

#include <QDebug>
#include <QTimer>

namespace {

// Shown in two cases: a logged-in account has neither installer access nor a latest customer
// release, or showAccessStatusPage gets a blank message.
const char kNoAccessText[] = "ZEB access is not enabled for this account. Please contact support. After support "
                             "enables access, click Check status again.";
const char kNoSessionText[] = "No valid saved server session. Please log in.";

// Passed as a plain int from the worker-thread lambda in slotCheckAccessAgain to
// finishAccessStatusCheck, which compares against these values.
enum AccessType { NoInstallAccess = 0, InstallerAccess = 1, CustomerAccess = 2 };

// Example: version 1.4.12 gives "v1.4.12". The same text fills the combo box and the
// latest-firmware log line.
QString versionItemText(const Version& version)
{
    return QStringLiteral("v%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}

} // namespace

// Synchronous check on the GUI thread. The bools are read right after each emit, so whatever
// handles signalIsLogin and signalIsUserCanInstall must have filled them by then. Returns true
// once installer or customer mode is set. On false, accessStatus.message holds the reason and
// accessStatus.loggedIn tells the caller which page to show.
bool MainWindow::checkUserCanInstall(bool afterLogin)
{
    // The previous outcome is cleared first, so a failed check never keeps the mode flags of an
    // earlier account.
    accessStatus.message.clear();
    accessStatus.loggedIn = false;
    installerAccess = false;
    customerMode = false;

    bool loggedIn = false;
    {
        BusyCursor busy;
        emit signalIsLogin(&loggedIn);
    }
    qDebug() << "Is Login" << loggedIn;

    if (loggedIn) {
        accessStatus.loggedIn = true;
        qInfo() << "Server session active";
        bool canInstall = false;
        {
            BusyCursor busy;
            emit signalIsUserCanInstall(&canInstall);
        }
        if (canInstall) {
            betaMode = false;
            installerAccess = true;
            updateFirmwareControls();
            requestVersionList(false);
        } else if (!requestCustomerLatestFirmware(false)) {
            accessStatus.message = QLatin1String(kNoAccessText);
            qWarning().noquote() << accessStatus.message;
            return false;
        } else {
            customerMode = true;
            betaMode = false;
            updateFirmwareControls();
        }
        return true;
    }

    // afterLogin separates two cases. A fresh login whose session then fails the check is worth a
    // warning. A start-up check with no saved session is routine and only logged at debug level.
    if (afterLogin) {
        accessStatus.message =
            QStringLiteral("Login succeeded, but the saved session did not pass the server login check. Please try "
                           "again. If this repeats, check VPN/server connectivity.");
        qWarning().noquote() << accessStatus.message;
    } else {
        accessStatus.message = QLatin1String(kNoSessionText);
        qDebug().noquote() << accessStatus.message;
    }
    return false;
}

// Non-blocking counterpart of checkUserCanInstall, run from the access-status page. The checking
// flag drops repeat clicks until finishAccessStatusCheck clears it.
void MainWindow::slotCheckAccessAgain()
{
    if (accessStatus.checking)
        return;
    setAccessStatusChecking(true);

    // Runs on the worker thread, where the client lives; only the result comes back.
    HttpsClient* client = https;
    // The lambda runs on the client's thread, so it calls the client's slots directly. Only copies
    // of type, loggedIn, list and message are posted back, so window code never runs on the worker
    // thread.
    QMetaObject::invokeMethod(
        client,
        [this, client] {
            int type = NoInstallAccess;
            QList<DeviceFWVersions> list;
            QString message;
            bool loggedIn = false;
            client->slotIsLogin(&loggedIn);
            if (loggedIn) {
                bool canInstall = false;
                client->slotIsUserCanInstall(&canInstall);
                if (canInstall) {
                    type = InstallerAccess;
                } else {
                    DeviceFWVersions entry;
                    bool ok = false;
                    client->slotGetLatestVersionForDevice(false, &entry, &ok);
                    if (ok) {
                        type = CustomerAccess;
                        list.append(entry);
                    } else {
                        message = QLatin1String(kNoAccessText);
                    }
                }
            } else {
                message = QLatin1String(kNoSessionText);
            }
            QMetaObject::invokeMethod(
                this, [this, type, loggedIn, list, message] { finishAccessStatusCheck(type, loggedIn, list, message); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

// If a box is open, waitForOpenBox re-posts this same call with the same values. While closing,
// the result is dropped and the checking state is left as it is.
void MainWindow::finishAccessStatusCheck(int type, bool loggedIn, QList<DeviceFWVersions> list, const QString& message)
{
    if (closing || waitForOpenBox([this, type, loggedIn, list, message] {
            finishAccessStatusCheck(type, loggedIn, list, message);
        }))
        return;
    // All mode flags are reset before the type is applied, so an earlier beta or customer choice
    // never carries over.
    setAccessStatusChecking(false);
    customerMode = false;
    betaMode = false;
    installerAccess = false;
    accessStatus.loggedIn = loggedIn;
    accessStatus.message = message;

    if (type == InstallerAccess) {
        installerAccess = true;
        updateFirmwareControls();
        requestVersionList(false);
        attachLoggerTo(ui->textLog);
        ui->progressBar->reset();
        showPage(ui->main);
        qInfo() << "[SUCCESS] ZEB installer access confirmed";
        return;
    }
    if (type == CustomerAccess) {
        customerMode = true;
        applyFirmwareVersions(list, true);
        InstallerBackend* worker = backend;
        // This post does not block, unlike the one in requestCustomerLatestFirmware. The list is
        // captured by value so it outlives this call.
        QMetaObject::invokeMethod(
            worker, [worker, list] { worker->slotFwDeviceList(list, true); }, Qt::QueuedConnection);
        updateFirmwareControls();
        attachLoggerTo(ui->textLog);
        ui->progressBar->reset();
        ui->pushButtonMainInstall->setEnabled(true);
        showPage(ui->main);
        qInfo() << "[SUCCESS] ZEB customer access confirmed";
        return;
    }
    // Logged in but without access: show the reason on the access-status page. Not logged in means
    // the session ran out, so go back to the auth page on the same tab that slotLogoutResult
    // selects.
    if (accessStatus.loggedIn) {
        showAccessStatusPage(accessStatus.message);
        return;
    }
    ui->tabWidget->setCurrentIndex(1);
    showPage(ui->auth);
    StyledMessageBox::warning(this, QStringLiteral("Session expired"),
                              QStringLiteral("The saved session is no longer valid. Please log in again."));
}

// While checking, the spin timer animates the refresh icon from angle 0. Stopping puts the
// unrotated refreshIcon back on the button.
void MainWindow::setAccessStatusChecking(bool checking)
{
    accessStatus.checking = checking;
    ui->pushButtonCheckAccessAgain->setEnabled(!checking);
    ui->pushButtonAccessLogout->setEnabled(!checking);
    if (checking) {
        ui->pushButtonCheckAccessAgain->setText(QStringLiteral("Checking status..."));
        ui->labelAccessStatusMessage->setText(QStringLiteral("Checking ZEB access status. Please wait..."));
        spinAngle = 0;
        spinTimer->start();
        return;
    }
    spinTimer->stop();
    ui->pushButtonCheckAccessAgain->setIcon(refreshIcon);
    ui->pushButtonCheckAccessAgain->setText(QStringLiteral("Check status again"));
}

void MainWindow::showAccessStatusPage(const QString& message)
{
    // A blank or whitespace-only message falls back to the no-access text, so the label is never
    // empty.
    QString text = message.trimmed();
    if (text.isEmpty())
        text = QLatin1String(kNoAccessText);
    ui->labelAccessStatusMessage->setText(text);
    ui->pushButtonCheckAccessAgain->setEnabled(true);
    showPage(ui->accessStatus);
}

// Switches to installer mode and keeps Install disabled until slotVersionsListUpdate applies the
// list. The request is queued to the client's thread; nothing waits here.
void MainWindow::requestVersionList(bool beta)
{
    installerAccess = true;
    customerMode = false;
    updateFirmwareControls();
    ui->pushButtonMainInstall->setEnabled(false);
    HttpsClient* client = https;
    QMetaObject::invokeMethod(
        client, [client, beta] { client->slotGetVersionsListForDevice(beta); }, Qt::QueuedConnection);
}

void MainWindow::slotVersionsListUpdate(QList<DeviceFWVersions> list, bool success)
{
    if (closing || waitForOpenBox([this, list, success] { slotVersionsListUpdate(list, success); }))
        return;
    applyFirmwareVersions(list, success);
}

// Both failure and an empty list leave Install disabled. On failure the old combo entries and
// versions stay. An empty list clears the combo box but keeps the old versions. On success the
// list is sorted, shown and stored.
void MainWindow::applyFirmwareVersions(QList<DeviceFWVersions> list, bool success)
{
    if (!success) {
        ui->pushButtonMainInstall->setEnabled(false);
        StyledMessageBox::warning(this, QStringLiteral("Failed on get versions list"),
                                  QStringLiteral("Fail on get versions list"));
        return;
    }
    ui->versionsComboBox->clear();
    if (list.isEmpty()) {
        ui->pushButtonMainInstall->setEnabled(false);
        StyledMessageBox::information(
            this, QStringLiteral("No firmware versions"),
            QStringLiteral("No ZEB firmware versions found on server.\nPlease contact support."));
        return;
    }
    ui->pushButtonMainInstall->setEnabled(true);
    sortDeviceFWVersions(list);
    for (const DeviceFWVersions& entry : list)
        ui->versionsComboBox->addItem(versionItemText(entry.version));
    // The entry sorted last is selected, which is the same one the log line below reports as
    // latest.
    ui->versionsComboBox->setCurrentIndex(ui->versionsComboBox->count() - 1);
    // versions keeps the sorted order, so a combo box index names the same entry in versions.
    versions = list;

    const Version& latest = list.last().version;
    qInfo().noquote() << QStringLiteral("Latest ZEB firmware: %1, git %2, build %3")
                             .arg(versionItemText(latest), latest.gitHash, latest.buildTime);
    if (customerMode && !installerAccess)
        qInfo() << "ZEB customer mode: latest firmware only";
    if (betaMode)
        qInfo() << "ZEB beta firmware mode enabled";
}

// Blocks the GUI thread twice: first for the server's answer, then until the worker has taken the
// list. Capturing entry, ok and list by reference is only valid because each blocking call returns
// after its lambda finishes. Calling this from the client's or worker's own thread would deadlock.
bool MainWindow::requestCustomerLatestFirmware(bool beta)
{
    DeviceFWVersions entry;
    bool ok = false;
    HttpsClient* client = https;
    {
        BusyCursor busy;
        QMetaObject::invokeMethod(
            client, [client, beta, &entry, &ok] { client->slotGetLatestVersionForDevice(beta, &entry, &ok); },
            Qt::BlockingQueuedConnection);
    }
    if (ok) {
        const QList<DeviceFWVersions> list{entry};
        // Uses whatever mode flags the caller has set. From checkUserCanInstall, customerMode is
        // still false here, so the customer-mode log line is not written on that path.
        applyFirmwareVersions(list, true);
        InstallerBackend* worker = backend;
        BusyCursor busy;
        QMetaObject::invokeMethod(
            worker, [worker, &list] { worker->slotFwDeviceList(list, true); }, Qt::BlockingQueuedConnection);
    }
    return ok;
}

// Only installer access lets the user pick or refresh a release. In customer mode the box stays
// disabled and its tooltip explains why.
void MainWindow::updateFirmwareControls()
{
    ui->versionsComboBox->setEnabled(installerAccess);
    ui->pushButtonRefresh->setVisible(installerAccess);
    ui->pushButtonRefresh->setEnabled(installerAccess);
    ui->versionsComboBox->setToolTip(
        customerMode ? QStringLiteral("Customer mode installs the latest available ZEB firmware only")
                     : QStringLiteral("Select ZEB firmware version"));
}

void MainWindow::refreshFirmwareList()
{
    betaMode = false;
    requestVersionList(false);
}

// The beta-tester check blocks on the client. Installer accounts then request the beta list
// without waiting. Customer accounts fetch the latest beta release synchronously.
void MainWindow::installBetaFirmware()
{
    bool isBeta = false;
    HttpsClient* client = https;
    {
        BusyCursor busy;
        QMetaObject::invokeMethod(
            client, [client, &isBeta] { client->slotIsBetaTester(&isBeta); }, Qt::BlockingQueuedConnection);
    }
    if (!isBeta) {
        StyledMessageBox::warning(
            this, QStringLiteral("Beta access required"),
            QStringLiteral("Your account does not have beta access, or the beta-status check failed."));
        return;
    }
    betaMode = true;
    if (installerAccess) {
        requestVersionList(true);
    } else if (customerMode && !requestCustomerLatestFirmware(true)) {
        betaMode = false;
        StyledMessageBox::warning(this, QStringLiteral("Beta access unavailable"),
                                  QStringLiteral("Beta firmware is not available for this account."));
        return;
    }
    showPage(ui->main);
}

void MainWindow::requestInstallerUpdateCheck()
{
    HttpsClient* client = https;
    QMetaObject::invokeMethod(
        client, [client] { client->slotGetVersion(); }, Qt::QueuedConnection);
}
