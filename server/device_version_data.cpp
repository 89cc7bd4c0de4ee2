/*
 * Reads firmware release descriptions from the server's JSON into DeviceFWVersions records, orders
 * releases by version, formats versions as text and checks an unpacked release folder against its
 * release's CRC-32 list. Every number from the JSON passes through readWholeNumber, which refuses
 * fractions and out-of-range values before any narrowing cast. A refused value is quoted in a log
 * line through jsonExcerpt, which walks only as much of the value as it prints.
 * parseJsonDeviceVersionData wraps the per-item parser so that the library's exceptions become a
 * false result. checkFirmwareFiles places each listed name with releaseRelativePath, as the
 * package reader does, and compares zlib CRC-32 values read in 64 KiB chunks.
 */
#include "server/device_version_data.h"

#include "server/package_paths.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

using nlohmann::json;

const char* getCurrentVersionChar()
{
    // The string is formatted once, on the first call, by a static initializer that C++ runs
    // exactly once even with concurrent callers, and the returned pointer stays valid for the
    // program's life. Each part is a uint8_t, so the longest text is "255.255.255": 11 characters
    // plus the terminator fit in 16 bytes.
    static char versionString[16] = {};
    static const bool formatted = [] {
        std::snprintf(versionString, sizeof versionString, "%d.%d.%d", CurrentVersion.major, CurrentVersion.minor,
                      CurrentVersion.patch);
        return true;
    }();
    (void)formatted;
    return versionString;
}

QString versionText(const Version& version)
{
    return QString::asprintf("%d.%d.%d", version.major, version.minor, version.patch);
}

namespace {

// Reads a whole number from 0 to max; a boolean counts as 0 or 1. False for a fraction, a negative
// number or one above max, so no value is converted out of its range. Any other JSON type raises the
// library's type error.
bool readWholeNumber(const json& value, uint64_t max, uint64_t& out)
{
    switch (value.type()) {
    case json::value_t::number_unsigned: {
        const auto v = value.get<uint64_t>();
        if (v > max)
            return false;
        out = v;
        return true;
    }
    case json::value_t::number_integer: {
        const auto v = value.get<int64_t>();
        if (v < 0 || static_cast<uint64_t>(v) > max)
            return false;
        out = static_cast<uint64_t>(v);
        return true;
    }
    case json::value_t::number_float: {
        const double v = value.get<double>();
        // Because the range test is negated, NaN is refused too, since every comparison with NaN
        // is false. trunc catches fractions: 2.5 truncates to 2.0, which differs, so the result is
        // false, while 3.0 passes and becomes 3.
        if (!(v >= 0.0 && v <= static_cast<double>(max)) || std::trunc(v) != v)
            return false;
        out = static_cast<uint64_t>(v);
        return true;
    }
    case json::value_t::boolean:
        out = value.get<bool>() ? 1 : 0;
        return true;
    default:
        out = value.get<uint64_t>(); // raises the type error
        return true;
    }
}

// Arrays and objects nested deeper than this show as [...] and {...} in an excerpt.
constexpr int kExcerptDepth = 8;

// Appends text as a JSON string, cut once out holds more than maxLen bytes.
void appendExcerptText(const std::string& text, size_t maxLen, std::string& out)
{
    // room caps the taken text so that it ends at most one byte past maxLen, which is enough for
    // jsonExcerpt to see the overflow and cut. For example, maxLen 200 with out at 195 bytes gives
    // room 6; when out is already past maxLen, room is 0. The replace handler makes dump
    // substitute a UTF-8 sequence split by substr instead of throwing.
    const size_t room = out.size() <= maxLen ? maxLen + 1 - out.size() : 0;
    out += json(text.substr(0, room)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Writes value as compact JSON, checking the length before each element so the walk stops once out
// is longer than maxLen. The brackets opened so far are still closed on the way out; jsonExcerpt
// removes the surplus.
void appendExcerpt(const json& value, int depth, size_t maxLen, std::string& out)
{
    if (out.size() > maxLen)
        return;
    if (value.is_string()) {
        appendExcerptText(value.get_ref<const std::string&>(), maxLen, out);
        return;
    }
    if (!value.is_structured()) {
        out += value.dump();
        return;
    }
    const bool object = value.is_object();
    out += object ? '{' : '[';
    // An empty array or object prints as [] or {} even at the depth limit; only a non-empty one is
    // hidden behind "...".
    if (!value.empty() && depth >= kExcerptDepth) {
        out += "...";
    } else {
        bool first = true;
        for (auto it = value.begin(); it != value.end() && out.size() <= maxLen; ++it) {
            if (!first)
                out += ',';
            first = false;
            if (object) {
                appendExcerptText(it.key(), maxLen, out);
                out += ':';
            }
            appendExcerpt(*it, depth + 1, maxLen, out);
        }
    }
    out += object ? '}' : ']';
}

} // namespace

bool readVersionByte(const json& value, uint8_t& out)
{
    uint64_t v = 0;
    if (!readWholeNumber(value, 255, v))
        return false;
    out = static_cast<uint8_t>(v);
    return true;
}

std::string jsonExcerpt(const json& value, size_t maxLen)
{
    std::string out;
    appendExcerpt(value, 0, maxLen, out);
    // Whenever the walk went past maxLen, the text is cut to exactly maxLen bytes and "..." is
    // appended, so the result never exceeds maxLen + 3 bytes; the cut may fall inside a JSON
    // token.
    if (out.size() > maxLen) {
        out.resize(maxLen);
        out += "...";
    }
    return out;
}

// get<std::string> throws the library's type error for a non-string, and this is what rejects an
// item whose device, name, build_time or git_hash is not text.
static QString jsonText(const json& value)
{
    return QString::fromStdString(value.get<std::string>());
}

bool parseJsonDeviceVersionDataItem(const json& item, DeviceFWVersions& out)
{
    // Only these three members are checked without throwing. The snapshot name, each file's name
    // and crc32, build_time and git_hash are read with at(), which throws when one is missing;
    // parseJsonDeviceVersionData turns that into false.
    if (!item.is_object() || !item.contains("device") || !item.contains("firmware_snapshot")
        || !item.contains("version"))
        return false;
    const json& snapshot = item["firmware_snapshot"];
    const json& version = item["version"];
    if (!snapshot.is_object() || !version.is_object())
        return false;
    if (!snapshot.contains("files") || !snapshot["files"].is_array())
        return false;

    out.device = jsonText(item.at("device"));
    out.snapshotName = jsonText(snapshot.at("name"));

    QList<FirmwareFile> files;
    for (const json& file : snapshot["files"]) {
        FirmwareFile f;
        f.name = jsonText(file.at("name"));
        const json& crc = file.at("crc32");
        uint64_t value = 0;
        if (!readWholeNumber(crc, 0xFFFFFFFFu, value)) {
            qWarning() << "Firmware file checksum is not a whole number from 0 to 4294967295:"
                       << QString::fromStdString(jsonExcerpt(crc));
            return false;
        }
        f.crc32 = static_cast<uint32_t>(value);
        files.append(f);
    }
    out.files = files;

    // A version object without a "version" array keeps whatever out.version already held (the
    // Version defaults for a fresh record) and still counts as parsed.
    const auto numbers = version.find("version");
    if (numbers == version.end() || !numbers->is_array())
        return true;
    // The numbers are read into a copy, so out.version changes only after all three are valid and
    // both texts are read. at() throws out_of_range for an array shorter than three.
    Version v = out.version;
    if (!readVersionByte(numbers->at(0), v.major) || !readVersionByte(numbers->at(1), v.minor)
        || !readVersionByte(numbers->at(2), v.patch)) {
        qWarning() << "Firmware version number is not a whole number from 0 to 255:"
                   << QString::fromStdString(jsonExcerpt(*numbers));
        return false;
    }
    v.buildTime = jsonText(version.at("build_time"));
    v.gitHash = jsonText(version.at("git_hash"));
    out.version = v;
    return true;
}

bool parseJsonDeviceVersionData(const json& array, QList<DeviceFWVersions>& out)
{
    if (!array.is_array())
        return false;
    for (const json& item : array) {
        DeviceFWVersions entry;
        // Exceptions are caught per item, so a malformed release ends the list with false instead
        // of escaping into the caller's slot. Releases appended before the bad one stay in out.
        try {
            if (!parseJsonDeviceVersionDataItem(item, entry))
                return false;
        } catch (const std::exception& e) {
            qWarning() << "Bad firmware version entry:" << e.what();
            return false;
        }
        out.append(entry);
    }
    return true;
}

// Orders by major, then minor, then patch; buildTime and gitHash are ignored. Two releases with
// equal numbers therefore compare equal, and std::sort may leave them in either order.
bool compareVersions(const Version& a, const Version& b)
{
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

bool compareDeviceFWVersions(const DeviceFWVersions& a, const DeviceFWVersions& b)
{
    return compareVersions(a.version, b.version);
}

void sortDeviceFWVersions(QList<DeviceFWVersions>& list)
{
    std::sort(list.begin(), list.end(), compareDeviceFWVersions);
}

bool isPlainFileName(const QString& name)
{
    // Refuses any name that would not stay one folder entry when joined with '/': "." and ".."
    // name the folder itself or its parent. A null character is refused as well.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.isNull())
            return false;
    }
    return true;
}

// CRC-32 of the whole file; false when it cannot be opened or read.
static bool fileCrc32(const QString& path, uint32_t& crc)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // crc32(0, nullptr, 0) returns zlib's starting value, and each chunk updates it, so a file of
    // any size is checked in 64 KiB steps without being held whole.
    uLong value = crc32(0L, nullptr, 0);
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = file.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        value = crc32(value, reinterpret_cast<const Bytef*>(buffer), static_cast<uInt>(n));
    }
    crc = static_cast<uint32_t>(value);
    return true;
}

uint32_t calculateCRC32(const QString& path)
{
    uint32_t crc = 0;
    // An unreadable file and a file whose checksum really is 0 both return 0. checkFirmwareFiles
    // uses fileCrc32 directly so that it can tell the two cases apart.
    if (!fileCrc32(path, crc)) {
        qWarning() << "Failed to open file:" << path;
        return 0;
    }
    return crc;
}

bool checkFirmwareFiles(const DeviceFWVersions& entry, const QString& firmwareRoot)
{
    // The snapshot name becomes a folder under firmwareRoot, so it must be a single plain entry.
    if (!isPlainFileName(entry.snapshotName)) {
        qWarning() << "Firmware snapshot name is not a plain folder name:" << entry.snapshotName;
        return false;
    }
    const QString folder = QStringLiteral("%1/%2").arg(firmwareRoot, entry.snapshotName);
    if (!QFileInfo(folder).isDir()) {
        qWarning() << "Firmware folder not found:" << folder;
        return false;
    }
    // Without this test, an empty list would pass with nothing checked.
    if (entry.files.isEmpty()) {
        qWarning() << "Firmware file list is empty:" << entry.snapshotName;
        return false;
    }
    for (const FirmwareFile& f : entry.files) {
        QString relative;
        // The name is mapped exactly as the package reader placed it, so the check looks where
        // extraction wrote the file. A name that cannot be placed fails the whole release.
        if (!releaseRelativePath(f.name, entry.snapshotName, relative)) {
            qWarning() << "Firmware file name is not a path inside the firmware folder:" << f.name;
            return false;
        }
        const QString path = folder + QLatin1Char('/') + relative;
        uint32_t crc = 0;
        // isFile is tested first, so a folder or a missing path is never opened. crc then stays 0
        // and is printed as the value found.
        const bool readable = QFileInfo(path).isFile() && fileCrc32(path, crc);
        if (!readable)
            qWarning() << "Failed to open file:" << path;
        if (!readable || crc != f.crc32) {
            qWarning() << "File" << f.name << "is missing or has invalid CRC. Expected:" << f.crc32 << ", got:" << crc;
            return false;
        }
        qInfo() << "File" << f.name << "found with valid CRC:" << crc;
    }
    return true;
}

bool checkFirmwareFiles(const DeviceFWVersions& entry)
{
    // Same check, with the folder "firmware" beside the executable as the root.
    return checkFirmwareFiles(entry, QCoreApplication::applicationDirPath() + QStringLiteral("/firmware"));
}
