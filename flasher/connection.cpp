// Connection: port search with reset strategies, SYNC, chip detection, stub start and baud change.
#include "flasher/core.h"

#include "flasher/targets/esp_base.h"

#include <QDebug>
#include <QSerialPort>

namespace {

constexpr qint32 ROM_BAUD_RATE = 115200;

std::vector<uint8_t> syncFrame()
{
    std::vector<uint8_t> data = {0x07, 0x07, 0x12, 0x20};
    data.insert(data.end(), 32, 0x55);
    return EspToolQt::slip_encode(EspCommand::SYNC, data, 0);
}

} // namespace

bool EspToolQt::autoConnect(QString port)
{
    return autoConnect(port, 460800);
}

bool EspToolQt::autoConnect(QString port, uint32_t baudRate)
{
    m_targetInfo.connected = false;
    chip = nullptr;
    closePort();

    const std::vector<uint8_t> sync = syncFrame();
    const std::vector<QString> candidates = port.isEmpty() ? getPorts() : std::vector<QString>{port};
    const ResetStrategy strategies[] = {RESET_CLASSIC, RESET_USB_JTAG_SERIAL};

    QString found;
    for (auto it = candidates.rbegin(); it != candidates.rend() && found.isEmpty(); ++it) {
        for (ResetStrategy strategy : strategies) {
            if (stopIfAborted())
                return false;
            qInfo() << "Try" << *it << "reset_strategy" << static_cast<int>(strategy);
            serialPort->setBaudRate(ROM_BAUD_RATE, QSerialPort::AllDirections);
            serialPort->setPortName(*it);
            if (!openPort()) {
                qInfo() << "Can't open port";
                continue;
            }
            resetToBoot(strategy);
            bool answered = false;
            for (int attempt = 0; attempt < 4 && !answered; ++attempt) {
                serialWrite(sync, 50);
                answered = serialRead(50).size() > 50;
            }
            if (answered) {
                found = *it;
                resetStrategy = strategy;
                break;
            }
            closePort();
        }
    }
    if (found.isEmpty()) {
        qInfo() << "no device found";
        return false;
    }

    qInfo() << "device_found on" << found;
    serialRead(200);

    auto fail = [this]() {
        closePort();
        chip = nullptr;
        return false;
    };
    if (abortRequested.load())
        return fail();

    uint32_t id = 0;
    if (!read_reg(ESP_CHIP_DETECT_REG, &id) || id == 0) {
        qInfo() << "[ERROR] Connection failed. Can't read target id.";
        return fail();
    }
    for (EspBase* candidate : chips) {
        if (candidate->CHIP_COMPARE_MAGIC_VALUE(id)) {
            chip = candidate;
            break;
        }
    }
    if (!chip) {
        qInfo().noquote() << "[ERROR] Connection failed. Can't determine chip family. Unknown chip id:"
                          << QString::number(id, 16);
        return fail();
    }
    qInfo() << "Chip detected:" << chip->CHIP_NAME();

    if (!stubUpload() || abortRequested.load())
        return fail();
    if (!changeBaud(baudRate))
        return fail();

    QString description;
    getChipDescription(&description);
    qInfo().noquote() << "Chip is" << description;
    QString features;
    getChipFeatures(&features);
    qInfo().noquote() << "Features:" << features;
    std::vector<uint8_t> mac;
    if (getChipBaseMac(&mac) && mac.size() == 6) {
        QString line = QStringLiteral("MAC: %1:%2:%3:%4:%5:%6");
        for (uint8_t b : mac)
            line = line.arg(QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
        qInfo() << line;
    }
    qInfo().noquote() << QStringLiteral("Crystal is %1MHz").arg(getCrystalFrequency());
    const uint32_t size = getFlashSize();
    if (abortRequested.load())
        return fail();

    m_targetInfo.connected = true;
    m_targetInfo.port = found;
    m_targetInfo.chipName = chip->CHIP_NAME();
    m_targetInfo.description = description;
    m_targetInfo.features = features;
    flashSize = size;
    return true;
}

bool EspToolQt::changeBaud(uint32_t baudRate)
{
    std::vector<uint8_t> data;
    appendU32(&data, baudRate);
    appendU32(&data, static_cast<uint32_t>(portBaudRate()));
    exchange(EspCommand::CHANGE_BAUDRATE, data, 0, 1000);
    if (stopIfAborted())
        return false;

    serialPort->setBaudRate(static_cast<qint32>(baudRate), QSerialPort::AllDirections);
    sleepMs(50);
    serialPort->clear(QSerialPort::AllDirections);

    uint32_t id = 0;
    if (chip && read_reg(ESP_CHIP_DETECT_REG, &id) && chip->CHIP_COMPARE_MAGIC_VALUE(id)) {
        qInfo() << "[OK] Baudrate successfully changed to" << portBaudRate();
        return true;
    }
    qInfo() << "[ERROR] Failed to set baudrate" << portBaudRate();
    return false;
}

void EspToolQt::disconnect()
{
    closePort();
    qInfo() << "Serial port closed";
}
