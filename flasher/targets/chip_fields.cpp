/*
 * Reads registers and efuse words through an EspRegisterAccess and turns their bits into the
 * numbers and texts the chip classes report. Each reader returns an empty optional for a missing
 * accessor or a failed read, and the composite helpers stop at the first such failure. The text
 * helpers index small tables of names and fall back to a given text for codes past the end.
 */
#include "flasher/targets/chip_fields.h"

#include "flasher/targets/esp_register_access.h"

#include <QDebug>

namespace chip_fields {

std::optional<uint32_t> readReg(EspRegisterAccess* flasher, uint32_t address)
{
    uint32_t value = 0;
    if (!flasher || !flasher->read_reg(address, &value))
        return std::nullopt;
    return value;
}

std::optional<uint32_t> readEfuse(EspRegisterAccess* flasher, uint8_t index)
{
    uint32_t value = 0;
    if (!flasher || !flasher->readEfuse(index, &value))
        return std::nullopt;
    return value;
}

std::optional<uint32_t> readField(EspRegisterAccess* flasher, uint32_t address, unsigned a, unsigned b)
{
    const std::optional<uint32_t> word = readReg(flasher, address);
    if (!word)
        return std::nullopt;
    return bits(*word, a, b);
}

// out must have room for one word per address; on a failure the words read so far are already
// stored.
bool readRegs(EspRegisterAccess* flasher, std::initializer_list<uint32_t> addresses, uint32_t* out)
{
    for (const uint32_t address : addresses) {
        const std::optional<uint32_t> word = readReg(flasher, address);
        if (!word)
            return false;
        *out++ = *word;
    }
    return true;
}

QString codeText(uint32_t code, std::initializer_list<const char*> texts, const char* otherwise)
{
    return QString::fromUtf8(code < texts.size() ? texts.begin()[code] : otherwise);
}

QString withRevision(const QString& name, uint32_t major, uint32_t minor)
{
    return QStringLiteral("%1 (revision v%2.%3)").arg(name, QString::number(major), QString::number(minor));
}

int estimateCrystalMhz(EspRegisterAccess* flasher, uint32_t uartClkDivReg, uint32_t uartClkDivMask,
                       uint32_t xtalClkDivider)
{
    const std::optional<uint32_t> reg = readReg(flasher, uartClkDivReg);
    if (!reg)
        return 0;
    const int32_t baud = flasher->baud_rate();
    if (baud <= 0)
        return 0;
    const uint32_t divider = *reg & uartClkDivMask;
    // Example: at 115200 baud, a divider of 347 and a crystal divider of 1 give about 39.97, which
    // is above 33 and so yields 40 MHz.
    const double estimate = double(baud) * divider / 1000000.0 / xtalClkDivider;
    return estimate > 33.0 ? 40 : 26;
}

uint32_t ramBlockForConsole(std::optional<uint32_t> uartNo, uint32_t usbOtgUartNo, uint32_t usbRamBlock)
{
    if (uartNo && *uartNo == usbOtgUartNo) {
        qInfo() << "[OK] USB OTG is used";
        return usbRamBlock;
    }
    return 0x708;
}

std::optional<QString> embeddedFlashFeatures(EspRegisterAccess* flasher, uint32_t capacityAddr, uint32_t vendorAddr)
{
    const std::optional<uint32_t> capacityWord = readReg(flasher, capacityAddr);
    if (!capacityWord)
        return std::nullopt;

    QString features = QStringLiteral("WiFi, BLE");
    const QString flash =
        codeText(bits(*capacityWord, 27, 29),
                 {"", "Embedded Flash 4MB", "Embedded Flash 2MB", "Embedded Flash 1MB", "Embedded Flash 8MB"},
                 "Unknown Embedded Flash");
    // Code 0 has an empty name, meaning no embedded flash, so the vendor word is not read.
    if (flash.isEmpty())
        return features;

    const std::optional<uint32_t> vendorWord = readReg(flasher, vendorAddr);
    // A failed vendor read fails the whole text, even though the capacity was known.
    if (!vendorWord)
        return std::nullopt;
    const QString vendor = codeText(bits(*vendorWord, 0, 2), {"", "XMC", "GD", "FM", "TT", "ZBIT"});
    features += QStringLiteral(", %1 (%2)").arg(flash, vendor);
    return features;
}

} // namespace chip_fields
