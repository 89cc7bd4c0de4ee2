#pragma once

#include "flasher/targets/esp_register_access.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <vector>

class QSerialPort;
class EspBase;
class EspClock;
class EspLineControl;
class EspPortList;

// What the flasher knows of the connected chip.
struct EspTargetInfo
{
    bool connected = false;
    QString port;
    QString chipName;
    QString description;
    QString features;
};

// A parsed boot-loader response packet.
struct SlipResponse
{
    bool valid = false;
    uint8_t command = 0;
    uint32_t value = 0;
    std::vector<uint8_t> data;
};

enum ResetStrategy : int32_t {
    RESET_CLASSIC = 0,
    RESET_USB_JTAG_SERIAL = 1,
};

// Boot-loader opcodes the flasher sends.
namespace EspCommand {
constexpr uint8_t FLASH_BEGIN = 0x02;
constexpr uint8_t FLASH_DATA = 0x03;
constexpr uint8_t MEM_BEGIN = 0x05;
constexpr uint8_t MEM_END = 0x06;
constexpr uint8_t MEM_DATA = 0x07;
constexpr uint8_t SYNC = 0x08;
constexpr uint8_t WRITE_REG = 0x09;
constexpr uint8_t READ_REG = 0x0A;
constexpr uint8_t CHANGE_BAUDRATE = 0x0F;
constexpr uint8_t FLASH_DEFL_BEGIN = 0x10;
constexpr uint8_t FLASH_DEFL_DATA = 0x11;
constexpr uint8_t SPI_FLASH_MD5 = 0x13;
constexpr uint8_t READ_FLASH = 0xD2;
} // namespace EspCommand

// The ROM's chip-detect register, the same address for every family.
constexpr uint32_t ESP_CHIP_DETECT_REG = 0x40001000;

// Optional seams; a null member gets the flasher's own default (system port list, the port's
// modem-line setters, real sleeps). The flasher does not own what is passed in.
struct EspToolEnvironment
{
    EspPortList* ports = nullptr;
    EspLineControl* lines = nullptr;
    EspClock* clock = nullptr;
    // Chip objects to detect, in detection order; empty gives one object of each detectable family.
    std::vector<EspBase*> chips;
};

// zlib stream of `data` at level 9.
std::vector<uint8_t> compress_vector(const std::vector<uint8_t>& data);

// Speaks the ESP serial boot-loader protocol and the flasher stub's commands over one serial port.
class EspToolQt : public QObject, public EspRegisterAccess
{
    Q_OBJECT

public:
    explicit EspToolQt(QObject* parent);
    EspToolQt(QObject* parent, EspToolEnvironment environment);
    ~EspToolQt() override;

    // Connection.
    bool autoConnect(QString port);
    bool autoConnect(QString port, uint32_t baudRate);
    bool changeBaud(uint32_t baudRate);
    void resetToBoot(ResetStrategy strategy);
    void resetFromBoot();
    void disconnect();
    std::vector<QString> getPorts();
    QList<QString> getFamilies();
    QList<QString> getTargets(QString family);
    const EspTargetInfo& targetInfo() const { return m_targetInfo; }
    EspBase* detectedChip() const { return chip; }
    uint32_t detectedFlashSize() const { return flashSize; }

    // Chip information through the detected chip.
    bool getChipDescription(QString* out);
    bool getChipFeatures(QString* out);
    int getCrystalFrequency();
    bool getChipBaseMac(std::vector<uint8_t>* out);

    void progress(float percent);

    // Stop request from the owner, honoured at the next check of any running operation.
    void requestAbort(bool on = true) { abortRequested.store(on); }
    bool isAbortRequested() const { return abortRequested.load(); }

    // Port handling.
    bool openPort();
    bool openPort(QString portName, int baudRate);
    bool openPort(QString portName);
    void setPortName(QString portName);
    void closePort();
    bool hasSerialError() const;
    bool isSerialUsable() const;
    QString serialErrorString() const;
    // Baud rate of the port (both directions), 0 without a port.
    qint32 portBaudRate() const;

    // Transfer.
    bool serialWrite(std::vector<uint8_t> data, int timeoutMs);
    std::vector<uint8_t> serialRead(int timeoutMs);
    std::vector<uint8_t> serialReadOneFrame(int timeoutMs);

    // Framing.
    static std::vector<uint8_t> slip_encode(uint8_t command, std::vector<uint8_t> data, uint32_t checksum);
    static std::vector<uint8_t> slip_raw_encode(std::vector<uint8_t>& data);
    static SlipResponse slip_parse(std::vector<uint8_t> frame);
    bool slip_raw_send(std::vector<uint8_t>& data, int timeoutMs);

    static void setDiagEnabled(bool enabled);
    static bool isDiagEnabled();

    // Command exchange and registers.
    static uint32_t calculate_esp_checksum(const std::vector<uint8_t>& data);
    static void appendU32(std::vector<uint8_t>* buffer, uint32_t value);
    static void appendVec(std::vector<uint8_t>& buffer, const std::vector<uint8_t>& more);
    static std::vector<uint8_t> calculate_md5_hash(std::vector<uint8_t>& data);
    bool slipCommandSend(uint8_t command, std::vector<uint8_t> data, uint32_t checksum, uint32_t timeoutMs);
    bool read_reg(uint32_t address, uint32_t* value) override;
    // 0 when the read failed.
    uint32_t read_reg(uint32_t address);
    bool write_reg(uint32_t address, uint32_t value);
    bool readEfuse(uint8_t index, uint32_t* value) override;
    uint32_t readEfuse(uint8_t index);
    int32_t baud_rate() const override { return portBaudRate(); }

    // Stub upload.
    bool stubUpload();
    bool mem_begin(uint32_t size, uint32_t address, uint32_t blockSize);
    bool mem_data(std::vector<uint8_t> image, uint32_t blockSize);
    bool mem_data_one_block(uint32_t sequence, const std::vector<uint8_t>& block);
    bool mem_end(uint32_t entry);

    // Flash writing and verification.
    bool flashUpload(uint32_t offset, std::vector<uint8_t> data, bool compressed);
    bool verifyFlash(uint32_t offset, std::vector<uint8_t> data);
    bool flashData(uint32_t offset, const std::vector<uint8_t>& data, bool compressed);
    bool flashBegin(uint32_t size, uint32_t blocks, uint32_t blockSize, uint32_t offset, bool compressed);
    bool flashDataOneBlock(uint32_t sequence, std::vector<uint8_t>& block, bool compressed);
    bool verifyFlashPr(uint32_t offset, std::vector<uint8_t> data);
    // Chunk length used for an image of `size` bytes (after padding).
    static uint32_t flashChunkSize(uint32_t size);
    // Why `size` bytes at `offset` cannot be written (`write`: padded to whole words, on a sector
    // start) or read on the connected chip's flash; empty when they can, or when the flash size is
    // unknown.
    QString flashRegionProblem(uint32_t offset, uint64_t size, bool write) const;

    // Flash reading and SPI flash commands.
    std::vector<uint8_t> readFlash(uint32_t offset, uint32_t size);
    std::vector<uint8_t> readFlashWithAgent(unsigned offset, unsigned size);
    uint32_t runSpiFlashCommand(uint32_t command, std::vector<uint8_t> data, uint32_t readBits, uint32_t address,
                                uint32_t addressLength, uint32_t dummyLength);
    uint32_t getFlashSize();
    static uint32_t flashSizeIdToBytes(uint8_t id);

signals:
    void progress_signal(int percent);
    void progress_bytes_signal(qulonglong current, qulonglong total);

private:
    // One request and its answer frame, without judging it; empty when nothing came.
    std::vector<uint8_t> exchange(uint8_t command, const std::vector<uint8_t>& data, uint32_t checksum,
                                  uint32_t answerTimeoutMs);
    // A data block request (MEM_DATA, FLASH_DATA, FLASH_DEFL_DATA): length, sequence, 0, 0, block.
    bool sendDataBlock(uint8_t command, uint32_t sequence, const std::vector<uint8_t>& block, uint32_t timeoutMs);
    // Runs `attempt` on each chunk of `data` (at most three times, logging `retryMessage` before a
    // retry), emits progress per chunk; logs `failureFormat` with the chunk's range on failure.
    bool runChunks(uint32_t offset, const std::vector<uint8_t>& data, const char* retryMessage,
                   const char* failureFormat, const std::function<bool(uint32_t, const std::vector<uint8_t>&)>& attempt,
                   uint32_t* chunks);
    // The standard rule: a valid response to `command` whose status byte is 0.
    static bool isAccepted(const SlipResponse& response, uint8_t command);
    // Closes the port and clears `connected` when the abort flag is set; true when it was.
    bool stopIfAborted();
    // Logs a failed serial step, closes the port and clears `connected`.
    void failPort(const char* message);
    bool chipReady() const;
    // Logs "[ERROR] Flash <operation> refused: ..." and returns true when the region cannot be used;
    // with the flash size unknown, logs that the region goes unchecked and returns false.
    bool refuseFlashRegion(const char* operation, uint32_t offset, uint64_t size, bool write);
    void setLine(bool dtr, bool on);
    void sleepMs(int ms);
    int timeoutMs(int ms) const;

    QSerialPort* serialPort = nullptr;
    std::vector<EspBase*> chips;
    EspBase* chip = nullptr;
    EspTargetInfo m_targetInfo;
    uint32_t flashSize = 0;
    std::atomic<bool> abortRequested{false};
    ResetStrategy resetStrategy = RESET_CLASSIC;
    bool consoleProgress = false;
    bool emitProgressBytes = false;

    std::unique_ptr<EspPortList> ownPorts;
    std::unique_ptr<EspLineControl> ownLines;
    std::unique_ptr<EspClock> ownClock;
    EspPortList* ports = nullptr;
    EspLineControl* lines = nullptr;
    EspClock* clock = nullptr;
};
