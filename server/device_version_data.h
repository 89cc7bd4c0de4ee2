#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

// Version of a firmware release or of the installer; ordered by major, minor, patch.
struct Version
{
    uint8_t major = 1;
    uint8_t minor = 4;
    uint8_t patch = 15;
    QString buildTime;
    QString gitHash;
};

// The installer's own version.
inline const Version CurrentVersion{1, 4, 15, QString(), QString()};

// Build identity of this program, fixed at build time: the 7-character git hash and the UTC
// build time as "yyyy-MM-ddTHH:mm:ssZ".
extern const char BuildGitHash[];
extern const char BuildTime[];

// CurrentVersion formatted "%d.%d.%d".
const char* getCurrentVersionChar();

// A version formatted "%d.%d.%d".
QString versionText(const Version& version);

struct FirmwareFile
{
    QString name;
    uint32_t crc32 = 0;
};

// One firmware release of the device.
struct DeviceFWVersions
{
    QString device;
    QString snapshotName;
    QList<FirmwareFile> files;
    Version version;
};

Q_DECLARE_METATYPE(Version)
Q_DECLARE_METATYPE(DeviceFWVersions)

// Reads one release object into out. Returns false when a required object is missing or of the
// wrong kind, a version number is not a whole number from 0 to 255 or a checksum not one from 0 to
// 4294967295; throws the JSON library's error when a required value inside is missing or of the
// wrong type.
bool parseJsonDeviceVersionDataItem(const nlohmann::json& item, DeviceFWVersions& out);

// Appends every release of a JSON array to out; false (never throws) at the first bad element.
bool parseJsonDeviceVersionData(const nlohmann::json& array, QList<DeviceFWVersions>& out);

// Reads a version number of a server answer: a whole number from 0 to 255 (a boolean counts as 0 or
// 1); false for a fraction or a number out of that range. Throws the JSON library's type error for
// any other JSON type.
bool readVersionByte(const nlohmann::json& value, uint8_t& out);

// Compact JSON text of value for log lines: at most maxLen bytes (then "..." follows), arrays and
// objects nested deeper than a few levels shown as [...] and {...}. Never walks more of the value
// than it shows, so a hostile document cannot make a log line huge or deep.
std::string jsonExcerpt(const nlohmann::json& value, size_t maxLen = 200);

bool compareVersions(const Version& a, const Version& b);
bool compareDeviceFWVersions(const DeviceFWVersions& a, const DeviceFWVersions& b);
void sortDeviceFWVersions(QList<DeviceFWVersions>& list);

// True for a name that stays inside its folder: not empty, not "." or "..", no "/", "\" or ":".
bool isPlainFileName(const QString& name);

// zlib CRC-32 of a whole file; 0 (with a warning) when it cannot be opened.
uint32_t calculateCRC32(const QString& path);

// Checks <firmwareRoot>/<snapshotName> against the release's file list; each file is looked for where
// the package reader puts it (releaseRelativePath).
bool checkFirmwareFiles(const DeviceFWVersions& entry, const QString& firmwareRoot);
// The same with the "firmware" folder beside the program.
bool checkFirmwareFiles(const DeviceFWVersions& entry);
