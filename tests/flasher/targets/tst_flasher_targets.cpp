/*
 * Checks the per-chip target classes with no hardware or serial port. Each test builds a chip from
 * its class name, puts a RegisterMap holding chosen words in the flasher's place, calls one chip
 * operation, and compares the result and often the trace of addresses read. The tests are data
 * driven: each _data slot adds rows and its partner fetches them, so every row runs as its own
 * case. Constants, part names, descriptions, features, crystal frequency, base MAC, RAM block size
 * and the embedded stub images are each pinned per chip. The last test runs the stub image
 * generator as a separate process on a changed copy of the stub folder, then checks its exit code
 * and messages.
 */
#include "flasher/targets/esp32.h"
#include "flasher/targets/esp32c2.h"
#include "flasher/targets/esp32c3.h"
#include "flasher/targets/esp32c6.h"
#include "flasher/targets/esp32h2.h"
#include "flasher/targets/esp32p4.h"
#include "flasher/targets/esp32s2.h"
#include "flasher/targets/esp32s3.h"
#include "flasher/targets/esp8266.h"

#include "support/message_capture.h"
#include "register_map.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using Words = QMap<uint32_t, uint32_t>;
using Bytes = std::vector<uint8_t>;
// Registers the byte vector with Qt's meta-type system so it can be a QTest column, as in the
// baseMac and stubImages rows.
Q_DECLARE_METATYPE(Bytes)

namespace {

// The nine class names that every sweep walks, in this order. detection builds its accepted list
// in this order too, so an expected list naming several classes must follow it.
const QStringList kAllChips = {"Esp8266", "Esp32",   "Esp32S2", "Esp32S3", "Esp32C2",
                               "Esp32C3", "Esp32C6", "Esp32H2", "Esp32P4"};

// Returns a new, caller-owned instance for one of the names in kAllChips; the table is built once,
// on the first call. An unknown name yields an empty std::function, and calling that throws
// std::bad_function_call rather than returning null.
std::unique_ptr<EspBase> makeChip(const QString& className)
{
    static const QMap<QString, std::function<EspBase*()>> factories = {
        {"Esp8266", [] { return new Esp8266; }}, {"Esp32", [] { return new Esp32; }},
        {"Esp32S2", [] { return new Esp32S2; }}, {"Esp32S3", [] { return new Esp32S3; }},
        {"Esp32C2", [] { return new Esp32C2; }}, {"Esp32C3", [] { return new Esp32C3; }},
        {"Esp32C6", [] { return new Esp32C6; }}, {"Esp32H2", [] { return new Esp32H2; }},
        {"Esp32P4", [] { return new Esp32P4; }},
    };
    return std::unique_ptr<EspBase>(factories.value(className)());
}

// Returns the lowercase hexadecimal SHA-256 of the bytes, 64 characters long, which is the form
// the stubImages rows are written in.
QString sha256Hex(const Bytes& bytes)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())),
                                 QCryptographicHash::Sha256)
            .toHex());
}

// SPI base, USR, USR1, USR2, W0, MOSI_DLEN_OFFS, MOSI_DLEN, MISO_DLEN and eFuse base of a chip
// whose SPI registers sit at `base` plus the offsets of its controller's layout.
enum class SpiLayout { Esp8266, Esp32, Later };

// Builds the nine values in the order constants() reads them; the sixth is the MOSI length offset
// flag, not an address. For example, the ESP32 with base 0x3FF42000 gives USR 0x3FF4201C and W0
// 0x3FF42080. The Later layout on the ESP32-C6 base 0x60003000 gives W0 0x60003058, the same value
// the spiW0Register rows spell out.
QList<uint32_t> spiAndEfuseRegisters(uint32_t base, SpiLayout layout, uint32_t efuseBase)
{
    switch (layout) {
    // The offset flag and both length registers are 0 here, and W0 sits at base plus 0x40.
    case SpiLayout::Esp8266: // no separate data-length registers
        return {base, base + 0x1C, base + 0x20, base + 0x24, base + 0x40, 0, 0, 0, efuseBase};
    case SpiLayout::Esp32:
        return {base, base + 0x1C, base + 0x20, base + 0x24, base + 0x80, 1, base + 0x28, base + 0x2C, efuseBase};
    case SpiLayout::Later:
        break;
    }
    // Used by every chip after the ESP32: USR, USR1, USR2 and both length registers sit 4 bytes
    // lower than on the ESP32, and W0 sits at base plus 0x58.
    return {base, base + 0x18, base + 0x1C, base + 0x20, base + 0x58, 1, base + 0x24, base + 0x28, efuseBase};
}

// The chip-information operations, each reduced to "did it succeed" and "did it write *out".
enum class Operation { Description, Features, Crystal, BaseMac };

// outTouched reports whether the operation changed its output argument, found by comparing it with
// a sentinel the caller set first.
struct OperationResult
{
    bool ok;
    bool outTouched;
};

// Runs one operation with a sentinel in the output, so a test can see both the return value and
// any stray write. A write that happens to store the sentinel value itself would go unseen.
// Crystal has no output argument, so its outTouched is always false, and success means any value
// other than kCrystalFreqUnknown.
OperationResult runOperation(EspBase& chip, Operation operation, EspRegisterAccess* flasher)
{
    switch (operation) {
    case Operation::Description:
    case Operation::Features: {
        const QString sentinel = QStringLiteral("untouched");
        QString out = sentinel;
        const bool ok = operation == Operation::Description ? chip.get_chip_description(&out, flasher)
                                                            : chip.get_chip_features(&out, flasher);
        return {ok, out != sentinel};
    }
    case Operation::Crystal: {
        const int mhz = chip.get_crystal_freq(flasher);
        return {mhz != EspBase::kCrystalFreqUnknown, false};
    }
    case Operation::BaseMac: {
        const Bytes sentinel = {0xAA};
        Bytes out = sentinel;
        const bool ok = chip.get_chip_base_mac(&out, flasher);
        return {ok, out != sentinel};
    }
    }
    // Reached only for a value outside the four enumerators.
    return {false, false};
}

// Runs get_chip_description or get_chip_features on the row's chip, whose registers hold the
// row's words: it must succeed with the row's text. *reads receives the addresses it read.
void checkChipText(Operation operation, QList<uint32_t>* reads = nullptr)
{
    // QFETCH needs the current row to have chip, words and expected columns, so only description
    // and features call this. The read trace is handed back before the checks, so a caller gets it
    // even when a check fails. A failing QVERIFY here returns from this helper only.
    QFETCH(QString, chip);
    QFETCH(Words, words);
    QFETCH(QString, expected);

    const std::unique_ptr<EspBase> target = makeChip(chip);
    // The chip pointer lets readEfuse turn an eFuse index into an address from this chip's eFuse
    // base. Every address not in words reads 0.
    RegisterMap chipRegisters(target.get(), words);
    QString out;
    const bool ok = operation == Operation::Description ? target->get_chip_description(&out, &chipRegisters)
                                                        : target->get_chip_features(&out, &chipRegisters);
    if (reads)
        *reads = chipRegisters.reads;
    QVERIFY(ok);
    QCOMPARE(out, expected);
}

} // namespace

// Each slot with a _data partner runs once for every row that partner adds; the other slots run
// once.
class FlasherTargetsTest : public QObject
{
    Q_OBJECT

private slots:
    void detection_data();
    void detection();
    void constants_data();
    void constants();
    void spiW0Register_data();
    void spiW0Register();
    void registersFollowAMovedBase();
    void targets_data();
    void targets();
    void description_data();
    void description();
    void features_data();
    void features();
    void crystal_data();
    void crystal();
    void failedReadFailsOperation_data();
    void failedReadFailsOperation();
    void baseMac_data();
    void baseMac();
    void ramBlock_data();
    void ramBlock();
    void stubImages_data();
    void stubImages();
    void stubImagesDecodeAnewEachCall();
    void c6AndH2ShareAddressesButNotImages();
    void stubCheck_data();
    void stubCheck();
};

void FlasherTargetsTest::detection_data()
{
    QTest::addColumn<uint32_t>("value");
    QTest::addColumn<QStringList>("accepting");

    // Each row lists the classes whose CHIP_COMPARE_MAGIC_VALUE must accept the value, in
    // kAllChips order.
    QTest::newRow("ESP8266 magic") << 0xFFF0C101u << QStringList{"Esp8266"};
    QTest::newRow("ESP32 magic") << 0x00F01D83u << QStringList{"Esp32"};
    QTest::newRow("ESP32-S2 magic") << 0x000007C6u << QStringList{"Esp32S2"};
    QTest::newRow("ESP32-S3 magic") << 0x00000009u << QStringList{"Esp32S3"};
    QTest::newRow("ESP32-C2 magic") << 0x7C41A06Fu << QStringList{"Esp32C2"};
    QTest::newRow("ESP32-C3 value 1") << 0x6921506Fu << QStringList{"Esp32C3"};
    QTest::newRow("ESP32-C3 value 2") << 0x1B31506Fu << QStringList{"Esp32C3"};
    QTest::newRow("ESP32-C3 value 3") << 0x4361606Fu << QStringList{"Esp32C3"};
    QTest::newRow("ESP32-C3 value 4") << 0x4881606Fu << QStringList{"Esp32C3"};
    QTest::newRow("ESP32-C6 magic") << 0x2CE0806Fu << QStringList{"Esp32C6"};
    QTest::newRow("ESP32-H2 magic") << 0xD7B73E80u << QStringList{"Esp32H2"};
    QTest::newRow("unknown value accepted by none") << 0x12345678u << QStringList{};
    // The ESP32-C3 reports 0 as its detect constant (see constants) yet does not accept 0 here,
    // while the P4 does.
    QTest::newRow("0 only by P4, not by C3") << 0u << QStringList{"Esp32P4"};
}

void FlasherTargetsTest::detection()
{
    QFETCH(uint32_t, value);
    QFETCH(QStringList, accepting);

    QStringList accepted;
    // A fresh instance is made per class and per row, so no chip state carries over between
    // checks.
    for (const QString& className : kAllChips) {
        if (makeChip(className)->CHIP_COMPARE_MAGIC_VALUE(value))
            accepted.append(className);
    }
    QCOMPARE(accepted, accepting);
}

void FlasherTargetsTest::constants_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint32_t>("magic");
    // SPI base, USR, USR1, USR2, W0, MOSI_DLEN_OFFS, MOSI_DLEN, MISO_DLEN, eFuse base
    QTest::addColumn<QList<uint32_t>>("registers");
    // The RAM block size with every register reading 0.
    QTest::addColumn<uint32_t>("ramBlock");

    QTest::newRow("Esp8266") << "Esp8266"
                             << "ESP8266" << 0xFFF0C101u << spiAndEfuseRegisters(0x60000200, SpiLayout::Esp8266, 0)
                             << 0x1800u;
    QTest::newRow("Esp32") << "Esp32"
                           << "ESP32" << 0x00F01D83u << spiAndEfuseRegisters(0x3FF42000, SpiLayout::Esp32, 0x3FF5A000)
                           << 0x1800u;
    QTest::newRow("Esp32S2") << "Esp32S2"
                             << "ESP32-S2" << 0x000007C6u
                             << spiAndEfuseRegisters(0x3F402000, SpiLayout::Later, 0x3F41A030) << 0x708u;
    QTest::newRow("Esp32S3") << "Esp32S3"
                             << "ESP32-S3" << 0x00000009u
                             << spiAndEfuseRegisters(0x60002000, SpiLayout::Later, 0x60007030) << 0x708u;
    QTest::newRow("Esp32C2") << "Esp32C2"
                             << "ESP32-C2/ESP8684" << 0x7C41A06Fu
                             << spiAndEfuseRegisters(0x60002000, SpiLayout::Later, 0x60008830) << 0x1800u;
    // The C3's detect constant is 0, because detection accepts four different values for it, so no
    // single magic value stands for the chip.
    QTest::newRow("Esp32C3") << "Esp32C3"
                             << "ESP32-C3" << 0u << spiAndEfuseRegisters(0x60002000, SpiLayout::Later, 0x60008830)
                             << 0x1800u;
    QTest::newRow("Esp32C6") << "Esp32C6"
                             << "ESP32-C6" << 0x2CE0806Fu
                             << spiAndEfuseRegisters(0x60003000, SpiLayout::Later, 0x600B0830) << 0x1800u;
    QTest::newRow("Esp32H2") << "Esp32H2"
                             << "ESP32-H2" << 0xD7B73E80u
                             << spiAndEfuseRegisters(0x60003000, SpiLayout::Later, 0x600B0830) << 0x1800u;
    QTest::newRow("Esp32P4") << "Esp32P4"
                             << "ESP32-P4" << 0u << spiAndEfuseRegisters(0x5008D000, SpiLayout::Later, 0x5012D030)
                             << 0x1800u;
}

void FlasherTargetsTest::constants()
{
    QFETCH(QString, chip);
    QFETCH(QString, name);
    QFETCH(uint32_t, magic);
    QFETCH(QList<uint32_t>, registers);
    QFETCH(uint32_t, ramBlock);

    const std::unique_ptr<EspBase> target = makeChip(chip);
    // The class name must equal the key makeChip was given, and its direct base must be EspBase. A
    // table entry pointing at the wrong class, or an extra layer of inheritance, fails here.
    QCOMPARE(target->metaObject()->className(), chip.toLatin1().constData());
    QCOMPARE(target->metaObject()->superClass()->className(), "EspBase");
    QCOMPARE(target->CHIP_NAME(), name);
    QCOMPARE(target->CHIP_DETECT_MAGIC_VALUE(), magic);
    // Built in the same order spiAndEfuseRegisters uses, so one QCOMPARE covers all nine values.
    const QList<uint32_t> actual = {
        target->SPI_REG_BASE(),      target->SPI_USR_REG(),       target->SPI_USR1_REG(),
        target->SPI_USR2_REG(),      target->SPI_W0_REG(),        target->SPI_MOSI_DLEN_OFFS(),
        target->SPI_MOSI_DLEN_REG(), target->SPI_MISO_DLEN_REG(), target->EFUSE_RD_REG_BASE()};
    QCOMPARE(actual, registers);
    // Every chip uses a 4096-byte sector and a 16384-byte write block.
    QCOMPARE(target->FLASH_SECTOR_SIZE(), 0x1000u);
    QCOMPARE(target->FLASH_WRITE_SIZE(), 0x4000u);

    // With every register reading 0 (a console that is not USB-OTG); chips without the USB
    // rule do not read anything for it.
    RegisterMap chipRegisters(target.get());
    // All words read 0, which the S2 and S3 rules treat as a console that is not USB-OTG, so those
    // two give 0x708; see ramBlock.
    QCOMPARE(target->ESP_RAM_BLOCK(&chipRegisters), ramBlock);
    // Only chips answering 0x1800 are held to zero reads, because the two answering 0x708 read
    // their console word.
    if (ramBlock == 0x1800u)
        QVERIFY(chipRegisters.reads.isEmpty());
}

// The data-register addresses written out, beside the base-plus-offset rows above.
void FlasherTargetsTest::spiW0Register_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<uint32_t>("address");

    // These are 0x3FF42000 + 0x80, 0x60000200 + 0x40 and 0x60003000 + 0x58: the same sums
    // constants checks, written as plain addresses.
    QTest::newRow("ESP32") << "Esp32" << 0x3FF42080u;
    QTest::newRow("ESP8266") << "Esp8266" << 0x60000240u;
    QTest::newRow("ESP32-C6") << "Esp32C6" << 0x60003058u;
}

void FlasherTargetsTest::spiW0Register()
{
    QFETCH(QString, chip);
    QFETCH(uint32_t, address);

    QCOMPARE(makeChip(chip)->SPI_W0_REG(), address);
}

// A chip class that moves SPI_REG_BASE moves every register with it; the ESP8266's length
// registers stay 0.
void FlasherTargetsTest::registersFollowAMovedBase()
{
    // Overriding only the virtual base shows that the other registers are computed from
    // SPI_REG_BASE at call time. The results are 0x10000000 plus the Later offsets 0x18, 0x1C,
    // 0x20, 0x58, 0x24 and 0x28.
    struct MovedC6 : Esp32C6
    {
        uint32_t SPI_REG_BASE() const override { return 0x10000000; }
    } c6;
    // On the ESP8266, W0 follows the base to 0x10000040 while both length registers remain 0.
    struct Moved8266 : Esp8266
    {
        uint32_t SPI_REG_BASE() const override { return 0x10000000; }
    } esp8266;

    const QList<uint32_t> c6Registers = {c6.SPI_USR_REG(), c6.SPI_USR1_REG(),      c6.SPI_USR2_REG(),
                                         c6.SPI_W0_REG(),  c6.SPI_MOSI_DLEN_REG(), c6.SPI_MISO_DLEN_REG()};
    QCOMPARE(c6Registers, (QList<uint32_t>{0x10000018, 0x1000001C, 0x10000020, 0x10000058, 0x10000024, 0x10000028}));
    QCOMPARE(esp8266.SPI_W0_REG(), 0x10000040u);
    QCOMPARE(esp8266.SPI_MOSI_DLEN_REG(), 0u);
    QCOMPARE(esp8266.SPI_MISO_DLEN_REG(), 0u);
}

void FlasherTargetsTest::targets_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");

    // count, first and last pin each chip's part-name list, and targets also checks that no name
    // appears twice.
    QTest::newRow("Esp8266") << "Esp8266" << 12 << "ESP8266"
                             << "ESP-WROOM-S2-N2";
    QTest::newRow("Esp32") << "Esp32" << 73 << "ESP32"
                           << "ESP32-D0WDR2-V3";
    QTest::newRow("Esp32S2") << "Esp32S2" << 46 << "ESP32-S2"
                             << "ESP32-S2-SOLO-2U-N16";
    QTest::newRow("Esp32S3") << "Esp32S3" << 35 << "ESP32-S3"
                             << "ESP32-S3-PICO-1-N8R8";
    QTest::newRow("Esp32C2") << "Esp32C2" << 45 << "ESP8684"
                             << "ESP8684-MINI-1U-H4X";
    QTest::newRow("Esp32C3") << "Esp32C3" << 32 << "ESP32-C3"
                             << "ESP32-C3-MINI-1-H4X";
    QTest::newRow("Esp32C6") << "Esp32C6" << 13 << "ESP32-C6"
                             << "ESP32-C6-MINI-1U-H4";
    QTest::newRow("Esp32H2") << "Esp32H2" << 21 << "ESP32-H2"
                             << "ESP32-H2-WROOM-02C-H4S";
    QTest::newRow("Esp32P4 holds only its name") << "Esp32P4" << 1 << "ESP32-P4"
                                                 << "ESP32-P4";
}

void FlasherTargetsTest::targets()
{
    QFETCH(QString, chip);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, last);

    const QList<QString> names = makeChip(chip)->CHIP_TARGETS();
    QCOMPARE(names.size(), count);
    QCOMPARE(names.first(), first);
    QCOMPARE(names.last(), last);
    // A set drops duplicates, so its size equals count only when every name is distinct.
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), count);
}

void FlasherTargetsTest::description_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<Words>("words");
    QTest::addColumn<QString>("expected");

    // ESP8266: w0..w3 at 0x3FF00050..0x3FF0005C.
    QTest::newRow("8266 no ESP8285 bits") << "Esp8266" << Words{} << "ESP8266EX";
    // w0 bit 4 alone is enough for an ESP8285 with a size code, and adding bit 5 turns N into H,
    // as a later row shows.
    QTest::newRow("8266 w0 bit 4: 1 MB code, normal temperature")
        << "Esp8266" << Words{{0x3FF00050, 1u << 4}} << "ESP8285N08";
    QTest::newRow("8266 w0 bits 4 and 5: high temperature")
        << "Esp8266" << Words{{0x3FF00050, (1u << 4) | (1u << 5)}} << "ESP8285H08";
    // w2 bit 16 also marks an ESP8285, but with no size bits the name carries no size suffix.
    QTest::newRow("8266 w2 bit 16 alone: no size code") << "Esp8266" << Words{{0x3FF00058, 1u << 16}} << "ESP8285";
    QTest::newRow("8266 r0 with r26: 2 MB code")
        << "Esp8266" << Words{{0x3FF00050, 1u << 4}, {0x3FF0005C, 1u << 26}} << "ESP8285N16";
    QTest::newRow("8266 r0 with r26, high temperature")
        << "Esp8266" << Words{{0x3FF00050, (1u << 4) | (1u << 5)}, {0x3FF0005C, 1u << 26}} << "ESP8285H16";
    QTest::newRow("8266 r0 with r27: no size code")
        << "Esp8266" << Words{{0x3FF00050, 1u << 4}, {0x3FF0005C, 1u << 27}} << "ESP8285";
    QTest::newRow("8266 r25 without r0: 2 MB code")
        << "Esp8266" << Words{{0x3FF00058, 1u << 16}, {0x3FF0005C, 1u << 25}} << "ESP8285N16";
    QTest::newRow("8266 r25 and r26 without r0: code 4 has no name")
        << "Esp8266" << Words{{0x3FF00058, 1u << 16}, {0x3FF0005C, (1u << 25) | (1u << 26)}} << "ESP8285";

    // ESP32: e3..e6 at 0x3FF5A00C..0x3FF5A018, APB date register 0x3FF6607C.
    QTest::newRow("32 package 1, code 1: D0WD gets -V3, major 1")
        << "Esp32" << Words{{0x3FF5A00C, (1u << 9) | (1u << 15)}} << "ESP32-D0WD-V3 (revision v1.0)";
    QTest::newRow("32 package 1 single core: S0WD")
        << "Esp32" << Words{{0x3FF5A00C, (1u << 9) | 1u}} << "ESP32-S0WD (revision v0.0)";
    QTest::newRow("32 package 0: D0WDQ6 gets -V3 whatever the revision")
        << "Esp32" << Words{} << "ESP32-D0WDQ6-V3 (revision v0.0)";
    QTest::newRow("32 package 0 single core: S0WDQ6")
        << "Esp32" << Words{{0x3FF5A00C, 1u}} << "ESP32-S0WDQ6 (revision v0.0)";
    QTest::newRow("32 package 2") << "Esp32" << Words{{0x3FF5A00C, 2u << 9}} << "ESP32-D2WD (revision v0.0)";
    QTest::newRow("32 package 4") << "Esp32" << Words{{0x3FF5A00C, 4u << 9}} << "ESP32-U4WDH (revision v0.0)";
    QTest::newRow("32 package 5, code 7: PICO-V3, major 3")
        << "Esp32" << Words{{0x3FF5A00C, (5u << 9) | (1u << 15)}, {0x3FF5A014, 1u << 20}, {0x3FF6607C, 1u << 31}}
        << "ESP32-PICO-V3 (revision v3.0)";
    QTest::newRow("32 package 5, code 3: PICO-D4, major 2")
        << "Esp32" << Words{{0x3FF5A00C, (5u << 9) | (1u << 15)}, {0x3FF5A014, 1u << 20}}
        << "ESP32-PICO-D4 (revision v2.0)";
    QTest::newRow("32 package 6") << "Esp32" << Words{{0x3FF5A00C, 6u << 9}} << "ESP32-PICO-V3-02 (revision v0.0)";
    QTest::newRow("32 package 7 gets a second -V3")
        << "Esp32" << Words{{0x3FF5A00C, 7u << 9}} << "ESP32-D0WDR2-V3-V3 (revision v0.0)";
    QTest::newRow("32 package 3") << "Esp32" << Words{{0x3FF5A00C, 3u << 9}} << "unknown ESP32 (revision v0.0)";
    // e3 bit 2 adds 8 to the package number, so with bits 9-11 zero it reads as package 8, which
    // has no name.
    QTest::newRow("32 e3 bit 2: package 8 and up")
        << "Esp32" << Words{{0x3FF5A00C, 1u << 2}} << "unknown ESP32 (revision v0.0)";
    // Package 4 keeps the name fixed, so only the revision changes: minor 3 from e5 bits 24-25.
    QTest::newRow("32 minor revision from e5 bits 24-25")
        << "Esp32" << Words{{0x3FF5A00C, 4u << 9}, {0x3FF5A014, 3u << 24}} << "ESP32-U4WDH (revision v0.3)";

    // ESP32-S2: b1w3 0x3F41A050, b1w4 0x3F41A054.
    QTest::newRow("S2 nothing embedded") << "Esp32S2" << Words{} << "ESP32-S2 (revision v0.0)";
    // fc sits in b1w3 from bit 21 and pc from bit 28. The codes named below read as 100 × pc + fc:
    // fc 2 with pc 1 is 102, and fc 1 with pc 1 is 101, which has no name.
    QTest::newRow("S2 fc 1") << "Esp32S2" << Words{{0x3F41A050, 1u << 21}} << "ESP32-S2FH2 (revision v0.0)";
    QTest::newRow("S2 fc 2, pc 0") << "Esp32S2" << Words{{0x3F41A050, 2u << 21}} << "ESP32-S2FH4 (revision v0.0)";
    QTest::newRow("S2 fc 0, pc 1") << "Esp32S2" << Words{{0x3F41A050, 1u << 28}} << "ESP32-S2R2 (revision v0.0)";
    QTest::newRow("S2 fc 2, pc 1: code 102")
        << "Esp32S2" << Words{{0x3F41A050, (2u << 21) | (1u << 28)}} << "ESP32-S2FNR2 (revision v0.0)";
    QTest::newRow("S2 fc 1, pc 1: code 101")
        << "Esp32S2" << Words{{0x3F41A050, (1u << 21) | (1u << 28)}} << "unknown ESP32-S2 (revision v0.0)";
    // Major 1 comes from bit 18, and minor 1 × 8 + 3 = 11 comes from bit 20 over bits 4-6 of b1w4.
    QTest::newRow("S2 revision: major bits 18-19, minor bit 20 over b1w4 bits 4-6")
        << "Esp32S2" << Words{{0x3F41A050, (1u << 18) | (1u << 20)}, {0x3F41A054, 3u << 4}}
        << "ESP32-S2 (revision v1.11)";

    // ESP32-S3: b1w3 0x60007050, b1w5 0x60007058, b2w4 0x6000706C.
    QTest::newRow("S3 ECO0 part reads v0.0")
        << "Esp32S3" << Words{{0x60007050, 1u << 24}, {0x60007058, 1u << 24}, {0x6000706C, 1u}}
        << "ESP32-S3 (QFN56) (revision v0.0)";
    QTest::newRow("S3 block minor 2 is no ECO0: raw values")
        << "Esp32S3" << Words{{0x60007050, 2u << 24}, {0x60007058, 1u << 24}, {0x6000706C, 1u}}
        << "ESP32-S3 (QFN56) (revision v1.0)";
    // (2 << 18) puts 2 in the raw minor's low bits, so the row reads as raw v1.2.
    QTest::newRow("S3 raw minor low bits set is no ECO0")
        << "Esp32S3" << Words{{0x60007050, (1u << 24) | (2u << 18)}, {0x60007058, 1u << 24}, {0x6000706C, 1u}}
        << "ESP32-S3 (QFN56) (revision v1.2)";
    // Raw minor 1 from b1w3 bit 18, plus 8 from b1w5 bit 23, gives 9; major is 0, so the result is
    // v0.9.
    QTest::newRow("S3 raw minor bit 3 from b1w5 bit 23")
        << "Esp32S3" << Words{{0x60007050, 1u << 18}, {0x60007058, 1u << 23}} << "ESP32-S3 (QFN56) (revision v0.9)";
    QTest::newRow("S3 package 1") << "Esp32S3" << Words{{0x60007050, 1u << 21}}
                                  << "ESP32-S3-PICO-1 (LGA56) (revision v0.0)";
    QTest::newRow("S3 package 2") << "Esp32S3" << Words{{0x60007050, 2u << 21}} << "unknown ESP32-S3 (revision v0.0)";

    // ESP32-C2: c2w 0x60008844.
    QTest::newRow("C2 package 1, v1.2") << "Esp32C2" << Words{{0x60008844, (1u << 22) | (1u << 20) | (2u << 16)}}
                                        << "ESP32-C2 (revision v1.2)";
    QTest::newRow("C2 package 2") << "Esp32C2" << Words{{0x60008844, 2u << 22}} << "unknown ESP32-C2 (revision v0.0)";

    // ESP32-C3: b1w3 0x60008850, b1w5 0x60008858.
    QTest::newRow("C3 all zero") << "Esp32C3" << Words{} << "ESP32-C3 (QFN32) (revision v0.0)";
    QTest::newRow("C3 package 1") << "Esp32C3" << Words{{0x60008850, 1u << 21}} << "ESP8685 (QFN28) (revision v0.0)";
    QTest::newRow("C3 package 2") << "Esp32C3" << Words{{0x60008850, 2u << 21}}
                                  << "ESP32-C3 AZ (QFN32) (revision v0.0)";
    // Package 3 comes from bit 21. Minor 4 from b1w3 bits 18 and up, plus 8 from b1w5 bit 23,
    // makes 12, and b1w5 bit 24 makes major 1: v1.12.
    QTest::newRow("C3 package 3, v1.12") << "Esp32C3"
                                         << Words{{0x60008850, (3u << 21) | (4u << 18)},
                                                  {0x60008858, (1u << 24) | (1u << 23)}}
                                         << "ESP8686 (QFN24) (revision v1.12)";
    QTest::newRow("C3 package 4") << "Esp32C3" << Words{{0x60008850, 4u << 21}} << "unknown ESP32-C3 (revision v0.0)";

    // ESP32-C6: c6w 0x600B0850.
    QTest::newRow("C6 all zero") << "Esp32C6" << Words{} << "ESP32-C6 (QFN40) (revision v0.0)";
    // In c6w the package sits from bit 24, the major from bit 22 and the minor from bit 18:
    // package 1, v1.2.
    QTest::newRow("C6 package 1, v1.2") << "Esp32C6" << Words{{0x600B0850, (1u << 24) | (1u << 22) | (2u << 18)}}
                                        << "ESP32-C6FH4 (QFN32) (revision v1.2)";
    QTest::newRow("C6 package 2") << "Esp32C6" << Words{{0x600B0850, 2u << 24}} << "unknown ESP32-C6 (revision v0.0)";

    // ESP32-H2: h2w 0x600B0850, h2p 0x600B0854.
    QTest::newRow("H2 v1.3") << "Esp32H2" << Words{{0x600B0850, (1u << 21) | (3u << 18)}} << "ESP32-H2 (revision v1.3)";
    QTest::newRow("H2 package 1") << "Esp32H2" << Words{{0x600B0854, 1u}} << "unknown ESP32-H2 (revision v0.0)";

    // The P4 text is fixed and needs no register.
    QTest::newRow("P4 fixed") << "Esp32P4" << Words{} << "ESP32-P4";
}

void FlasherTargetsTest::description()
{
    checkChipText(Operation::Description);
}

void FlasherTargetsTest::features_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<Words>("words");
    QTest::addColumn<QString>("expected");

    // The ESP8266 features follow the same ESP8285 marker as the description: w2 bit 16 adds
    // Embedded Flash.
    QTest::newRow("8266 ESP8266EX") << "Esp8266" << Words{} << "WiFi";
    QTest::newRow("8266 ESP8285") << "Esp8266" << Words{{0x3FF00058, 1u << 16}} << "WiFi, Embedded Flash";

    // With all words 0 the ESP32 reports dual core and coding scheme None. The coding scheme is
    // taken from e6 at 0x3FF5A018, with values 1, 2 and 3 shown in these rows.
    QTest::newRow("32 all zero") << "Esp32" << Words{} << "WiFi, BT, Dual Core, Coding Scheme None";
    QTest::newRow("32 coding scheme 2") << "Esp32" << Words{{0x3FF5A018, 2u}}
                                        << "WiFi, BT, Dual Core, Coding Scheme Repeat (UNSUPPORTED)";
    QTest::newRow("32 coding scheme 3") << "Esp32" << Words{{0x3FF5A018, 3u}}
                                        << "WiFi, BT, Dual Core, Coding Scheme Invalid";
    QTest::newRow("32 240MHz, embedded flash") << "Esp32" << Words{{0x3FF5A00C, (1u << 13) | (5u << 9)}}
                                               << "WiFi, BT, Dual Core, 240MHz, Embedded Flash, Coding Scheme None";
    // With every feature bit set at once, the expected text drops BT and Dual Core, so set bits
    // can remove entries as well as add them.
    QTest::newRow("32 every feature bit")
        << "Esp32"
        << Words{{0x3FF5A00C, 1u | (1u << 1) | (6u << 9) | (1u << 12) | (1u << 13) | (1u << 14)},
                 {0x3FF5A010, 1u << 8},
                 {0x3FF5A018, 1u}}
        << "WiFi, Single Core, 160MHz, Embedded Flash, Embedded PSRAM, VRef calibration in efuse, "
           "BLK3 partially reserved, Coding Scheme 3/4";

    QTest::newRow("S2 nothing embedded")
        << "Esp32S2" << Words{} << "WiFi, No Embedded Flash, No Embedded PSRAM, No calibration in BLK2 of efuse";
    // Flash code 2 (b1w3 from bit 21) is 4MB, PSRAM code 1 (from bit 28) is 2MB, and 2 in bits 4
    // and up of 0x3F41A06C is calibration V2. The codes 3, 3 and 5 in the next row have no name.
    QTest::newRow("S2 4MB flash, 2MB PSRAM, V2 calibration")
        << "Esp32S2" << Words{{0x3F41A050, (2u << 21) | (1u << 28)}, {0x3F41A06C, 2u << 4}}
        << "WiFi, Embedded Flash 4MB, Embedded PSRAM 2MB, ADC and temperature sensor calibration in BLK2 of efuse V2";
    QTest::newRow("S2 unknown codes")
        << "Esp32S2" << Words{{0x3F41A050, (3u << 21) | (3u << 28)}, {0x3F41A06C, 5u << 4}}
        << "WiFi, Unknown Embedded Flash, Unknown Embedded PSRAM, Unknown Calibration in BLK2";

    // ESP32-S3: b1w3 0x60007050, b1w4 0x60007054.
    QTest::newRow("S3 nothing embedded") << "Esp32S3" << Words{} << "WiFi, BLE";
    // S3 flash capacity comes from b1w3 bit 27 and up: 2 is 4MB and 1 is 8MB. In b1w4, the low
    // bits give the flash vendor (5 BY, 1 XMC), bit 3 up the PSRAM capacity and bit 7 up the PSRAM
    // vendor (2 AP_1v8, 1 AP_3v3).
    QTest::newRow("S3 4MB flash without vendor")
        << "Esp32S3" << Words{{0x60007050, 2u << 27}} << "WiFi, BLE, Embedded Flash 4MB";
    QTest::newRow("S3 4MB flash by BY") << "Esp32S3" << Words{{0x60007050, 2u << 27}, {0x60007054, 5u}}
                                        << "WiFi, BLE, Embedded Flash 4MB (BY)";
    QTest::newRow("S3 8MB flash by XMC, 8MB PSRAM by AP_1v8")
        << "Esp32S3" << Words{{0x60007050, 1u << 27}, {0x60007054, 1u | (1u << 3) | (2u << 7)}}
        << "WiFi, BLE, Embedded Flash 8MB (XMC), Embedded PSRAM 8MB (AP_1v8)";
    QTest::newRow("S3 unknown PSRAM by AP_3v3 without flash")
        << "Esp32S3" << Words{{0x60007054, (3u << 3) | (1u << 7)}} << "WiFi, BLE, Unknown Embedded PSRAM (AP_3v3)";
    // A flash vendor code with flash capacity 0 adds nothing.
    QTest::newRow("S3 vendor without flash is not shown") << "Esp32S3" << Words{{0x60007054, 2u}} << "WiFi, BLE";

    // ESP32-C2: f3 0x60008850, f4 0x60008854 (the same two words the ESP32-C3 reads).
    QTest::newRow("C2 no flash") << "Esp32C2" << Words{{0x60008854, 2u}} << "WiFi, BLE";
    // On the C2, code 3 is 1MB and vendor 5 is ZBIT; code 6 has no size name.
    QTest::newRow("C2 1MB by ZBIT") << "Esp32C2" << Words{{0x60008850, 3u << 27}, {0x60008854, 5u}}
                                    << "WiFi, BLE, Embedded Flash 1MB (ZBIT)";
    QTest::newRow("C2 unknown flash, no vendor")
        << "Esp32C2" << Words{{0x60008850, 6u << 27}} << "WiFi, BLE, Unknown Embedded Flash ()";
    QTest::newRow("C3 all zero") << "Esp32C3" << Words{} << "WiFi, BLE";
    QTest::newRow("C3 4MB flash, no vendor: empty parentheses")
        << "Esp32C3" << Words{{0x60008850, 1u << 27}} << "WiFi, BLE, Embedded Flash 4MB ()";
    // On the C3, codes 1, 2 and 4 are 4MB, 2MB and 8MB, and vendors 2 and 4 are GD and TT.
    QTest::newRow("C3 8MB by GD") << "Esp32C3" << Words{{0x60008850, 4u << 27}, {0x60008854, 2u}}
                                  << "WiFi, BLE, Embedded Flash 8MB (GD)";
    QTest::newRow("C3 2MB by TT") << "Esp32C3" << Words{{0x60008850, 2u << 27}, {0x60008854, 4u}}
                                  << "WiFi, BLE, Embedded Flash 2MB (TT)";

    QTest::newRow("C6 fixed") << "Esp32C6" << Words{} << "WiFi 6, BT 5, IEEE802.15.4";
    QTest::newRow("H2 fixed") << "Esp32H2" << Words{} << "BLE, IEEE802.15.4";
    QTest::newRow("P4 fixed") << "Esp32P4" << Words{} << "High-Performance MCU";
}

void FlasherTargetsTest::features()
{
    QFETCH(QString, chip);
    QList<uint32_t> reads;
    checkChipText(Operation::Features, &reads);
    // checkChipText's QVERIFY returns only from the helper, so stop here once it has failed.
    if (QTest::currentTestFailed())
        return;
    // Chips with fixed text must answer without reading any register.
    if (chip == "Esp32C6" || chip == "Esp32H2" || chip == "Esp32P4")
        QVERIFY(reads.isEmpty());
}

void FlasherTargetsTest::crystal_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<Words>("words");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("mhz");

    // The estimate is baud × divider / 1e6, with the divider in the register's low bits. 115200 ×
    // 347 gives 39.97 MHz, reported as 40, and 115200 × 226 gives 26.03 MHz, reported as 26.
    QTest::newRow("32 divider 347 at 115200: 39.97") << "Esp32" << Words{{0x3FF40014, 347u}} << 115200 << 40;
    QTest::newRow("32 divider 226 at 115200: 26.03") << "Esp32" << Words{{0x3FF40014, 226u}} << 115200 << 26;
    QTest::newRow("32 only the divider field counts")
        << "Esp32" << Words{{0x3FF40014, 0xFFF00000u | 347u}} << 115200 << 40;
    // The ESP8266 reads 0x60000014 and halves the estimate: 694 gives 79.95 MHz, halved to 39.97
    // and reported as 40, while 347 is expected to give 26.
    QTest::newRow("8266 halves the estimate") << "Esp8266" << Words{{0x60000014, 347u}} << 115200 << 26;
    QTest::newRow("8266 divider 694: 39.97") << "Esp8266" << Words{{0x60000014, 694u}} << 115200 << 40;
    // The C2 reads the same address as the ESP8266 but does not halve.
    QTest::newRow("C2 divider 347") << "Esp32C2" << Words{{0x60000014, 347u}} << 115200 << 40;
    QTest::newRow("C2 divider 226") << "Esp32C2" << Words{{0x60000014, 226u}} << 115200 << 26;
    // A baud rate of 0 gives 0, whatever the divider.
    QTest::newRow("32 unknown baud rate") << "Esp32" << Words{{0x3FF40014, 347u}} << 0 << 0;
    // Fixed frequencies are 40 MHz, except 32 for the H2; with no words, crystal() also requires
    // that nothing was read.
    QTest::newRow("S2 fixed") << "Esp32S2" << Words{} << 0 << 40;
    QTest::newRow("S3 fixed") << "Esp32S3" << Words{} << 0 << 40;
    QTest::newRow("C3 fixed") << "Esp32C3" << Words{} << 0 << 40;
    QTest::newRow("C6 fixed") << "Esp32C6" << Words{} << 0 << 40;
    QTest::newRow("H2 fixed") << "Esp32H2" << Words{} << 0 << 32;
    QTest::newRow("P4 fixed") << "Esp32P4" << Words{} << 0 << 40;
}

void FlasherTargetsTest::crystal()
{
    QFETCH(QString, chip);
    QFETCH(Words, words);
    QFETCH(int, baud);
    QFETCH(int, mhz);

    const std::unique_ptr<EspBase> target = makeChip(chip);
    RegisterMap chipRegisters(target.get(), words);
    // baud is what RegisterMap reports as the flasher's serial speed, the other factor of the
    // estimate.
    chipRegisters.baud = baud;
    QCOMPARE(target->get_crystal_freq(&chipRegisters), mhz);
    if (words.isEmpty())
        QVERIFY(chipRegisters.reads.isEmpty());
}

void FlasherTargetsTest::failedReadFailsOperation_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<Operation>("operation");

    const QList<QPair<Operation, QString>> operations = {{Operation::Description, "description"},
                                                         {Operation::Features, "features"},
                                                         {Operation::Crystal, "crystal"},
                                                         {Operation::BaseMac, "base MAC"}};
    // A chip and operation pair gets a row only if the operation reads at least one register
    // against an all-zero map. Pairs that answer from constants, such as C6 features, have no read
    // to fail.
    for (const QString& chip : kAllChips) {
        for (const auto& [operation, name] : operations) {
            const std::unique_ptr<EspBase> target = makeChip(chip);
            RegisterMap probe(target.get());
            // The result is ignored; only the read trace decides.
            runOperation(*target, operation, &probe);
            if (!probe.reads.isEmpty())
                QTest::addRow("%s %s", qPrintable(chip), qPrintable(name)) << chip << operation;
        }
    }
}

// Every word an operation reads, when its read fails, fails the operation without a result,
// whatever the other words hold; so does a missing flasher. Words of all ones make every
// conditional read happen.
void FlasherTargetsTest::failedReadFailsOperation()
{
    QFETCH(QString, chip);
    QFETCH(Operation, operation);

    const std::unique_ptr<EspBase> target = makeChip(chip);
    RegisterMap probe(target.get());
    probe.unmappedWord = 0xFFFFFFFFu;
    // With nothing failing the operation must succeed, or the failures below would prove nothing.
    QVERIFY(runOperation(*target, operation, &probe).ok);
    // Duplicates are dropped, so each address is failed exactly once.
    const QSet<uint32_t> addresses(probe.reads.cbegin(), probe.reads.cend());

    for (const uint32_t address : addresses) {
        RegisterMap chipRegisters(target.get());
        chipRegisters.unmappedWord = 0xFFFFFFFFu;
        // Exactly one address fails per pass, and every other word still reads all ones.
        chipRegisters.failing.insert(address);
        const OperationResult result = runOperation(*target, operation, &chipRegisters);
        const QByteArray what = QByteArray("read of 0x") + QByteArray::number(address, 16) + " failed";
        QVERIFY2(!result.ok, what.constData());
        QVERIFY2(!result.outTouched, what.constData());
    }

    // nullptr stands for no flasher at all.
    const OperationResult withoutFlasher = runOperation(*target, operation, nullptr);
    QVERIFY(!withoutFlasher.ok);
    QVERIFY(!withoutFlasher.outTouched);
}

void FlasherTargetsTest::baseMac_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<Words>("words");
    QTest::addColumn<QList<uint32_t>>("failing");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Bytes>("mac");

    // The MAC takes the low 16 bits of mac1 (0x5566) first, then mac0 from its most significant
    // byte: 55 66 11 22 33 44.
    const Words macWords = {{0x60007044, 0x11223344u}, {0x60007048, 0x00005566u}};
    QTest::newRow("S3 mac1 high half first")
        << "Esp32S3" << macWords << QList<uint32_t>{} << true << Bytes{0x55, 0x66, 0x11, 0x22, 0x33, 0x44};
    QTest::newRow("S3 zero words are a zero MAC")
        << "Esp32S3" << Words{} << QList<uint32_t>{} << true << Bytes{0, 0, 0, 0, 0, 0};
    // If either word fails, the output keeps its 0xAA sentinel.
    QTest::newRow("S3 failed mac0 read") << "Esp32S3" << macWords << QList<uint32_t>{0x60007044} << false
                                         << Bytes{0xAA};
    QTest::newRow("S3 failed mac1 read") << "Esp32S3" << macWords << QList<uint32_t>{0x60007048} << false
                                         << Bytes{0xAA};
    // Every other chip refuses even with the words present, and leaves the sentinel in place.
    for (const QString& chip : kAllChips) {
        if (chip != "Esp32S3")
            QTest::addRow("%s has no base MAC", qPrintable(chip))
                << chip << macWords << QList<uint32_t>{} << false << Bytes{0xAA};
    }
}

void FlasherTargetsTest::baseMac()
{
    QFETCH(QString, chip);
    QFETCH(Words, words);
    QFETCH(QList<uint32_t>, failing);
    QFETCH(bool, ok);
    QFETCH(Bytes, mac);

    const std::unique_ptr<EspBase> target = makeChip(chip);
    RegisterMap chipRegisters(target.get(), words);
    chipRegisters.failing = QSet<uint32_t>(failing.cbegin(), failing.cend());
    // A one-byte sentinel also checks that a successful call resizes the output to six bytes.
    Bytes out = {0xAA};
    QCOMPARE(target->get_chip_base_mac(&out, &chipRegisters), ok);
    QCOMPARE(out, mac);
}

void FlasherTargetsTest::ramBlock_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<uint32_t>("consoleWord");
    QTest::addColumn<bool>("readFails");
    QTest::addColumn<uint32_t>("block");

    // The S3 treats console value 3 as USB-OTG and the S2 treats value 2 that way. A USB-OTG
    // console gives a 0x800 block (2048 bytes); anything else gives 0x708 (1800).
    QTest::newRow("S3 console 3 is USB-OTG") << "Esp32S3" << 3u << false << 0x800u;
    QTest::newRow("S3 console 2 is not") << "Esp32S3" << 2u << false << 0x708u;
    // 0x103 has low byte 3, so it still counts as USB-OTG.
    QTest::newRow("S3 only the low byte counts") << "Esp32S3" << 0x00000103u << false << 0x800u;
    // A failed read falls back to the non-USB-OTG size instead of failing the call.
    QTest::newRow("S3 failed read: not USB-OTG") << "Esp32S3" << 3u << true << 0x708u;
    QTest::newRow("S2 console 2 is USB-OTG") << "Esp32S2" << 2u << false << 0x800u;
    QTest::newRow("S2 console 3 is not") << "Esp32S2" << 3u << false << 0x708u;
    QTest::newRow("S2 failed read: not USB-OTG") << "Esp32S2" << 2u << true << 0x708u;
}

void FlasherTargetsTest::ramBlock()
{
    QFETCH(QString, chip);
    QFETCH(uint32_t, consoleWord);
    QFETCH(bool, readFails);
    QFETCH(uint32_t, block);

    const std::unique_ptr<EspBase> target = makeChip(chip);
    // Each chip reads its console word from a different address.
    const uint32_t consoleAddr = chip == "Esp32S3" ? 0x3FCEF14C : 0x3FFFFD14;
    RegisterMap chipRegisters(target.get(), {{consoleAddr, consoleWord}});
    if (readFails)
        chipRegisters.failing.insert(consoleAddr);

    // Records the messages logged during the call so the info text can be checked.
    zebtest::MessageCapture capture;
    QCOMPARE(target->ESP_RAM_BLOCK(&chipRegisters), block);
    // Exactly one read happens, of the console word, whatever the outcome.
    QCOMPARE(chipRegisters.reads, QList<uint32_t>{consoleAddr});
    // Only the USB-OTG case logs an info message.
    const QStringList expectedLog = block == 0x800u ? QStringList{"[OK] USB OTG is used"} : QStringList{};
    QCOMPARE(capture.texts(QtInfoMsg), expectedLog);
}

void FlasherTargetsTest::stubImages_data()
{
    QTest::addColumn<QString>("chip");
    QTest::addColumn<uint32_t>("textStart");
    QTest::addColumn<int>("textSize");
    QTest::addColumn<uint32_t>("entry");
    QTest::addColumn<QString>("textSha256");
    QTest::addColumn<uint32_t>("dataStart");
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<QString>("dataSha256");

    // Each row pins where the stub's text and data load, its entry point, both sizes and both
    // SHA-256 digests. The digests are compared as text, so they must stay lowercase.
    QTest::newRow("Esp8266") << "Esp8266" << 0x4010D000u << 8248 << 0x4010D004u
                             << "0914cbde7b50fb4a4648795d83d4181f808a99073640cdcee6e4dfa958855cef" << 0x3FFFACA8u << 768
                             << "8531c89a1d90a97bf37b2fb8f40e434a2615df59c4bb22ca0c81597be5ebf682";
    QTest::newRow("Esp32") << "Esp32" << 0x400BE000u << 3432 << 0x400BE5D8u
                           << "be454e2ca573cbc2a32973f6c7090f7abb0e80e8681e69d645b8593f83581397" << 0x3FFDEBA8u << 156
                           << "638b57cf535b116021e9a5a3741eef42480e7784f609939fd3f592a0c836c49f";
    QTest::newRow("Esp32S2") << "Esp32S2" << 0x40028000u << 4444 << 0x40028804u
                             << "3f8ebfc154b61aec48660e0915f81a2f55d0bd6447c391470b8cbb3a69089c4a" << 0x3FFE2BFCu << 160
                             << "8e85ddb980af5850422938df2fbcf25ba03ebe11ae24d92cc73de51a40d4afd8";
    QTest::newRow("Esp32S3") << "Esp32S3" << 0x40378000u << 5144 << 0x40378A3Cu
                             << "84f21366b915ba3b695670bfff5fbe4dba632cc6328d0e428ea623056f300f3d" << 0x3FCB2BF8u << 252
                             << "b07bdcf19afeec71396bc61b0be3c594bfcaad0de339e9fd2d00cb0434cd7f16";
    QTest::newRow("Esp32C2") << "Esp32C2" << 0x40380000u << 3340 << 0x403805B8u
                             << "f49c9e99a490b00bf72cc00293c3e0125b644d20d43e65eca03c85cbbd3c537a" << 0x3FCB6BA8u << 160
                             << "48150c77f18741ba67675b021e6e11b08070d7de929d60d7927520bb89650121";
    QTest::newRow("Esp32C3") << "Esp32C3" << 0x40380000u << 3776 << 0x4038069Cu
                             << "2e1f4956e1388fd2ddd94183a5b5ab47b6427469e2afa6f2571e8dd9fa487bf2" << 0x3FC96BB0u << 160
                             << "ffac7249651f7699543766cfd9e1b85fbebf32f848113eac235b0e7b95922fd3";
    QTest::newRow("Esp32C6") << "Esp32C6" << 0x40800000u << 3740 << 0x40800690u
                             << "554c249753d9034f827141b38c55f6b0f5f60b0ce2636a1e0ace47453152c813" << 0x40852BACu << 160
                             << "1ec1aabd595cf0ce135108adf7a07bebbfc7efdc12def673d3cee9a3a55bf55a";
    QTest::newRow("Esp32H2") << "Esp32H2" << 0x40800000u << 3740 << 0x40800690u
                             << "7b67a5d812891065e771498d90133c35a2d97c5a9b28e4844aa4036c9e604e37" << 0x40842BACu << 160
                             << "0e93d5741ddda59e0cdd879a7ae9792291fbab952bfb41e363fb0996453febeb";
    QTest::newRow("Esp32P4") << "Esp32P4" << 0x4FF10000u << 3404 << 0x4FF105C6u
                             << "472775e729372d3e62ef5fbb592353696a40638c1af61d578dfc0125a17b6840" << 0x4FF62BA8u << 160
                             << "d865481c05784e6238f40eaffe28e80ffb6fedd416c494b86d212f2ec6906b62";
}

void FlasherTargetsTest::stubImages()
{
    QFETCH(QString, chip);
    QFETCH(uint32_t, textStart);
    QFETCH(int, textSize);
    QFETCH(uint32_t, entry);
    QFETCH(QString, textSha256);
    QFETCH(uint32_t, dataStart);
    QFETCH(int, dataSize);
    QFETCH(QString, dataSha256);

    const std::unique_ptr<EspBase> target = makeChip(chip);
    // Each image is fetched once and then used for both its size and its digest.
    const Bytes text = target->stub_text();
    const Bytes data = target->stub_data();
    QCOMPARE(target->stub_text_start(), textStart);
    QCOMPARE(int(text.size()), textSize);
    QCOMPARE(sha256Hex(text), textSha256);
    QCOMPARE(target->stub_entry(), entry);
    // The entry must fall inside the loaded text. For the ESP32, 0x400BE5D8 is 1496 bytes past
    // 0x400BE000, below the 3432-byte size.
    QVERIFY(entry >= textStart && entry < textStart + uint32_t(textSize));
    QCOMPARE(target->stub_data_start(), dataStart);
    QCOMPARE(int(data.size()), dataSize);
    QCOMPARE(sha256Hex(data), dataSha256);
}

void FlasherTargetsTest::stubImagesDecodeAnewEachCall()
{
    Esp32S3 chip;
    // Changing the first returned vector must not reach the chip. The next two calls return equal,
    // unchanged 5144-byte images, so each call builds its own copy.
    Bytes first = chip.stub_text();
    first[0] ^= 0xFF;
    const Bytes second = chip.stub_text();
    QCOMPARE(second.size(), size_t(5144));
    QCOMPARE(second, chip.stub_text());
    QVERIFY(first != second);
}

void FlasherTargetsTest::c6AndH2ShareAddressesButNotImages()
{
    Esp32C6 c6;
    Esp32H2 h2;
    // The C6 and H2 load text at the same address (0x40800000), with the same entry and size (3740
    // bytes) but different contents. Their data segments start 0x10000 apart.
    QCOMPARE(c6.stub_text_start(), h2.stub_text_start());
    QCOMPARE(c6.stub_entry(), h2.stub_entry());
    QCOMPARE(c6.stub_text().size(), h2.stub_text().size());
    QVERIFY(c6.stub_text() != h2.stub_text());
    QVERIFY(c6.stub_data() != h2.stub_data());
    QVERIFY(c6.stub_data_start() != h2.stub_data_start());
}

void FlasherTargetsTest::stubCheck_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");

    // An empty file name means the unchanged set, which must pass.
    QTest::newRow("published set passes") << QString() << QString() << QString();
    QTest::newRow("missing file") << "stub_flasher_32h2.json"
                                  << "remove"
                                  << "stub_flasher_32h2.json: file is missing";
    // The message ends before the digest, so only the fixed prefix is compared.
    QTest::newRow("text byte flipped") << "stub_flasher_32c3.json"
                                       << "flip text"
                                       << "stub_flasher_32c3.json: 'text' image has SHA-256 ";
    // 252 is the S3 data size stubImages pins; one byte is chopped off.
    QTest::newRow("data image short") << "stub_flasher_32s3.json"
                                      << "shorten data"
                                      << "stub_flasher_32s3.json: 'data' image is 251 bytes, expected 252";
    // 0x40800690 is the C6 entry stubImages pins, and the change adds 4 to it.
    QTest::newRow("image set with another entry")
        << "stub_flasher_32c6.json"
        << "move entry"
        << "stub_flasher_32c6.json: 'entry' is 0x40800694, expected 0x40800690";
    QTest::newRow("text not base64") << "stub_flasher_32.json"
                                     << "garble text"
                                     << "stub_flasher_32.json: 'text' image is not valid base64";
}

// The build's check of the chip maker's images, run on a copy of the folder with one change.
void FlasherTargetsTest::stubCheck()
{
    QFETCH(QString, file);
    QFETCH(QString, change);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only copies in the temporary folder are changed; the source folder is read from.
    const QDir source(QStringLiteral(ZEB_TEST_STUBS_DIR));
    for (const QString& name : source.entryList({"stub_flasher_*.json"}, QDir::Files))
        QVERIFY(QFile::copy(source.filePath(name), dir.filePath(name)));
    // Nine files must be present, the same count as kAllChips, before any change is made.
    QCOMPARE(QDir(dir.path()).entryList({"stub_flasher_*.json"}, QDir::Files).size(), 9);

    if (!file.isEmpty()) {
        const QString path = dir.filePath(file);
        // Owner read and write access lets the copy be removed or rewritten, whatever permissions
        // it was copied with.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        if (change == "remove") {
            QVERIFY(QFile::remove(path));
        } else {
            QFile in(path);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QJsonObject stub = QJsonDocument::fromJson(in.readAll()).object();
            in.close();
            if (change == "flip text" || change == "shorten data") {
                const QString key = change == "flip text" ? "text" : "data";
                // The image is decoded, changed and re-encoded, so the JSON stays well formed and
                // only the image content differs.
                QByteArray image = QByteArray::fromBase64(stub.value(key).toString().toLatin1());
                // Flipping the low bit of byte 100 keeps the size but changes the digest, while
                // chopping drops the last byte.
                if (change == "flip text")
                    image[100] = char(image[100] ^ 0x01);
                else
                    image.chop(1);
                stub.insert(key, QString::fromLatin1(image.toBase64()));
            } else if (change == "move entry") {
                // toInteger keeps the full value; adding 4 moves the C6 entry to 0x40800694.
                stub.insert("entry", stub.value("entry").toInteger() + 4);
            } else if (change == "garble text") {
                // This string contains characters outside the base64 alphabet.
                stub.insert("text", "not*base64!");
            }
            QFile outFile(path);
            // Truncate leaves no bytes of the longer original after the rewritten JSON.
            QVERIFY(outFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
            outFile.write(QJsonDocument(stub).toJson());
        }
    }

    // The output goes into a subfolder of the fresh temporary folder, and a rejected set must
    // leave no file there.
    const QString output = dir.filePath("out/esp_stub_images.cpp");
    QProcess generator;
    // Runs the generator script under the configured Python, with the copy as the stubs folder and
    // ZEB_ESP_STUBS_DIR named as the setting to quote in its message.
    generator.start(QStringLiteral(ZEB_TEST_PYTHON),
                    {QStringLiteral(ZEB_TEST_STUB_GENERATOR), "--stubs-dir", dir.path(), "--output", output,
                     "--setting", "ZEB_ESP_STUBS_DIR"});
    // Waits up to 60 seconds for the process to finish.
    QVERIFY(generator.waitForFinished(60000));
    const QString errors = QString::fromUtf8(generator.readAllStandardError());

    if (message.isEmpty()) {
        QCOMPARE(generator.exitCode(), 0);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
        QFile generated(output);
        QVERIFY(generated.open(QIODevice::ReadOnly));
        // A successful run must emit the P4's image table.
        QVERIFY(generated.readAll().contains("const StubImageBase64 esp32p4 = {"));
        return;
    }
    // A rejected set exits with code 1 and leaves no output file.
    QCOMPARE(generator.exitCode(), 1);
    QVERIFY(!QFile::exists(output));
    // dir.filePath(message) puts the copy's path before the file name, so the error must name the
    // file by its full path.
    QVERIFY2(errors.startsWith("ESP stub image check failed: " + dir.filePath(message)), qPrintable(errors));
    // The message must also name the setting and the folder it currently points to.
    QVERIFY2(errors.contains("Set ZEB_ESP_STUBS_DIR to the folder that holds the chip maker's published flasher stub "
                             "images (now: "
                             + dir.path() + ")."),
             qPrintable(errors));
}

// Expands to a main that uses a QCoreApplication with no GUI. The moc include supplies the
// Q_OBJECT code for a class declared in this source file.
QTEST_GUILESS_MAIN(FlasherTargetsTest)
#include "tst_flasher_targets.moc"
