// Installation in the window: the Install button's attempt (binding question, preflight, provisioning,
// the flashing job on the worker), its progress and its end (install report, completion or error),
// and closing the window.
#include "ui/mainwindow.h"

#include "ui_mainwindow.h"

#include "ui/busy_cursor.h"
#include "ui/styled_message_box.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QEventLoop>

namespace {

QString utf8Text(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

void MainWindow::slotInstall()
{
    showPage(ui->plug);
}

void MainWindow::slotOvixPlugged()
{
    showPage(ui->main);
}

void MainWindow::slotFlashClicked()
{
    if (installRunning) {
        StyledMessageBox::warning(this, tr("Installer already in proccess"), tr("Installer already in proccess"));
        return;
    }
    const int index = ui->versionsComboBox->currentIndex();
    if (index < 0 || index >= versions.size()) {
        StyledMessageBox::warning(this, QStringLiteral("No firmware selected"),
                                  QStringLiteral("Please select firmware version first"));
        return;
    }
    const bool customer = customerMode && !installerAccess;
    if (customer && !confirmZebDeviceBinding())
        return;

    // The release chosen now is the one installed, whatever a list arriving later holds.
    const DeviceFWVersions chosen = versions.at(index);
    installRunning = true;
    ui->pushButtonMainInstall->setEnabled(false);
    lockFirmwareChoice(true);
    reportPending = false;

    quint64 id = 0;
    const bool identified = verifyZebUsb(id);
    if (workerThread.isInterruptionRequested()) {
        // The window was closed during the wait: nothing is provisioned, and a port the preflight
        // opened is closed again.
        BusyCursor busy;
        emit signalReleaseEspTool();
        endAttempt();
        return;
    }
    if (!identified) {
        endAttempt();
        return;
    }

    ZebProvisionResult result;
    if (provisionZeb(id, result)) {
        serial = result.serialN;
        espId = id;
        installVersion = chosen.version;
        reportPending = true;
        qInfo() << "ZEB provisioned"
                << "serial assigned:" << (serial != 0) << "state:" << utf8Text(result.zebState);

        // The worker installs from its own list by position: hand it the chosen release alone.
        InstallerBackend* worker = backend;
        const QList<DeviceFWVersions> release{chosen};
        QMetaObject::invokeMethod(
            worker, [worker, release] { worker->slotFwDeviceList(release, true); }, Qt::QueuedConnection);
        emit signalFlashStartupFw(0, serial, espId, betaMode, customer, customer);
        return;
    }

    {
        BusyCursor busy;
        emit signalReleaseEspTool();
    }
    endAttempt();
    QString text = utf8Text(result.message).trimmed();
    if (text.isEmpty())
        text = QStringLiteral("HTTP %1").arg(result.httpCode);
    StyledMessageBox::error(this, QStringLiteral("ZEB provisioning failed"), text);
}

bool MainWindow::confirmZebDeviceBinding()
{
    const bool declined = StyledMessageBox::question(
        this, tr("Bind ZEB device"),
        tr("This ZEB device will be linked to your account on the server.\n\n"
           "First install - the device is linked to this account and cannot be moved by the installer.\n"
           "Re-install - the existing link is reused, safe to repeat.\n\n"
           "Continue?"),
        tr("OK"), tr("Cancel"));
    return !declined;
}

bool MainWindow::verifyZebUsb(quint64& espId)
{
    QEventLoop loop;
    bool ok = false;
    // Queued to this thread; the standing connection to slotError is older and runs first.
    const QMetaObject::Connection idRead =
        connect(backend, &InstallerBackend::signalEspIdRead, &loop, [&loop, &ok, &espId](qulonglong esp_id) {
            espId = esp_id;
            ok = true;
            loop.quit();
        });
    const QMetaObject::Connection failed =
        connect(backend, &InstallerBackend::signalError, &loop, [&loop] { loop.quit(); });
    emit signalProvisionPreflight();
    preflightWait = &loop;
    loop.exec();
    preflightWait = nullptr;
    disconnect(idRead);
    disconnect(failed);
    return ok && espId != 0;
}

bool MainWindow::provisionZeb(quint64 espId, ZebProvisionResult& result)
{
    HttpsClient* client = https;
    BusyCursor busy;
    QMetaObject::invokeMethod(
        client, [client, espId, &result] { client->slotProvisionZeb(espId, &result); }, Qt::BlockingQueuedConnection);
    return result.ok && result.serialN != 0;
}

bool MainWindow::sendZebInstallReport(bool success, const QString& message)
{
    if (!reportPending || espId == 0 || serial == 0)
        return false;
    ZebInstallReportResult report;
    HttpsClient* client = https;
    // Runs while this thread waits, so the worker may read the attempt's members.
    {
        BusyCursor busy;
        QMetaObject::invokeMethod(
            client,
            [this, client, success, &message, &report] {
                client->slotSendZebInstallReport(espId, serial, installVersion, success, message, &report);
            },
            Qt::BlockingQueuedConnection);
    }
    if (!report.ok) {
        qCritical() << "ZEB install report failed"
                    << "http code:" << report.httpCode << "message:" << utf8Text(report.message);
    }
    return report.ok;
}

void MainWindow::slotProgressVal(int progress)
{
    setProgress(static_cast<unsigned int>(progress));
}

void MainWindow::setProgress(unsigned int progress)
{
    static uint32_t old_progress = 100;
    if (progress == old_progress)
        return;
    old_progress = progress;
    ui->progressBar->setValue(static_cast<int>(progress));
    if (progress == 100)
        ui->progressBar->reset();
}

void MainWindow::slotOvixFlashed(QString notify)
{
    // The end of a run waits for a box the user still has to answer (the close question, say);
    // once the window is closing it is reported but shown no more.
    if (!closing && waitForOpenBox([this, notify] { slotOvixFlashed(notify); }))
        return;
    installRunning = false;
    qInfo() << QString(QStringLiteral("[SUCCESS] ") + notify);
    if (reportPending) {
        if (sendZebInstallReport(true, QStringLiteral("dev_data written and verified"))) {
            reportPending = false;
            closeWithoutPrompt = true;
        } else if (!closing) {
            StyledMessageBox::error(this, QStringLiteral("ZEB install report failed"),
                                    QStringLiteral("Firmware was flashed, but the server did not accept the install "
                                                   "report. Check logs and retry report/install."));
        }
    }
    if (closing)
        return;
    ui->progressBar->reset();
    ui->pushButtonMainInstall->setEnabled(true);
    lockFirmwareChoice(false);
    showPage(ui->main);
    StyledMessageBox::information(this, QStringLiteral("ZEB Installation Complete"),
                                  notify + QStringLiteral("\n\nZEB is ready to work. Enjoy and successful repairs!"));
    close();
}

void MainWindow::slotError(QString err_title, QString err_msg, InstallationStep step)
{
    if (!closing && waitForOpenBox([this, err_title, err_msg, step] { slotError(err_title, err_msg, step); }))
        return;
    installRunning = false;
    if (reportPending) {
        sendZebInstallReport(false, err_title + QStringLiteral(": ") + err_msg);
        reportPending = false;
    }
    // As written: a message of several lines reads as lines, not as escapes in quotes.
    qCritical().noquote() << err_title;
    qCritical().noquote() << err_msg;
    ui->progressBar->reset();
    lockFirmwareChoice(false);
    if (!installerUpdateRunning && !versions.isEmpty())
        ui->pushButtonMainInstall->setEnabled(true);
    qDebug().noquote() << err_title + err_msg;
    if (closing)
        return;
    StyledMessageBox::error(this, err_title, err_msg + QStringLiteral(". Errors is saved in a log file."));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!closeWithoutPrompt && !installerUpdateRunning) {
        const bool declined = StyledMessageBox::question(this, QStringLiteral("Close Installer"),
                                                         QStringLiteral("Are you sure you want to close installer?"),
                                                         QStringLiteral("Exit"), QStringLiteral("Cancel"));
        if (declined) {
            event->ignore();
            return;
        }
        closing = true;
        BusyCursor busy;
        workerThread.requestInterruption();
        QThread::msleep(100);
        qInfo() << "Canceling operations...";
        qInfo() << "This can spend few seconds";
        QCoreApplication::processEvents();
        QThread::msleep(1500);
    }
    closing = true;
    {
        // Waits until the worker has ended its current job.
        BusyCursor busy;
        emit signalClosePorts();
    }

    // A preflight stopped by the interruption request answers nothing: stop waiting for it.
    if (preflightWait)
        preflightWait->quit();

    if (installRunning && reportPending) {
        // A job that ended just now reports through its own slot; one that stopped on the
        // interruption request said nothing, and the provisioned device is reported as not installed.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        if (installRunning && reportPending) {
            sendZebInstallReport(false, QStringLiteral("Installation cancelled: the installer was closed during the "
                                                       "installation"));
            reportPending = false;
            installRunning = false;
        }
    }
    event->accept();
}

void MainWindow::lockFirmwareChoice(bool locked)
{
    if (locked) {
        ui->versionsComboBox->setEnabled(false);
        ui->pushButtonRefresh->setEnabled(false);
    } else {
        updateFirmwareControls();
    }
    ui->confirmPlugPushButton->setContextMenuPolicy(locked ? Qt::NoContextMenu : Qt::CustomContextMenu);
    // Logout refuses while an attempt runs; the button says so.
    ui->pushButtonLogout->setEnabled(!locked);
}

void MainWindow::endAttempt()
{
    installRunning = false;
    ui->pushButtonMainInstall->setEnabled(true);
    lockFirmwareChoice(false);
}
