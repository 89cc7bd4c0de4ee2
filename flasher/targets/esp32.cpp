/*
 * Describes the Esp32 family: its list of target names, and the package, major and minor revision
 * decoded from efuse words 3, 4, 5 and 6 and the APB date register. The description and feature
 * texts are built from these values. Each getter re-reads the words it needs and chains the reads,
 * so the first failed read ends the call with false or an empty optional. The crystal frequency
 * comes from the shared UART-divider estimate.
 */
#include "flasher/targets/esp32.h"

#include "flasher/targets/chip_fields.h"

using chip_fields::bit;
using chip_fields::bits;
using chip_fields::readEfuse;

Esp32::Esp32(QObject* parent) : EspFamily(parent) {}

QList<QString> Esp32::CHIP_TARGETS() const
{
    static const char* const kTargets[] = {
        "ESP32",
        "ESP32-D0WD-V3",
        "ESP32-D0WD",
        "ESP32-D0WDQ6-V3",
        "ESP32-D0WDQ6",
        "ESP32-U4WDH",
        "ESP32-S0WD",
        "ESP32-PICO-V3",
        "ESP32-PICO-V3-02",
        "ESP32-PICO-D4",
        "ESP32-WROOM-DA-N4",
        "ESP32-WROOM-DA-N8",
        "ESP32-WROOM-DA-N16",
        "ESP32-WROOM-32E-N4",
        "ESP32-WROOM-32E-N8",
        "ESP32-WROOM-32E-N16",
        "ESP32-WROOM-32E-H4",
        "ESP32-WROOM-32UE-N4",
        "ESP32-WROOM-32UE-N8",
        "ESP32-WROOM-32UE-N16",
        "ESP32-WROOM-32UE-H4",
        "ESP32-WROOM-32SE-N4",
        "ESP32-WROOM-32SE-N8",
        "ESP32-WROOM-32SE-N16",
        "ESP32-WROVER-E-N4R8",
        "ESP32-WROVER-E-N8R8",
        "ESP32-WROVER-E-N16R8",
        "ESP32-WROVER-IE-N4R8",
        "ESP32-WROVER-IE-N8R8",
        "ESP32-WROVER-IE-N16R8",
        "ESP32-MINI-1-N4",
        "ESP32-MINI-1-H4",
        "ESP32-MINI-1U-N4",
        "ESP32-MINI-1U-H4",
        "ESP32-PICO-V3-ZERO",
        "ESP32-PICO-MINI-02-N8R2",
        "ESP32-PICO-MINI-02U-N8R2",
        "ESP32-SOLO-1-N4",
        "ESP32-SOLO-1-H4",
        "ESP32-DU1906-N8R8",
        "ESP32-DU1906-N16R8",
        "ESP32-DU1906-U-N8R8",
        "ESP32-DU1906-U-N16R8",
        "ESP32-WROOM-32D-N4",
        "ESP32-WROOM-32D-N8",
        "ESP32-WROOM-32D-N16",
        "ESP32-WROOM-32D-H4",
        "ESP32-WROOM-32U-N4",
        "ESP32-WROOM-32U-N8",
        "ESP32-WROOM-32U-N16",
        "ESP32-WROOM-32U-H4",
        "ESP32-WROOM-32-N4",
        "ESP32-WROVER-B-N4R8",
        "ESP32-WROVER-B-N8R8",
        "ESP32-WROVER-B-N16R8",
        "ESP32-WROVER-IB-N4R8",
        "ESP32-WROVER-IB-N8R8",
        "ESP32-WROVER-IB-N16R8",
        "ESP32-WROVER-N4R8",
        "ESP32-WROVER-I-N4R8",
        "ESP32-WROVER-E-N4R2",
        "ESP32-WROVER-E-N8R2",
        "ESP32-WROVER-E-N16R2",
        "ESP32-WROVER-IE-N4R2",
        "ESP32-WROVER-IE-N8R2",
        "ESP32-WROVER-IE-N16R2",
        "ESP32-WROOM-32E-N4R2",
        "ESP32-WROOM-32E-N8R2",
        "ESP32-WROOM-32E-N16R2",
        "ESP32-WROOM-32UE-N4R2",
        "ESP32-WROOM-32UE-N8R2",
        "ESP32-WROOM-32UE-N16R2",
        "ESP32-D0WDR2-V3",
    };
    return chip_fields::targetList(kTargets);
}

std::optional<uint32_t> Esp32::get_pkg_version_esp32(EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> e3 = readEfuse(flasher, 3);
    if (!e3)
        return std::nullopt;
    // A package number from bits 9..11 (0..7), plus 8 when bit 2 is set. So bits 9..11 = 5 with
    // bit 2 set give 13.
    return bits(*e3, 9, 11) + (bit(*e3, 2) ? 8 : 0);
}

std::optional<uint32_t> Esp32::get_major_chip_version_esp32(EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> e3 = readEfuse(flasher, 3);
    // Each read runs only if the one before it succeeded, so a failure ends the chain with an
    // empty result.
    const std::optional<uint32_t> e5 = e3 ? readEfuse(flasher, 5) : std::nullopt;
    const std::optional<uint32_t> apbDate = e5 ? chip_fields::readReg(flasher, apbCtlDateReg) : std::nullopt;
    if (!apbDate)
        return std::nullopt;

    // The code packs three parts: the masked APB date field shifted up from bit 2, efuse 5 bit 20
    // as bit 1, and efuse 3 bit 15 as bit 0.
    const uint32_t code = (((*apbDate >> apbCtlDateShift) & apbCtlDateMask) << 2) | (bit(*e5, 20) << 1) | bit(*e3, 15);
    static const uint32_t kMajorByCode[] = {1, 0, 2, 0, 0, 0, 3};
    // Example: codes 1, 3 and 7 give majors 1, 2 and 3. Code 0 and the codes the table maps to 0
    // give 0.
    return code == 0 ? 0 : kMajorByCode[code - 1];
}

std::optional<uint32_t> Esp32::get_minor_chip_version_esp32(EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> e5 = readEfuse(flasher, 5);
    if (!e5)
        return std::nullopt;
    // Two bits, so the minor revision is 0..3.
    return bits(*e5, 24, 25);
}

bool Esp32::get_chip_description(QString* out, EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> e3 = readEfuse(flasher, 3);
    // Efuse 3 is read here as well because the single-core bit below comes from it, not from the
    // package getter.
    const std::optional<uint32_t> pkg = e3 ? get_pkg_version_esp32(flasher) : std::nullopt;
    const std::optional<uint32_t> major = pkg ? get_major_chip_version_esp32(flasher) : std::nullopt;
    const std::optional<uint32_t> minor = major ? get_minor_chip_version_esp32(flasher) : std::nullopt;
    if (!minor)
        return false;

    const bool singleCore = bit(*e3, 0);
    QString name;
    // Package 3 and packages 8 and up have no entry and are named "unknown ESP32".
    switch (*pkg) {
    case 0:
        name = singleCore ? QStringLiteral("ESP32-S0WDQ6") : QStringLiteral("ESP32-D0WDQ6");
        break;
    case 1:
        name = singleCore ? QStringLiteral("ESP32-S0WD") : QStringLiteral("ESP32-D0WD");
        break;
    case 2:
        name = QStringLiteral("ESP32-D2WD");
        break;
    case 4:
        name = QStringLiteral("ESP32-U4WDH");
        break;
    case 5:
        // Package 5 is told apart only by the major revision.
        name = *major == 3 ? QStringLiteral("ESP32-PICO-V3") : QStringLiteral("ESP32-PICO-D4");
        break;
    case 6:
        name = QStringLiteral("ESP32-PICO-V3-02");
        break;
    case 7:
        name = QStringLiteral("ESP32-D0WDR2-V3");
        break;
    default:
        name = QStringLiteral("unknown ESP32");
        break;
    }
    // Every D0WD package carries the suffix, whatever its revision (package 7 thus gets it twice).
    if (name.contains(QLatin1String("ESP32-D0WD"), Qt::CaseInsensitive))
        name += QStringLiteral("-V3");
    *out = chip_fields::withRevision(name, *major, *minor);
    return true;
}

bool Esp32::get_chip_features(QString* out, EspRegisterAccess* flasher)
{
    const std::optional<uint32_t> e3 = readEfuse(flasher, 3);
    const std::optional<uint32_t> pkg = e3 ? get_pkg_version_esp32(flasher) : std::nullopt;
    const std::optional<uint32_t> e4 = pkg ? readEfuse(flasher, 4) : std::nullopt;
    const std::optional<uint32_t> e6 = e4 ? readEfuse(flasher, 6) : std::nullopt;
    if (!e6)
        return false;

    QString features = QStringLiteral("WiFi");
    // BT is listed when bit 1 is clear; a set bit drops it.
    if (!bit(*e3, 1))
        features += QStringLiteral(", BT");
    features += bit(*e3, 0) ? QStringLiteral(", Single Core") : QStringLiteral(", Dual Core");
    // The frequency is reported only when bit 13 is set; bit 12 then picks 160 over 240 MHz.
    if (bit(*e3, 13))
        features += bit(*e3, 12) ? QStringLiteral(", 160MHz") : QStringLiteral(", 240MHz");
    // Packages 2, 4, 5 and 6 carry embedded flash, and only package 6 also has embedded PSRAM.
    if (*pkg == 2 || *pkg == 4 || *pkg == 5 || *pkg == 6) {
        features += QStringLiteral(", Embedded Flash");
        if (*pkg == 6)
            features += QStringLiteral(", Embedded PSRAM");
    }
    if (bits(*e4, 8, 12) != 0)
        features += QStringLiteral(", VRef calibration in efuse");
    if (bit(*e3, 14))
        features += QStringLiteral(", BLK3 partially reserved");
    // Two bits index a four-entry table, so the fallback text is never used here.
    features += QStringLiteral(", Coding Scheme ")
                + chip_fields::codeText(bits(*e6, 0, 1), {"None", "3/4", "Repeat (UNSUPPORTED)", "Invalid"});
    *out = features;
    return true;
}

int Esp32::get_crystal_freq(EspRegisterAccess* flasher)
{
    return chip_fields::estimateCrystalMhz(flasher, uartClkDivReg, uartClkDivMask, xtalClkDivider);
}
