/*
 * Declares the Qt Test class. QTest runs each private slot as a test function, calling init before
 * it and cleanup after it. Each slot ending in _data builds a table of named rows, and the slot of
 * the same name runs once for each row. The private helpers resolve, write and read files under
 * the sandbox directory.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>

#include <memory>

class InstallerOvixTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // tst_installer_ovix_device_firmware.cpp
    void connectOvixFindsDevice();
    void connectOvixWithoutDevice();
    void connectOvixKeepsLiveConnection();
    void connectOvixReconnectsWhenProbeUnanswered();
    void startupFirmware_data();
    void startupFirmware();
    void startupFirmwareWithoutDevice();
    void wifiData_data();
    void wifiData();
    void userCreds_data();
    void userCreds();
    void scanWifi_data();
    void scanWifi();
    void scanWifiWithoutDevice();
    void failedWriteDropsConnection_data();
    void failedWriteDropsConnection();
    void parseStations_data();
    void parseStations();
    void otaInstall_data();
    void otaInstall();
    void otaInstallStopsAtTheNextProgressReply();
    void otaInstallBoundedAsAWhole();
    void closeSwitchesBackToDeviceApp_data();
    void closeSwitchesBackToDeviceApp();
    void passwordsNeverLogged_data();
    void passwordsNeverLogged();
    void cancelledScanRaisesNothing();

    // tst_installer_ovix_legacy_files.cpp
    void serialNumberRead_data();
    void serialNumberRead();
    void serialNumberWritten_data();
    void serialNumberWritten();
    void serialNumberUnwritable();
    void deviceList_data();
    void deviceList();
    void deviceListMissing();
    void updateHandOff_data();
    void updateHandOff();

private:
    QString path(const QString& relative) const;
    void writeFile(const QString& relative, const QByteArray& content);
    QByteArray readFile(const QString& relative) const;

    // Null outside a test function and recreated by init for each one, so path, writeFile and
    // readFile only work while a test runs.
    std::unique_ptr<QTemporaryDir> sandbox_;
};
