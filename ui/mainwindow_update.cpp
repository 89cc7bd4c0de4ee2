// Temporary: the installer's self-update is not built yet. These definitions only log, so the
// program links.
#include "ui/mainwindow.h"

#include <QDebug>

void MainWindow::slotInstallerVersionFromServer(Version version)
{
    qDebug() << "slotInstallerVersionFromServer: not available yet" << versionText(version);
}

void MainWindow::slotInstallerUpdateProgress(int) {}

void MainWindow::slotInstallerUpdateBytes(qlonglong, qlonglong, qlonglong) {}

void MainWindow::slotInstallerUpdateDownloaded(CURLcode curl_ret, long http_code)
{
    qDebug() << "slotInstallerUpdateDownloaded: not available yet" << int(curl_ret) << http_code;
}

void MainWindow::startInstallerUpdate(const Version&) {}

void MainWindow::logInstallerUpdate(const QString& text)
{
    qInfo() << "[UPDATE]" << text;
}

bool MainWindow::extractInstallerUpdate(const QString&, const QString&)
{
    return false;
}

bool MainWindow::startInstallerUpdaterElevated()
{
    return false;
}

bool MainWindow::checkInstallerUpdateStatus(QString*)
{
    return false;
}
