#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <optional>

class EspRegisterAccess;

// Reading and decoding helpers shared by the chip classes. Every read yields std::nullopt when
// it failed, so a failed read is never decoded as a word of zeros.
namespace chip_fields {

// A new list of target names from a table of UTF-8 names, in table order.
template<std::size_t N> QList<QString> targetList(const char* const (&names)[N])
{
    QList<QString> list;
    list.reserve(qsizetype(N));
    for (const char* name : names)
        list.append(QString::fromUtf8(name));
    return list;
}

// Bits a..b of w (a <= b).
constexpr uint32_t bits(uint32_t w, unsigned a, unsigned b)
{
    const unsigned width = b - a + 1;
    return width >= 32 ? (w >> a) : ((w >> a) & ((1u << width) - 1u));
}

// Bit a of w.
constexpr uint32_t bit(uint32_t w, unsigned a)
{
    return (w >> a) & 1u;
}

std::optional<uint32_t> readReg(EspRegisterAccess* flasher, uint32_t address);
std::optional<uint32_t> readEfuse(EspRegisterAccess* flasher, uint8_t index);
// Bits a..b of the word at `address`.
std::optional<uint32_t> readField(EspRegisterAccess* flasher, uint32_t address, unsigned a, unsigned b);

// Reads every address into out[0..]; false as soon as one read fails.
bool readRegs(EspRegisterAccess* flasher, std::initializer_list<uint32_t> addresses, uint32_t* out);

// texts[code], or `otherwise` for a code past the end of the table.
QString codeText(uint32_t code, std::initializer_list<const char*> texts, const char* otherwise = "");

// "<name> (revision v<major>.<minor>)".
QString withRevision(const QString& name, uint32_t major, uint32_t minor);

// 40 or 26 MHz from the UART clock divider and the current baud rate; 0 when the register
// read fails or the baud rate is unknown.
int estimateCrystalMhz(EspRegisterAccess* flasher, uint32_t uartClkDivReg, uint32_t uartClkDivMask,
                       uint32_t xtalClkDivider);

// RAM block of a chip that can run its console over USB-OTG: usbRamBlock when the console
// number (std::nullopt when it could not be read) is usbOtgUartNo, else 0x708.
uint32_t ramBlockForConsole(std::optional<uint32_t> uartNo, uint32_t usbOtgUartNo, uint32_t usbRamBlock);

// Feature text of the ESP32-C2 and ESP32-C3: "WiFi, BLE" and, for an embedded flash,
// ", <flash> (<vendor>)", from the capacity word (bits 27-29) and the vendor word (bits 0-2).
std::optional<QString> embeddedFlashFeatures(EspRegisterAccess* flasher, uint32_t capacityAddr, uint32_t vendorAddr);

} // namespace chip_fields
