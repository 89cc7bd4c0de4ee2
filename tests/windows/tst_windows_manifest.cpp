// The application manifest of the built Windows programs, read back from their resources as Windows
// reads it: one RT_MANIFEST entry, id 1, asking for the user's own rights, declaring Windows 10 and 11
// and long paths.
#include "support/build_machine_path.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QXmlStreamReader>

#include <windows.h>

namespace {

// Compared against lowercased Id attributes, so this value must stay lowercase.
const QString kWindows10And11 = QStringLiteral("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}");

// Matched against the namespace URI the reader resolves, so any prefix a manifest binds to it
// works the same.
const QString kAsmV1 = QStringLiteral("urn:schemas-microsoft-com:asm.v1");
const QString kAsmV2 = QStringLiteral("urn:schemas-microsoft-com:asm.v2");
const QString kAsmV3 = QStringLiteral("urn:schemas-microsoft-com:asm.v3");
const QString kCompatibility = QStringLiteral("urn:schemas-microsoft-com:compatibility.v1");
const QString kWindowsSettings2016 = QStringLiteral("http://schemas.microsoft.com/SMI/2016/WindowsSettings");

// Gives one path step, such as the asm.v1 URI, '|' and "assembly".
QString step(const QString& ns, const char* name)
{
    return ns + u'|' + QLatin1String(name);
}

// Element paths, as namespace|name steps from the root, at which Windows reads each setting.
QStringList executionLevelPaths()
{
    QStringList paths;
    // The execution level may sit under trustInfo in the asm.v2 or asm.v3 namespace. A manifest
    // carrying both is counted twice and fails the check for one asInvoker.
    for (const QString& ns : {kAsmV2, kAsmV3}) {
        paths.append(QStringList{step(kAsmV1, "assembly"), step(ns, "trustInfo"), step(ns, "security"),
                                 step(ns, "requestedPrivileges"), step(ns, "requestedExecutionLevel")}
                         .join(u'/'));
    }
    return paths;
}

const QString& supportedOsPath()
{
    // Built once, on the first call.
    static const QString path = QStringList{step(kAsmV1, "assembly"), step(kCompatibility, "compatibility"),
                                            step(kCompatibility, "application"), step(kCompatibility, "supportedOS")}
                                    .join(u'/');
    return path;
}

const QString& longPathAwarePath()
{
    static const QString path =
        QStringList{step(kAsmV1, "assembly"), step(kAsmV3, "application"), step(kAsmV3, "windowsSettings"),
                    step(kWindowsSettings2016, "longPathAware")}
            .join(u'/');
    return path;
}

// Empty when the manifest is well-formed XML with the asm.v1 assembly root and asks for asInvoker
// (no UI access), names Windows 10 and 11 among its supported systems and is long-path aware, each at
// its place; otherwise what is wrong.
QString manifestMismatch(const QByteArray& xml)
{
    QXmlStreamReader reader(xml);
    // A stack of steps for the open elements: each start element pushes one step and each end
    // element pops one.
    QStringList path;
    QStringList levels;
    QStringList uiAccess;
    QStringList systems;
    QStringList longPaths;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement()) {
            path.removeLast();
            continue;
        }
        // Comments, text and processing instructions are skipped, so a setting written inside a
        // comment is never counted.
        if (!reader.isStartElement())
            continue;
        path.append(reader.namespaceUri().toString() + u'|' + reader.name().toString());
        const QString where = path.join(u'/');
        const QXmlStreamAttributes attributes = reader.attributes();
        // Root problems return at once, before any setting is collected.
        if (path.size() == 1) {
            if (where != step(kAsmV1, "assembly"))
                return QStringLiteral("the root element is %1, not the asm.v1 assembly").arg(where);
            if (attributes.value(QLatin1String("manifestVersion")) != QLatin1String("1.0"))
                return QStringLiteral("the assembly has no manifestVersion 1.0");
        } else if (executionLevelPaths().contains(where)) {
            // Level and uiAccess are appended together, so both lists have the same length. An
            // absent attribute is recorded as an empty string.
            levels.append(attributes.value(QLatin1String("level")).toString());
            uiAccess.append(attributes.value(QLatin1String("uiAccess")).toString());
        } else if (where == supportedOsPath()) {
            // Lowercased so that a GUID written in uppercase still matches.
            systems.append(attributes.value(QLatin1String("Id")).toString().toLower());
        } else if (where == longPathAwarePath()) {
            // Trimmed so that whitespace around true still passes.
            longPaths.append(reader.readElementText().trimmed());
            path.removeLast(); // readElementText consumed the end element
        }
    }
    // Checked after the loop: malformed input stops the reader with an error, and the settings
    // collected up to that point are ignored.
    if (reader.hasError()) {
        return QStringLiteral("not well-formed XML at line %1: %2").arg(reader.lineNumber()).arg(reader.errorString());
    }
    // Exactly one entry, so uiAccess also has exactly one and index 0 below exists.
    if (levels != QStringList{QStringLiteral("asInvoker")})
        return QStringLiteral("requested execution levels [%1] instead of one asInvoker").arg(levels.join(u','));
    // An absent uiAccess and "false" both pass.
    if (!uiAccess[0].isEmpty() && uiAccess[0] != QLatin1String("false"))
        return QStringLiteral("uiAccess is %1").arg(uiAccess[0]);
    if (!systems.contains(kWindows10And11))
        return QStringLiteral("supported systems [%1] without Windows 10 and 11").arg(systems.join(u','));
    // Exactly one longPathAware element is allowed, and its text must be true.
    if (longPaths != QStringList{QStringLiteral("true")})
        return QStringLiteral("longPathAware [%1] instead of one true").arg(longPaths.join(u','));
    return QString();
}

// An integer id is listed as its decimal number, so id 1 becomes the "1" that the lookup and the
// test compare. Returning TRUE continues the enumeration.
BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list)
{
    reinterpret_cast<QStringList*>(list)->append(
        IS_INTRESOURCE(name) ? QString::number(reinterpret_cast<ULONG_PTR>(name)) : QString::fromWCharArray(name));
    return TRUE;
}

BOOL CALLBACK collectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list)
{
    // The list arrives through the LONG_PTR parameter of the enumeration call.
    reinterpret_cast<QList<WORD>*>(list)->append(language);
    return TRUE;
}

QString lastError(const char* call)
{
    // Must run right after the failed call, before any other API call replaces the thread's last
    // error.
    return QStringLiteral("%1 failed: %2").arg(QLatin1String(call), qt_error_string(int(GetLastError())));
}

// The program's manifest resources: their names, the languages of RT_MANIFEST 1 and its bytes.
struct ManifestResources
{
    QString error;
    QStringList names;
    QList<WORD> languages;
    QByteArray bytes;
};

ManifestResources readManifestResources(const QString& program)
{
    ManifestResources found;
    // Loaded as a data file and image resource, so the program's code does not run while its
    // resources are read.
    const HMODULE module = LoadLibraryExW(reinterpret_cast<LPCWSTR>(program.utf16()), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        found.error = lastError("LoadLibraryExW");
        return found;
    }
    // A program without resources, or without a manifest among them, has no names to list.
    if (!EnumResourceNamesW(module, RT_MANIFEST, collectName, reinterpret_cast<LONG_PTR>(&found.names))) {
        // These two codes mean there are no resources or no manifest. They leave names and error
        // empty, so the caller's check on names reports it.
        const DWORD error = GetLastError();
        if (error != ERROR_RESOURCE_DATA_NOT_FOUND && error != ERROR_RESOURCE_TYPE_NOT_FOUND)
            found.error = lastError("EnumResourceNamesW(RT_MANIFEST)");
    }
    // The resource id the loader reads a program's manifest from.
    const LPCWSTR id = CREATEPROCESS_MANIFEST_RESOURCE_ID;
    if (found.error.isEmpty() && found.names.contains(QStringLiteral("1"))) {
        const HRSRC resource = FindResourceW(module, id, RT_MANIFEST);
        // Each step runs only if the one before succeeded, so data is null after any failure.
        const HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
        const void* data = loaded ? LockResource(loaded) : nullptr;
        // A failed language enumeration is reported ahead of a failed lookup.
        if (!EnumResourceLanguagesW(module, RT_MANIFEST, id, collectLanguage,
                                    reinterpret_cast<LONG_PTR>(&found.languages)))
            found.error = lastError("EnumResourceLanguagesW(RT_MANIFEST, 1)");
        else if (!data)
            found.error = lastError("FindResourceW/LoadResource(RT_MANIFEST, 1)");
        else
            found.bytes = QByteArray(static_cast<const char*>(data), int(SizeofResource(module, resource)));
    }
    FreeLibrary(module);
    return found;
}

// A manifest as the programs carry it, with one part replaced for the checker's rows.
QByteArray manifestWith(const char* trustInfo, const char* systems, const char* settings)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">")
           + trustInfo + "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>" + systems
           + "</application></compatibility><application xmlns=\"urn:schemas-microsoft-com:asm.v3\">"
             "<windowsSettings>"
           + settings + "</windowsSettings></application></assembly>";
}

// The three default parts, each of which passes the checker.
const char kTrustInfo[] = "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
                          "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"
                          "</requestedPrivileges></security></trustInfo>";
const char kSystems[] = "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>";
const char kSettings[] =
    "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>";

} // namespace

class WindowsManifestTest : public QObject
{
    Q_OBJECT

private slots:
    void checkerRefusesNearMisses_data();
    void checkerRefusesNearMisses();
    void programsCarryTheManifest_data();
    void programsCarryTheManifest();
};

void WindowsManifestTest::checkerRefusesNearMisses_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QString>("mismatch");

    // A manifest that matches expects an empty mismatch.
    QTest::newRow("as the programs carry it") << manifestWith(kTrustInfo, kSystems, kSettings) << QString();
    QTest::newRow("elevation asked by the manifest")
        << manifestWith("<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>"
                        "<requestedExecutionLevel level=\"requireAdministrator\"/>"
                        "</requestedPrivileges></security></trustInfo>",
                        kSystems, kSettings)
        << QStringLiteral("requested execution levels [requireAdministrator] instead of one asInvoker");
    // Directly under assembly, the element is at no path Windows reads, so no level is collected.
    QTest::newRow("execution level outside trustInfo")
        << manifestWith("<requestedExecutionLevel level=\"asInvoker\"/>", kSystems, kSettings)
        << QStringLiteral("requested execution levels [] instead of one asInvoker");
    QTest::newRow("Windows 8.1 only")
        << manifestWith(kTrustInfo, "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>", kSettings)
        << QStringLiteral("supported systems [{1f676c76-80e1-4239-95bb-83d0f6d0da78}] without Windows 10 and 11");
    // Without its own namespace, the element takes asm.v3 from the enclosing application element,
    // so its path does not match.
    QTest::newRow("longPathAware in the asm.v3 namespace")
        << manifestWith(kTrustInfo, kSystems, "<longPathAware>true</longPathAware>")
        << QStringLiteral("longPathAware [] instead of one true");
    QTest::newRow("longPathAware false") << manifestWith(
        kTrustInfo, kSystems,
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">false"
        "</longPathAware>") << QStringLiteral("longPathAware [false] instead of one true");
    QTest::newRow("settings named only in a comment")
        << manifestWith(kTrustInfo, "<!-- <supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/> -->", kSettings)
        << QStringLiteral("supported systems [] without Windows 10 and 11");
    QTest::newRow("cut short") << manifestWith(kTrustInfo, kSystems, kSettings).chopped(4)
                               << QStringLiteral("not well-formed XML at line 2: Premature end of document.");
}

// The checker reads the XML by its namespaces and places, so a manifest Windows would read otherwise
// does not pass.
void WindowsManifestTest::checkerRefusesNearMisses()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, mismatch);
    QCOMPARE(manifestMismatch(xml), mismatch);
}

void WindowsManifestTest::programsCarryTheManifest_data()
{
    QTest::addColumn<QString>("program");
    const QString package = zebtest::buildMachinePath(ZEB_TEST_PACKAGE_DIR);
    QTest::newRow("installer of the package") << package + QStringLiteral("/ZEBDeviceInstaller.exe");
    QTest::newRow("Updater of the package") << package + QStringLiteral("/Updater.exe");
    QTest::newRow("Updater with test hooks") << zebtest::buildMachinePath(ZEB_TEST_UPDATER_HOOKS);
}

// Exactly one manifest, RT_MANIFEST 1 in one language: the one the loader takes for a program.
void WindowsManifestTest::programsCarryTheManifest()
{
    QFETCH(QString, program);
    // A missing program is reported by its path rather than by a load error.
    QVERIFY2(QFileInfo(program).isFile(), qPrintable(program));
    const ManifestResources found = readManifestResources(program);
    QVERIFY2(found.error.isEmpty(), qPrintable(found.error));
    // A second manifest id would appear here as an extra name.
    QCOMPARE(found.names, QStringList{QStringLiteral("1")});
    // One language means the loader has exactly one manifest to choose.
    QCOMPARE(found.languages.size(), 1);
    const QString mismatch = manifestMismatch(found.bytes);
    // On failure, the manifest text is printed after the mismatch.
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch + QStringLiteral("\n") + QString::fromUtf8(found.bytes)));
}

QTEST_GUILESS_MAIN(WindowsManifestTest)
#include "tst_windows_manifest.moc"
