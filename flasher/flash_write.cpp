// Flash writing in chunks, each its own (compressed) flash session checked by the stub's MD5.
#include "flasher/core.h"

#include "flasher/speed.h"
#include "flasher/targets/esp_base.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QString>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Per chunk in runChunks: one first try and at most two retries.
constexpr int ATTEMPTS = 3;

QString hexUpper(uint32_t value)
{
    return QString::number(value, 16).toUpper();
}

} // namespace

// The output is sized by compressBound, the largest zlib result for this input length, then
// trimmed to the length compress2 reports back.
std::vector<uint8_t> compress_vector(const std::vector<uint8_t>& data)
{
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(length);
    compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(length);
    return out;
}

// Images under 819200 bytes use 8192-byte chunks. Larger ones use size/409600 whole 4096-byte
// units, which is roughly 100 chunks. For example, 4194304 bytes gives 10 units, so 40960-byte
// chunks, 103 of them; at 819200 the rule gives 8192, so the two branches meet.
uint32_t EspToolQt::flashChunkSize(uint32_t size)
{
    if (size < 819200)
        return 8192;
    return size / 409600 * 4096;
}

// Checks the connection and skips empty data as a success. It refuses regions past the flash or
// off a sector start, pads the data to whole words, then writes and MD5-checks it chunk by chunk.
bool EspToolQt::flashUpload(uint32_t offset, std::vector<uint8_t> data, bool compressed)
{
    if (!chipReady()) {
        qInfo() << "[Error] Target is not connected";
        return false;
    }
    if (data.empty()) {
        qInfo() << "[INFO] Zero Sized Write Operation Skipped";
        return true;
    }
    if (refuseFlashRegion("write", offset, data.size(), true))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Pads with 0xFF: 5 bytes become 8. This is the same rounding writtenSize applies in the
    // region check, so the check covers exactly the bytes written.
    data.resize((data.size() + 3) / 4 * 4, 0xFF);
    const uint32_t total = static_cast<uint32_t>(data.size());
    // Used only for the diagnostic line; runChunks derives the same value itself from the padded
    // size.
    const uint32_t chunkSize = flashChunkSize(total);

    uint32_t chunks = 0;
    qint64 attemptMs = 0;
    // Each attempt writes the chunk in its own session and then checks it by MD5, so a retry
    // rewrites the whole chunk. attemptMs adds up every attempt, retries included.
    const bool written = runChunks(
        offset, data, "Retry data block", "[ERROR] Flash failed at memory range [0x%1-0x%2]",
        [&](uint32_t start, const std::vector<uint8_t>& chunk) {
            const qint64 attemptStart = timer.elapsed();
            const bool ok = flashData(start, chunk, compressed) && verifyFlashPr(start, chunk);
            attemptMs += timer.elapsed() - attemptStart;
            return ok;
        },
        &chunks);
    if (!written)
        return false;
    // The speed is taken over the padded size and the whole elapsed time, including compression
    // and verification.
    const float speed = espKbitPerSecond(total, timer.elapsed());
    qInfo() << "[OK] Effective speed [kbit/s]:" << speed;
    if (isDiagEnabled()) {
        qInfo().noquote() << QStringLiteral("[esp-diag] flashUpload offset=0x%1 logical=%2 blocks=%3 block_size=%4 "
                                            "compressed=%5 total_ms=%6 block_upload_verify_ms=%7 "
                                            "logical_kbit_s=%8")
                                 .arg(hexUpper(offset))
                                 .arg(total)
                                 .arg(chunks)
                                 .arg(chunkSize)
                                 .arg(compressed ? "yes" : "no")
                                 .arg(timer.elapsed())
                                 .arg(attemptMs)
                                 .arg(static_cast<double>(speed), 0, 'f', 2);
    }
    return true;
}

// Runs one flash session for data at offset: optional compression, a begin, the blocks numbered
// from 0, then a closing register read.
bool EspToolQt::flashData(uint32_t offset, const std::vector<uint8_t>& data, bool compressed)
{
    if (!chip)
        return false;
    QElapsedTimer timer;
    timer.start();
    const uint32_t blockSize = chip->FLASH_WRITE_SIZE();
    const std::vector<uint8_t> wire = compressed ? compress_vector(data) : data;
    const qint64 compressMs = timer.elapsed();
    // Ceiling division over the wire bytes: 10000 bytes in 4096-byte blocks gives 3 blocks.
    const uint32_t blocks = static_cast<uint32_t>((wire.size() + blockSize - 1) / blockSize);
    // The begin announces the uncompressed length, while the block count describes the compressed
    // wire bytes.
    if (!flashBegin(static_cast<uint32_t>(data.size()), blocks, blockSize, offset, compressed))
        return false;
    const qint64 beginMs = timer.elapsed() - compressMs;

    uint32_t sequence = 0;
    // When the loop ends, sequence equals the number of blocks sent, which the diagnostic line
    // reports as packets.
    for (size_t start = 0; start < wire.size(); start += blockSize, ++sequence) {
        if (stopIfAborted())
            return false;
        const size_t end = std::min(wire.size(), start + blockSize);
        std::vector<uint8_t> block(wire.begin() + static_cast<std::ptrdiff_t>(start),
                                   wire.begin() + static_cast<std::ptrdiff_t>(end));
        // A refused block ends this session. runChunks may retry the chunk, starting again from a
        // new begin.
        if (!flashDataOneBlock(sequence, block, compressed))
            return false;
    }
    const qint64 packetMs = timer.elapsed() - compressMs - beginMs;

    // The register read ends the session before its MD5 is asked for.
    uint32_t ignored = 0;
    // The value read and the success of the read are both ignored; the MD5 check that follows
    // decides the chunk.
    read_reg(ESP_CHIP_DETECT_REG, &ignored);
    const qint64 finalMs = timer.elapsed() - compressMs - beginMs - packetMs;

    if (isDiagEnabled()) {
        // Example: 8192 bytes compressing to 2048 give a ratio of 0.2500. Empty data reports 1.0
        // instead of dividing by zero.
        const double ratio = data.empty() ? 1.0 : static_cast<double>(wire.size()) / static_cast<double>(data.size());
        const float wireSpeed = espKbitPerSecond(wire.size(), beginMs + packetMs + finalMs);
        qInfo().noquote() << QStringLiteral("[esp-diag] flashData offset=0x%1 logical=%2 wire=%3 ratio=%4 "
                                            "compressed=%5 max_packet=%6 packets=%7 compress_ms=%8 begin_ms=%9 "
                                            "packet_ms=%10 final_wait_ms=%11 wire_kbit_s=%12")
                                 .arg(hexUpper(offset))
                                 .arg(data.size())
                                 .arg(wire.size())
                                 .arg(ratio, 0, 'f', 4)
                                 .arg(compressed ? "yes" : "no")
                                 .arg(blockSize)
                                 .arg(sequence)
                                 .arg(compressMs)
                                 .arg(beginMs)
                                 .arg(packetMs)
                                 .arg(finalMs)
                                 .arg(static_cast<double>(wireSpeed), 0, 'f', 2);
    }
    return true;
}

// Sends four words (size, block count, block size, flash offset) with a one-second wait.
// compressed selects the deflate variant of the begin command.
bool EspToolQt::flashBegin(uint32_t size, uint32_t blocks, uint32_t blockSize, uint32_t offset, bool compressed)
{
    std::vector<uint8_t> data;
    appendU32(&data, size);
    appendU32(&data, blocks);
    appendU32(&data, blockSize);
    appendU32(&data, offset);
    return slipCommandSend(compressed ? EspCommand::FLASH_DEFL_BEGIN : EspCommand::FLASH_BEGIN, data, 0, 1000);
}

// Each block gets five seconds for its answer, against one second for the begin.
bool EspToolQt::flashDataOneBlock(uint32_t sequence, std::vector<uint8_t>& block, bool compressed)
{
    // A plain block is sent at its own length: the session announced exactly the bytes it carries.
    return sendDataBlock(compressed ? EspCommand::FLASH_DEFL_DATA : EspCommand::FLASH_DATA, sequence, block, 5000);
}

// The request is the offset, the length and two zero words. The wait grows with whole mebibytes:
// 100 KiB waits 5 s, and 1.5 MiB rounds up to 2 and waits 10 s.
bool EspToolQt::verifyFlashPr(uint32_t offset, std::vector<uint8_t> data)
{
    std::vector<uint8_t> request;
    appendU32(&request, offset);
    appendU32(&request, static_cast<uint32_t>(data.size()));
    appendU32(&request, 0);
    appendU32(&request, 0);
    const double mebibytes = std::ceil(static_cast<double>(data.size()) / 1048576.0);
    const uint32_t waitMs = static_cast<uint32_t>(std::max(1.0, mebibytes) * 5000.0);
    const SlipResponse response = slip_parse(exchange(EspCommand::SPI_FLASH_MD5, request, 0, waitMs));
    // The abort is checked before the answer is judged, so a stop request wins over a valid
    // digest.
    if (stopIfAborted())
        return false;
    // The answer must carry more than 17 data bytes. All but its last two are compared byte for
    // byte with the 16-byte MD5 computed here, so only an 18-byte answer can match.
    if (!response.valid || response.data.size() <= 17) {
        qInfo() << "[ERROR] Failed to get md5 from device";
        return false;
    }
    const std::vector<uint8_t> digest(response.data.begin(), response.data.end() - 2);
    return digest == calculate_md5_hash(data);
}

// Empty data verifies trivially. Nothing is padded here, so the region check and the hashes use
// the raw size.
bool EspToolQt::verifyFlash(uint32_t offset, std::vector<uint8_t> data)
{
    if (data.empty())
        return true;
    if (refuseFlashRegion("verification", offset, data.size(), false))
        return false;
    return runChunks(
        offset, data, "Retry to verify data block", "Verification failed at memory range [0x%1-0x%2]",
        [this](uint32_t start, const std::vector<uint8_t>& chunk) { return verifyFlashPr(start, chunk); }, nullptr);
}

// Splits data into flashChunkSize pieces from offset, with the last piece shorter. The abort flag
// is checked before each chunk and before each retry.
bool EspToolQt::runChunks(uint32_t offset, const std::vector<uint8_t>& data, const char* retryMessage,
                          const char* failureFormat,
                          const std::function<bool(uint32_t, const std::vector<uint8_t>&)>& attempt, uint32_t* chunks)
{
    const uint32_t total = static_cast<uint32_t>(data.size());
    const uint32_t chunkSize = flashChunkSize(total);
    // The end is computed in 64 bits, so an offset plus a length reaching past 4 GiB cannot wrap
    // round and end the loop early.
    const uint64_t end = static_cast<uint64_t>(offset) + total;
    for (uint64_t start = offset; start < end; start += chunkSize) {
        if (stopIfAborted())
            return false;
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(chunkSize, end - start));
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(start - offset);
        const std::vector<uint8_t> chunk(first, first + length);
        bool done = false;
        for (int attemptNo = 0; attemptNo < ATTEMPTS && !done; ++attemptNo) {
            if (attemptNo > 0) {
                if (stopIfAborted())
                    return false;
                qInfo() << retryMessage;
            }
            done = attempt(static_cast<uint32_t>(start), chunk);
        }
        // The log shows the chunk's start and exclusive end: an 8192-byte chunk at 0x10000 logs
        // [0x10000-0x12000].
        if (!done) {
            qInfo().noquote() << QString::fromLatin1(failureFormat)
                                     .arg(hexUpper(static_cast<uint32_t>(start)),
                                          hexUpper(static_cast<uint32_t>(start + length)));
            return false;
        }
        // Counts only chunks that succeeded; flashUpload passes a counter, while verifyFlash
        // passes null.
        if (chunks)
            ++*chunks;
        const uint64_t covered = start - offset + length;
        // Both callers return early on empty data, so total is never 0 here. After 16384 of 65536
        // bytes this emits 25, and the last chunk always emits 100.
        emit progress_signal(static_cast<int>(covered * 100 / total));
        if (emitProgressBytes)
            emit progress_bytes_signal(covered, total);
    }
    return true;
}
