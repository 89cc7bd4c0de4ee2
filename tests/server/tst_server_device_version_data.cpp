/*
 * Checks the device version data code. Single entries are parsed to three outcomes: the parse
 * returns true, the parse returns false, or a nlohmann json exception escapes. The tests also pin
 * the exact warnings logged for bad numbers, the bounded JSON excerpts inside those warnings, list
 * parsing, version ordering and file CRC-32. checkFirmwareFiles is tested against a real temporary
 * folder, with its rules on file names and paths. Most tests are data-driven: each _data slot
 * fills QtTest columns and the slot of the same name fetches one row at a time. MessageCapture
 * records the log lines that the rows compare exactly.
 */
#include "server/device_version_data.h"
#include "support/message_capture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Accepted means the parse returns true, Rejected means it returns false, and Raises means a
// json::exception leaves the parse.
enum class Outcome { Accepted, Rejected, Raises };

// Carries an unknown key "extra" and a fourth version element 99, which the parser ignores. Its
// first crc32 is 4294967295 (2^32-1), the largest value accepted.
const char* const kValidItem = R"({"device":"ZEB","extra":1,
  "firmware_snapshot":{"name":"zeb_2_0_1","files":[{"name":"app.bin","crc32":4294967295},{"name":"boot.bin","crc32":7}]},
  "version":{"version":[2,0,1,99],"build_time":"2026-01-02T03:04:05Z","git_hash":"abc1234"}})";

// Pastes raw snapshot and version JSON into an item with device ZEB, unchecked, so rows can feed
// malformed or deeply nested text. For example, itemWith(kSnap, "{}") gives
// {"device":"ZEB","firmware_snapshot":{"name":"s","files":[]},"version":{}}.
QByteArray itemWith(const QByteArray& snapshot, const QByteArray& version)
{
    return QByteArray(R"({"device":"ZEB","firmware_snapshot":)") + snapshot + R"(,"version":)" + version + "}";
}

// A minimal valid snapshot with no files, for rows that vary only the version.
const char* const kSnap = R"({"name":"s","files":[]})";

// True only when the file opens and every byte is written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

} // namespace

// Needed so Outcome can serve as a QTest column type and be fetched with QFETCH.
Q_DECLARE_METATYPE(Outcome)

class ServerDeviceVersionDataTest : public QObject
{
    Q_OBJECT

private slots:
    void versionConstants();
    void parseItem_data();
    void parseItem();
    void parseValidItemFields();
    void numberWarnings_data();
    void numberWarnings();
    void excerpts_data();
    void excerpts();
    void parseList_data();
    void parseList();
    void ordering();
    void crc32OfFile();
    void checkFolder_data();
    void checkFolder();
};

// Pins the built-in version at 1.4.15. A default Version and CurrentVersion carry an empty build
// time and git hash. The separate BuildGitHash must be seven lowercase hex digits, and BuildTime
// must be a UTC timestamp ending in Z.
void ServerDeviceVersionDataTest::versionConstants()
{
    QCOMPARE(QByteArray(getCurrentVersionChar()), QByteArray("1.4.15"));
    const Version v;
    QCOMPARE(int(v.major), 1);
    QCOMPARE(int(v.minor), 4);
    QCOMPARE(int(v.patch), 15);
    QVERIFY(v.buildTime.isEmpty() && v.gitHash.isEmpty());
    QVERIFY(CurrentVersion.buildTime.isEmpty() && CurrentVersion.gitHash.isEmpty());
    QCOMPARE(versionText(CurrentVersion), QStringLiteral("1.4.15"));
    QVERIFY(QRegularExpression("^[0-9a-f]{7}$").match(QString::fromLatin1(BuildGitHash)).hasMatch());
    QVERIFY(
        QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)").match(QString::fromLatin1(BuildTime)).hasMatch());
}

// The version column holds the expected versionText after an accepted parse. An empty version
// object, or a version member that is not an array, keeps the default 1.4.15. True counts as 1 and
// 2.0 counts as 2.
void ServerDeviceVersionDataTest::parseItem_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("error"); // part of the library's message when it raises
    QTest::addColumn<QString>("version");

    QTest::newRow("valid entry, extra keys and elements ignored") << QByteArray(kValidItem) << Outcome::Accepted << ""
                                                                  << "2.0.1";
    QTest::newRow("empty version object keeps 1.4.15") << itemWith(kSnap, "{}") << Outcome::Accepted << ""
                                                       << "1.4.15";
    QTest::newRow("version member a string keeps 1.4.15")
        << itemWith(kSnap, R"({"version":"2.0.1"})") << Outcome::Accepted << ""
        << "1.4.15";
    QTest::newRow("version 255 accepted")
        << itemWith(kSnap, R"({"version":[255,0,0],"build_time":"","git_hash":""})") << Outcome::Accepted << ""
        << "255.0.0";
    QTest::newRow("boolean and whole floating-point numbers")
        << itemWith(kSnap, R"({"version":[true,2.0,0],"build_time":"","git_hash":""})") << Outcome::Accepted << ""
        << "1.2.0";
    // Numbers with fractions or outside 0..255 are rejected rather than truncated or wrapped.
    // Without that check, 2.9 would become 2 and 260 would become 4 in a uint8_t (260 - 256).
    QTest::newRow("fraction version number rejected, not cut")
        << itemWith(kSnap, R"({"version":[1,2.9,0],"build_time":"","git_hash":""})") << Outcome::Rejected << ""
        << "";
    QTest::newRow("version number 1e300 rejected")
        << itemWith(kSnap, R"({"version":[1e300,0,0],"build_time":"","git_hash":""})") << Outcome::Rejected << ""
        << "";
    // 100000 levels of nesting after the out-of-range 300 must still give a plain false and no
    // library exception.
    QTest::newRow("deep array after a number over 255 rejected")
        << itemWith(kSnap, QByteArray(R"({"version":[300,)") + QByteArray(100000, '[') + QByteArray(100000, ']')
                               + R"(,0],"build_time":"","git_hash":""})")
        << Outcome::Rejected << ""
        << "";
    // The crc32 range is 0..4294967295. The next row tries 4294967296, one past it.
    QTest::newRow("largest checksum accepted")
        << itemWith(R"({"name":"s","files":[{"name":"a","crc32":4294967295}]})", "{}") << Outcome::Accepted << ""
        << "1.4.15";
    QTest::newRow("checksum as a whole floating-point number accepted")
        << itemWith(R"({"name":"s","files":[{"name":"a","crc32":7.0}]})", "{}") << Outcome::Accepted << ""
        << "1.4.15";
    QTest::newRow("checksum 1e300 rejected")
        << itemWith(R"({"name":"s","files":[{"name":"a","crc32":1e300}]})", "{}") << Outcome::Rejected << ""
        << "";
    QTest::newRow("checksum over 32 bits rejected")
        << itemWith(R"({"name":"s","files":[{"name":"a","crc32":4294967296}]})", "{}") << Outcome::Rejected << ""
        << "";
    // nlohmann stores an integer too large for 64 bits as a floating-point number, so this must
    // fail the whole-number range check rather than pass as a double.
    QTest::newRow("checksum beyond 64 bits rejected")
        << itemWith(R"({"name":"s","files":[{"name":"a","crc32":123456789012345678901234567890}]})", "{}")
        << Outcome::Rejected << ""
        << "";
    QTest::newRow("negative checksum rejected")
        << itemWith(R"({"name":"s","files":[{"name":"a","crc32":-1}]})", "{}") << Outcome::Rejected << ""
        << "";
    QTest::newRow("fraction checksum rejected")
        << itemWith(R"({"name":"s","files":[{"name":"a","crc32":1.5}]})", "{}") << Outcome::Rejected << ""
        << "";
    // Rows up to "negative version number" cover structural faults that return false: not an
    // object, no device, no snapshot, no version, snapshot or version of the wrong type, files
    // missing or not an array.
    QTest::newRow("not an object") << QByteArray("[1]") << Outcome::Rejected << ""
                                   << "";
    QTest::newRow("no version") << QByteArray(R"({"device":"ZEB","firmware_snapshot":{"name":"s","files":[]}})")
                                << Outcome::Rejected << ""
                                << "";
    QTest::newRow("no device") << QByteArray(R"({"firmware_snapshot":{"name":"s","files":[]},"version":{}})")
                               << Outcome::Rejected << ""
                               << "";
    QTest::newRow("no snapshot") << QByteArray(R"({"device":"ZEB","version":{}})") << Outcome::Rejected << ""
                                 << "";
    QTest::newRow("snapshot not an object") << itemWith("[]", "{}") << Outcome::Rejected << ""
                                            << "";
    QTest::newRow("version not an object") << itemWith(kSnap, "[2,0,1]") << Outcome::Rejected << ""
                                           << "";
    QTest::newRow("files missing") << itemWith(R"({"name":"s"})", "{}") << Outcome::Rejected << ""
                                   << "";
    QTest::newRow("files not an array") << itemWith(R"({"name":"s","files":{}})", "{}") << Outcome::Rejected << ""
                                        << "";
    QTest::newRow("version number 256 rejected")
        << itemWith(kSnap, R"({"version":[1,256,0],"build_time":"","git_hash":""})") << Outcome::Rejected << ""
        << "";
    QTest::newRow("version number 260 rejected, not cut to 4")
        << itemWith(kSnap, R"({"version":[260,0,0],"build_time":"","git_hash":""})") << Outcome::Rejected << ""
        << "";
    QTest::newRow("negative version number rejected")
        << itemWith(kSnap, R"({"version":[1,0,-1],"build_time":"","git_hash":""})") << Outcome::Rejected << ""
        << "";
    // In Raises rows, the error column must appear inside e.what(), so they depend on the
    // library's wording. Type checks on device, names, crc32 and git_hash are left to the library.
    QTest::newRow("device a number") << QByteArray(
        R"({"device":5,"firmware_snapshot":{"name":"s","files":[]},"version":{}})")
                                     << Outcome::Raises << "type must be string, but is number"
                                     << "";
    QTest::newRow("snapshot name missing")
        << itemWith(R"({"files":[]})", "{}") << Outcome::Raises << "key 'name' not found"
        << "";
    QTest::newRow("file crc32 a string") << itemWith(R"({"name":"s","files":[{"name":"a","crc32":"1"}]})", "{}")
                                         << Outcome::Raises << "type must be number, but is string"
                                         << "";
    QTest::newRow("file crc32 a deep array")
        << itemWith(QByteArray(R"({"name":"s","files":[{"name":"a","crc32":)") + QByteArray(100000, '[')
                        + QByteArray(100000, ']') + "}]}",
                    "{}")
        << Outcome::Raises << "type must be number, but is array"
        << "";
    QTest::newRow("file name missing") << itemWith(R"({"name":"s","files":[{"crc32":1}]})", "{}") << Outcome::Raises
                                       << "key 'name' not found"
                                       << "";
    // Once the version member is an array, build_time and git_hash are required keys. An array of
    // two fails at index 2, so three elements are read.
    QTest::newRow("version array without build_time")
        << itemWith(kSnap, R"({"version":[2,0,1],"git_hash":"x"})") << Outcome::Raises << "key 'build_time' not found"
        << "";
    QTest::newRow("git_hash a number") << itemWith(kSnap, R"({"version":[2,0,1],"build_time":"t","git_hash":1})")
                                       << Outcome::Raises << "type must be string, but is number"
                                       << "";
    QTest::newRow("version array of two") << itemWith(kSnap, R"({"version":[2,0],"build_time":"","git_hash":""})")
                                          << Outcome::Raises << "array index 2 is out of range"
                                          << "";
    QTest::newRow("version element a string")
        << itemWith(kSnap, R"({"version":["2",0,1],"build_time":"","git_hash":""})") << Outcome::Raises
        << "type must be number, but is string"
        << "";
}

// json::parse sits outside the try, so text that is not valid JSON fails the test instead of
// counting as a raise.
void ServerDeviceVersionDataTest::parseItem()
{
    QFETCH(QByteArray, text);
    QFETCH(Outcome, outcome);
    QFETCH(QString, error);
    QFETCH(QString, version);

    const json item = json::parse(text.toStdString());
    DeviceFWVersions entry;
    try {
        const bool ok = parseJsonDeviceVersionDataItem(item, entry);
        // Reached only when nothing was thrown, so a row expecting Raises fails here.
        QVERIFY2(outcome != Outcome::Raises, "expected the library's error");
        QCOMPARE(ok, outcome == Outcome::Accepted);
        // The version is compared only for accepted entries. What a rejected parse leaves in entry
        // is not checked.
        if (ok)
            QCOMPARE(versionText(entry.version), version);
    } catch (const json::exception& e) {
        QVERIFY2(outcome == Outcome::Raises, e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
    }
}

// Every field of kValidItem must arrive unchanged, with the files in their source order.
void ServerDeviceVersionDataTest::parseValidItemFields()
{
    DeviceFWVersions entry;
    QVERIFY(parseJsonDeviceVersionDataItem(json::parse(kValidItem), entry));
    QCOMPARE(entry.device, QStringLiteral("ZEB"));
    QCOMPARE(entry.snapshotName, QStringLiteral("zeb_2_0_1"));
    QCOMPARE(entry.files.size(), 2);
    QCOMPARE(entry.files[0].name, QStringLiteral("app.bin"));
    QCOMPARE(entry.files[0].crc32, 4294967295u);
    QCOMPARE(entry.files[1].name, QStringLiteral("boot.bin"));
    QCOMPARE(entry.files[1].crc32, 7u);
    QCOMPARE(entry.version.buildTime, QStringLiteral("2026-01-02T03:04:05Z"));
    QCOMPARE(entry.version.gitHash, QStringLiteral("abc1234"));

    // A later parse replaces the file list as a whole.
    QVERIFY(parseJsonDeviceVersionDataItem(json::parse(itemWith(kSnap, "{}").toStdString()), entry));
    // Two stale files would remain here if the parser appended instead of replacing the list.
    QVERIFY(entry.files.isEmpty());
    QCOMPARE(entry.snapshotName, QStringLiteral("s"));
}

// The warning quotes the compact JSON of the whole version array, or of the checksum. nlohmann
// prints 1e300 as 1e+300. In the deep row, the outer version array uses one of the excerpt's eight
// levels, which leaves seven '[' before "[...]".
void ServerDeviceVersionDataTest::numberWarnings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("log");

    QTest::newRow("version number over 255")
        << itemWith(kSnap, R"({"version":[2,256,1],"build_time":"","git_hash":""})")
        << "warning Firmware version number is not a whole number from 0 to 255: \"[2,256,1]\"";
    QTest::newRow("deep array after a version number over 255: a bounded excerpt")
        << itemWith(kSnap, QByteArray(R"({"version":[300,)") + QByteArray(100000, '[') + QByteArray(100000, ']')
                               + R"(,0],"build_time":"","git_hash":""})")
        << "warning Firmware version number is not a whole number from 0 to 255: \"[300," + QString(7, '[') + "[...]"
               + QString(7, ']') + ",0]\"";
    QTest::newRow("checksum 1e300") << itemWith(
        R"({"name":"s","files":[{"name":"a","crc32":1e300}]})",
        "{}") << "warning Firmware file checksum is not a whole number from 0 to 4294967295: \"1e+300\"";
}

// Exactly one line may be logged, so a second warning or a debug line fails the row.
void ServerDeviceVersionDataTest::numberWarnings()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, log);
    DeviceFWVersions entry;
    zebtest::MessageCapture messages;
    QVERIFY(!parseJsonDeviceVersionDataItem(json::parse(text.toStdString()), entry));
    QCOMPARE(messages.lines(), QStringList{log});
}

// jsonExcerpt writes compact JSON, with object keys in nlohmann's sorted order ("a" before "b").
// It keeps at most maxLen characters and then appends "...". For example, "[1,2,3,4]" with limit 6
// gives "[1,2,3...", while text exactly at the limit gets no "...".
void ServerDeviceVersionDataTest::excerpts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("maxLen");
    QTest::addColumn<QByteArray>("excerpt");

    QTest::newRow("short value as compact JSON") << QByteArray(R"({"b": [1, 2.5, true, null], "a": "x"})") << 200
                                                 << QByteArray(R"({"a":"x","b":[1,2.5,true,null]})");
    QTest::newRow("exactly the limit") << QByteArray("[1,2,3]") << 7 << QByteArray("[1,2,3]");
    QTest::newRow("cut after the limit") << QByteArray("[1,2,3,4]") << 6 << QByteArray("[1,2,3...");
    // The cut counts characters of the serialized text: a quote plus nine 'a' make 10, and "{\""
    // plus eight 'k' make 10.
    QTest::newRow("long string cut") << "\"" + QByteArray(1000, 'a') + "\"" << 10 << "\"" + QByteArray(9, 'a') + "...";
    QTest::newRow("long key cut") << "{\"" + QByteArray(1000, 'k') + "\":1}" << 10
                                  << "{\"" + QByteArray(8, 'k') + "...";
    // Nesting shows eight levels, and the ninth becomes "[...]" with the closing brackets kept.
    // Empty arrays and objects at the ninth level, in the next row, are printed whole.
    QTest::newRow("deep nesting shown a few levels deep") << QByteArray(100000, '[') + QByteArray(100000, ']') << 200
                                                          << QByteArray(8, '[') + "[...]" + QByteArray(8, ']');
    QTest::newRow("empty arrays and objects at the depth stay whole")
        << QByteArray("[[[[[[[[[],{}]]]]]]]]") << 200 << QByteArray("[[[[[[[[[],{}]]]]]]]]");
    // "[" plus nine "0," and a final "0" is 20 characters, which ends the excerpt at the limit
    // from an array of 100001 elements.
    QTest::newRow("many elements cut") << "[" + QByteArray("0,").repeated(100000) + "0]" << 20
                                       << QByteArray("[0,0,0,0,0,0,0,0,0,0...");
}

void ServerDeviceVersionDataTest::excerpts()
{
    QFETCH(QByteArray, text);
    QFETCH(int, maxLen);
    QFETCH(QByteArray, excerpt);
    QCOMPARE(QByteArray::fromStdString(jsonExcerpt(json::parse(text.toStdString()), size_t(maxLen))), excerpt);
}

// The list keeps the server's order, without sorting. Parsing stops at the first bad entry,
// keeping the entries before it, and an exception inside an entry is caught and reported as false.
void ServerDeviceVersionDataTest::parseList_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("snapshots");

    const QByteArray good = itemWith(R"({"name":"a","files":[]})", "{}");
    const QByteArray good2 = itemWith(R"({"name":"b","files":[]})", "{}");
    QTest::newRow("empty array") << QByteArray("[]") << true << QStringList();
    QTest::newRow("object instead of array") << QByteArray("{}") << false << QStringList();
    QTest::newRow("two entries in server order") << "[" + good2 + "," + good + "]" << true << QStringList{"b", "a"};
    QTest::newRow("second entry rejected") << "[" + good + ",{}]" << false << QStringList{"a"};
    QTest::newRow("second entry raises, caught")
        << "[" + good + "," + itemWith(R"({"name":"c","files":[{"name":"x","crc32":"1"}]})", "{}") + "]" << false
        << QStringList{"a"};
}

// The capture keeps the rejection warnings out of the test output. Their text is not checked here.
void ServerDeviceVersionDataTest::parseList()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QStringList, snapshots);

    zebtest::MessageCapture messages;
    QList<DeviceFWVersions> list;
    QCOMPARE(parseJsonDeviceVersionData(json::parse(text.toStdString()), list), ok);
    QStringList got;
    for (const auto& e : list)
        got << e.snapshotName;
    QCOMPARE(got, snapshots);
}

// Sorting is ascending by numeric major, minor and patch. So 1.9.10 comes after 1.9.9 and before
// 1.10.0, an order that a text comparison would get wrong. The build time "x" takes no part.
void ServerDeviceVersionDataTest::ordering()
{
    // Every value given fits uint8_t, so the casts keep the numbers as written.
    auto entry = [](int a, int b, int c, const char* build) {
        DeviceFWVersions e;
        e.version = Version{uint8_t(a), uint8_t(b), uint8_t(c), QString::fromLatin1(build), QString()};
        return e;
    };
    QList<DeviceFWVersions> list{entry(1, 10, 0, ""), entry(1, 9, 9, ""), entry(0, 255, 255, ""), entry(2, 0, 0, "x"),
                                 entry(1, 9, 10, "")};
    sortDeviceFWVersions(list);
    QStringList got;
    for (const auto& e : list)
        got << versionText(e.version);
    QCOMPARE(got, (QStringList{"0.255.255", "1.9.9", "1.9.10", "1.10.0", "2.0.0"}));

    const auto a = entry(2, 0, 0, "2026-01-01T00:00:00Z");
    const auto b = entry(2, 0, 0, "2027-01-01T00:00:00Z");
    // Entries that differ only in build time compare equal in both directions, so neither sorts
    // before the other.
    QVERIFY(!compareDeviceFWVersions(a, b) && !compareDeviceFWVersions(b, a));
    // compareVersions is a strict less-than on the numbers: 2.0.0 is below 2.0.1.
    QVERIFY(compareVersions(a.version, entry(2, 0, 1, "").version));
}

void ServerDeviceVersionDataTest::crc32OfFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("digits");
    QVERIFY(writeFile(path, "123456789"));
    // 0xCBF43926 is the standard CRC-32 check value for the text "123456789", the CRC used by
    // zlib.
    QCOMPARE(calculateCRC32(path), 0xCBF43926u);

    zebtest::MessageCapture messages;
    const QString missing = dir.filePath("none");
    // A missing file returns 0, the same value as an empty file, and logs one warning with the
    // quoted path.
    QCOMPARE(calculateCRC32(missing), 0u);
    QCOMPARE(messages.lines(), QStringList{"warning Failed to open file: \"" + missing + "\""});
}

void ServerDeviceVersionDataTest::checkFolder_data()
{
    QTest::addColumn<QString>("snapshot");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<uint>>("crcs");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("log"); // %F is the release folder

    // The folder "rel" holds digits (CRC 0xCBF43926 = 3421780262), empty (CRC 0) and sub/inner.
    QTest::newRow("all match") << "rel" << QStringList{"digits", "empty"} << QList<uint>{3421780262u, 0u} << true
                               << QStringList{"info File \"digits\" found with valid CRC: 3421780262",
                                              "info File \"empty\" found with valid CRC: 0"};
    // The check stops at the first mismatch, so the second file "missing" is never opened and logs
    // nothing.
    QTest::newRow("mismatch stops the check")
        << "rel" << QStringList{"digits", "missing"} << QList<uint>{1u, 0u} << false
        << QStringList{"warning File \"digits\" is missing or has invalid CRC. Expected: 1 , got: 3421780262"};
    // calculateCRC32 returns 0 for a missing file, yet the check fails, so a matching CRC alone
    // does not pass a file.
    QTest::newRow("missing file fails although listed with CRC 0")
        << "rel" << QStringList{"missing"} << QList<uint>{0u} << false
        << QStringList{"warning Failed to open file: \"%F/missing\"",
                       "warning File \"missing\" is missing or has invalid CRC. Expected: 0 , got: 0"};
    QTest::newRow("a folder of the listed name is no file")
        << "rel" << QStringList{"sub"} << QList<uint>{0u} << false
        << QStringList{"warning Failed to open file: \"%F/sub\"",
                       "warning File \"sub\" is missing or has invalid CRC. Expected: 0 , got: 0"};
    QTest::newRow("nested name inside the folder")
        << "rel" << QStringList{"sub/inner"} << QList<uint>{2363233923u} << true
        << QStringList{"info File \"sub/inner\" found with valid CRC: 2363233923"};
    QTest::newRow("nested name with a backslash, as the package reader unpacks it")
        << "rel" << QStringList{"sub\\inner"} << QList<uint>{2363233923u} << true
        << QStringList{"info File \"sub\\\\inner\" found with valid CRC: 2363233923"};
    // "sub//inner" resolves to sub/inner because empty parts between separators are skipped. The
    // log still shows the name as listed.
    QTest::newRow("empty parts dropped") << "rel" << QStringList{"sub//inner"} << QList<uint>{2363233923u} << true
                                         << QStringList{"info File \"sub//inner\" found with valid CRC: 2363233923"};
    QTest::newRow("nested name with a wrong checksum")
        << "rel" << QStringList{"sub/inner"} << QList<uint>{1u} << false
        << QStringList{"warning File \"sub/inner\" is missing or has invalid CRC. Expected: 1 , got: 2363233923"};
    // Names with ".." or "." parts are refused before any file is opened, so only the path warning
    // is logged.
    QTest::newRow("name climbing out")
        << "rel" << QStringList{".."} << QList<uint>{0u} << false
        << QStringList{"warning Firmware file name is not a path inside the firmware folder: \"..\""};
    QTest::newRow("nested name climbing out")
        << "rel" << QStringList{"sub/../../rel/digits"} << QList<uint>{3421780262u} << false
        << QStringList{"warning Firmware file name is not a path inside the firmware folder: \"sub/../../rel/digits\""};
    QTest::newRow("dot part")
        << "rel" << QStringList{"./digits"} << QList<uint>{3421780262u} << false
        << QStringList{"warning Firmware file name is not a path inside the firmware folder: \"./digits\""};
    // Rooted names and a top folder named after the snapshot are found where the reader puts them.
    QTest::newRow("rooted name")
        << "rel" << QStringList{"/sub/inner"} << QList<uint>{2363233923u} << true
        << QStringList{"info File \"/sub/inner\" found with valid CRC: 2363233923"};
    QTest::newRow("rooted name with a backslash")
        << "rel" << QStringList{"\\sub\\inner"} << QList<uint>{2363233923u} << true
        << QStringList{"info File \"\\\\sub\\\\inner\" found with valid CRC: 2363233923"};
    QTest::newRow("top folder named after the snapshot")
        << "rel" << QStringList{"rel/sub/inner"} << QList<uint>{2363233923u} << true
        << QStringList{"info File \"rel/sub/inner\" found with valid CRC: 2363233923"};
    // A drive prefix, a control character, a name made only of separators and an empty name are
    // refused the same way as climbing names.
    QTest::newRow("drive") << "rel" << QStringList{"C:digits"} << QList<uint>{3421780262u} << false
                           << QStringList{
                                  "warning Firmware file name is not a path inside the firmware folder: \"C:digits\""};
    QTest::newRow("control character")
        << "rel" << QStringList{"dig\x01its"} << QList<uint>{0u} << false
        << QStringList{"warning Firmware file name is not a path inside the firmware folder: \"dig\\u0001its\""};
    QTest::newRow("only separators")
        << "rel" << QStringList{"//"} << QList<uint>{0u} << false
        << QStringList{"warning Firmware file name is not a path inside the firmware folder: \"//\""};
    QTest::newRow("empty name") << "rel" << QStringList{""} << QList<uint>{0u} << false
                                << QStringList{
                                       "warning Firmware file name is not a path inside the firmware folder: \"\""};
    // An empty file list fails even though nothing can mismatch. The warning names the snapshot.
    QTest::newRow("empty file list fails") << "rel" << QStringList{} << QList<uint>{} << false
                                           << QStringList{"warning Firmware file list is empty: \"rel\""};
    // The firmware folder is the base folder joined with the snapshot name, so "nothere" is
    // reported under %R.
    QTest::newRow("folder missing") << "nothere" << QStringList{"digits"} << QList<uint>{0u} << false
                                    << QStringList{"warning Firmware folder not found: \"%R/nothere\""};
    // The snapshot name itself must be a single plain folder name, so "../rel" is refused even
    // though it would lead back to rel.
    QTest::newRow("snapshot name climbing out")
        << "../rel" << QStringList{"digits"} << QList<uint>{3421780262u} << false
        << QStringList{"warning Firmware snapshot name is not a plain folder name: \"../rel\""};
}

// Each row gets a fresh fixture: root/rel holding digits, empty and sub/inner. The root is passed
// as the base folder. names and crcs are parallel lists of the same length.
void ServerDeviceVersionDataTest::checkFolder()
{
    QFETCH(QString, snapshot);
    QFETCH(QStringList, names);
    QFETCH(QList<uint>, crcs);
    QFETCH(bool, ok);
    QFETCH(QStringList, log);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath("rel");
    QVERIFY(QDir().mkpath(folder + "/sub"));
    QVERIFY(writeFile(folder + "/digits", "123456789"));
    QVERIFY(writeFile(folder + "/empty", ""));
    QVERIFY(writeFile(folder + "/sub/inner", "x"));

    DeviceFWVersions entry;
    entry.snapshotName = snapshot;
    for (int i = 0; i < names.size(); ++i)
        entry.files.append(FirmwareFile{names[i], crcs[i]});

    zebtest::MessageCapture messages;
    QCOMPARE(checkFirmwareFiles(entry, root.path()), ok);
    // replaceInStrings returns a reference to the list, so both replacements apply to log in
    // place.
    log.replaceInStrings("%F", folder).replaceInStrings("%R", root.path());
    QCOMPARE(messages.lines(), log);
}

// Runs the slots under a QCoreApplication without GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(ServerDeviceVersionDataTest)
#include "tst_server_device_version_data.moc"
