// EspToolQt: construction, the command exchange, register access and the chip-information calls.
#include "flasher/core.h"

#include "flasher/clock.h"
#include "flasher/port_list.h"
#include "flasher/reset.h"
#include "flasher/targets/esp_base.h"
#include "flasher/targets/esp32.h"
#include "flasher/targets/esp32c2.h"
#include "flasher/targets/esp32c3.h"
#include "flasher/targets/esp32c6.h"
#include "flasher/targets/esp32h2.h"
#include "flasher/targets/esp32s2.h"
#include "flasher/targets/esp32s3.h"
#include "flasher/targets/esp8266.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include <cmath>
#include <cstdio>

// Zero and negative waits return at once without sleeping the thread.
void EspClock::sleepMs(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

// Collects the port names the system reports at the moment of the call, in the order
// QSerialPortInfo lists them; an empty vector when there are none.
std::vector<QString> SystemPortList::portNames() const
{
    std::vector<QString> names;
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : infos)
        names.push_back(info.portName());
    return names;
}

// Delegates with an empty environment, so the port list, line control, clock and chip list all
// take the flasher's own defaults.
EspToolQt::EspToolQt(QObject* parent) : EspToolQt(parent, EspToolEnvironment{}) {}

// Each seam left null is replaced by a default held in the matching own* pointer, so ports, lines
// and clock are never null after construction; seams passed in are only borrowed and must outlive
// the flasher.
EspToolQt::EspToolQt(QObject* parent, EspToolEnvironment environment) : QObject(parent)
{
    // Parented to the flasher, so Qt deletes the port together with it.
    serialPort = new QSerialPort(this);

    ports = environment.ports;
    if (!ports) {
        ownPorts = std::make_unique<SystemPortList>();
        ports = ownPorts.get();
    }
    lines = environment.lines;
    if (!lines) {
        ownLines = std::make_unique<SerialPortLineControl>();
        lines = ownLines.get();
    }
    clock = environment.clock;
    if (!clock) {
        ownClock = std::make_unique<EspClock>();
        clock = ownClock.get();
    }

    // A caller's chip list is used as given, in its order, and the default chip objects below are
    // then never created.
    if (!environment.chips.empty()) {
        chips = environment.chips;
        return;
    }
    // The chip objects belong to the flasher's parent; without one they go with the flasher.
    QObject* owner = parent ? parent : this;
    // Eight families in a fixed order; getFamilies reports them in this order and getTargets
    // searches them in it.
    chips = {new Esp8266(owner), new Esp32(owner),   new Esp32S2(owner), new Esp32S3(owner),
             new Esp32C2(owner), new Esp32C3(owner), new Esp32C6(owner), new Esp32H2(owner)};
}

EspToolQt::~EspToolQt() = default;

void EspToolQt::sleepMs(int ms)
{
    clock->sleepMs(ms);
}

// Every timeout goes through the clock seam, which decides the effective number of milliseconds.
int EspToolQt::timeoutMs(int ms) const
{
    return clock->timeoutMs(ms);
}

// Called after exchanges and between chunks and blocks. When the flag is set it closes the port so
// the running operation ends. The flag is not cleared here, so every later check also stops until
// requestAbort(false).
bool EspToolQt::stopIfAborted()
{
    if (!abortRequested.load())
        return false;
    closePort();
    return true;
}

// A chip must have been detected, and the port must exist and be open.
bool EspToolQt::chipReady() const
{
    return chip && serialPort && serialPort->isOpen();
}

// Example: data {0x01, 0x02} gives 0xEF ^ 0x01 ^ 0x02 = 0xEC; empty data gives 0xEF. Seed and
// bytes are all 8-bit, so the upper 24 bits stay zero.
uint32_t EspToolQt::calculate_esp_checksum(const std::vector<uint8_t>& data)
{
    uint32_t checksum = 0xEF;
    for (uint8_t b : data)
        checksum ^= b;
    return checksum;
}

// Little-endian: 0x12345678 appends the bytes 78 56 34 12.
void EspToolQt::appendU32(std::vector<uint8_t>* buffer, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        buffer->push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
}

void EspToolQt::appendVec(std::vector<uint8_t>& buffer, const std::vector<uint8_t>& more)
{
    buffer.insert(buffer.end(), more.begin(), more.end());
}

// Produces the 16-byte MD5 digest that verifyFlashPr compares with the stub's answer.
std::vector<uint8_t> EspToolQt::calculate_md5_hash(std::vector<uint8_t>& data)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())),
        QCryptographicHash::Md5);
    return std::vector<uint8_t>(digest.begin(), digest.end());
}

// The first data byte is the status. An empty data part counts as refused, as does an answer to
// another command.
bool EspToolQt::isAccepted(const SlipResponse& response, uint8_t command)
{
    return response.valid && response.command == command && !response.data.empty() && response.data[0] == 0;
}

// Writes one framed request with a fixed one-second write timeout, then returns the first frame
// read within answerTimeoutMs. The frame is neither parsed nor judged here.
std::vector<uint8_t> EspToolQt::exchange(uint8_t command, const std::vector<uint8_t>& data, uint32_t checksum,
                                         uint32_t answerTimeoutMs)
{
    // A failed write shows as a missing answer.
    serialWrite(slip_encode(command, data, checksum), 1000);
    return serialReadOneFrame(static_cast<int>(answerTimeoutMs));
}

bool EspToolQt::slipCommandSend(uint8_t command, std::vector<uint8_t> data, uint32_t checksum, uint32_t timeoutMs)
{
    const std::vector<uint8_t> frame = exchange(command, data, checksum, timeoutMs);
    // The abort check comes after the wait, so a stop request made during a long answer discards
    // the answer whatever it said.
    if (stopIfAborted())
        return false;
    return isAccepted(slip_parse(frame), command);
}

// Builds a 16-byte header followed by the block. For example, a 1024-byte block with sequence 3
// starts 00 04 00 00 03 00 00 00 and then eight zero bytes. The checksum covers only the block and
// is cut to its low byte.
bool EspToolQt::sendDataBlock(uint8_t command, uint32_t sequence, const std::vector<uint8_t>& block, uint32_t timeoutMs)
{
    std::vector<uint8_t> data;
    appendU32(&data, static_cast<uint32_t>(block.size()));
    appendU32(&data, sequence);
    appendU32(&data, 0);
    appendU32(&data, 0);
    appendVec(data, block);
    return slipCommandSend(command, data, calculate_esp_checksum(block) & 0xFF, timeoutMs);
}

// Sends a single address word with a one-second answer wait. The result is taken from the
// response's value field, not its data part. No abort check is made here.
bool EspToolQt::read_reg(uint32_t address, uint32_t* value)
{
    std::vector<uint8_t> data;
    appendU32(&data, address);
    const SlipResponse response = slip_parse(exchange(EspCommand::READ_REG, data, 0, 1000));
    // Only an accepted answer to this very request holds the register's value.
    if (!isAccepted(response, EspCommand::READ_REG))
        return false;
    *value = response.value;
    return true;
}

// A failed read and a register that really holds 0 look the same; callers that must tell them
// apart use the pointer overload.
uint32_t EspToolQt::read_reg(uint32_t address)
{
    uint32_t value = 0;
    return read_reg(address, &value) ? value : 0;
}

// Sends four words, without a checksum: the address, the value, an all-ones word and a zero word.
// The answer is judged by the standard acceptance rule through slipCommandSend.
bool EspToolQt::write_reg(uint32_t address, uint32_t value)
{
    std::vector<uint8_t> data;
    appendU32(&data, address);
    appendU32(&data, value);
    appendU32(&data, 0xFFFFFFFF);
    appendU32(&data, 0);
    return slipCommandSend(EspCommand::WRITE_REG, data, 0, 1000);
}

// eFuse words are read as consecutive 32-bit registers from the chip's read base, so index 3 reads
// base + 12. With no chip detected it fails without any serial traffic.
bool EspToolQt::readEfuse(uint8_t index, uint32_t* value)
{
    if (!chip)
        return false;
    return read_reg(chip->EFUSE_RD_REG_BASE() + 4u * index, value);
}

uint32_t EspToolQt::readEfuse(uint8_t index)
{
    uint32_t value = 0;
    return readEfuse(index, &value) ? value : 0;
}

// Reports one name per chip object, in detection order; it needs no connection.
QList<QString> EspToolQt::getFamilies()
{
    QList<QString> families;
    for (EspBase* candidate : chips)
        families.append(candidate->CHIP_NAME());
    return families;
}

// The first chip object whose name equals family supplies the list; an unknown name gives an empty
// list.
QList<QString> EspToolQt::getTargets(QString family)
{
    for (EspBase* candidate : chips) {
        if (candidate->CHIP_NAME() == family)
            return candidate->CHIP_TARGETS();
    }
    return {};
}

std::vector<QString> EspToolQt::getPorts()
{
    return ports->portNames();
}

// All four chip queries pass the flasher to the detected chip, so the chip can read its registers
// through it. Without a detected chip they return false or 0 and leave the port untouched.
bool EspToolQt::getChipDescription(QString* out)
{
    return chip ? chip->get_chip_description(out, this) : false;
}

bool EspToolQt::getChipFeatures(QString* out)
{
    return chip ? chip->get_chip_features(out, this) : false;
}

int EspToolQt::getCrystalFrequency()
{
    return chip ? chip->get_crystal_freq(this) : 0;
}

bool EspToolQt::getChipBaseMac(std::vector<uint8_t>* out)
{
    return chip ? chip->get_chip_base_mac(out, this) : false;
}

// The signal gets the percentage rounded up, so 99.2 becomes 100. The optional console line keeps
// two decimals and is redrawn in place by the carriage return; a newline is added only at exactly
// 100.
void EspToolQt::progress(float percent)
{
    emit progress_signal(static_cast<int>(std::ceil(percent)));
    if (consoleProgress) {
        std::printf("\rProgress: %.2f%%", static_cast<double>(percent));
        if (percent == 100.0f)
            std::printf("\n");
        std::fflush(stdout);
    }
}
