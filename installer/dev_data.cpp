/*
 * Builds and checks the 64-byte provisioning block. buildZebDevDataBlock zero-fills the buffer and
 * lays out the magic, serial, marker, version bytes and two NUL-padded texts at fixed positions.
 * verifyZebDevDataReadback compares a block read back from flash against the same serial and
 * version.
 */
#include "installer/dev_data.h"

#include <QDebug>

#include <algorithm>

namespace {

constexpr char kMagic[] = {'Z', 'E', 'B'};
// Fixed byte positions: bytes 3 to 23 are never written and stay zero, the revision spans 35 to
// 43, and the build time spans 44 to 63, the end of the block.
constexpr size_t kSerialPos = 24;
constexpr size_t kMarkerPos = 28;
constexpr uint32_t kFormatMarker = 0x01234567;
constexpr size_t kMajorPos = 32;
constexpr size_t kMinorPos = 33;
constexpr size_t kPatchPos = 34;
constexpr size_t kRevisionPos = 35;
constexpr size_t kRevisionCapacity = 9;
constexpr size_t kBuildTimePos = 44;
constexpr size_t kBuildTimeCapacity = 20;

} // namespace

bool buildZebDevDataBlock(uint serial, const Version& version, std::vector<uint8_t>& out)
{
    // Zero-filling first supplies the NUL padding that copyNulPadded leaves untouched.
    out.assign(kZebDevDataSize, 0);
    std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
    writeLe32(out, kSerialPos, serial);
    writeLe32(out, kMarkerPos, kFormatMarker);
    out[kMajorPos] = version.major;
    out[kMinorPos] = version.minor;
    out[kPatchPos] = version.patch;
    return copyNulPadded(out, kRevisionPos, kRevisionCapacity, version.gitHash.toUtf8(), "git_hash")
           && copyNulPadded(out, kBuildTimePos, kBuildTimeCapacity, version.buildTime.toUtf8(), "build_time");
}

bool copyNulPadded(std::vector<uint8_t>& out, size_t pos, size_t capacity, const QByteArray& value,
                   const char* fieldName)
{
    // The >= keeps at least one NUL: with capacity 9 an 8-byte revision fits and byte 43 stays
    // zero, while a 9-byte one is refused.
    if (size_t(value.size()) >= capacity) {
        qWarning() << "ZEB dev_data field is too long:" << fieldName << value.size() << "capacity:" << capacity;
        return false;
    }
    std::copy(value.cbegin(), value.cend(), out.begin() + std::ptrdiff_t(pos));
    return true;
}

void writeLe32(std::vector<uint8_t>& out, size_t pos, uint32_t value)
{
    // Least significant byte first: 0x12345678 is stored as 78 56 34 12.
    for (size_t i = 0; i < 4; ++i)
        out[pos + i] = uint8_t(value >> (8 * i));
}

uint32_t readLe32(const std::vector<uint8_t>& in, size_t pos)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value |= uint32_t(in[pos + i]) << (8 * i);
    return value;
}

bool verifyZebDevDataReadback(const std::vector<uint8_t>& bytes, uint serial, const Version& version)
{
    // Checked first because readLe32 and the byte reads below index into bytes directly, up to
    // position 34.
    if (bytes.size() < kZebDevDataSize) {
        qWarning() << "ZEB dev_data readback is too short:" << bytes.size();
        return false;
    }
    return std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()) && readLe32(bytes, kSerialPos) == serial
           && readLe32(bytes, kMarkerPos) == kFormatMarker && bytes[kMajorPos] == version.major
           && bytes[kMinorPos] == version.minor && bytes[kPatchPos] == version.patch;
}
