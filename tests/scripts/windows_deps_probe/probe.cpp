/*
 * Calls into QtWidgets, QtSerialPort and libcurl once each, then prints curl's version, Qt's
 * version and the number of serial ports.
 */
#include <QApplication>
#include <QLabel>
#include <QSerialPortInfo>

#include <curl/curl.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel label(QString::fromLatin1(curl_version()));
    std::printf("%s; Qt %s; %d serial ports\n", curl_version(), qVersion(),
                int(QSerialPortInfo::availablePorts().size()));
    return 0;
}
