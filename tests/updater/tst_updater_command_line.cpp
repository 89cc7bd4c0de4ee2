// The option rule of the updater's command line, and the quoting of arguments for a Windows command
// line, checked against a splitter written from the documented rules of CommandLineToArgvW.

#include <QObject>

#include "support/windows_command_line.h"
#include "updater/command_line.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shellapi.h>
#endif

// QTEST_GUILESS_MAIN at the end of the file runs these slots. Each _data slot supplies the rows
// for the slot of the same name.
class UpdaterCommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void argValueRule_data();
    void argValueRule();
    void quoting_data();
    void quoting();
    void quotingRoundTrip_data();
    void quotingRoundTrip();
    void programPathIsQuotedWithoutEscapes();
};

using zeb::updater::argValue;
using zeb::updater::buildCommandLine;
using zeb::updater::quoteCommandLineArgument;

namespace {

// Keeps order and empty items, because the empty-value rows depend on both.
std::vector<std::wstring> toArgs(const QStringList& list)
{
    std::vector<std::wstring> args;
    for (const QString& item : list)
        args.push_back(item.toStdWString());
    return args;
}

} // namespace

void UpdaterCommandLineTest::argValueRule_data()
{
    QTest::addColumn<QStringList>("args"); // without the program name
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");

    // Together these rows define argValue. Its result is the argument right after the first exact,
    // case-sensitive match of name, taken even when it looks like an option. No match, or a match
    // in last place, gives an empty result.
    QTest::newRow("value follows the option") << QStringList{"--stage", "bootstrap"} << "--stage"
                                              << "bootstrap";
    QTest::newRow("options in any order")
        << QStringList{"--update-dir", "U", "--stage", "main", "--target-dir", "T"} << "--target-dir"
        << "T";
    QTest::newRow("first occurrence wins") << QStringList{"--stage", "one", "--stage", "two"} << "--stage"
                                           << "one";
    QTest::newRow("absent option is empty") << QStringList{"--stage", "main"} << "--update-dir"
                                            << "";
    QTest::newRow("option as last argument is empty")
        << QStringList{"--stage", "bootstrap", "--target-dir"} << "--target-dir"
        << "";
    QTest::newRow("a single argument gives no value") << QStringList{"--stage"} << "--stage"
                                                      << "";
    QTest::newRow("no arguments") << QStringList{} << "--stage"
                                  << "";
    QTest::newRow("letter case is significant") << QStringList{"--Stage", "bootstrap"} << "--stage"
                                                << "";
    QTest::newRow("whole arguments only") << QStringList{"--stage=bootstrap", "x"} << "--stage"
                                          << "";
    QTest::newRow("a value starting with dashes is taken unchanged")
        << QStringList{"--target-dir", "--update-dir", "U"} << "--target-dir"
        << "--update-dir";
    // Here "--update-dir" is matched at its own position even though it also served as the
    // previous option's value, and "U" is returned.
    QTest::newRow("a value is not an option name") << QStringList{"--target-dir", "--update-dir", "U"} << "--update-dir"
                                                   << "U";
    QTest::newRow("other arguments are ignored")
        << QStringList{"stray", "--update-dir", "C:\\Up date\\", "tail"} << "--update-dir"
        << "C:\\Up date\\";
    QTest::newRow("empty value is kept empty") << QStringList{"--update-dir", "", "--stage", "main"} << "--update-dir"
                                               << "";
}

void UpdaterCommandLineTest::argValueRule()
{
    QFETCH(QStringList, args);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // argValue gets the whole argv with the program name at index 0, so the rows leave it out.
    // Example: {"--stage"} becomes {"Updater.exe", "--stage"}, whose match is last and so yields
    // empty.
    args.prepend("Updater.exe");
    QCOMPARE(QString::fromStdWString(argValue(toArgs(args), name.toStdWString())), expected);
}

void UpdaterCommandLineTest::quoting_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("quoted");

    // Every argument is wrapped in quotes, even one without blanks.
    QTest::newRow("plain") << "main"
                           << "\"main\"";
    QTest::newRow("blanks inside the quotes") << "C:\\Program Files\\ZEB"
                                              << "\"C:\\Program Files\\ZEB\"";
    QTest::newRow("empty argument kept") << ""
                                         << "\"\"";
    QTest::newRow("trailing backslash doubled") << "C:\\Update\\"
                                                << "\"C:\\Update\\\\\"";
    QTest::newRow("quote escaped") << "say \"hi\""
                                   << "\"say \\\"hi\\\"\"";
    // For a\"b, the one backslash before the quote is doubled and the quote gets its own escaping
    // backslash, so three backslashes precede it.
    QTest::newRow("backslashes before a quote doubled") << "a\\\"b"
                                                        << "\"a\\\\\\\"b\"";
    // Backslashes not followed by a quote pass through as they are.
    QTest::newRow("inner backslashes unchanged") << "C:\\a\\\\b"
                                                 << "\"C:\\a\\\\b\"";
}

void UpdaterCommandLineTest::quoting()
{
    QFETCH(QString, argument);
    QFETCH(QString, quoted);
    QCOMPARE(QString::fromStdWString(quoteCommandLineArgument(argument.toStdWString())), quoted);
}

void UpdaterCommandLineTest::quotingRoundTrip_data()
{
    QTest::addColumn<QString>("argument");

    QTest::newRow("plain") << "bootstrap";
    QTest::newRow("blanks") << "C:\\Program Files\\ZEB Device Installer";
    QTest::newRow("tab") << "a\tb";
    QTest::newRow("empty") << "";
    QTest::newRow("one blank") << " ";
    QTest::newRow("folder ending in a backslash") << "C:\\Users\\Ann\\Update\\";
    QTest::newRow("folder ending in two backslashes") << "C:\\Update\\\\";
    QTest::newRow("only a backslash") << "\\";
    QTest::newRow("quote in the middle") << "Ann \"the admin\" Lee";
    QTest::newRow("backslash before a quote") << "a\\\"b";
    QTest::newRow("three backslashes before a quote") << "a\\\\\\\"b";
    QTest::newRow("only quotes") << "\"\"";
    QTest::newRow("option-like value") << "--stage";
    QTest::newRow("forward slashes") << "C:/Program Files/ZEB";
    QTest::newRow("non-ASCII") << QString::fromUtf8("C:\\Users\\J\xc3\xbcrgen\\Update");
}

// The argument sits between two options in a full command line, which is then split again. The
// test passes only if the argument comes back unchanged and "--stage main" keeps its place.
void UpdaterCommandLineTest::quotingRoundTrip()
{
    QFETCH(QString, argument);
    // A program path with blanks checks that the first element is quoted and split correctly too.
    const QString program = "C:\\Program Files\\ZEB Device Installer\\Updater.exe";
    const QStringList args{"--update-dir", argument, "--stage", "main"};
    const QString line = QString::fromStdWString(buildCommandLine(program.toStdWString(), toArgs(args)));

    // The next option keeps its place: nothing of the argument leaks into it.
    QCOMPARE(zebtest::splitWindowsCommandLine(line), QStringList{program} + args);
#ifdef Q_OS_WIN
    // And by the system's own splitter, the one the Updater's main uses.
    int count = 0;
    // On Windows wchar_t is 16 bits, so the UTF-16 data of line can be passed as is. The returned
    // array must be released with LocalFree.
    wchar_t** split = CommandLineToArgvW(reinterpret_cast<const wchar_t*>(line.utf16()), &count);
    QVERIFY(split);
    QStringList systemSplit;
    for (int i = 0; i < count; ++i)
        systemSplit << QString::fromWCharArray(split[i]);
    LocalFree(split);
    QCOMPARE(systemSplit, QStringList{program} + args);
#endif
}

void UpdaterCommandLineTest::programPathIsQuotedWithoutEscapes()
{
    // With no arguments the line is the quoted program path alone, with its backslashes left
    // single and nothing after the closing quote.
    const QString line = QString::fromStdWString(buildCommandLine(L"C:\\ZEB Installer\\ZEBDeviceInstaller.exe", {}));
    QCOMPARE(line, QString("\"C:\\ZEB Installer\\ZEBDeviceInstaller.exe\""));
    QCOMPARE(zebtest::splitWindowsCommandLine(line), QStringList{"C:\\ZEB Installer\\ZEBDeviceInstaller.exe"});
}

// Builds a QCoreApplication and runs this class's slots. The moc include below supplies the
// Q_OBJECT code for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(UpdaterCommandLineTest)

#include "tst_updater_command_line.moc"
