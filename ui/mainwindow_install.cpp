// Temporary: the installation in the window is not built yet. These definitions only log, so
// the program links; closing just releases the ports.
#include "ui/mainwindow.h"

#include <QCloseEvent>
#include <QDebug>

void MainWindow::slotInstall()
{
    qDebug() << "slotInstall: not available yet";
}

void MainWindow::slotOvixPlugged()
{
    qDebug() << "slotOvixPlugged: not available yet";
}

void MainWindow::slotFlashClicked()
{
    qDebug() << "slotFlashClicked: not available yet";
}

void MainWindow::slotOvixFlashed(QString notify)
{
    qDebug() << "slotOvixFlashed: not available yet" << notify;
}

void MainWindow::slotProgressVal(int progress)
{
    setProgress(unsigned(progress));
}

void MainWindow::setProgress(unsigned int progress)
{
    qDebug() << "setProgress: not available yet" << progress;
}

void MainWindow::slotError(QString err_title, QString err_msg, InstallationStep)
{
    qDebug() << "slotError: not available yet" << err_title << err_msg;
}

bool MainWindow::confirmZebDeviceBinding()
{
    return false;
}

bool MainWindow::verifyZebUsb(quint64&)
{
    return false;
}

bool MainWindow::provisionZeb(quint64, ZebProvisionResult&)
{
    return false;
}

bool MainWindow::sendZebInstallReport(bool, const QString&)
{
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    emit signalClosePorts();
    event->accept();
}
