/*
 * Simulates an Espressif chip's serial boot loader and flasher stub on the master side of a
 * pseudo-terminal, so host software can talk to it through the slave path. A private State, owned
 * by SimulatedChip, holds registers, sparse flash sectors, session state and counters under one
 * mutex. A background thread started by start() polls the master, applies any pending reset, and
 * feeds bytes through SLIP decoding into handleFrame, which records each request, looks up an
 * injected fault, dispatches by opcode and writes the answer back. Public setters configure
 * behaviour and faults from other threads under the same mutex, while resets travel through an
 * atomic flag that the thread carries out. Optional pacing holds bytes in both directions to the
 * time a serial line at the current rate would need.
 */
#include "espsim.h"

#include <QCryptographicHash>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace espsim {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// The constructor puts the family's magic value in this register, so a READ_REG of it tells the
// host which family it faces.
constexpr uint32_t DETECT_REG = 0x40001000;
// Flash is modelled in 4 KiB sectors: erase works on whole sectors, and storage is allocated one
// sector at a time.
constexpr uint32_t SECTOR = 4096;
// Bit in the SPI command register: a write that sets it starts a command, and runSpiCommand clears
// it to signal completion.
constexpr uint32_t SPI_BUSY = 1u << 18;

// Request opcodes this simulator answers; every other opcode gets an invalid status.
enum : uint8_t {
    OP_FLASH_BEGIN = 0x02,
    OP_FLASH_DATA = 0x03,
    OP_MEM_BEGIN = 0x05,
    OP_MEM_END = 0x06,
    OP_MEM_DATA = 0x07,
    OP_SYNC = 0x08,
    OP_WRITE_REG = 0x09,
    OP_READ_REG = 0x0A,
    OP_CHANGE_BAUDRATE = 0x0F,
    OP_FLASH_DEFL_BEGIN = 0x10,
    OP_FLASH_DEFL_DATA = 0x11,
    OP_SPI_FLASH_MD5 = 0x13,
    OP_READ_FLASH = 0xD2,
};

// Error codes in the second status byte.
enum : uint8_t { ERR_INVALID = 0x05, ERR_FAILED = 0x06, ERR_CHECKSUM = 0x07, ERR_FLASH = 0x08, ERR_DEFLATE = 0x0B };

// Indexed by the numeric value of Family in facts(), so the rows must stay in the enum's order.
const FamilyFacts kFacts[] = {
    {"ESP8266", 0xFFF0C101, 0x60000200, 0x6000021C, 0x60000220, 0x60000224, 0x60000240, 0, 2},
    {"ESP32", 0x00F01D83, 0x3FF42000, 0x3FF4201C, 0x3FF42020, 0x3FF42024, 0x3FF42080, 0x3FF4202C, 4},
    {"ESP32-S2", 0x000007C6, 0x3F402000, 0x3F402018, 0x3F40201C, 0x3F402020, 0x3F402058, 0x3F402028, 4},
    {"ESP32-S3", 0x00000009, 0x60002000, 0x60002018, 0x6000201C, 0x60002020, 0x60002058, 0x60002028, 4},
    {"ESP32-C2/ESP8684", 0x7C41A06F, 0x60002000, 0x60002018, 0x6000201C, 0x60002020, 0x60002058, 0x60002028, 4},
    {"ESP32-C3", 0x1B31506F, 0x60002000, 0x60002018, 0x6000201C, 0x60002020, 0x60002058, 0x60002028, 4},
    {"ESP32-C6", 0x2CE0806F, 0x60003000, 0x60003018, 0x6000301C, 0x60003020, 0x60003058, 0x60003028, 4},
    {"ESP32-H2", 0xD7B73E80, 0x60003000, 0x60003018, 0x6000301C, 0x60003020, 0x60003058, 0x60003028, 4},
};

// Little-endian 32-bit read at `at`; the caller must ensure four bytes exist there. E.g. bytes 01
// 02 03 04 give 0x04030201.
uint32_t word(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Appends v little-endian: 0x12345678 becomes 78 56 34 12.
void putWord(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// SLIP framing: an END byte 0xC0 on each side, with 0xC0 inside sent as DB DC and 0xDB as DB DD,
// so END never appears within a frame. E.g. payload {0x01, 0xC0} becomes C0 01 DB DC C0.
Bytes slipWrap(const Bytes& payload)
{
    Bytes out{0xC0};
    for (uint8_t c : payload) {
        if (c == 0xC0) {
            out.push_back(0xDB);
            out.push_back(0xDC);
        } else if (c == 0xDB) {
            out.push_back(0xDB);
            out.push_back(0xDD);
        } else {
            out.push_back(c);
        }
    }
    out.push_back(0xC0);
    return out;
}

// Maps a termios speed constant to baud. Unlisted speeds give 0, so the host's rate then compares
// unequal to any nonzero chip rate and the traffic counts as garbled.
uint32_t speedOf(speed_t s)
{
    switch (s) {
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B460800:
        return 460800;
    case B921600:
        return 921600;
    case B1500000:
        return 1500000;
    case B2000000:
        return 2000000;
    default:
        return 0;
    }
}

// MD5 through Qt; returns the 16-byte digest as raw bytes.
Bytes md5(const Bytes& data)
{
    const QByteArray d = QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())), QCryptographicHash::Md5);
    return Bytes(d.begin(), d.end());
}

} // namespace

// Family must be one of the enum's values, since it indexes kFacts directly.
const FamilyFacts& facts(Family family)
{
    return kFacts[static_cast<int>(family)];
}

// The eight families in the same order as kFacts.
std::vector<Family> allFamilies()
{
    return {Family::Esp8266, Family::Esp32,   Family::Esp32S2, Family::Esp32S3,
            Family::Esp32C2, Family::Esp32C3, Family::Esp32C6, Family::Esp32H2};
}

// All chip state. The chip's thread and the public methods touch it only with `mutex` held, except
// `stop` and `pendingReset`, which are atomic, and the descriptors and path set before the thread
// starts.
struct SimulatedChip::State
{
    // fam refers to a row of the static kFacts table, which lives for the whole program.
    explicit State(Family f) : family(f), fam(facts(f)) {}

    Family family;
    const FamilyFacts& fam;
    // mutable so the const accessors can lock it.
    mutable std::mutex mutex;
    std::thread thread;
    // Set by the destructor; run() and the write loops in sendRaw check it so they end promptly.
    std::atomic<bool> stop{false};
    // master is the side this simulator reads and writes; slave is kept open so hostRate can query
    // the speed the host set on the line.
    int master = -1;
    int slave = -1;
    std::string path;
    std::string error;

    // Pending reset requested from another thread; handled by the chip's thread.
    std::atomic<int> pendingReset{0}; // 0 none, 1 boot loader, 2 firmware

    // Configuration.
    Wiring wiring = Wiring::Classic;
    // Line levels plus the UsbJtag wiring's memory: bootLatch records DTR asserted with RTS low,
    // inReset records that RTS rose and a release is awaited.
    bool dtr = false, rts = false, bootLatch = false, inReset = false;
    // When false, requests in ROM mode are recorded but never answered.
    bool bootLoaderPresent = true;
    // Number of answers the ROM sends to one SYNC; the stub always sends one.
    int syncReplies = 8;
    Greeting greeting = Greeting::Normal;
    int greetingDelayMs = 0;
    // READ_FLASH test knobs, each off at -1: readStallAfter stops sending after that many packets,
    // readShortPacket halves the packet with that index, and readLongPacket appends readLongExtra
    // further flash bytes to the packet with that index.
    int readStallAfter = -1;
    int readShortPacket = -1;
    int readLongPacket = -1;
    uint32_t readLongExtra = 0;
    // Flips one digest byte at the end of a READ_FLASH stream.
    bool readWrongDigest = false;
    // Enables line pacing; it takes effect only while the chip's rate is nonzero (see pacing()).
    bool paced = false;
    // When set, SPI commands never complete, so the busy bit stays set.
    bool spiStuck = false;
    // jedec overrides the computed ID only once jedecSet is true.
    uint32_t jedec = 0;
    bool jedecSet = false;
    // 16 MiB by default; setFlashSize keeps it at least one sector.
    uint32_t flashBytes = 16u << 20;
    // A fault plus its count of matching requests, which decides when its skip and count let it
    // fire.
    struct ActiveFault
    {
        Fault fault;
        int seen = 0;
    }; // seen: matching requests so far
    std::vector<ActiveFault> faults;

    // Chip state.
    Mode mode = Mode::Firmware;
    // Every reset returns the rate to 115200, the speed start() sets on the terminal.
    uint32_t rate = 115200;
    // Sparse register file: a register never written reads as 0.
    std::map<uint32_t, uint32_t> regs;
    // Sparse flash: a sector missing from the map reads as all 0xFF, and erasing it just removes
    // the entry.
    std::map<uint32_t, Bytes> sectors;

    // SLIP receive state.
    bool inFrame = false, escape = false;
    // Unescaped bytes of the frame being received; inFrame becomes true once a 0xC0 has been seen.
    Bytes frame;

    // RAM download.
    struct MemSession
    {
        // Parameters from MEM_BEGIN; seq is the next expected block number and received the byte
        // total taken so far.
        uint32_t size = 0, blocks = 0, blockSize = 0, address = 0, received = 0, seq = 0;
        bool open = false;
    };
    MemSession mem;
    // Counts RAM downloads that received all their announced bytes; a reset clears it.
    int memSessionsDone = 0;

    // Flash write session.
    struct FlashSession
    {
        // ended marks that inflate reported the stream's end, after which further compressed input
        // is ignored.
        bool open = false, deflate = false, ended = false;
        // size is the uncompressed byte count announced by the begin request; written is how many
        // of those bytes have been programmed from offset on.
        uint32_t size = 0, blocks = 0, blockSize = 0, offset = 0, written = 0, seq = 0;
        // Holds live zlib state only while open and deflate are both set; endInflate releases it.
        z_stream zs{};
    };
    FlashSession fw;

    // Flash read stream.
    struct ReadStream
    {
        // all holds the whole region read when the request arrived, sent and packets count what
        // has gone out, and streamed keeps exactly the bytes sent, over which the final digest is
        // computed.
        bool active = false;
        uint32_t offset = 0, size = 0, packet = 0, sent = 0, packets = 0;
        Bytes all, streamed;
    };
    ReadStream rd;

    // Paced line of one direction: byte n of a burst is due at the burst's start + n / (rate / 10).
    struct LineSchedule
    {
        // start and bytes give the burst's origin and how many bytes it holds so far; rate is the
        // baud the burst was begun at.
        Clock::time_point start{};
        uint64_t bytes = 0;
        uint32_t rate = 0;

        // Starts a new burst; comparing the stored rate with the chip's later shows whether the
        // speed changed since.
        void begin(Clock::time_point at, uint32_t baud)
        {
            start = at;
            bytes = 0;
            rate = baud;
        }
        // Ten bits per byte on the line: at 115200 baud, 11520 bytes are due one second after
        // start. With rate 0 everything is due at start.
        Clock::time_point due() const
        {
            return rate == 0 ? start : start + std::chrono::nanoseconds(bytes * 10'000'000'000ull / rate);
        }
    };
    // One schedule for bytes arriving from the host and one for bytes going to it.
    LineSchedule rxLine, txLine;
    bool rxBacklog = false;         // more bytes waited in the port when the last piece taken in was due
    // paceReceived sets this to the due time of the last received piece; a Delay fault or a
    // delayed greeting moves it to the moment the delay ended.
    Clock::time_point answerFrom{}; // the next frame sent may start here: the last byte of its request
    // While set, what the chip sends is collected here and leaves in one write afterwards.
    Bytes* gathered = nullptr;

    // Every request with a well-formed header is recorded here, also those later refused or left
    // unanswered; its status stays 0xFF until an answer's status is known.
    std::vector<Request> requests;
    Counters counters;
    // Text of each protocol violation seen, in order; tests read them through protocolErrors().
    std::vector<std::string> protocolErrors;

    // Frees any zlib state left by an unfinished deflate session.
    ~State() { endInflate(); }

    // Must run before fw is replaced, or an initialised z_stream would be dropped without
    // inflateEnd; clears open in every case.
    void endInflate()
    {
        if (fw.open && fw.deflate)
            inflateEnd(&fw.zs);
        fw.open = false;
    }

    // The speed the host last set on the slave side; 0 when termios cannot be read or the speed is
    // unlisted.
    uint32_t hostRate() const
    {
        termios t{};
        if (tcgetattr(slave, &t) != 0)
            return 0;
        return speedOf(cfgetospeed(&t));
    }

    bool pacing() const { return paced && rate != 0; }

    // Waits for `due`; when the thread is already past it, goes on at once. Returns how late it went on.
    Clock::duration waitUntil(Clock::time_point due)
    {
        // Sleeps only when due lies ahead; either way the lateness is measured afterwards.
        if (Clock::now() < due)
            std::this_thread::sleep_until(due);
        // Lateness is clamped at zero; its maximum is kept in lagMaxNs, and anything over 1 ms
        // counts as a late piece.
        const Clock::duration late = std::max(Clock::duration::zero(), Clock::now() - due);
        const auto lateNs = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(late).count());
        counters.lagMaxNs = std::max(counters.lagMaxNs, lateNs);
        if (late > std::chrono::milliseconds(1))
            ++counters.latePieces;
        return late;
    }

    // Holds received bytes until the line has carried them.
    void paceReceived(size_t n)
    {
        // Bytes that already waited in the port continue the burst; others found the line idle.
        if (!rxBacklog || rxLine.rate != rate)
            rxLine.begin(Clock::now(), rate);
        // Adds this read to the burst; e.g. a 100-byte read at 115200 baud into a fresh burst is
        // due 100 * 10 / 115200 s, about 8.7 ms, after it was taken in.
        rxLine.bytes += n;
        const Clock::time_point due = rxLine.due();
        waitUntil(due);
        // A zero-timeout poll checks whether more bytes already wait; if so the next read
        // continues this burst instead of starting one at its own arrival.
        pollfd p{master, POLLIN, 0};
        rxBacklog = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
        // An answer may not start before the last byte of its request would have arrived.
        answerFrom = due;
    }

    // Writes one wire image to the host, or appends it to `gathered` while a SYNC's answers are
    // being collected.
    void sendRaw(const Bytes& wire)
    {
        if (gathered) {
            gathered->insert(gathered->end(), wire.begin(), wire.end());
            return;
        }
        // When host and chip rates differ, nothing is written and the bytes count as garbled, as
        // the host would receive noise.
        if (hostRate() != rate) {
            counters.garbledBytes += wire.size();
            return;
        }
        // A frame goes out once its request is in and the line is free.
        if (pacing() && (txLine.rate != rate || txLine.due() < answerFrom))
            txLine.begin(answerFrom, rate);
        size_t done = 0;
        while (done < wire.size() && !stop) {
            // While paced is set, the frame goes out in pieces of at most 256 bytes, each written
            // when the line schedule says it is due; otherwise it goes in a single piece.
            const size_t piece = paced ? std::min<size_t>(256, wire.size() - done) : wire.size() - done;
            if (pacing()) {
                txLine.bytes += piece;
                const Clock::duration late = waitUntil(txLine.due());
                // Only the lateness of a frame's last piece is added to lagFramesNs, so the
                // counter sums one delay per frame.
                if (done + piece == wire.size())
                    counters.lagFramesNs +=
                        uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(late).count());
            }
            size_t off = 0;
            while (off < piece && !stop) {
                // The master is non-blocking: on EAGAIN or EINTR the loop waits up to 5 ms for
                // room and retries; any other failure, or a write of zero bytes, abandons the
                // frame without counting it.
                const ssize_t n = ::write(master, wire.data() + done + off, piece - off);
                if (n > 0) {
                    off += size_t(n);
                } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    pollfd p{master, POLLOUT, 0};
                    ::poll(&p, 1, 5);
                } else {
                    return;
                }
            }
            done += piece;
        }
        counters.bytesToHost += wire.size();
    }

    void sendFrame(const Bytes& payload) { sendRaw(slipWrap(payload)); }

    // A fault matches on opcode (-1 for any) and, when its address is non-negative, on the first
    // data word. Every matching fault's seen count advances, even after an earlier one has fired;
    // the first inside its window is returned. E.g. skip 2, count 1 fires on the third matching
    // request only; a negative count fires on every one from the third on.
    const Fault* matchFault(uint8_t opcode, const Bytes& data)
    {
        const Fault* hit = nullptr;
        for (ActiveFault& active : faults) {
            const Fault& f = active.fault;
            if (f.opcode != -1 && f.opcode != opcode)
                continue;
            if (f.address >= 0 && (data.size() < 4 || word(data, 0) != uint32_t(f.address)))
                continue;
            const int seen = active.seen++;
            if (!hit && seen >= f.skip && (f.count < 0 || seen < f.skip + f.count))
                hit = &f;
        }
        return hit;
    }

    // Sends an answer to `opcode`; a fault may change or drop it.
    void answer(uint8_t opcode, uint32_t value, Bytes data, const Fault* fault)
    {
        // Silence drops the answer; Delay sleeps and moves answerFrom, so pacing counts from the
        // delayed moment.
        if (fault && fault->kind == FaultKind::Silence)
            return;
        if (fault && fault->kind == FaultKind::Delay) {
            std::this_thread::sleep_for(std::chrono::milliseconds(fault->delayMs));
            answerFrom = Clock::now();
        }
        // Answer header: direction 0x01, the opcode echoed, a 16-bit little-endian data length,
        // then the 32-bit value word, followed by the data.
        Bytes packet{0x01, opcode, uint8_t(data.size()), uint8_t(data.size() >> 8)};
        putWord(packet, value);
        packet.insert(packet.end(), data.begin(), data.end());
        // The remaining kinds damage the encoded packet: opcode off by one, cut to six bytes, low
        // length byte raised by one, or the request's direction byte 0x00.
        if (fault) {
            switch (fault->kind) {
            case FaultKind::WrongOpcode:
                packet[1] = uint8_t(opcode + 1);
                break;
            case FaultKind::ShortFrame:
                packet.resize(6);
                break;
            case FaultKind::SizeMismatch:
                packet[2] = uint8_t(packet[2] + 1);
                break;
            case FaultKind::BadDirection:
                packet[0] = 0x00;
                break;
            case FaultKind::DanglingEscape: {
                // The size byte follows an escape byte, so a correct reader loses it.
                Bytes wire = slipWrap(packet);
                // After the 0xC0 opener, packet bytes 0 and 1 sit at wire[1] and wire[2], as
                // neither the direction byte nor these opcodes need escaping; so index 3 puts 0xDB
                // right before the size byte.
                wire.insert(wire.begin() + 3, 0xDB);
                sendRaw(wire);
                return;
            }
            default:
                break;
            }
        }
        sendFrame(packet);
    }

    // ROM answers carry fam.romStatusBytes status bytes and the stub's two; the first is 0 on
    // success or 1 on failure, the second the error code.
    Bytes status(bool ok, uint8_t err = 0) const
    {
        const int n = mode == Mode::Stub ? 2 : fam.romStatusBytes;
        Bytes s(size_t(n), 0);
        s[0] = ok ? 0 : 1;
        s[1] = ok ? 0 : err;
        return s;
    }

    void protocolError(const std::string& what) { protocolErrors.push_back(what); }

    // Flash addresses wrap at the size, as the address lines of the real part do.
    uint32_t physical(uint64_t address) const { return uint32_t(address % flashBytes); }
    // Never below one sector, so the modulo by sectorCount in eraseSectors stays defined.
    uint32_t sectorCount() const { return std::max<uint32_t>(1, flashBytes / SECTOR); }

    // Writable access allocates a sector on first touch, filled with 0xFF as erased flash.
    uint8_t& flashByte(uint32_t address)
    {
        const uint32_t at = physical(address);
        Bytes& sector = sectors[at / SECTOR];
        if (sector.empty())
            sector.assign(SECTOR, 0xFF);
        return sector[at % SECTOR];
    }

    // Read-only access never allocates, so reading does not grow the map.
    uint8_t flashByteAt(uint32_t address) const
    {
        const uint32_t at = physical(address);
        auto it = sectors.find(at / SECTOR);
        return it == sectors.end() ? 0xFF : it->second[at % SECTOR];
    }

    // Erases every sector the region touches: the whole sector, also its bytes outside the region.
    void eraseSectors(uint32_t offset, uint32_t size)
    {
        // An empty region erases nothing. E.g. offset 0x1800, size 0x1000 spans sectors 1 and 2,
        // so both go, including 0x1000..0x17FF and 0x2800..0x2FFF. The count is capped at the
        // sector total and indices wrap modulo it.
        if (size == 0)
            return;
        const uint64_t first = offset / SECTOR;
        const uint64_t last = (uint64_t(offset) + size - 1) / SECTOR;
        const uint64_t count = std::min<uint64_t>(last - first + 1, sectorCount());
        for (uint64_t i = 0; i < count; ++i)
            sectors.erase(uint32_t((first + i) % sectorCount()));
        counters.sectorsErased += count;
    }

    // Programs bytes the NOR way: a bit can only be cleared, so a byte ends as old & new. A byte
    // that needed a bit set is recorded as a write onto unerased flash.
    void programFlashBytes(uint32_t address, const uint8_t* bytes, size_t n, bool corrupt)
    {
        uint64_t unerased = 0;
        uint32_t firstUnerased = 0;
        for (size_t i = 0; i < n; ++i) {
            // corrupt inverts only the first byte of this call, so the stored image differs from
            // what the host sent.
            const uint8_t value = (corrupt && i == 0) ? uint8_t(~bytes[i]) : bytes[i];
            uint8_t& cell = flashByte(address + uint32_t(i));
            // E.g. a cell holding 0xF0 given 0x0F: 0xF0 & 0x0F is 0x00, not 0x0F, so it counts as
            // unerased and the cell ends as 0x00. The address of the first such byte is kept for
            // the error text.
            if ((cell & value) != value && unerased++ == 0)
                firstUnerased = physical(uint64_t(address) + i);
            cell &= value;
        }
        counters.bytesProgrammed += n;
        if (unerased > 0) {
            counters.unerasedWrites += unerased;
            char text[96];
            std::snprintf(text, sizeof text, "flash write onto unerased bytes at 0x%X (%llu bytes)", firstUnerased,
                          static_cast<unsigned long long>(unerased));
            protocolError(text);
        }
    }

    // A test's preparation: bytes set as they are.
    void setFlashBytes(uint32_t address, const uint8_t* bytes, size_t n)
    {
        // Plain assignment: no NOR rule, no counters, no errors; sectors are allocated as needed.
        for (size_t i = 0; i < n; ++i)
            flashByte(address + uint32_t(i)) = bytes[i];
    }

    // Each byte's address wraps at the flash size, so a read past the end continues from address
    // 0.
    Bytes readFlashBytes(uint32_t address, uint32_t n) const
    {
        Bytes out(n);
        for (uint32_t i = 0; i < n; ++i)
            out[i] = flashByteAt(uint32_t(physical(uint64_t(address) + i)));
        return out;
    }

    // Without an override the ID comes from the size: capacity is the smallest exponent with
    // 2^capacity covering flashBytes, placed in bits 16..23 over a fixed low part. E.g. 16 MiB =
    // 2^24 gives 0x1840EF. The loop stops at 31 for sizes above 2^31.
    uint32_t jedecId() const
    {
        if (jedecSet)
            return jedec;
        uint32_t capacity = 0;
        while (capacity < 31 && (1u << capacity) < flashBytes)
            ++capacity;
        return 0x40EF | capacity << 16;
    }

    // Any reset ends the flash, RAM and read sessions, drops a half-received frame and returns to
    // 115200 baud; kind 1 enters the ROM boot loader, any other kind the firmware. Registers,
    // flash, faults and recorded requests are kept.
    void doReset(int kind)
    {
        endInflate();
        fw = FlashSession{};
        rd = ReadStream{};
        mem = MemSession{};
        memSessionsDone = 0;
        inFrame = escape = false;
        frame.clear();
        rate = 115200;
        if (kind == 1) {
            mode = Mode::Rom;
            ++counters.bootLoaderResets;
        } else {
            mode = Mode::Firmware;
            ++counters.firmwareResets;
        }
    }

    // Turns DTR/RTS changes into pending resets according to the wiring. Classic: a falling RTS
    // releases reset, into the boot loader if DTR is asserted at that moment, else into firmware.
    // UsbJtag: DTR asserted with RTS low arms the boot latch, a rising RTS enters reset, and its
    // fall resets into the boot loader when the latch is armed and DTR is low, otherwise into
    // firmware.
    void lines(bool newDtr, bool newRts)
    {
        const bool wasRts = rts;
        dtr = newDtr;
        rts = newRts;
        switch (wiring) {
        case Wiring::None:
            return;
        case Wiring::Classic:
            if (wasRts && !rts)
                pendingReset = dtr ? 1 : 2;
            return;
        case Wiring::UsbJtag:
            if (dtr && !rts)
                bootLatch = true;
            if (!wasRts && rts)
                inReset = true;
            if (wasRts && !rts && inReset) {
                inReset = false;
                pendingReset = bootLatch && !dtr ? 1 : 2;
                bootLatch = false;
            }
            return;
        }
    }

    // Every byte counts as received, garbled or not; if the host's line speed differs from the
    // chip's, the whole read is discarded together with any partial frame.
    void handleBytes(const uint8_t* bytes, size_t n)
    {
        counters.bytesFromHost += n;
        if (hostRate() != rate) {
            counters.garbledBytes += n;
            inFrame = escape = false;
            frame.clear();
            return;
        }
        if (pacing())
            paceReceived(n);
        // SLIP decoding ignores bytes until a 0xC0; a later 0xC0 passes on the frame if it holds
        // bytes, so two ENDs in a row yield no empty frame. An escape followed by anything but DC
        // or DD keeps that byte as it is.
        for (size_t i = 0; i < n; ++i) {
            const uint8_t c = bytes[i];
            if (!inFrame) {
                if (c == 0xC0) {
                    inFrame = true;
                    frame.clear();
                }
                continue;
            }
            if (c == 0xC0) {
                if (!frame.empty())
                    handleFrame(frame);
                frame.clear();
                escape = false;
                // An END both closes a frame and may open the next.
                continue;
            }
            if (escape) {
                frame.push_back(c == 0xDC ? 0xC0 : c == 0xDD ? 0xDB : c);
                escape = false;
            } else if (c == 0xDB) {
                escape = true;
            } else {
                frame.push_back(c);
            }
        }
    }

    // Firmware mode ignores every frame. While a READ_FLASH stream is active, every frame is taken
    // as the host's acknowledgement rather than a request.
    void handleFrame(const Bytes& f)
    {
        if (mode == Mode::Firmware)
            return;
        if (rd.active) {
            handleAck(f);
            return;
        }
        // A request is direction 0x00, opcode, a 16-bit length and a 32-bit checksum word,
        // followed by the data.
        if (f.size() < 8 || f[0] != 0x00) {
            protocolError("malformed request frame");
            return;
        }
        const uint8_t opcode = f[1];
        const size_t size = size_t(f[2]) | size_t(f[3]) << 8;
        const uint32_t checksum = word(f, 4);
        Bytes data(f.begin() + 8, f.end());
        Request req;
        req.opcode = opcode;
        req.stub = mode == Mode::Stub;
        req.checksum = checksum;
        // Keeps up to the first four data words for tests; payloadSize is what follows a 16-byte
        // header, as in the data commands.
        for (size_t at = 0; at + 4 <= data.size() && req.words.size() < 4; at += 4)
            req.words.push_back(word(data, at));
        req.payloadSize = data.size() > 16 ? data.size() - 16 : 0;
        req.status = 0xFF;
        requests.push_back(req);
        ++counters.requestsTaken;
        Request& recorded = requests.back();
        // The request is recorded before this check, so a mismatched length stays visible with
        // status 0xFF and gets no answer.
        if (size != data.size()) {
            protocolError("request size field differs from its data");
            return;
        }
        if (mode == Mode::Rom && !bootLoaderPresent)
            return;
        const Fault* fault = matchFault(opcode, data);
        // ErrorStatus makes dispatch refuse without carrying out the command.
        const bool refuse = fault && fault->kind == FaultKind::ErrorStatus;
        uint32_t value = 0;
        // The ROM's answers to one SYNC follow each other without a gap on the line; one write
        // keeps a busy machine from putting gaps between them.
        Bytes syncAnswers;
        if (opcode == OP_SYNC)
            gathered = &syncAnswers;
        Bytes st = dispatch(opcode, data, checksum, refuse, fault, value);
        // The digest answer of SPI_FLASH_MD5 carries its status bytes after the 16 digest bytes.
        const uint8_t statusByte = st.size() > 4 ? st[st.size() - 2] : st[0];
        // E.g. a stub digest answer is 18 bytes with its status byte at index 16; a plain 2- or
        // 4-byte status uses index 0.
        recorded.status = statusByte;
        answer(opcode, value, st, fault);
        gathered = nullptr;
        // The collected SYNC replies leave in one write after the last one is built.
        if (!syncAnswers.empty())
            sendRaw(syncAnswers);
        // Effects that must follow the answer on the wire: a baud change, the stub's greeting, the
        // first READ_FLASH packet.
        afterAnswer(opcode, statusByte == 0, data, fault);
    }

    // Carries out a request; returns the answer's data: its status bytes, after the digest for SPI_FLASH_MD5.
    Bytes dispatch(uint8_t opcode, const Bytes& data, uint32_t checksum, bool refuse, const Fault* fault,
                   uint32_t& value)
    {
        if (refuse)
            return status(false, ERR_FAILED);
        switch (opcode) {
        case OP_SYNC:
            return sync(data, fault);
        case OP_READ_REG:
            if (data.size() != 4)
                return status(false, ERR_INVALID);
            // The register's value travels in the answer's value word; unset registers give 0.
            value = regs.count(word(data, 0)) ? regs[word(data, 0)] : 0;
            return status(true);
        case OP_WRITE_REG:
            return writeReg(data);
        case OP_MEM_BEGIN:
            return memBegin(data);
        case OP_MEM_DATA:
            return memData(data, checksum);
        case OP_MEM_END:
            return memEnd(data);
        case OP_CHANGE_BAUDRATE:
            // Only the length is checked here; the new rate takes effect in afterAnswer, after the
            // answer has gone out at the old rate.
            return data.size() == 8 ? status(true) : status(false, ERR_INVALID);
        default:
            break;
        }
        // Flash commands exist only once the stub runs; the ROM refuses them as invalid.
        if (mode != Mode::Stub)
            return status(false, ERR_INVALID);
        switch (opcode) {
        case OP_FLASH_BEGIN:
        case OP_FLASH_DEFL_BEGIN:
            // A NoErase fault skips the session's erase, so programming lands on whatever was
            // stored there.
            return flashBegin(data, opcode == OP_FLASH_DEFL_BEGIN, !(fault && fault->kind == FaultKind::NoErase));
        case OP_FLASH_DATA:
        case OP_FLASH_DEFL_DATA:
            return flashData(data, checksum, opcode == OP_FLASH_DEFL_DATA,
                             fault && fault->kind == FaultKind::CorruptFlash);
        case OP_SPI_FLASH_MD5:
            return flashMd5(data, value);
        case OP_READ_FLASH:
            return readFlash(data);
        default:
            return status(false, ERR_INVALID);
        }
    }

    void afterAnswer(uint8_t opcode, bool ok, const Bytes& data, const Fault* fault)
    {
        if (!ok)
            return;
        if (opcode == OP_CHANGE_BAUDRATE) {
            // From here on the host must use the new rate, or the rate check in handleBytes and
            // sendRaw garbles both directions.
            rate = word(data, 0);
            return;
        }
        // MEM_END with a first word of 0 starts the uploaded code, modelled as entering stub mode;
        // the greeting OHAI then goes out unless Missing is set, after the configured delay and
        // with one extra byte under ExtraBytes.
        if (opcode == OP_MEM_END && word(data, 0) == 0) {
            mode = Mode::Stub;
            if (greeting == Greeting::Missing)
                return;
            if (greetingDelayMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(greetingDelayMs));
                answerFrom = Clock::now();
            }
            Bytes hello{'O', 'H', 'A', 'I'};
            if (greeting == Greeting::ExtraBytes)
                hello.push_back('!');
            sendFrame(hello);
            return;
        }
        // The first packet of a read stream follows the READ_FLASH answer; later ones are sent as
        // acknowledgements arrive, and a Silence fault holds the stream back.
        if (opcode == OP_READ_FLASH && rd.active && !(fault && fault->kind == FaultKind::Silence))
            sendReadPacket();
    }

    Bytes sync(const Bytes& data, const Fault* fault)
    {
        // SYNC data must be exactly 07 07 12 20 followed by 32 bytes of 0x55.
        Bytes expected{0x07, 0x07, 0x12, 0x20};
        expected.insert(expected.end(), 32, 0x55);
        if (data != expected)
            return status(false, ERR_INVALID);
        // The ROM answers a SYNC several times; the stub once.
        const int replies = mode == Mode::Stub ? 1 : syncReplies;
        // Sends all replies but the last here; the last is returned and sent by handleFrame, so
        // replies of 8 give eight answers in all, and 1 or fewer gives only the returned one.
        for (int i = 1; i < replies; ++i)
            answer(OP_SYNC, 0, status(true), fault);
        return status(true);
    }

    // Data is address, value, mask and a fourth word that is not read; only mask bits change, e.g.
    // old 0xFF00, value 0x00AB, mask 0x00FF give 0xFFAB. Setting the busy bit in the SPI command
    // register runs the command at once.
    Bytes writeReg(const Bytes& data)
    {
        if (data.size() != 16)
            return status(false, ERR_INVALID);
        const uint32_t address = word(data, 0);
        const uint32_t mask = word(data, 8);
        const uint32_t old = regs.count(address) ? regs[address] : 0;
        const uint32_t value = (old & ~mask) | (word(data, 4) & mask);
        regs[address] = value;
        if (address == fam.spiBase && (value & SPI_BUSY))
            runSpiCommand();
        return status(true);
    }

    // Only 0x9F, the JEDEC read-ID command, loads a result: the low 24 bits of the ID into W0.
    // Every command then clears busy, except while the SPI is set stuck.
    void runSpiCommand()
    {
        if (spiStuck)
            return;
        const uint32_t command = regs[fam.usr2Reg] & 0xFF;
        if (command == 0x9F)
            regs[fam.w0Reg] = jedecId() & 0xFFFFFF;
        regs[fam.spiBase] &= ~SPI_BUSY;
    }

    // A new MEM_BEGIN replaces the session, after noting an unfinished previous one. The block
    // count must equal size over block size rounded up, e.g. size 5000 with block size 1024 needs
    // 5 blocks.
    Bytes memBegin(const Bytes& data)
    {
        if (data.size() != 16)
            return status(false, ERR_INVALID);
        if (mem.open && mem.received != mem.size)
            protocolError("MEM_BEGIN before the previous RAM download was complete");
        mem = MemSession{};
        mem.size = word(data, 0);
        mem.blocks = word(data, 4);
        mem.blockSize = word(data, 8);
        mem.address = word(data, 12);
        mem.open = true;
        if (mem.blockSize == 0 || mem.blocks != (mem.size + mem.blockSize - 1) / mem.blockSize) {
            protocolError("MEM_BEGIN block count does not match size and block size");
            return status(false, ERR_INVALID);
        }
        return status(true);
    }

    // Data holds length, sequence and two further words before the block. Blocks must arrive in
    // order from 0, fit the block size and stay within the announced size; the checksum is the XOR
    // of the block's bytes starting from 0xEF.
    Bytes memData(const Bytes& data, uint32_t checksum)
    {
        if (!mem.open || data.size() < 16)
            return status(false, ERR_INVALID);
        const uint32_t length = word(data, 0);
        const uint32_t seq = word(data, 4);
        const Bytes block(data.begin() + 16, data.end());
        if (length != block.size() || seq != mem.seq || length > mem.blockSize || mem.received + length > mem.size) {
            protocolError("MEM_DATA length or sequence out of order");
            return status(false, ERR_INVALID);
        }
        uint8_t sum = 0xEF;
        for (uint8_t c : block)
            sum ^= c;
        // The checksum field is a 32-bit word, and only a value equal to the 8-bit sum passes.
        if (checksum != sum) {
            protocolError("MEM_DATA checksum mismatch");
            return status(false, ERR_CHECKSUM);
        }
        ++mem.seq;
        mem.received += length;
        if (mem.received == mem.size)
            ++memSessionsDone;
        return status(true);
    }

    // MEM_END needs the whole announced size delivered; its first word decides in afterAnswer
    // whether stub mode begins.
    Bytes memEnd(const Bytes& data)
    {
        if (data.size() != 8)
            return status(false, ERR_INVALID);
        if (!mem.open || mem.received != mem.size) {
            protocolError("MEM_END before the RAM download was complete");
            return status(false, ERR_FAILED);
        }
        return status(true);
    }

    // A new begin discards any earlier flash session, releasing its zlib state first. For deflate
    // the block count is not checked against size, which then counts inflated bytes.
    Bytes flashBegin(const Bytes& data, bool deflate, bool erase)
    {
        if (data.size() != 16)
            return status(false, ERR_INVALID);
        endInflate();
        fw = FlashSession{};
        fw.size = word(data, 0);
        fw.blocks = word(data, 4);
        fw.blockSize = word(data, 8);
        fw.offset = word(data, 12);
        fw.deflate = deflate;
        if (fw.blockSize == 0)
            return status(false, ERR_FLASH);
        if (!deflate && fw.blocks != (fw.size + fw.blockSize - 1) / fw.blockSize) {
            protocolError("FLASH_BEGIN block count does not match size and block size");
            return status(false, ERR_INVALID);
        }
        // inflateInit expects a zlib-wrapped stream, not raw deflate.
        if (deflate && inflateInit(&fw.zs) != Z_OK)
            return status(false, ERR_DEFLATE);
        // The stub erases the sectors of the whole session before it takes data; nothing checks
        // the region against the flash size, so it wraps.
        if (erase)
            eraseSectors(fw.offset, fw.size);
        fw.open = true;
        return status(true);
    }

    // Uses the same header and checksum rules as MEM_DATA; the compression mode must match the
    // begin, and seq must stay below the announced block count.
    Bytes flashData(const Bytes& data, uint32_t checksum, bool deflate, bool corrupt)
    {
        if (!fw.open || fw.deflate != deflate || data.size() < 16) {
            protocolError("flash data without a matching begin");
            return status(false, ERR_INVALID);
        }
        const uint32_t length = word(data, 0);
        const uint32_t seq = word(data, 4);
        const Bytes block(data.begin() + 16, data.end());
        if (length != block.size() || seq != fw.seq || seq >= fw.blocks || length > fw.blockSize) {
            protocolError("flash data length or sequence out of order");
            return status(false, ERR_INVALID);
        }
        uint8_t sum = 0xEF;
        for (uint8_t c : block)
            sum ^= c;
        if (checksum != sum) {
            protocolError("flash data checksum mismatch");
            return status(false, ERR_CHECKSUM);
        }
        ++fw.seq;
        // Plain data is programmed straight at offset + written under the NOR rule.
        if (!deflate) {
            if (fw.written + length > fw.size) {
                protocolError("plain flash data beyond the announced size");
                return status(false, ERR_INVALID);
            }
            programFlashBytes(fw.offset + fw.written, block.data(), block.size(), corrupt);
            fw.written += length;
            return status(true);
        }
        // Each block is inflated through a 64 KiB buffer in as many rounds as it needs; each
        // round's output is programmed at once, and the corrupt flag hits only the first byte
        // produced for this block.
        Bytes out(64 * 1024);
        fw.zs.next_in = const_cast<Bytef*>(block.data());
        fw.zs.avail_in = uInt(block.size());
        bool first = true;
        while (fw.zs.avail_in > 0 && !fw.ended) {
            fw.zs.next_out = out.data();
            fw.zs.avail_out = uInt(out.size());
            const int rc = inflate(&fw.zs, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible, so it is tolerated; a round that
            // produced nothing with it ends the loop to wait for the next block.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                protocolError("deflate stream is corrupt");
                return status(false, ERR_DEFLATE);
            }
            const size_t produced = out.size() - fw.zs.avail_out;
            // The inflated total may never exceed the size from the begin request.
            if (fw.written + produced > fw.size) {
                protocolError("deflated data beyond the announced size");
                return status(false, ERR_DEFLATE);
            }
            programFlashBytes(fw.offset + fw.written, out.data(), produced, corrupt && first && produced > 0);
            if (produced > 0)
                first = false;
            fw.written += uint32_t(produced);
            // After the stream's end, any input left in this or later blocks is ignored and still
            // answered with success.
            if (rc == Z_STREAM_END)
                fw.ended = true;
            if (rc == Z_BUF_ERROR && produced == 0)
                break;
        }
        return status(true);
    }

    // The digest covers the region's current contents, wrapping at the flash size, with the status
    // bytes after it; the value word stays 0.
    Bytes flashMd5(const Bytes& data, uint32_t&)
    {
        if (data.size() != 16)
            return status(false, ERR_INVALID);
        const uint32_t offset = word(data, 0);
        const uint32_t size = word(data, 4);
        if (fw.open && fw.written != fw.size)
            protocolError("SPI_FLASH_MD5 while a flash session is incomplete");
        Bytes answerData = md5(readFlashBytes(offset, size));
        const Bytes st = status(true);
        answerData.insert(answerData.end(), st.begin(), st.end());
        return answerData;
    }

    // Replaces any earlier stream. The fourth word is the packets-in-flight limit, expected to be
    // 1. The data is captured now, so flash changes during the stream do not show; a size of 0
    // answers success but starts no stream.
    Bytes readFlash(const Bytes& data)
    {
        if (data.size() != 16)
            return status(false, ERR_INVALID);
        rd = ReadStream{};
        rd.offset = word(data, 0);
        rd.size = word(data, 4);
        rd.packet = word(data, 8);
        if (word(data, 12) != 1)
            protocolError("READ_FLASH asks for more than one packet in flight");
        if (rd.packet == 0)
            return status(false, ERR_FLASH);
        rd.all = readFlashBytes(rd.offset, rd.size);
        rd.active = rd.size > 0;
        return status(true);
    }

    void sendReadPacket()
    {
        // A stalled stream simply stops sending; the host then receives no further packet.
        if (readStallAfter >= 0 && int(rd.packets) >= readStallAfter)
            return;
        // E.g. size 10000 with packet 4096 gives packets of 4096, 4096 and 1808 bytes. A
        // short-packet knob halves its packet to at least 1 byte; a long one appends bytes read
        // past the packet's end.
        uint32_t length = std::min(rd.packet, rd.size - rd.sent);
        if (int(rd.packets) == readShortPacket)
            length = std::max<uint32_t>(1, length / 2);
        Bytes packet(rd.all.begin() + rd.sent, rd.all.begin() + rd.sent + length);
        if (int(rd.packets) == readLongPacket) {
            const Bytes more = readFlashBytes(rd.offset + rd.sent + length, readLongExtra);
            packet.insert(packet.end(), more.begin(), more.end());
        }
        rd.sent += uint32_t(packet.size());
        rd.streamed.insert(rd.streamed.end(), packet.begin(), packet.end());
        ++rd.packets;
        ++counters.readFlashPackets;
        sendFrame(packet);
    }

    // The host acknowledges each packet with one little-endian word, the total bytes received so
    // far, which must equal rd.sent. A matching acknowledgement triggers the next packet, or after
    // the last one the 16-byte MD5 frame, which closes the stream.
    void handleAck(const Bytes& f)
    {
        if (f.size() != 4) {
            protocolError("READ_FLASH acknowledgement is not one word");
            return;
        }
        if (word(f, 0) != rd.sent) {
            protocolError("READ_FLASH acknowledgement does not match the bytes sent");
            return;
        }
        ++counters.readFlashAcks;
        if (rd.sent < rd.size) {
            sendReadPacket();
            return;
        }
        // The digest covers what was streamed.
        Bytes digest = md5(rd.streamed);
        if (readWrongDigest)
            digest[5] ^= 0x5A;
        rd.active = false;
        sendFrame(digest);
    }
};

// Seeds the family magic so a READ_REG of the detect register identifies the family.
SimulatedChip::SimulatedChip(Family family) : d(std::make_unique<State>(family))
{
    d->regs[DETECT_REG] = d->fam.magic;
}

// Stops and joins the thread before closing the descriptors it uses.
SimulatedChip::~SimulatedChip()
{
    d->stop = true;
    if (d->thread.joinable())
        d->thread.join();
    if (d->master >= 0)
        ::close(d->master);
    if (d->slave >= 0)
        ::close(d->slave);
}

// Opens a pseudo-terminal, sets the slave raw at 115200 to match the chip's initial rate, makes
// the master non-blocking for sendRaw's retry loop, then starts the thread. Call it once:
// assigning a new std::thread over a running one terminates the program.
bool SimulatedChip::start()
{
    char name[256] = {};
    if (openpty(&d->master, &d->slave, name, nullptr, nullptr) != 0) {
        d->error = std::string("openpty failed: ") + std::strerror(errno);
        return false;
    }
    termios t{};
    tcgetattr(d->slave, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(d->slave, TCSANOW, &t);
    fcntl(d->master, F_SETFL, fcntl(d->master, F_GETFL) | O_NONBLOCK);
    d->path = name;
    d->thread = std::thread([this] { run(); });
    return true;
}

// Polls up to 5 ms per round, so a requested reset is applied within about that time even without
// traffic. All handling runs with the mutex held, so public accessors wait while a frame is
// processed, paced sleeps included.
void SimulatedChip::run()
{
    uint8_t buffer[4096];
    while (!d->stop) {
        pollfd p{d->master, POLLIN, 0};
        ::poll(&p, 1, 5);
        std::lock_guard<std::mutex> lock(d->mutex);
        // A reset requested before the host wrote these bytes is handled first.
        if (const int reset = d->pendingReset.exchange(0))
            d->doReset(reset);
        if (!(p.revents & POLLIN))
            continue;
        const ssize_t n = ::read(d->master, buffer, sizeof buffer);
        if (n > 0)
            d->handleBytes(buffer, size_t(n));
    }
}

std::string SimulatedChip::errorText() const
{
    return d->error;
}
std::string SimulatedChip::portPath() const
{
    return d->path;
}
Family SimulatedChip::family() const
{
    return d->family;
}

void SimulatedChip::setWiring(Wiring wiring)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->wiring = wiring;
}

// Line changes only set pendingReset; the reset itself happens on the thread's next round.
void SimulatedChip::setLines(bool dtrAsserted, bool rtsAsserted)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->lines(dtrAsserted, rtsAsserted);
}

// Lock-free: only sets the request, which run() carries out on its next round before reading
// further bytes; a second request before then replaces the first.
void SimulatedChip::resetIntoBootloader()
{
    d->pendingReset = 1;
}
void SimulatedChip::resetIntoFirmware()
{
    d->pendingReset = 2;
}

Mode SimulatedChip::mode() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->mode;
}

uint32_t SimulatedChip::baudRate() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->rate;
}

void SimulatedChip::setRegister(uint32_t address, uint32_t value)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->regs[address] = value;
}

uint32_t SimulatedChip::reg(uint32_t address) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    auto it = d->regs.find(address);
    return it == d->regs.end() ? 0 : it->second;
}

// Stores the MAC in two registers: bytes 2..5 at 0x60007044, most significant first, and bytes
// 0..1 at 0x60007048; e.g. 24:0A:C4:DE:40:01 gives 0xC4DE4001 and 0x240A.
void SimulatedChip::setBaseMac(const std::array<uint8_t, 6>& mac)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->regs[0x60007044] = uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
    d->regs[0x60007048] = uint32_t(mac[0]) << 8 | mac[1];
}

void SimulatedChip::setFlashId(uint32_t jedec)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->jedec = jedec;
    d->jedecSet = true;
}

void SimulatedChip::setSpiStuck(bool stuck)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->spiStuck = stuck;
}

// Raised to at least one sector. E.g. shrinking to 8 KiB drops every stored sector from index 2
// up, and later addresses wrap at the new size.
void SimulatedChip::setFlashSize(uint32_t bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->flashBytes = std::max<uint32_t>(bytes, SECTOR);
    // What lay beyond the new size is gone.
    for (auto it = d->sectors.begin(); it != d->sectors.end();)
        it = it->first >= d->sectorCount() ? d->sectors.erase(it) : std::next(it);
}

uint32_t SimulatedChip::flashSize() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->flashBytes;
}

// A copy of the current contents, erased areas as 0xFF, wrapping at the flash size.
std::vector<uint8_t> SimulatedChip::flash(uint32_t offset, uint32_t size) const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->readFlashBytes(offset, size);
}

// Test setup: bypasses the NOR rule and the counters.
void SimulatedChip::writeFlash(uint32_t offset, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->setFlashBytes(offset, bytes.data(), bytes.size());
}

// Faults are checked in the order added; see matchFault for how they fire.
void SimulatedChip::addFault(const Fault& fault)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->faults.push_back({fault, 0});
}

void SimulatedChip::clearFaults()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->faults.clear();
}

void SimulatedChip::setBootLoaderPresent(bool present)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->bootLoaderPresent = present;
}

void SimulatedChip::setSyncReplies(int replies)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->syncReplies = replies;
}

void SimulatedChip::setGreeting(Greeting greeting, int delayMs)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->greeting = greeting;
    d->greetingDelayMs = delayMs;
}

void SimulatedChip::setReadStallAfter(int packets)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->readStallAfter = packets;
}

void SimulatedChip::setReadShortPacket(int index)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->readShortPacket = index;
}

void SimulatedChip::setReadLongPacket(int index, uint32_t extra)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->readLongPacket = index;
    d->readLongExtra = extra;
}

void SimulatedChip::setReadWrongDigest(bool wrong)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->readWrongDigest = wrong;
}

// Resets both line schedules and the backlog flag, so pacing starts fresh from now.
void SimulatedChip::setPaced(bool paced)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->paced = paced;
    d->rxLine = d->txLine = State::LineSchedule{};
    d->rxBacklog = false;
    d->answerFrom = Clock::now();
}

// Returns a copy taken under the lock.
std::vector<Request> SimulatedChip::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->requests;
}

void SimulatedChip::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->requests.clear();
}

Counters SimulatedChip::counters() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->counters;
}

std::vector<std::string> SimulatedChip::protocolErrors() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->protocolErrors;
}

} // namespace espsim
