// The regions flash operations may touch: inside the detected flash, and writes on sector starts.
#include "flasher/core.h"

#include "flasher/targets/esp_base.h"

#include <QDebug>
#include <QString>

namespace {

QString hexUpper(uint64_t value)
{
    return QString::number(value, 16).toUpper();
}

QString sizeText(uint32_t bytes)
{
    if (bytes % (1u << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes % (1u << 10) == 0)
        return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString regionText(uint32_t offset, uint64_t end)
{
    return QStringLiteral("region [0x%1-0x%2]").arg(hexUpper(offset), hexUpper(end));
}

// What a write of `size` bytes covers: the image padded to whole words.
uint64_t writtenSize(uint64_t size)
{
    return (size + 3) / 4 * 4;
}

} // namespace

QString EspToolQt::flashRegionProblem(uint32_t offset, uint64_t size, bool write) const
{
    if (!chip)
        return QString();
    if (write) {
        // The stub erases whole sectors from the one the offset lies in: bytes before the offset,
        // and the tail of the previous chunk of the same image, would be lost.
        const uint32_t sector = chip->FLASH_SECTOR_SIZE();
        if (sector != 0 && offset % sector != 0)
            return QStringLiteral("offset 0x%1 is not a multiple of the %2-byte flash sector")
                .arg(hexUpper(offset))
                .arg(sector);
        size = writtenSize(size);
    }
    const uint64_t end = static_cast<uint64_t>(offset) + size;
    if (flashSize == 0 || end <= flashSize)
        return QString();
    // Flash addresses wrap at the size: such a region would land on the start of the flash.
    return QStringLiteral("%1 ends past the flash size of %2 (0x%3)")
        .arg(regionText(offset, end), sizeText(flashSize), hexUpper(flashSize));
}

bool EspToolQt::refuseFlashRegion(const char* operation, uint32_t offset, uint64_t size, bool write)
{
    if (!chip)
        return false;
    const QString problem = flashRegionProblem(offset, size, write);
    if (!problem.isEmpty()) {
        qInfo().noquote() << QStringLiteral("[ERROR] Flash %1 refused: %2").arg(QLatin1String(operation), problem);
        return true;
    }
    if (flashSize == 0) {
        const uint64_t end = static_cast<uint64_t>(offset) + (write ? writtenSize(size) : size);
        qInfo().noquote() << QStringLiteral("[WARNING] Flash size not detected: %1 is not checked against it")
                                 .arg(regionText(offset, end));
    }
    return false;
}
