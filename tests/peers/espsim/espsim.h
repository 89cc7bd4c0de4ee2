#pragma once

// A simulated ESP chip on the far end of a pseudo-terminal pair.
//
// The chip plays the ROM boot loader (SYNC, READ_REG / WRITE_REG over a per-family register map,
// RAM download) and, once a RAM download has been started with MEM_END, the flasher stub
// ("OHAI" greeting, CHANGE_BAUDRATE, READ_FLASH paced by acknowledgements, plain and deflated
// flash writes, SPI_FLASH_MD5). It keeps a sparse flash image, a trace of every request and byte
// counts per direction, and injects faults on demand.
//
// Usage:
//   espsim::SimulatedChip chip(espsim::Family::Esp32S3);
//   chip.setBaseMac({0x24, 0x6F, 0x28, 0x01, 0x02, 0x03});
//   chip.start();                      // opens the pty pair and starts the chip's thread
//   open chip.portPath() as a serial port, then drive the reset lines through
//   chip.setLines(dtr, rts) (or call chip.resetIntoBootloader()) and talk to it.
//
// The codec here is the simulator's own; it shares no code with the flasher. All methods are
// thread-safe; the chip runs on its own thread until destroyed.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace espsim {

enum class Family { Esp8266, Esp32, Esp32S2, Esp32S3, Esp32C2, Esp32C3, Esp32C6, Esp32H2 };

// Register facts of one family the simulator answers with.
struct FamilyFacts
{
    const char* name;
    uint32_t magic;                                        // value at 0x40001000
    uint32_t spiBase;                                      // SPI command register; +4 the address register
    uint32_t usrReg, usr1Reg, usr2Reg, w0Reg, misoDlenReg; // absolute addresses; misoDlenReg 0 when absent
    int romStatusBytes;                                    // status bytes in ROM answers (2 or 4)
};
const FamilyFacts& facts(Family family);
std::vector<Family> allFamilies();

// How the host's DTR/RTS lines reach the chip's EN and IO0 pins.
enum class Wiring {
    Classic, // RTS asserted holds EN low, DTR asserted holds IO0 low
    UsbJtag, // USB serial/JTAG: DTR asserted while RTS is clear requests boot mode; an RTS pulse resets
    None,    // the lines reach nothing
};

enum class Mode { Firmware, Rom, Stub };

enum class FaultKind {
    Silence,        // the request gets no answer
    WrongOpcode,    // the answer carries the opcode + 1
    ErrorStatus,    // the answer's status byte is 1 (and the request is not carried out)
    ShortFrame,     // the answer is cut to 6 bytes
    SizeMismatch,   // the answer's size field says one byte more than it carries
    BadDirection,   // the answer's direction byte is 0x00
    DanglingEscape, // the answer holds an escape byte followed by a byte that is no escape code
    Delay,          // the answer comes after delayMs
    CorruptFlash,   // flash data requests: the first byte they write lands inverted
    NoErase,        // flash begin requests are answered but erase nothing (a worn or protected part)
};

struct Fault
{
    FaultKind kind = FaultKind::Silence;
    int opcode = -1;      // request opcode the fault applies to; -1 for every request
    int skip = 0;         // matching requests let through before the fault starts
    int count = 1;        // matching requests affected; -1 for all of them
    int delayMs = 0;      // for Delay
    int64_t address = -1; // when set, only requests whose first argument word is this address
};

enum class Greeting { Normal, Missing, ExtraBytes };

struct Request
{
    uint8_t opcode = 0;
    bool stub = false; // received while the stub ran
    uint32_t checksum = 0;
    std::vector<uint32_t> words; // up to the first four argument words
    size_t payloadSize = 0;      // bytes after the four words
    uint8_t status = 0;          // status byte answered (0xFF when not answered)
};

struct Counters
{
    uint64_t bytesFromHost = 0;    // wire bytes read from the host, including SLIP framing
    uint64_t bytesToHost = 0;      // wire bytes sent to the host
    uint64_t garbledBytes = 0;     // bytes dropped because host and chip ran at different rates
    uint64_t readFlashPackets = 0; // READ_FLASH data packets sent
    uint64_t readFlashAcks = 0;    // acknowledgements that matched the bytes sent
    uint64_t sectorsErased = 0;    // 4 KiB sectors erased by flash begin requests
    uint64_t bytesProgrammed = 0;  // flash bytes programmed by flash data requests
    uint64_t unerasedWrites = 0;   // of those, bytes that needed a 0 bit set to 1 (not stored as sent)
    uint32_t bootLoaderResets = 0;
    uint32_t firmwareResets = 0;
    // While paced: how far the chip's own thread fell behind the line's schedule.
    uint64_t lagMaxNs = 0;      // the latest any paced piece was taken in or went out
    uint64_t lagFramesNs = 0;   // lateness of the last byte of every frame sent, summed: what the host waited for
    uint64_t latePieces = 0;    // paced pieces more than 1 ms late
    uint64_t requestsTaken = 0; // requests taken in since the start (requests() can be cleared)
};

class SimulatedChip
{
public:
    explicit SimulatedChip(Family family);
    ~SimulatedChip();
    SimulatedChip(const SimulatedChip&) = delete;
    SimulatedChip& operator=(const SimulatedChip&) = delete;

    // Opens the pty pair and starts the chip; false (with errorText()) when the pty could not be made.
    bool start();
    std::string errorText() const;
    // Path of the serial side, e.g. "/dev/pts/7".
    std::string portPath() const;
    Family family() const;

    // Reset lines: call with the full line state after every change of the host's DTR or RTS.
    void setWiring(Wiring wiring);
    void setLines(bool dtrAsserted, bool rtsAsserted);
    // Direct resets: into the ROM boot loader at 115200 baud, or into the firmware (silent).
    void resetIntoBootloader();
    void resetIntoFirmware();
    Mode mode() const;
    // The chip's current serial rate.
    uint32_t baudRate() const;

    // Register map (ROM and stub): the detection value and eFuse words; unknown addresses read 0.
    void setRegister(uint32_t address, uint32_t value);
    uint32_t reg(uint32_t address) const;
    // ESP32-S3 base MAC, most significant byte first, stored in its eFuse MAC words.
    void setBaseMac(const std::array<uint8_t, 6>& mac);
    // JEDEC identification word returned for command 0x9F (manufacturer | type << 8 | capacity << 16);
    // unless set, that of a flash of flashSize() bytes (capacity byte log2 of the size).
    void setFlashId(uint32_t jedec);
    // The SPI controller never clears its busy bit.
    void setSpiStuck(bool stuck);

    // Flash (sparse, erased bytes 0xFF) of a power-of-two size, 16 MiB unless set. Addresses wrap at
    // the size, as on the real part: on a 4 MiB flash 0xC10000 is 0x010000. A flash begin request
    // erases every 4 KiB sector its region touches; data requests program bytes the NOR way (bits
    // can only go from 1 to 0).
    void setFlashSize(uint32_t bytes);
    uint32_t flashSize() const;
    std::vector<uint8_t> flash(uint32_t offset, uint32_t size) const;
    // Sets flash bytes directly, as a test's preparation (no erase needed).
    void writeFlash(uint32_t offset, const std::vector<uint8_t>& bytes);

    // Faults and behaviours on demand.
    void addFault(const Fault& fault);
    void clearFaults();
    void setBootLoaderPresent(bool present); // false: the ROM never answers
    void setSyncReplies(int replies);        // answers per SYNC request (8 unless set)
    void setGreeting(Greeting greeting, int delayMs = 0);
    void setReadStallAfter(int packets); // READ_FLASH stops after this many packets; -1 never
    void setReadShortPacket(int index);  // READ_FLASH packet `index` is half as long; -1 never
    // READ_FLASH packet `index` carries `extra` bytes more (the flash after it); -1 never.
    void setReadLongPacket(int index, uint32_t extra);
    void setReadWrongDigest(bool wrong); // READ_FLASH digest has one byte changed
    // Pace the chip's reads and writes at the line rate (baud / 10 bytes a second) by deadlines: byte n
    // of a burst is due at its start + n / rate, and a byte the chip's thread is late for goes at once,
    // so a stall of that thread costs its own length only. The lateness shows in counters().
    void setPaced(bool paced);

    // Observations.
    std::vector<Request> requests() const;
    void clearRequests();
    Counters counters() const;
    // Host misbehaviour the chip noticed (bad checksum, sequence, size, acknowledgement, a write
    // onto flash that was not erased).
    std::vector<std::string> protocolErrors() const;

private:
    struct State;
    std::unique_ptr<State> d;
    void run();
};

} // namespace espsim
