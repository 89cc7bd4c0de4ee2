// Flash reading through the stub, raw SPI flash commands and the flash size.
#include "flasher/core.h"

#include "flasher/speed.h"

#include "flasher/targets/esp_base.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>

namespace {

// Writing this bit to the base register starts the user command, and the poll below waits for it
// to read back as clear.
constexpr uint32_t SPI_CMD_USR = 1u << 18;

} // namespace

std::vector<uint8_t> EspToolQt::readFlash(uint32_t offset, uint32_t size)
{
    if (!chipReady()) {
        qInfo() << "[Error] Target is not connected";
        return {};
    }
    // A refused region ends the read with an empty result, before any progress is reported.
    if (refuseFlashRegion("read", offset, size, false))
        return {};
    QElapsedTimer timer;
    timer.start();
    progress(0);

    // Data comes back in sector-sized packets, and each packet received is acknowledged.
    const uint32_t packetSize = chip->FLASH_SECTOR_SIZE();
    std::vector<uint8_t> request;
    appendU32(&request, offset);
    appendU32(&request, size);
    appendU32(&request, packetSize);
    appendU32(&request, 1);
    const qint64 commandStart = timer.elapsed();
    // Only a non-empty reply is required here; the data packets then arrive as separate frames.
    const std::vector<uint8_t> answer = exchange(EspCommand::READ_FLASH, request, 0, 1000);
    const qint64 commandMs = timer.elapsed() - commandStart;
    if (stopIfAborted() || answer.empty())
        return {};

    std::vector<uint8_t> received;
    received.reserve(size);
    uint32_t frames = 0;
    qint64 frameMs = 0;
    qint64 ackMs = 0;
    // Example: 10000 bytes in 4096-byte sectors come as frames of 4096, 4096 and 1808 bytes. A
    // short frame is accepted only when it finishes the region.
    while (received.size() < size) {
        if (stopIfAborted())
            return {};
        progress(static_cast<float>(static_cast<double>(received.size()) / size * 100.0));
        if (emitProgressBytes)
            emit progress_bytes_signal(received.size(), size);
        const qint64 frameStart = timer.elapsed();
        const std::vector<uint8_t> frame = serialReadOneFrame(1000);
        frameMs += timer.elapsed() - frameStart;
        if (stopIfAborted() || frame.empty())
            return {};
        ++frames;
        // More than a packet, or more than was asked for: the result must be exactly the region.
        if (frame.size() > std::min<size_t>(packetSize, size - received.size())) {
            qInfo() << "Inbound data packet too large";
            return {};
        }
        appendVec(received, frame);
        if (received.size() < size && frame.size() != packetSize) {
            qInfo() << "Inbound data packet too small";
            return {};
        }
        std::vector<uint8_t> ack;
        // Each acknowledgement carries the running total received, not the frame's own length.
        appendU32(&ack, static_cast<uint32_t>(received.size()));
        const qint64 ackStart = timer.elapsed();
        slip_raw_send(ack, 1000);
        ackMs += timer.elapsed() - ackStart;
    }
    // Measured from the start of the call, so the speed below includes the command reply time.
    const qint64 transferMs = timer.elapsed();

    progress(100);
    const qint64 digestStart = timer.elapsed();
    // The frame after the data must equal the host's MD5 of the received bytes, compared byte for
    // byte.
    const std::vector<uint8_t> digest = serialReadOneFrame(1000);
    const qint64 digestMs = timer.elapsed() - digestStart;
    if (stopIfAborted())
        return {};
    const qint64 hashStart = timer.elapsed();
    if (digest != calculate_md5_hash(received)) {
        qInfo() << "[ERROR] MD5 Check Failed";
        return {};
    }
    const qint64 hashMs = timer.elapsed() - hashStart;
    qInfo() << "[OK] MD5 Check Passed";
    const float speed = espKbitPerSecond(received.size(), transferMs);
    qInfo() << "[OK] Effective read speed [kbit/s]:" << speed;
    if (isDiagEnabled()) {
        // The acks figure is printed from the frame count, since one acknowledgement is sent for
        // each frame.
        qInfo().noquote() << QStringLiteral("[esp-diag] read offset=0x%1 size=%2 sector=%3 frames=%4 acks=%5 "
                                            "payload=%6 transfer_ms=%7 total_ms=%8 cmd_reply_ms=%9 "
                                            "data_frames_ms=%10 ack_send_ms=%11 md5_frame_ms=%12 "
                                            "host_md5_ms=%13 payload_kbit_s=%14")
                                 .arg(QString::number(offset, 16).toUpper())
                                 .arg(size)
                                 .arg(packetSize)
                                 .arg(frames)
                                 .arg(frames)
                                 .arg(received.size())
                                 .arg(std::max<qint64>(transferMs, 1))
                                 .arg(std::max<qint64>(timer.elapsed(), 1))
                                 .arg(commandMs)
                                 .arg(frameMs)
                                 .arg(ackMs)
                                 .arg(digestMs)
                                 .arg(hashMs)
                                 .arg(static_cast<double>(speed), 0, 'f', 2);
    }
    return received;
}

// Runs one SPI flash command through the chip's user-command registers and returns the first
// 32-bit data word. It returns 0 when the chip is missing or a register step fails.
uint32_t EspToolQt::runSpiFlashCommand(uint32_t command, std::vector<uint8_t> data, uint32_t readBits, uint32_t address,
                                       uint32_t addressLength, uint32_t dummyLength)
{
    if (!chip)
        return 0;
    const uint32_t base = chip->SPI_REG_BASE();
    const uint32_t usrReg = chip->SPI_USR_REG();
    const uint32_t usr1Reg = chip->SPI_USR1_REG();
    const uint32_t usr2Reg = chip->SPI_USR2_REG();
    const uint32_t w0Reg = chip->SPI_W0_REG();

    uint32_t usr = 0;
    uint32_t usr2 = 0;
    // The two registers are saved here so they can be put back once the command has run.
    if (!read_reg(usrReg, &usr) || !read_reg(usr2Reg, &usr2))
        return 0;

    const uint32_t mosiBits = static_cast<uint32_t>(8 * data.size());
    uint32_t lengths = 0;
    // Every length field holds its bit count minus one, so a length of 0 leaves both the field and
    // its enable flag unset.
    if (dummyLength > 0)
        lengths |= dummyLength - 1;
    if (addressLength > 0)
        lengths |= (addressLength - 1) << 26;
    // Chips with separate MOSI and MISO length registers get the data lengths there, and USR1 only
    // for address and dummy. Otherwise both data lengths are packed into USR1: read at bit 8,
    // write at bit 17. Example: a 24-bit read gives (24-1) << 8 = 0x1700.
    if (chip->SPI_MOSI_DLEN_OFFS() == 1) {
        if (mosiBits > 0)
            write_reg(chip->SPI_MOSI_DLEN_REG(), mosiBits - 1);
        if (readBits > 0)
            write_reg(chip->SPI_MISO_DLEN_REG(), readBits - 1);
        // Here USR1 is written only when an address or dummy length is set.
        if (lengths != 0 && !write_reg(usr1Reg, lengths))
            return 0;
    } else {
        if (readBits > 0)
            lengths |= (readBits - 1) << 8;
        if (mosiBits > 0)
            lengths |= (mosiBits - 1) << 17;
        if (!write_reg(usr1Reg, lengths))
            return 0;
    }

    // Bit 31 is always set. Bits 28, 27, 30 and 29 are added for a read, a write, an address and a
    // dummy phase.
    uint32_t flags = 1u << 31;
    if (readBits > 0)
        flags |= 1u << 28;
    if (mosiBits > 0)
        flags |= 1u << 27;
    if (addressLength > 0)
        flags |= 1u << 30;
    if (dummyLength > 0)
        flags |= 1u << 29;
    write_reg(usrReg, flags);
    // The command code goes in the low bits of USR2, under the fixed value at bit 28.
    write_reg(usr2Reg, (7u << 28) | command);
    if (address != 0 && addressLength != 0)
        write_reg(base + 4, address);
    if (mosiBits == 0) {
        write_reg(w0Reg, 0);
    } else {
        // Example: 5 bytes are padded to 8 and written as two little-endian words to W0 and W0+4.
        data.resize((data.size() + 3) / 4 * 4, 0);
        for (size_t i = 0; i < data.size(); i += 4) {
            const uint32_t word = static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1]) << 8)
                                  | (static_cast<uint32_t>(data[i + 2]) << 16)
                                  | (static_cast<uint32_t>(data[i + 3]) << 24);
            write_reg(w0Reg + static_cast<uint32_t>(i), word);
        }
    }
    write_reg(base, SPI_CMD_USR);

    bool finished = false;
    // At most ten status reads, with no delay between them; a command still busy after that gives
    // 0.
    for (int poll = 0; poll < 10 && !finished; ++poll) {
        uint32_t status = 0;
        // A failed read counts as a command still running.
        finished = read_reg(base, &status) && (status & SPI_CMD_USR) == 0;
    }
    if (!finished)
        return 0;

    uint32_t result = 0;
    if (!read_reg(w0Reg, &result))
        result = 0;
    // The saved registers are put back after the result is read.
    write_reg(usrReg, usr);
    write_reg(usr2Reg, usr2);
    return result;
}

uint32_t EspToolQt::getFlashSize()
{
    const uint32_t id = runSpiFlashCommand(0x9F, {}, 24, 0, 0, 0);
    // Bits 16..23 of the 24-bit reply pick the size: 0x16 there gives 0x400000 bytes, logged as 4.
    const uint32_t size = flashSizeIdToBytes(static_cast<uint8_t>((id >> 16) & 0xFF));
    qInfo() << "Flash size:" << static_cast<double>(size) / 1048576.0 << "Mb";
    return size;
}

uint32_t EspToolQt::flashSizeIdToBytes(uint8_t id)
{
    // Each size is a power of two reached by two or three codes. A code not listed, including the
    // 0 of a failed command, yields 0.
    switch (id) {
    case 0x12:
    case 0x32:
        return 0x40000;
    case 0x13:
    case 0x33:
        return 0x80000;
    case 0x14:
    case 0x34:
        return 0x100000;
    case 0x15:
    case 0x35:
        return 0x200000;
    case 0x16:
    case 0x36:
        return 0x400000;
    case 0x17:
    case 0x37:
        return 0x800000;
    case 0x18:
    case 0x38:
        return 0x1000000;
    case 0x19:
    case 0x39:
        return 0x2000000;
    case 0x1A:
    case 0x20:
    case 0x3A:
        return 0x4000000;
    case 0x1B:
    case 0x21:
        return 0x8000000;
    case 0x1C:
    case 0x22:
        return 0x10000000;
    default:
        return 0;
    }
}
