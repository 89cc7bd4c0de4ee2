/*
 * Exercises the Logger singleton through Qt's message functions. LoggerRef takes and releases one
 * reference around each test. The logger opens today's file under <home>/VantorelRovu/<app>/logs,
 * writes a session header, and writes each message as a time-stamped line. When a view is attached
 * with setTextEdit, it also draws the message, either through the terminalWriter hook that
 * ViewProbe records or directly into the QTextEdit. Other tests cover log level switching,
 * retention of old files, capture of std::cerr, recolouring, and messages from another thread.
 * Fatal messages and the unprivileged retention case run in child copies of this program, chosen
 * by an environment variable.
 */
#include "foundation/logger.h"

#include "support/message_capture.h"
#include "home_rig.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QtTest>

#include <iostream>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kApp = QStringLiteral("ZEBDeviceInstaller");
// A non-empty value of this variable makes main run the named child mode instead of the tests.
const char* const kChildModeVariable = "ZEB_TST_LOGGER_CHILD";
#ifdef Q_OS_UNIX
// The user and group id the retention child switches to. The test hands files to this id with
// chown.
const uid_t kNobody = 65534;
// The child exits with this code when it cannot drop privileges, so the parent skips the test
// instead of failing it.
const int kCannotSwitchUser = 3;
#endif

// Sets up a run of this test program in one of its child modes (runLoggerChildIfAsked).
void prepareChild(QProcess& child, const QString& mode, const QString& home, const QString& runtimeDir)
{
    // Starting from the parent's full environment keeps everything else the child needs. Only the
    // mode, the home settings and the runtime folder are overridden.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildModeVariable, mode);
    for (const auto& setting : zebtest::homeSettings(home))
        env.insert(QString::fromLatin1(setting.first), QString::fromLocal8Bit(setting.second));
    // In the retention test this runtime folder is handed to the unprivileged user, along with the
    // log files.
    env.insert("XDG_RUNTIME_DIR", runtimeDir);
    child.setProcessEnvironment(env);
}

QString todaysLogName(const QString& app = kApp)
{
    return app + "_" + QDate::currentDate().toString("yyyyMMdd") + ".log";
}

QStringList fileLines(const QString& path)
{
    QFile file(path);
    // An unreadable file gives one marker line naming the path, so comparisons fail visibly
    // instead of matching an empty list.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {"<cannot read " + path + ">"};
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    // A trailing line feed leaves an empty last piece after split. Dropping it turns "a\nb\n" into
    // exactly ["a", "b"].
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The message lines of a log file (session header dropped), each without its time stamp.
QStringList messageLines(const QString& path)
{
    // Matches a stamp made of weekday and month abbreviations, a day of one or two digits,
    // hh:mm:ss and a four-digit year, then one space.
    static const QRegularExpression stamp("^[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{1,2} \\d\\d:\\d\\d:\\d\\d \\d{4} ");
    QStringList result;
    for (const QString& line : fileLines(path)) {
        if (line.startsWith("New log file created: ") || line.startsWith("Session started: "))
            continue;
        const QRegularExpressionMatch match = stamp.match(line);
        // A line without a stamp stays in the result with a marker, so it shows up in the
        // comparison instead of vanishing.
        result << (match.hasMatch() ? line.mid(match.capturedLength()) : "<no time stamp> " + line);
    }
    return result;
}

// Log files of earlier days, oldest first (at most 31).
QStringList oldLogNames(int count)
{
    QStringList names;
    for (int day = 1; day <= count; ++day)
        names << QString("ZEBDeviceInstaller_202501%1.log").arg(day, 2, 10, QChar('0'));
    return names;
}

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Append mode creates a missing file but leaves an existing file's content alone.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Append), qPrintable(path));
}

// Passing the text through "%s" keeps any '%' in it from being read as a format directive.
void logAs(QtMsgType type, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QMessageLogger logger;
    switch (type) {
    case QtDebugMsg:
        logger.debug("%s", bytes.constData());
        break;
    case QtInfoMsg:
        logger.info("%s", bytes.constData());
        break;
    case QtWarningMsg:
        logger.warning("%s", bytes.constData());
        break;
    case QtCriticalMsg:
        logger.critical("%s", bytes.constData());
        break;
    case QtFatalMsg:
        // qFatal would end the test process, so fatal messages are only tested in child processes.
        QFAIL("fatal messages end the process");
    }
}

// One reference to the Logger for the time of a test.
class LoggerRef
{
public:
    // Each LoggerRef is balanced by exactly one putInstance. Only the app name of the first live
    // reference decides the log file, as secondInstanceKeepsLogFile shows.
    explicit LoggerRef(const QString& app = kApp) : logger(Logger::getInstance(app)) {}
    ~LoggerRef() { Logger::putInstance(); }
    LoggerRef(const LoggerRef&) = delete;
    LoggerRef& operator=(const LoggerRef&) = delete;

    Logger* const logger;
};

// A log view with the window's drawing hook, recording every call of the hook.
class ViewProbe
{
public:
    struct Drawn
    {
        QString text;
        QTextCharFormat messageFormat;
        QTextCharFormat prefixFormat;
        QString prefix;
    };

    // setTextEdit attaches the view for all users of the Logger. With withHook false, the logger
    // draws into edit itself instead of calling the hook.
    explicit ViewProbe(Logger* logger, bool withHook = true) : logger(logger)
    {
        Logger::setTextEdit(&edit);
        if (withHook) {
            logger->terminalWriter = [this](const QString& text, QTextCharFormat messageFormat,
                                            QTextCharFormat prefixFormat, const char* prefix) {
                // The prefix pointer is turned into a QString right away, so it can be compared
                // after the call returns.
                drawn.append({text, messageFormat, prefixFormat, QString::fromUtf8(prefix)});
            };
        }
    }
    ~ViewProbe()
    {
        // Detaching before the members are destroyed means no later message reaches this edit or a
        // hook that captures this object.
        Logger::setTextEdit(nullptr);
        logger->terminalWriter = nullptr;
    }
    ViewProbe(const ViewProbe&) = delete;
    ViewProbe& operator=(const ViewProbe&) = delete;

    QStringList drawnLines() const
    {
        QStringList lines;
        // Each entry is prefix plus text, for example "[INFO] " and "hello\n" give "[INFO]
        // hello\n".
        for (const Drawn& d : drawn)
            lines << d.prefix + d.text;
        return lines;
    }

    QTextEdit edit;
    QList<Drawn> drawn;

private:
    Logger* logger;
};

QTextCharFormat formatAt(const QTextEdit& edit, int position)
{
    QTextCursor cursor(edit.document());
    // Because the cursor reports the character before it, position 0 reads the format of the first
    // character.
    cursor.setPosition(position + 1); // the format of the character before the cursor
    return cursor.charFormat();
}

QColor textColour()
{
    // Message text is drawn in the palette's text colour, so expectations are taken from the
    // palette rather than a fixed colour.
    return QGuiApplication::palette().color(QPalette::Text);
}

} // namespace

// Lets QtMsgType values be stored in data columns and fetched with QFETCH.
Q_DECLARE_METATYPE(QtMsgType)

class FoundationLoggerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newFileAndSessionLines();
    void secondInstanceKeepsLogFile();
    void messageLinesByType_data();
    void messageLinesByType();
    void debugLinesOnlyWithView();
    void fullLevelCopiesInformation();
    void retention_data();
    void retention();
    void retentionGoesOnWhenRemovalFails();
    void unopenableLogFile();
    void noPerUserFolder();
    void lineLostWhileFileCannotOpen();
    void releaseWithoutInstance();
    void fatalMessage_data();
    void fatalMessage();

    void cerrCapture_data();
    void cerrCapture();

    void viewRouting_data();
    void viewRouting();
    void drawsDirectlyWithoutHook();
    void hookOnlyWhileViewAttached();
    void otherThreadsAreQueued();
    void recolorExistingText();

private:
    QtMessageHandler testHandler = nullptr;
};

void FoundationLoggerTest::init()
{
    // qInstallMessageHandler returns the handler it replaces, so installing null and then
    // reinstalling the result reads QtTest's handler without changing it.
    testHandler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(testHandler);
}

void FoundationLoggerTest::cleanup()
{
    // The Logger puts Qt's default handler back when it goes; restore the test's own.
    qInstallMessageHandler(testHandler);
}

void FoundationLoggerTest::newFileAndSessionLines()
{
    zebtest::TestHome home;
    const QString expectedPath = home.appFolder(kApp) + "/logs/" + todaysLogName();
    const QString sessionTail = QString(" | pid=%1 | exe=%2")
                                    .arg(QCoreApplication::applicationPid())
                                    .arg(QCoreApplication::applicationFilePath());
    const QRegularExpression isoTime("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$");
    {
        LoggerRef ref;
        QCOMPARE(ref.logger->getLogFilePath(), expectedPath);
        const QStringList lines = fileLines(expectedPath);
        // A newly created file gets exactly two lines, and both carry the same ISO time stamp.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("New log file created: "), qPrintable(lines[0]));
        const QString started = lines[0].mid(QString("New log file created: ").size());
        QVERIFY2(isoTime.match(started).hasMatch(), qPrintable(started));
        QCOMPARE(lines[1], "Session started: " + started + sessionTail);
    }
    {
        // After the first reference is released, a new one reopens the same file and appends only
        // a session line, because the file already exists.
        LoggerRef second;
        const QStringList lines = fileLines(expectedPath);
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[2].startsWith("Session started: "), qPrintable(lines[2]));
        QVERIFY(lines[2].endsWith(sessionTail));
    }
}

void FoundationLoggerTest::secondInstanceKeepsLogFile()
{
    zebtest::TestHome home;
    LoggerRef first;
    const QString path = first.logger->getLogFilePath();
    LoggerRef second("OtherApp");
    // The second request returns the existing object, and the other app name does not change its
    // log file.
    QCOMPARE(second.logger, first.logger);
    QCOMPARE(second.logger->getLogFilePath(), path);
    QVERIFY2(QFileInfo(home.appFolder("OtherApp") + "/logs").isDir() == false,
             "the retention only names the folder, it creates only its parent");
    // The other app's base folder is still created, even though its logs folder is not.
    QVERIFY(QFileInfo(home.appFolder("OtherApp")).isDir());
}

void FoundationLoggerTest::messageLinesByType_data()
{
    QTest::addColumn<QtMsgType>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("information has no prefix") << QtInfoMsg << "all good" << QStringList{"all good"};
    QTest::newRow("warning") << QtWarningMsg << "careful" << QStringList{"[WARNING] careful"};
    QTest::newRow("critical") << QtCriticalMsg << "broken" << QStringList{"[ERROR] broken"};
    // Debug lines reach the file only while a view is attached, so without one nothing is written.
    QTest::newRow("debug without a view") << QtDebugMsg << "hidden" << QStringList{};
    QTest::newRow("text kept as logged") << QtInfoMsg << "\"quoted\" <b>x</b>" << QStringList{"\"quoted\" <b>x</b>"};
    // The file keeps the text exactly as logged: a carried tag is neither removed nor doubled.
    QTest::newRow("information carrying its level tag, as logged")
        << QtInfoMsg << "[ERROR] Serial port is not usable" << QStringList{"[ERROR] Serial port is not usable"};
}

void FoundationLoggerTest::messageLinesByType()
{
    QFETCH(QtMsgType, type);
    QFETCH(QString, text);
    QFETCH(QStringList, lines);

    zebtest::TestHome home;
    LoggerRef ref;
    logAs(type, text);
    QCOMPARE(messageLines(ref.logger->getLogFilePath()), lines);
}

void FoundationLoggerTest::debugLinesOnlyWithView()
{
    zebtest::TestHome home;
    LoggerRef ref;
    // This debug line comes before the view is attached, so it is dropped.
    qDebug("before the view");
    {
        ViewProbe view(ref.logger);
        qDebug() << QString("with the view");
        // Debug messages go to the file while a view is attached, but they are never drawn.
        QCOMPARE(view.drawn.size(), 0);
    }
    qDebug("after the view");
    QCOMPARE(messageLines(ref.logger->getLogFilePath()), QStringList{"with the view"});
}

void FoundationLoggerTest::fullLevelCopiesInformation()
{
    zebtest::TestHome home;
    LoggerRef ref;
    ViewProbe view(ref.logger);
    // In full level each information message is written to the file twice, while warnings stay
    // single. Switching level writes its own notice line.
    ref.logger->slotLogLevel(LOG_FULL);
    qInfo("twice in the file");
    qWarning("once in the file");
    ref.logger->slotLogLevel(LOG_LIGHT);

    QCOMPARE(messageLines(ref.logger->getLogFilePath()),
             QStringList({"Open OVIX - set log to FULL level. All messages will be copied to log", "twice in the file",
                          "twice in the file", "[WARNING] once in the file",
                          "Set log to light level, only debug messages will be copied to log"}));
    // The view draws each message once, whatever the level.
    QCOMPARE(view.drawnLines(), QStringList({"[INFO] twice in the file\n", "[WARNING] once in the file\n"}));
}

void FoundationLoggerTest::retention_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("removed");

    // Thirty files are kept, counting today's file and the Archive file. With 31 files one is
    // removed; with 32, two are.
    QTest::newRow("29 files, none removed") << 29 << 0;
    QTest::newRow("30 files, none removed") << 30 << 0;
    QTest::newRow("31 files, the oldest removed") << 31 << 1;
    QTest::newRow("32 files, the two oldest removed") << 32 << 2;
}

void FoundationLoggerTest::retention()
{
    QFETCH(int, files);
    QFETCH(int, removed);

    zebtest::TestHome home;
    const QString logs = home.appFolder(kApp) + "/logs";
    // Today's file counts; any application name counts; the extension's case does not matter.
    QStringList names = QStringList{"Archive_20240101.LOG"} + oldLogNames(files - 2) + QStringList{todaysLogName()};
    // Sorting puts the Archive name first, since 'A' sorts before 'Z'. Removal goes by name order,
    // so names[0] up to names[removed-1] are the ones expected to go.
    names.sort();
    for (const QString& name : names)
        touch(logs + "/" + name);
    // A file with another extension and a folder ending in ".log" are neither counted nor removed.
    touch(logs + "/notes.txt");
    QDir().mkpath(logs + "/folder.log");

    LoggerRef ref;

    QStringList expectedLines;
    for (int i = 0; i < removed; ++i)
        expectedLines << QString("Removed old log file: \"%1\"").arg(names[i]);
    const QStringList remaining = names.mid(removed) + QStringList{"folder.log", "notes.txt"};
    QStringList actual = QDir(logs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    QStringList expected = remaining;
    expected.sort();
    QCOMPARE(actual, expected);
    // Apart from the header, the new log may hold only the removal lines.
    QCOMPARE(messageLines(ref.logger->getLogFilePath()), expectedLines);
}

void FoundationLoggerTest::retentionGoesOnWhenRemovalFails()
{
    // In a sticky folder only the owner may remove a file: the child runs as an
    // unprivileged user and cannot remove the one file root keeps.
#ifndef Q_OS_UNIX
    QSKIP("hands the log files to another user through POSIX owners and modes");
#else
    // chown to another user and setuid in the child both need an effective user id of 0.
    if (::geteuid() != 0)
        QSKIP("needs root to hand the log files to another user");

    zebtest::TestHome home;
    const QString logs = home.appFolder(kApp) + "/logs";
    const QString runtime = home.path() + "/runtime";
    QVERIFY(QDir().mkpath(logs));
    QVERIFY(QDir().mkpath(runtime));
    const QStringList names = oldLogNames(31) + QStringList{todaysLogName()};
    for (const QString& name : names)
        touch(logs + "/" + name);

    // The home folder and its parent get mode 0755, so the unprivileged child can walk down to the
    // logs folder.
    QVERIFY(::chmod(QFile::encodeName(QFileInfo(home.path()).path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(home.path()).constData(), 0755) == 0);
    // Mode 01777 makes the folder writable by all but sticky, so the child can remove only the
    // files it owns.
    QVERIFY(::chmod(QFile::encodeName(logs).constData(), 01777) == 0);
    QStringList handedOver{runtime};
    // Every name except names[0] is handed over, so names[0] stays owned by root and its removal
    // must fail.
    for (const QString& name : names.mid(1))
        handedOver << logs + "/" + name;
    for (const QString& path : handedOver) {
        if (::chown(QFile::encodeName(path).constData(), kNobody, kNobody) != 0)
            QSKIP("cannot hand files to another user here");
    }

    QProcess child;
    prepareChild(child, "retention", home.path(), runtime);
    // The modifier runs in the child before the program starts. The group is dropped before the
    // user, because after setuid the process could no longer change its group.
    child.setChildProcessModifier([] {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(kCannotSwitchUser);
    });
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    if (child.exitCode() == kCannotSwitchUser)
        QSKIP("cannot switch to another user here");
    QCOMPARE(child.exitCode(), 0);

    QStringList remaining = names;
    // 32 files means two are due for removal. names[0] fails and names[1] goes, leaving 31, so the
    // failure is not made up by removing a third file.
    remaining.removeAt(1);
    QCOMPARE(QDir(logs).entryList(QDir::Files, QDir::Name), remaining);
    // The warning for the failed removal comes first, and retention carries on to the next file.
    QCOMPARE(messageLines(logs + "/" + todaysLogName()),
             QStringList({QString("[WARNING] Failed to remove old log file: \"%1\"").arg(names[0]),
                          QString("Removed old log file: \"%1\"").arg(names[1])}));
#endif
}

void FoundationLoggerTest::unopenableLogFile()
{
    zebtest::TestHome home;
    const QString logs = home.appFolder(kApp) + "/logs";
    // A folder in the place of today's file: it cannot be opened, not even by root.
    QDir().mkpath(logs + "/" + todaysLogName());

    LoggerRef ref;
    // When the file cannot be opened, the logger reports an empty path.
    QCOMPARE(ref.logger->getLogFilePath(), QString());
    ViewProbe view(ref.logger);
    qInfo("still shown");
    qDebug("debug goes nowhere");
    qCritical("error shown");

    // The view still shows information and errors, while debug is dropped, since there is no file
    // to take it.
    QCOMPARE(view.drawnLines(), QStringList({"[INFO] still shown\n", "[ERROR] error shown\n"}));
    // No file is created beside the blocking folder or inside it.
    QCOMPARE(QDir(logs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{todaysLogName()});
    QCOMPARE(QDir(logs + "/" + todaysLogName()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void FoundationLoggerTest::noPerUserFolder()
{
    // No log file anywhere, and the retention leaves the working folder alone.
    HomeWithoutFolder home;
    const QStringList names = oldLogNames(31);
    for (const QString& name : names)
        touch(home.workDir() + "/" + name);
    {
        LoggerRef ref;
        ViewProbe view(ref.logger);
        qInfo("shown only");
        QCOMPARE(ref.logger->getLogFilePath(), QString());
        QCOMPARE(view.drawnLines(), QStringList{"[INFO] shown only\n"});
    }
    // All 31 files remain, so retention does not fall back to the working folder.
    QCOMPARE(QDir(home.workDir()).entryList(QDir::Files, QDir::Name), names);
}

void FoundationLoggerTest::lineLostWhileFileCannotOpen()
{
    zebtest::TestHome home;
    LoggerRef ref;
    ViewProbe view(ref.logger);
    const QString path = ref.logger->getLogFilePath();
    // Putting a folder at the log path makes the next write fail.
    QVERIFY(QFile::remove(path));
    QVERIFY(QDir().mkpath(path));
    qWarning("lost line");
    // Once the path is free again, the later message is written to a newly opened file, while the
    // lost line is shown only in the view.
    QVERIFY(QDir().rmdir(path));
    qWarning("later line");

    QCOMPARE(messageLines(path), QStringList{"[WARNING] later line"});
    QCOMPARE(view.drawnLines(), QStringList({"[WARNING] lost line\n", "[WARNING] later line\n"}));
}

void FoundationLoggerTest::releaseWithoutInstance()
{
    zebtest::MessageCapture capture;
    // Releasing with no live instance only logs a warning.
    Logger::putInstance();
    QCOMPARE(capture.messages().size(), 1);
    QCOMPARE(capture.messages().first().type, QtWarningMsg);
    QCOMPARE(capture.messages().first().text, QString("Logger is released without being allocated"));
}

void FoundationLoggerTest::fatalMessage_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("standardError");

    // With a view the view side writes the cleaned text to standard error itself.
#ifdef Q_OS_WIN
    const QByteArray lineEnd("\r\n"); // standard error is a text stream there
#else
    const QByteArray lineEnd("\n");
#endif
    // With a view, standard error gets the text with its mark-up removed. Without a view, the
    // expected standard error is empty.
    QTest::newRow("view attached") << "fatal-view" << QByteArray("fatal end" + lineEnd);
    QTest::newRow("no view") << "fatal-noview" << QByteArray();
}

void FoundationLoggerTest::fatalMessage()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, standardError);

    zebtest::TestHome home;
    QProcess child;
    // The home folder also serves as the child's runtime folder.
    prepareChild(child, mode, home.path(), home.path());
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(60000));
#ifdef Q_OS_WIN
    // The C runtime's abort() ends a Windows program with exit code 3, which QProcess counts as a
    // normal exit; Qt's own end of a fatal message is a fail-fast crash.
    QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() == 3,
             qPrintable(QString("exit code %1").arg(child.exitCode())));
#else
    // A fatal message ends the child by a crash, not by a normal exit.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
#endif
    QCOMPARE(child.readAllStandardError(), standardError);
    // In both modes the file keeps the raw text, mark-up included, under a [FATAL] tag.
    QCOMPARE(messageLines(home.appFolder(kApp) + "/logs/" + todaysLogName()), QStringList{"[FATAL] fatal <b>end</b>"});
}

void FoundationLoggerTest::cerrCapture_data()
{
    // Pieces: "#n" writes the number n, "'c" puts the single character c, "\endl" is
    // std::endl, anything else is written as text.
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("text, number and character, then endl")
        << QStringList{"abc ", "#42", "'!", "\\endl"} << QStringList{"abc 42!"};
    QTest::newRow("single characters are kept") << QStringList{"'x", "'y", "\\endl"} << QStringList{"xy"};
    QTest::newRow("line feeds inside text end lines")
        << QStringList{"one\ntwo\nthr", "ee", "\\endl"} << QStringList{"one", "two", "three"};
    // A put line feed ends the line just as std::endl does.
    QTest::newRow("a put line feed ends the line") << QStringList{"done", "'\n"} << QStringList{"done"};
    // A bare line end still logs a message, with empty text.
    QTest::newRow("endl alone") << QStringList{"\\endl"} << QStringList{""};
    // Text without a line end is never logged.
    QTest::newRow("no line end yet") << QStringList{"pending"} << QStringList{};
}

void FoundationLoggerTest::cerrCapture()
{
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, messages);

    zebtest::TestHome home;
    LoggerRef ref;
    ViewProbe view(ref.logger);
    for (const QString& piece : pieces) {
        if (piece == "\\endl")
            std::cerr << std::endl;
        else if (piece.startsWith('#'))
            std::cerr << piece.mid(1).toInt();
        else if (piece.startsWith('\''))
            std::cerr << piece.at(1).toLatin1();
        else
            std::cerr << piece.toStdString();
    }

    QStringList fileExpected;
    QStringList drawnExpected;
    for (const QString& message : messages) {
        // The file line quotes the captured text, for example [ERROR] "abc 42!".
        fileExpected << "[ERROR] \"" + message + "\"";
        // An empty quoted string is too short to lose its quotes.
        drawnExpected << "[ERROR] " + (message.isEmpty() ? QString("\"\"") : message) + "\n";
    }
    QCOMPARE(messageLines(ref.logger->getLogFilePath()), fileExpected);
    QCOMPARE(view.drawnLines(), drawnExpected);
}

void FoundationLoggerTest::viewRouting_data()
{
    QTest::addColumn<QtMsgType>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("colour");
    // "prefix" is the tag drawn for the message, "colour" the tag's foreground colour, and "text"
    // the cleaned message text handed to the hook.
    QTest::addColumn<QString>("text");

    QTest::newRow("information") << QtInfoMsg << "hello"
                                 << "[INFO] "
                                 << "#0969da"
                                 << "hello\n";
    QTest::newRow("warning") << QtWarningMsg << "careful"
                             << "[WARNING] "
                             << "#9a6700"
                             << "careful\n";
    QTest::newRow("critical") << QtCriticalMsg << "broken"
                              << "[ERROR] "
                              << "#cf222e"
                              << "broken\n";
    // A leading [SUCCESS] tag becomes the prefix and is cut from the text, while the space after
    // it stays.
    QTest::newRow("leading success tag is stripped") << QtInfoMsg << "[SUCCESS] flashed"
                                                     << "[SUCCESS] "
                                                     << "#238636"
                                                     << " flashed\n";
    QTest::newRow("success tag in the middle stays") << QtInfoMsg << "image [SUCCESS] ok"
                                                     << "[SUCCESS] "
                                                     << "#238636"
                                                     << "image [SUCCESS] ok\n";
    // Surrounding quotes are removed before the leading tag is checked.
    QTest::newRow("quoted success tag is stripped") << QtInfoMsg << "\"[SUCCESS] done\""
                                                    << "[SUCCESS] "
                                                    << "#238636"
                                                    << " done\n";
    QTest::newRow("lower-case success is no tag") << QtInfoMsg << "[success] x"
                                                  << "[INFO] "
                                                  << "#0969da"
                                                  << "[success] x\n";
    // A message that merely contains the letters SU is not read as a success tag.
    QTest::newRow("SU at 2nd and 3rd place is kept") << QtInfoMsg << "ASUS device"
                                                     << "[INFO] "
                                                     << "#0969da"
                                                     << "ASUS device\n";
    QTest::newRow("quoted text with SU is kept") << QtWarningMsg << "\"ASUS device\""
                                                 << "[WARNING] "
                                                 << "#9a6700"
                                                 << "ASUS device\n";
    QTest::newRow("quotes of a string item are stripped") << QtCriticalMsg << "\"port busy\""
                                                          << "[ERROR] "
                                                          << "#cf222e"
                                                          << "port busy\n";
    // An empty quoted string is too short to lose its quotes.
    QTest::newRow("empty quoted string keeps its quotes") << QtInfoMsg << "\"\""
                                                          << "[INFO] "
                                                          << "#0969da"
                                                          << "\"\"\n";
    QTest::newRow("inner quotes stay") << QtInfoMsg << "say \"hi\""
                                       << "[INFO] "
                                       << "#0969da"
                                       << "say \"hi\"\n";
    // The three line-break forms, in any case, become line feeds and other tags are dropped, so
    // the text becomes "a\nb\ncboldd\n".
    QTest::newRow("line-break tags and mark-up") << QtInfoMsg << "a<br>b<br />c<b>bold</b><BR>d"
                                                 << "[INFO] "
                                                 << "#0969da"
                                                 << "a\nb\ncboldd\n";
    // An information message that carries its level in its text: one tag, the carried one.
    QTest::newRow("information carrying [ERROR]")
        << QtInfoMsg << "[ERROR] Serial port is not usable before write: \"Device is not open\""
        << "[ERROR] "
        << "#cf222e"
        << "Serial port is not usable before write: \"Device is not open\"\n";
    // The carried tag is matched whatever its case, and it is drawn in its upper-case form.
    QTest::newRow("information carrying [Error]") << QtInfoMsg << "[Error] Target is not connected"
                                                  << "[ERROR] "
                                                  << "#cf222e"
                                                  << "Target is not connected\n";
    QTest::newRow("information carrying [WARNING]")
        << QtInfoMsg << "[WARNING] Can't set DTR line: \"Inappropriate ioctl for device\""
        << "[WARNING] "
        << "#9a6700"
        << "Can't set DTR line: \"Inappropriate ioctl for device\"\n";
    QTest::newRow("information carrying [INFO]") << QtInfoMsg << "[INFO] Verification started. Please Wait"
                                                 << "[INFO] "
                                                 << "#0969da"
                                                 << "Verification started. Please Wait\n";
    QTest::newRow("quoted information carrying [ERROR]") << QtInfoMsg << "\"[ERROR] Can't open file x\""
                                                         << "[ERROR] "
                                                         << "#cf222e"
                                                         << "Can't open file x\n";
    QTest::newRow("critical carrying its own tag") << QtCriticalMsg << "[ERROR] broken"
                                                   << "[ERROR] "
                                                   << "#cf222e"
                                                   << "broken\n";
    // A critical message only drops a leading tag that matches its own level.
    QTest::newRow("critical carrying another tag keeps both") << QtCriticalMsg << "[WARNING] odd"
                                                              << "[ERROR] "
                                                              << "#cf222e"
                                                              << "[WARNING] odd\n";
    QTest::newRow("a tag inside the text stays") << QtInfoMsg << "step [ERROR] seen"
                                                 << "[INFO] "
                                                 << "#0969da"
                                                 << "step [ERROR] seen\n";
    QTest::newRow("other bracket words stay") << QtInfoMsg << "[OK] MD5 Check Passed"
                                              << "[INFO] "
                                              << "#0969da"
                                              << "[OK] MD5 Check Passed\n";
    QTest::newRow("message of several lines drawn as lines")
        << QtCriticalMsg << "Failed connect to ESP32.\nPlease hold BOOT"
        << "[ERROR] "
        << "#cf222e"
        << "Failed connect to ESP32.\nPlease hold BOOT\n";
}

void FoundationLoggerTest::viewRouting()
{
    QFETCH(QtMsgType, type);
    QFETCH(QString, message);
    QFETCH(QString, prefix);
    QFETCH(QString, colour);
    QFETCH(QString, text);

    zebtest::TestHome home;
    LoggerRef ref;
    ViewProbe view(ref.logger);
    logAs(type, message);

    // The hook is called once per message, and because it replaces drawing, the edit stays empty.
    QCOMPARE(view.drawn.size(), 1);
    const ViewProbe::Drawn& drawn = view.drawn.first();
    QCOMPARE(drawn.prefix, prefix);
    QCOMPARE(drawn.text, text);
    // The tag is bold, Consolas, 10 points, in its level colour. The text is Consolas in the
    // palette colour and not bold.
    QCOMPARE(drawn.prefixFormat.foreground().color(), QColor(colour));
    QCOMPARE(drawn.prefixFormat.fontWeight(), 700);
    QCOMPARE(drawn.prefixFormat.font().family(), QString("Consolas"));
    QCOMPARE(drawn.prefixFormat.font().pointSize(), 10);
    QCOMPARE(drawn.messageFormat.foreground().color(), textColour());
    QCOMPARE(drawn.messageFormat.font().family(), QString("Consolas"));
    QVERIFY(drawn.messageFormat.fontWeight() != 700);
    QCOMPARE(view.edit.toPlainText(), QString());
}

void FoundationLoggerTest::drawsDirectlyWithoutHook()
{
    zebtest::TestHome home;
    LoggerRef ref;
    ViewProbe view(ref.logger, false);
    qInfo("first");
    ref.logger->terminalWriter = [](const QString&, QTextCharFormat, QTextCharFormat, const char*) {
        QFAIL("a disabled hook must not be called");
    };
    // While terminalWriterEnabled is false, the logger draws itself even though a hook is set.
    ref.logger->terminalWriterEnabled = false;
    qWarning("second");
    ref.logger->terminalWriterEnabled = true;
    ref.logger->terminalWriter = nullptr;

    QCOMPARE(view.edit.toPlainText(), QString("[INFO] first\n[WARNING] second\n"));
    // Position 1 lies inside "[INFO] ".
    const QTextCharFormat infoPrefix = formatAt(view.edit, 1);
    QCOMPARE(infoPrefix.foreground().color(), QColor("#0969da"));
    QCOMPARE(infoPrefix.fontWeight(), 700);
    // Position 8 is the 'i' of "first", in the message text.
    const QTextCharFormat infoText = formatAt(view.edit, int(QString("[INFO] f").size()));
    QCOMPARE(infoText.foreground().color(), textColour());
    QVERIFY(infoText.fontWeight() != 700);
    // Position 15 is inside "[WARNING] ".
    const QTextCharFormat warningPrefix = formatAt(view.edit, int(QString("[INFO] first\n[W").size()));
    QCOMPARE(warningPrefix.foreground().color(), QColor("#9a6700"));
    // After drawing, the edit's cursor is left at the end of the text.
    QVERIFY(view.edit.textCursor().atEnd());
}

void FoundationLoggerTest::hookOnlyWhileViewAttached()
{
    zebtest::TestHome home;
    LoggerRef ref;
    int calls = 0;
    ref.logger->terminalWriter = [&calls](const QString&, QTextCharFormat, QTextCharFormat, const char*) { ++calls; };
    // The hook is not called without a view, and the file still gets the line.
    qInfo("no view yet");
    QCOMPARE(calls, 0);
    QTextEdit edit;
    Logger::setTextEdit(&edit);
    qInfo("with a view");
    Logger::setTextEdit(nullptr);
    qInfo("view gone");
    ref.logger->terminalWriter = nullptr;
    // Of the three messages, only the one logged while the view was attached reached the hook.
    QCOMPARE(calls, 1);
    QCOMPARE(messageLines(ref.logger->getLogFilePath()), QStringList({"no view yet", "with a view", "view gone"}));
}

void FoundationLoggerTest::otherThreadsAreQueued()
{
    zebtest::TestHome home;
    LoggerRef ref;
    ViewProbe view(ref.logger);
    // A warning from another thread is written to the file at once, but its drawing is posted to
    // this thread. Its debug line only reaches the file once the posted events are processed here.
    QScopedPointer<QThread> worker(QThread::create([] {
        qWarning("from the worker");
        qDebug("worker debug");
    }));
    worker->start();
    QVERIFY(worker->wait(30000));

    QCOMPARE(messageLines(ref.logger->getLogFilePath()), QStringList{"[WARNING] from the worker"});
    // Nothing is drawn until the queued events run.
    QCOMPARE(view.drawn.size(), 0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(view.drawnLines(), QStringList{"[WARNING] from the worker\n"});
    QCOMPARE(messageLines(ref.logger->getLogFilePath()), QStringList({"[WARNING] from the worker", "worker debug"}));
}

void FoundationLoggerTest::recolorExistingText()
{
    zebtest::TestHome home;
    LoggerRef ref;
    ViewProbe view(ref.logger, false);
    // Every character gets a foreign colour first, so each expected colour below must come from
    // the recolouring.
    view.edit.setPlainText("[INFO] a\nplain\n[FATAL ERROR] c\n[ERROR] b");
    QTextCursor all(view.edit.document());
    all.select(QTextCursor::Document);
    QTextCharFormat foreign;
    foreign.setForeground(QColor("#123456"));
    all.mergeCharFormat(foreign);

    ref.logger->recolorExistingText();

    struct Expect
    {
        int position;
        QColor colour;
        bool bold;
    };
    // The offsets are 9, 15 and 31, where the second, third and fourth lines start.
    const int plain = int(QString("[INFO] a\n").size());
    const int fatal = plain + int(QString("plain\n").size());
    const int error = fatal + int(QString("[FATAL ERROR] c\n").size());
    // Each coloured tag includes the space after it, such as position 6 in "[INFO] a" and fatal+13
    // after "[FATAL ERROR]". The next character, and the untagged line, get the text colour.
    // "[FATAL ERROR]" takes the error colour.
    const Expect expectations[] = {
        {0, QColor("#0969da"), true},     {6, QColor("#0969da"), true},          {7, textColour(), false},
        {plain, textColour(), false},     {fatal + 13, QColor("#cf222e"), true}, {fatal + 14, textColour(), false},
        {error, QColor("#cf222e"), true}, {error + 8, textColour(), false},
    };
    for (const Expect& e : expectations) {
        const QTextCharFormat format = formatAt(view.edit, e.position);
        QCOMPARE(format.foreground().color(), e.colour);
        QCOMPARE(format.fontWeight() == 700, e.bold);
    }
}

// Child modes: "retention" starts and releases the Logger; "fatal-view" and
// "fatal-noview" log one fatal message, which ends the process.
bool runLoggerChildIfAsked(int* exitCode)
{
    const QString mode = qEnvironmentVariable(kChildModeVariable);
    if (mode.isEmpty())
        return false;
    // Getting the instance opens today's file and runs retention. In retention mode the child then
    // simply releases it and exits with 0.
    Logger::getInstance(kApp);
    if (mode == "retention") {
        Logger::putInstance();
        *exitCode = 0;
        return true;
    }
    QTextEdit edit;
    if (mode == "fatal-view")
        Logger::setTextEdit(&edit);
    // qFatal ends the process, so the lines after it are reached only if it returns.
    qFatal("fatal <b>end</b>");
    *exitCode = 1;
    return true;
}

// Started again as a child by some tests (see runLoggerChildIfAsked).
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int childExit = 0;
    // A child run returns its mode's exit code before any test starts.
    if (runLoggerChildIfAsked(&childExit))
        return childExit;
    FoundationLoggerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_foundation_logger.moc"
