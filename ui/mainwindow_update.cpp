// The window side of the installer's self-update: the update page, the download, unpacking, the
// hand-over to the Updater, and the check of the last update at start-up.
#include "ui/mainwindow.h"

#include "ui_mainwindow.h"

#include "ui/self_update.h"
#include "ui/styled_message_box.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMetaObject>

namespace {

// Puts text into the update page's status label and makes it visible, because startInstallerUpdate
// clears and hides that label at the start of each attempt.
void showInstallerUpdateStatus(Ui_MainWindow* ui, const QString& text)
{
    ui->installerUpdateStatusLabel->setText(text);
    ui->installerUpdateStatusLabel->setVisible(true);
}

// Kept for the next start, which then starts normally and says what failed.
void recordInstallerUpdateFailure(const QString& reason)
{
    // writeUpdateFailure truncates the status file to this single failure line. At the next start,
    // checkInstallerUpdateStatus therefore finds a failure and no "updated" mark, and reports a
    // Failed result even when the update folder is gone.
    if (!writeUpdateFailure(InstallerUpdatePaths::standard().statusFile, reason))
        qWarning() << "Failed write installer update status file";
}

} // namespace

// When this stays empty, startInstallerUpdaterElevated passes the application's own directory to
// the Updater as the target.
void MainWindow::setInstallerUpdateTargetDir(const QString& dir)
{
    installerUpdateTargetDir = dir;
}

// The checks run in this order. A running update, or an offer that compareVersions does not rank
// above the own version, ends here. Next, the attempt file can veto a build already marked failed.
// Last, a failure found at this start blocks every offer.
void MainWindow::slotInstallerVersionFromServer(Version version)
{
    if (installerUpdateRunning || !isNewerInstallerVersion(version))
        return;
    // A build that did not take is not tried again until the server offers another.
    const QString attemptFile = InstallerUpdatePaths::standard().attemptFile;
    UpdateAttempt attempt;
    if (readUpdateAttempt(attemptFile, attempt)) {
        // Equality covers major, minor, patch and git hash but not build time, so a rebuild with
        // the same hash stays blocked.
        if (attempt.failed() && attempt.isBuild(version)) {
            qWarning().noquote() << QStringLiteral(
                                        "Installer update %1 (git hash %2) not started: it failed to install "
                                        "before (%3)")
                                        .arg(versionText(version), version.gitHash, attempt.failure);
            return;
        }
        // A record for another build is removed. A record of this same build that has not failed
        // is kept.
        if (!attempt.isBuild(version))
            QFile::remove(attemptFile);
    }
    // installerUpdateFailure is set only by checkInstallerUpdateStatus, for the HashMismatch and
    // Failed results. One such result therefore stops every update for the rest of this run.
    if (!installerUpdateFailure.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Installer update %1 not started now: the last update failed (%2)")
                                    .arg(versionText(version), installerUpdateFailure);
        return;
    }
    startInstallerUpdate(version);
}

void MainWindow::startInstallerUpdate(const Version& version)
{
    // This flag gates the progress, byte and download slots. While it is set, closeEvent closes
    // without the close question.
    installerUpdateRunning = true;
    // Saved for startInstallerUpdaterElevated, which writes this version into the status file and
    // the attempt file.
    pendingInstallerVersion = version;

    attachLoggerTo(ui->installerUpdateLog);
    // The log, progress, speed and status widgets are reset so that nothing from an earlier
    // attempt shows on the page.
    ui->installerUpdateLog->clear();
    ui->installerUpdateProgressBar->setValue(0);
    ui->installerUpdateVersionLabel->setText(
        QStringLiteral("Version: %1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch));
    ui->installerUpdateSpeedLabel->clear();
    ui->installerUpdateSpeedLabel->hide();
    ui->installerUpdateStatusLabel->clear();
    ui->installerUpdateStatusLabel->hide();
    showPage(ui->installerUpdate);

    logInstallerUpdate(QStringLiteral("New ZEB Device Installer version found: %1.%2.%3")
                           .arg(version.major)
                           .arg(version.minor)
                           .arg(version.patch));
    logInstallerUpdate(QStringLiteral("Downloading installer update..."));

    const QString zip = InstallerUpdatePaths::standard().zip;
    // Removing an old archive first matters because extractInstallerUpdate only checks that the
    // file exists. A leftover from an earlier download could otherwise be unpacked.
    QFile::remove(zip);
    HttpsClient* client = https;
    // Queued to the client object, so the download runs in the client's thread and this method
    // returns at once.
    QMetaObject::invokeMethod(
        client, [client, zip] { client->slotDownloadVarneloUpdater(zip, false); }, Qt::QueuedConnection);
}

void MainWindow::logInstallerUpdate(const QString& text)
{
    qInfo().noquote() << "[UPDATE]" << text;
}

void MainWindow::slotInstallerUpdateProgress(int progress)
{
    // Ignored once the attempt has ended, so a late signal cannot move the bar of a failed page.
    if (installerUpdateRunning)
        ui->installerUpdateProgressBar->setValue(progress);
}

void MainWindow::slotInstallerUpdateBytes(qlonglong bytes_per_sec, qlonglong total, qlonglong now)
{
    // A rate of zero or less would divide by zero in the seconds estimate, so such an update is
    // skipped.
    if (!installerUpdateRunning || bytes_per_sec <= 0)
        return;
    constexpr qlonglong mebibyte = 1048576;
    // Sizes use whole mebibytes by integer division. For example, total 52428800, now 10485760 and
    // 2097152 B/s give "10/50 MB, ~20 sec", since (52428800 - 10485760) / 2097152 = 20.
    ui->installerUpdateSpeedLabel->setText(QStringLiteral("Downloading installer update... %1/%2 MB, ~%3 sec")
                                               .arg(now / mebibyte)
                                               .arg(total / mebibyte)
                                               .arg((total - now) / bytes_per_sec));
    ui->installerUpdateSpeedLabel->setVisible(true);
}

void MainWindow::slotInstallerUpdateDownloaded(CURLcode curl_ret, long http_code)
{
    if (!installerUpdateRunning)
        return;
    showInstallerUpdateStatus(ui, QStringLiteral("Unpacking installer update..."));
    ui->installerUpdateProgressBar->setValue(100);
    logInstallerUpdate(QStringLiteral("Download finished. Unpacking installer update..."));

    // Both conditions must hold. A 404 reply with CURLE_OK still fails, and so does a transfer
    // error with any code.
    if (http_code != 200 || curl_ret != CURLE_OK) {
        installerUpdateRunning = false;
        const QString status = QStringLiteral("Update failed while downloading.");
        showInstallerUpdateStatus(ui, status);
        const QString cause = QStringLiteral("Download failed. HTTP %1, curl %2").arg(http_code).arg(int(curl_ret));
        logInstallerUpdate(cause);
        // The recorded reason joins the status and the cause with one space.
        recordInstallerUpdateFailure(status + u' ' + cause);
        return;
    }

    const InstallerUpdatePaths paths = InstallerUpdatePaths::standard();
    if (!extractInstallerUpdate(paths.zip, paths.updateDir)) {
        installerUpdateRunning = false;
        const QString status = QStringLiteral("Update failed while unpacking.");
        showInstallerUpdateStatus(ui, status);
        logInstallerUpdate(QStringLiteral("Failed to unpack ZEB Device Installer update."));
        recordInstallerUpdateFailure(status);
        return;
    }

    const QString permission = QStringLiteral("Administrator permission is required to install the update...");
    showInstallerUpdateStatus(ui, permission);
    logInstallerUpdate(permission);

    // On success the window closes while installerUpdateRunning is still set, so closeEvent skips
    // its close question.
    if (startInstallerUpdaterElevated()) {
        logInstallerUpdate(QStringLiteral("Updater started. Closing installer..."));
        close();
        return;
    }
    // Reached when the user declined, no valid Updater was found, or the launch failed. Each case
    // is recorded for the next start, like the download and unpack failures.
    installerUpdateRunning = false;
    const QString status = QStringLiteral("Update was not installed because administrator permission was not granted.");
    showInstallerUpdateStatus(ui, status);
    logInstallerUpdate(QStringLiteral("User denied administrator permission or updater failed to start."));
    recordInstallerUpdateFailure(status);
}

bool MainWindow::extractInstallerUpdate(const QString& zipPath, const QString& destDir)
{
    // The two-argument call uses the free function's default time-out.
    return ::extractInstallerUpdate(zipPath, destDir);
}

// Returns false without asking anything when checkedUpdaterPath rejects the Updater. The status
// lines are written before the question, and the attempt file only after consent.
bool MainWindow::startInstallerUpdaterElevated()
{
    const InstallerUpdatePaths paths = InstallerUpdatePaths::standard();
    const QString updater = checkedUpdaterPath(paths.updateDir);
    if (updater.isEmpty())
        return false;
    const QString target = installerUpdateTargetDir.isEmpty()
                               ? QDir::fromNativeSeparators(QCoreApplication::applicationDirPath())
                               : installerUpdateTargetDir;

    // The Updater is started all the same; the next start then reports a mismatch.
    if (!writeUpdateStartLines(paths.statusFile, pendingInstallerVersion))
        qWarning() << "Failed write installer update status file" << paths.statusFile;

    const bool declined =
        StyledMessageBox::question(this, tr("Administrator privileges required"),
                                   tr("The updater needs administrator privileges to replace application files.\n"
                                      "Windows will show a UAC prompt. Grant admin rights?"),
                                   tr("Yes"), tr("No"));
    if (declined)
        return false;
    // Remembered, so that the next start can mark this build failed if it does not take.
    if (!writeUpdateAttempt(paths.attemptFile, UpdateAttempt{pendingInstallerVersion, QString()}))
        qWarning() << "Failed write installer update attempt file" << paths.attemptFile;
    if (launchUpdater(updater, target, paths.updateDir))
        return true;
    // A failed launch leaves no attempt record, so the same build is not treated as one that did
    // not take.
    QFile::remove(paths.attemptFile);
    return false;
}

// Returns true only for a confirmed update, copying its details when a pointer is given. Failures
// are recorded in installerUpdateFailure so that slotInstallerVersionFromServer will not start
// another update.
bool MainWindow::checkInstallerUpdateStatus(QString* details)
{
    const InstallerUpdateCheck check =
        ::checkInstallerUpdateStatus(InstallerUpdatePaths::standard(), BuildIdentity::compiledIn());
    switch (check.result) {
    case InstallerUpdateCheck::Result::Confirmed:
        if (details)
            *details = check.details;
        return true;
    // No box is shown here, because checkInstallerUpdateStatus has already logged the mismatch.
    case InstallerUpdateCheck::Result::HashMismatch:
        // Another attempt now would meet the same files.
        installerUpdateFailure = QString::fromLatin1(kHashMismatchReason);
        return false;
    case InstallerUpdateCheck::Result::Failed: {
        installerUpdateFailure = check.failure;
        const QString text = QStringLiteral("The last update was not installed: %1\n"
                                            "ZEB Device Installer goes on with its current version.")
                                 .arg(check.failure);
        // Queued to this window, so the warning opens from the event loop rather than inside the
        // start-up check.
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                StyledMessageBox::warning(this, QStringLiteral("ZEB Device Installer update failed"), text);
            },
            Qt::QueuedConnection);
        return false;
    }
    // Both results mean there is nothing to report or block.
    case InstallerUpdateCheck::Result::None:
    case InstallerUpdateCheck::Result::CleanedUp:
        return false;
    }
    return false;
}
