/*
 * Works out which ESP8266-family chip is attached from its eFuse words. Each 64-bit half is built
 * from two 32-bit register reads. A flash-size code is decoded from four bits of those halves, and
 * together with a temperature bit it picks an ESP8266EX or ESP8285 name. get_chip_features builds
 * its text from that description, so both read the chip again on every call, and any failed read
 * makes them return false without touching *out.
 */
#include "flasher/targets/esp8266.h"

#include "flasher/targets/chip_fields.h"

using chip_fields::bit;

namespace {

// Reads the two words at `low` and `low` + 4 as one 64-bit value, the second word on top.
std::optional<uint64_t> readEfuseDoubleWord(EspRegisterAccess* flasher, uint32_t low)
{
    uint32_t words[2] = {};
    if (!chip_fields::readRegs(flasher, {low, low + 4}, words))
        return std::nullopt;
    // words[1] is the word at low + 4, so its bits become bits 32 to 63 of the result.
    return (uint64_t(words[1]) << 32) | words[0];
}

} // namespace

namespace esp8266_efuses {

std::optional<uint64_t> efuses_0_63_f(EspRegisterAccess* flasher)
{
    return readEfuseDoubleWord(flasher, 0x3FF00050);
}

std::optional<uint64_t> efuses_64_127_f(EspRegisterAccess* flasher)
{
    return readEfuseDoubleWord(flasher, 0x3FF00058);
}

// r0 is bit 4 of the word at 0x3FF00050, and r25 to r27 are bits 25 to 27 of the word at
// 0x3FF0005C. Only exactly one of r0 and r25 set gives a nonzero code. For example, r0 set, r25
// clear, r26 set and r27 clear gives 2, while any set r27 gives 0.
uint32_t _get_flash_size(uint64_t efuses_0_63, uint64_t efuses_64_127)
{
    const bool r0 = (efuses_0_63 >> 4) & 1;
    const bool r25 = (efuses_64_127 >> (32 + 25)) & 1;
    const bool r26 = (efuses_64_127 >> (32 + 26)) & 1;
    const bool r27 = (efuses_64_127 >> (32 + 27)) & 1;
    if (r0 && !r25) {
        if (!r27 && !r26)
            return 1;
        if (!r27 && r26)
            return 2;
        return 0;
    }
    if (!r0 && r25) {
        if (!r27 && !r26)
            return 2;
        if (!r27 && r26)
            return 4;
        return 0;
    }
    return 0;
}

} // namespace esp8266_efuses

using namespace esp8266_efuses;

Esp8266::Esp8266(QObject* parent) : EspFamily(parent) {}

QList<QString> Esp8266::CHIP_TARGETS() const
{
    static const char* const kTargets[] = {
        "ESP8266",          "ESP8266EX",        "ESP8285N08",       "ESP8285H16",
        "ESP-WROOM-02D-N2", "ESP-WROOM-02D-N4", "ESP-WROOM-02D-H2", "ESP-WROOM-02U-N2",
        "ESP-WROOM-02U-N4", "ESP-WROOM-02U-H2", "ESP-WROOM-02-N2",  "ESP-WROOM-S2-N2",
    };
    return chip_fields::targetList(kTargets);
}

bool Esp8266::get_chip_description(QString* out, EspRegisterAccess* flasher)
{
    const std::optional<uint64_t> low = efuses_0_63_f(flasher);
    // The second half is read only after the first succeeded, so a failed first read costs no
    // second one.
    const std::optional<uint64_t> high = low ? efuses_64_127_f(flasher) : std::nullopt;
    if (!low || !high)
        return false;

    const uint32_t w0 = uint32_t(*low);
    // The low 32 bits of the second half, that is the word at 0x3FF00058.
    const uint32_t w2 = uint32_t(*high);
    if (!bit(w0, 4) && !bit(w2, 16)) {
        *out = QStringLiteral("ESP8266EX");
        return true;
    }
    const bool highTemperature = bit(w0, 5);
    // Codes 4 and 0 have no case, so both fall to the plain "ESP8285" name.
    switch (_get_flash_size(*low, *high)) {
    case 1:
        *out = highTemperature ? QStringLiteral("ESP8285H08") : QStringLiteral("ESP8285N08");
        break;
    case 2:
        *out = highTemperature ? QStringLiteral("ESP8285H16") : QStringLiteral("ESP8285N16");
        break;
    default:
        *out = QStringLiteral("ESP8285");
        break;
    }
    return true;
}

bool Esp8266::get_chip_features(QString* out, EspRegisterAccess* flasher)
{
    QString description;
    if (!get_chip_description(&description, flasher))
        return false;
    QString features = QStringLiteral("WiFi");
    // The match ignores case, so every ESP8285 name adds embedded flash and "ESP8266EX" stays
    // "WiFi" alone.
    if (description.contains(QLatin1String("ESP8285"), Qt::CaseInsensitive))
        features += QStringLiteral(", Embedded Flash");
    *out = features;
    return true;
}

int Esp8266::get_crystal_freq(EspRegisterAccess* flasher)
{
    return chip_fields::estimateCrystalMhz(flasher, uartClkDivReg, uartClkDivMask, xtalClkDivider);
}
