// The Windows serial road under wine: SetupAPI's port list, Qt Serial Port and the flasher on a COM
// port that is a pseudo-terminal of the build machine, with a simulated ESP32-S3 in its boot loader
// behind it (with_chip.sh starts the chip and names the port in ZEB_TEST_CHIP_PORT). Such a port has
// no modem lines: EscapeCommFunction refuses DTR and RTS there.
#include "devicelink/device_discovery.h"
#include "flasher/core.h"
#include "registered_port.h"
#include "support/log_assert.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <vector>

#include <windows.h>

namespace {

// The information-level lines of the capture that begin with start.
QStringList startingWith(const zebtest::MessageCapture& log, const QString& start)
{
    return log.texts(QtInfoMsg).filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(start)));
}

// The boot loader's SYNC request: 0x07 0x07 0x12 0x20 and 32 times 0x55.
QByteArray syncRequest()
{
    std::vector<uint8_t> data = {0x07, 0x07, 0x12, 0x20};
    data.insert(data.end(), 32, 0x55);
    const std::vector<uint8_t> frame = EspToolQt::slip_encode(EspCommand::SYNC, data, 0);
    return QByteArray(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
}

// A SYNC answer: a frame that starts with 0xC0, direction 0x01, command 0x08.
bool holdsSyncAnswer(const QByteArray& received)
{
    return received.contains(QByteArray("\xC0\x01\x08", 3));
}

std::vector<uint8_t> randomBytes(size_t size)
{
    std::vector<uint8_t> out(size);
    QRandomGenerator generator(20261216);
    for (uint8_t& byte : out)
        byte = static_cast<uint8_t>(generator.bounded(256));
    return out;
}

} // namespace

class WindowsSerialTest : public QObject
{
    Q_OBJECT

private:
    QString port;

private slots:
    void initTestCase()
    {
        port = qEnvironmentVariable("ZEB_TEST_CHIP_PORT");
        QVERIFY2(!port.isEmpty(), "ZEB_TEST_CHIP_PORT names the simulated chip's COM port (with_chip.sh)");
    }

    // The system's port list comes from SetupAPI. wine has no USB devices of its own: two ports are
    // entered in its device tree, an Espressif one (vendor id 0x303A) on the chip's port and another
    // maker's. Only the first passes the vendor filter, and the search names the chip's port.
    void setupApiListsOnlyEspressifPorts()
    {
        RegisteredPort espressif(QStringLiteral("USB\\VID_303A&PID_1001\\ZEBTEST0001"), port,
                                 QStringLiteral("USB Serial Device"));
        RegisteredPort other(QStringLiteral("USB\\VID_10C4&PID_EA60\\ZEBTEST0002"), QStringLiteral("COM98"),
                             QStringLiteral("CP210x USB to UART Bridge"));
        QVERIFY(espressif.written() && other.written());

        QStringList listed;
        for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
            listed << QStringLiteral("%1 vid=%2 pid=%3 \"%4\"")
                          .arg(info.portName())
                          .arg(info.hasVendorIdentifier() ? QString::number(info.vendorIdentifier(), 16) : "-")
                          .arg(info.hasProductIdentifier() ? QString::number(info.productIdentifier(), 16) : "-")
                          .arg(info.description());
        }
        qInfo().noquote() << "SetupAPI ports:" << listed.join("; ");
        QVERIFY2(listed.contains(QStringLiteral("%1 vid=303a pid=1001 \"USB Serial Device\"").arg(port)),
                 qPrintable(listed.join("; ")));
        QVERIFY2(listed.contains(QStringLiteral("COM98 vid=10c4 pid=ea60 \"CP210x USB to UART Bridge\"")),
                 qPrintable(listed.join("; ")));

        QList<PresentDevice> devices;
        QVERIFY(SerialPortDeviceEnumerator().presentDevices(devices));
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().instanceId, QStringLiteral("USB\\VID_303A&PID_1001\\ZEBTEST0001"));
        QCOMPARE(devices.first().friendlyName, QStringLiteral("USB Serial Device (%1)").arg(port));

        QString found;
        QVERIFY(FindEsp32ComPort(found));
        QCOMPARE(found, port);
    }

    // The chip answers SYNC in its boot loader; the answer arrives whichever way the program waits.
    void portReceivesAnswers_data()
    {
        QTest::addColumn<bool>("eventLoop");
        QTest::newRow("readyRead in the event loop") << true;
        QTest::newRow("waitForReadyRead") << false;
    }
    void portReceivesAnswers()
    {
        QFETCH(bool, eventLoop);
        QSerialPort serial;
        serial.setPortName(port);
        serial.setBaudRate(115200);
        QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));
        serial.clear();

        QByteArray received;
        QElapsedTimer elapsed;
        elapsed.start();
        for (int attempt = 0; attempt < 5 && !holdsSyncAnswer(received); ++attempt) {
            QCOMPARE(serial.write(syncRequest()), qint64(syncRequest().size()));
            if (eventLoop) {
                QEventLoop loop;
                QTimer::singleShot(1000, &loop, &QEventLoop::quit);
                connect(&serial, &QSerialPort::readyRead, &loop, [&] {
                    received += serial.readAll();
                    if (holdsSyncAnswer(received))
                        loop.quit();
                });
                loop.exec();
            } else {
                QVERIFY(serial.waitForBytesWritten(1000));
                while (!holdsSyncAnswer(received) && serial.waitForReadyRead(1000))
                    received += serial.readAll();
            }
        }
        QVERIFY2(holdsSyncAnswer(received), qPrintable("received: " + received.toHex(' ')));
        serial.close();
    }

    // The program drives DTR and RTS before it talks to the chip. The COM port refuses both; each
    // refusal is logged and the session goes on: the chip is found, the stub runs at 460800 baud,
    // and a written image reads back as written (compressed blocks out; flash packets, more than
    // one read buffer of the port, in; the digest of the written range).
    void flashesWhenModemLinesAreRefused()
    {
        zebtest::MessageCapture log;
        EspToolQt flasher(nullptr);
        QVERIFY(flasher.autoConnect(port));
        QVERIFY(flasher.targetInfo().connected);
        QCOMPARE(flasher.portBaudRate(), 460800);
        QVERIFY(flasher.detectedChip() != nullptr);

        const QStringList dtr = startingWith(log, QStringLiteral("[WARNING] Can't set DTR line:"));
        const QStringList rts = startingWith(log, QStringLiteral("[WARNING] Can't set RTS line:"));
        QVERIFY2(!dtr.isEmpty() && !rts.isEmpty(), qPrintable(log.texts(QtInfoMsg).join('\n')));
        QVERIFY2(dtr.first().size() > QStringLiteral("[WARNING] Can't set DTR line: ").size(), qPrintable(dtr.first()));
        ZEB_VERIFY_LOGGED_AS(log, QtInfoMsg, QStringLiteral("device_found on \"%1\"").arg(port));

        const std::vector<uint8_t> image = randomBytes(96 * 1024);
        QVERIFY(flasher.flashUpload(0x20000, image, true));
        QVERIFY(flasher.verifyFlash(0x20000, image));
        QVERIFY(flasher.readFlash(0x20000, static_cast<uint32_t>(image.size())) == image);
        QVERIFY(!flasher.hasSerialError());
        flasher.disconnect();
    }
};

QTEST_GUILESS_MAIN(WindowsSerialTest)
#include "tst_windows_serial.moc"
