/*
 * Routes Qt messages and std::cerr output to a daily log file and an optional text view. Logger is
 * a reference-counted singleton. getInstance creates it on first use, which installs logHandler as
 * the Qt message handler and the Logger as std::cerr's stream buffer, and putInstance deletes it
 * when the count reaches zero, restoring both. logHandler appends non-debug messages to the file
 * at once, then emits signalNewLogMsg so logHandlerWorker can style and show them. cerr text is
 * cut into lines and raised again as critical messages through the log signal.
 */
#include "foundation/logger.h"

#include "foundation/app_storage_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <iostream>

Logger* Logger::logger = nullptr;
int Logger::refCount = 0;
QTextEdit* Logger::logTextEdit = nullptr;
// Reset to LOG_LIGHT by every construction.
LoggerLevel Logger::log_level = LOG_LIGHT;
QMutex Logger::log_file_mutex;
QString Logger::AppName;

namespace {

// getInstance keeps only the newest kMaxLogFiles files in the logs folder.
constexpr int kMaxLogFiles = 30;
constexpr QIODevice::OpenMode kAppendMode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text;

// Set while this thread holds the log-file mutex. The mutex is not recursive, so a
// message raised from inside the locked region (by Qt's file classes, say) must not
// try to take it again; its file line is dropped, the view still gets it.
thread_local bool t_writingLogFile = false;

// Opens, appends and closes on each call, so no handle stays open. A failed open drops the line
// without a word.
void appendToLogFile(QMutex& mutex, const QString& path, const QString& text)
{
    if (t_writingLogFile)
        return;
    QMutexLocker lock(&mutex);
    t_writingLogFile = true;
    QFile file(path);
    if (file.open(kAppendMode)) {
        QTextStream out(&file);
        out << text;
        out.flush();
        file.close();
    }
    t_writingLogFile = false;
}

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(Qt::TextDate);
}

// Debug and information lines carry no level prefix in the file.
const char* filePrefix(QtMsgType type)
{
    switch (type) {
    case QtWarningMsg:
        return "[WARNING] ";
    case QtCriticalMsg:
        return "[ERROR] ";
    case QtFatalMsg:
        return "[FATAL] ";
    default:
        return "";
    }
}

struct ViewStyle
{
    const char* prefix;
    const char* colour;
};

// An information message that contains "[SUCCESS]" anywhere gets the success style, though
// cleanViewText strips only a leading one.
ViewStyle viewStyle(QtMsgType type, const QString& msg)
{
    switch (type) {
    case QtDebugMsg:
        return {"[DEBUG] ", "#8a8f98"};
    case QtInfoMsg:
        if (msg.contains(QLatin1String("[SUCCESS]")))
            return {"[SUCCESS] ", "#238636"};
        return {"[INFO] ", "#0969da"};
    case QtWarningMsg:
        return {"[WARNING] ", "#9a6700"};
    case QtCriticalMsg:
        return {"[ERROR] ", "#cf222e"};
    case QtFatalMsg:
        // QtFatalMsg, and any value without a case, ends in the fatal style below.
        break;
    }
    return {"[FATAL ERROR] ", "#cf222e"};
}

// Same prefixes as viewStyle, in the order existing lines are tested.
const ViewStyle kRecolourTable[] = {
    {"[INFO] ", "#0969da"},    {"[SUCCESS] ", "#238636"}, {"[DEBUG] ", "#8a8f98"},
    {"[WARNING] ", "#9a6700"}, {"[ERROR] ", "#cf222e"},   {"[FATAL ERROR] ", "#cf222e"},
};

const QFont& viewFont()
{
    // Built once, on the first call. The monospace hint lets font matching pick a fixed-width font
    // when Consolas is missing.
    static const QFont f = [] {
        QFont font(QStringLiteral("Consolas"), 10);
        font.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        return font;
    }();
    return f;
}

QColor paletteTextColour()
{
    // Read on every call, so a palette change applies to the next line written.
    return QGuiApplication::palette().color(QPalette::Text);
}

// Strips mark-up and a quoted form, and a leading "[SUCCESS]" tag that the prefix shows.
QString cleanViewText(const QString& msg)
{
    // For example, the text "\"Done<br>ok\"" becomes "\"Done\nok\"\n" after the replacements and
    // the appended line feed, then loses both quotes to give "Done\nok\n".
    static const QRegularExpression lineBreak(QStringLiteral("<br\\s*/?>"));
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));

    QString t = msg;
    t.replace(lineBreak, QStringLiteral("\n"));
    t.remove(tag);
    t = QStringLiteral("%1\n").arg(t);

    const QChar quote(QLatin1Char('"'));
    if (t.size() > 3 && t.front() == quote && t.at(t.size() - 2) == quote) {
        t.remove(t.size() - 2, 1);
        t.remove(0, 1);
    }
    static const QLatin1String successTag("[SUCCESS]");
    // Only "[SUCCESS]" is removed, not the space after it.
    if (t.startsWith(successTag))
        t.remove(0, successTag.size());
    return t;
}

// Level tags a message may carry at its front: the flasher and the installer log their failures
// as information with "[ERROR] " written in the text.
struct OwnTag
{
    const char* tag;
    ViewStyle style;
};
const OwnTag kOwnTags[] = {
    {"[ERROR] ", {"[ERROR] ", "#cf222e"}},
    {"[Error] ", {"[ERROR] ", "#cf222e"}},
    {"[WARNING] ", {"[WARNING] ", "#9a6700"}},
    {"[INFO] ", {"[INFO] ", "#0969da"}},
};

// One tag a line in the view: an information message that begins with a level tag is shown under
// that tag alone, and any message loses a leading tag equal to its own prefix.
void takeOwnTag(QtMsgType type, QString& text, ViewStyle& style)
{
    // Only the first matching tag counts. For example, an information message "[ERROR] flash
    // failed" shows as "flash failed" under the error prefix. A warning starting with "[INFO] "
    // keeps its text and its warning style.
    for (const OwnTag& own : kOwnTags) {
        if (!text.startsWith(QLatin1String(own.tag)))
            continue;
        if (type == QtInfoMsg || qstrcmp(own.style.prefix, style.prefix) == 0) {
            text.remove(0, qsizetype(qstrlen(own.tag)));
            style = own.style;
        }
        return;
    }
}

} // namespace

QString initLogFileAndWriteSessionHeader(const QString& appName)
{
    const QString path = makeDailyLogPath(appName);
    // A bare file name means there is no per-user folder: no log file then, rather
    // than one in whatever the working folder happens to be.
    if (QFileInfo(path).isRelative())
        return QString();
    // Checked before opening, because opening in append mode creates the file.
    const bool existed = QFile::exists(path);
    QFile file(path);
    if (!file.open(kAppendMode))
        return QString();

    const QString started = QDateTime::currentDateTime().toString(Qt::ISODate);
    QTextStream out(&file);
    if (!existed)
        out << "New log file created: " << started << "\n";
    out << "Session started: " << started << " | pid=" << QCoreApplication::applicationPid()
        << " | exe=" << QCoreApplication::applicationFilePath() << "\n";
    out.flush();
    file.close();
    return path;
}

Logger::Logger() : QObject(nullptr)
{
    // AppName must already be set when this runs, since the log file path below is built from it;
    // getInstance sets it first.
    log_level = LOG_LIGHT;

    // Registered so these types can travel through queued connections between threads.
    qRegisterMetaType<LoggerLevel>("LoggerLevel");
    qRegisterMetaType<QtMsgType>("QtMsgType");
    qRegisterMetaType<QTextCursor>("QTextCursor");

    connect(this, SIGNAL(log(QString)), this, SLOT(slotLog(QString)), Qt::AutoConnection);
    connect(this, &Logger::signalNewLogMsg, this, &Logger::logHandlerWorker, Qt::AutoConnection);

    // The static logger pointer is still null until this constructor returns, so logHandler drops
    // messages raised before then.
    qInstallMessageHandler(&Logger::logHandler);

    // The old buffer is kept so the destructor can hand std::cerr back.
    previousCerrBuffer = std::cerr.rdbuf();
    std::cerr.rdbuf(this);

    logFilePath = initLogFileAndWriteSessionHeader(AppName);
}

Logger::~Logger()
{
    std::cerr.rdbuf(previousCerrBuffer);
    qInstallMessageHandler(nullptr);
}

// Each call replaces AppName and prunes that name's logs folder, but the file path stays the one
// chosen when the Logger was constructed.
Logger* Logger::getInstance(QString appName)
{
    AppName = std::move(appName);
    if (!logger)
        logger = new Logger();
    ++refCount;

    // Keep the newest log files only; names end in the date, so name order is age order.
    // No path means no folder: an empty path must not fall back to the working folder.
    const QString logsPath = baseAppPath(AppName, QStringLiteral("logs"));
    QDir logs(logsPath);
    if (!logsPath.isEmpty() && logs.exists()) {
        // With 32 files, the loop removes the first two by name, which are the oldest, and reports
        // each removal through the handler.
        QStringList names = logs.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
        while (names.size() > kMaxLogFiles) {
            const QString name = names.takeFirst();
            if (logs.remove(name))
                qInfo() << "Removed old log file:" << name;
            else
                qWarning() << "Failed to remove old log file:" << name;
        }
    }
    return logger;
}

void Logger::putInstance()
{
    // A release without a matching getInstance only warns and leaves the count at zero.
    if (refCount == 0) {
        qWarning() << "Logger is released without being allocated";
        return;
    }
    --refCount;
    if (refCount == 0 && logger) {
        delete logger;
        logger = nullptr;
        // The view is forgotten too, so a later Logger starts with none until setTextEdit is
        // called.
        logTextEdit = nullptr;
    }
}

QString Logger::getLogFilePath() const
{
    return logFilePath;
}

// Runs on whichever thread raised the message, and appends to the file there before the view sees
// it. Debug lines reach the file only through logHandlerWorker.
void Logger::logHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    Q_UNUSED(context);
    if (type != QtDebugMsg && logger && !logger->logFilePath.isEmpty()) {
        appendToLogFile(log_file_mutex, logger->logFilePath,
                        timeStamp() + QLatin1Char(' ') + QLatin1String(filePrefix(type)) + msg + QLatin1Char('\n'));
    }
    if (logger)
        emit logger->signalNewLogMsg(type, msg);
}

void Logger::writeToLog(const QString& text)
{
    if (logFilePath.isEmpty())
        return;
    // No line feed is added; the text from cleanViewText already ends in one.
    appendToLogFile(log_file_mutex, logFilePath, timeStamp() + QLatin1Char(' ') + text);
}

void Logger::slotLogLevel(LoggerLevel level)
{
    log_level = level;
    if (level == LOG_FULL)
        qDebug() << "Open OVIX - set log to FULL level. All messages will be copied to log";
    else
        qDebug() << "Set log to light level, only debug messages will be copied to log";
}

void Logger::setTextEdit(QTextEdit* textEdit)
{
    logTextEdit = textEdit;
}

void Logger::logHandlerWorker(QtMsgType type, QString msg)
{
    // Without a view this returns at once, so debug lines and LOG_FULL copies are then never
    // written to the file.
    if (!logTextEdit)
        return;

    const QString t = cleanViewText(msg);
    ViewStyle style = viewStyle(type, msg);
    QString shown = t;
    // The file and stderr get t with any leading tag; the view gets shown, with the tag moved into
    // the prefix.
    takeOwnTag(type, shown, style);

    QTextCharFormat prefixFormat;
    prefixFormat.setForeground(QBrush(QColor(QLatin1String(style.colour))));
    prefixFormat.setFont(viewFont());
    prefixFormat.setFontWeight(700);

    QTextCharFormat messageFormat;
    messageFormat.setForeground(QBrush(paletteTextColour()));
    messageFormat.setFont(viewFont());

    // A fatal message goes to stderr and ends the process before the view shows it.
    if (type == QtFatalMsg) {
        // std::cerr writes into this object, so go to the C stream directly.
        std::fputs(t.toLatin1().constData(), stderr);
        std::fflush(stderr);
        std::abort();
    }

    // Debug messages go to the file only and never to the view.
    if (type == QtDebugMsg) {
        writeToLog(t);
        return;
    }
    if (log_level == LOG_FULL && type == QtInfoMsg)
        writeToLog(t);
    writeToTerminal(shown, messageFormat, prefixFormat, style.prefix);
}

void Logger::writeToTerminal(const QString& text, QTextCharFormat messageFormat, QTextCharFormat prefixFormat,
                             const char* prefix)
{
    // An installed and enabled terminalWriter takes the output in place of the text view.
    if (terminalWriter && terminalWriterEnabled) {
        terminalWriter(text, messageFormat, prefixFormat, prefix);
        return;
    }
    if (!logTextEdit)
        return;

    // Moving to the end first keeps new text after everything already shown, wherever the user
    // left the cursor.
    logTextEdit->moveCursor(QTextCursor::End);
    QTextCursor cursor = logTextEdit->textCursor();
    cursor.insertText(QString::fromUtf8(prefix), prefixFormat);
    cursor.insertText(text, messageFormat);
    logTextEdit->setTextCursor(cursor);
    logTextEdit->verticalScrollBar()->setValue(logTextEdit->verticalScrollBar()->maximum());
}

void Logger::recolorExistingText()
{
    if (!logTextEdit)
        return;

    QTextCharFormat textFormat;
    textFormat.setForeground(QBrush(paletteTextColour()));

    QTextDocument* document = logTextEdit->document();
    QTextCursor cursor(document);
    // The whole pass forms one edit block, so it is one undo step.
    cursor.beginEditBlock();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        // length - 1 leaves out the block separator.
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        // Every line first returns to the palette text colour, then a recognised prefix is
        // coloured and bolded again.
        cursor.mergeCharFormat(textFormat);

        const QString line = block.text();
        for (const ViewStyle& entry : kRecolourTable) {
            const QLatin1String prefix(entry.prefix);
            if (!line.startsWith(prefix))
                continue;
            QTextCharFormat prefixFormat;
            prefixFormat.setForeground(QBrush(QColor(QLatin1String(entry.colour))));
            prefixFormat.setFontWeight(700);
            cursor.setPosition(block.position());
            cursor.setPosition(block.position() + prefix.size(), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(prefixFormat);
            break;
        }
    }
    cursor.endEditBlock();
}

void Logger::slotLog(QString msg)
{
    // Raising the text again as critical sends it through logHandler, so it reaches the file and
    // the view with the error prefix.
    qCritical() << msg;
}

void Logger::appendToCerrLine(const QString& text)
{
    // Every line feed ends one message; the rest waits for the next write.
    qsizetype start = 0;
    // For example, "ab\ncd" emits "ab" and keeps "cd", and a later "e\n" emits "cde". A line with
    // no line feed is never emitted.
    for (qsizetype end = text.indexOf(QLatin1Char('\n')); end >= 0; end = text.indexOf(QLatin1Char('\n'), start)) {
        cerrLineBuffer.append(QStringView(text).mid(start, end - start));
        const QString line = cerrLineBuffer;
        cerrLineBuffer.clear();
        emit log(line);
        start = end + 1;
    }
    cerrLineBuffer.append(QStringView(text).mid(start));
}

std::streamsize Logger::xsputn(const char* s, std::streamsize n)
{
    const qsizetype size = n < 0 ? qsizetype(std::char_traits<char>::length(s)) : qsizetype(n);
    // The bytes are read as Latin-1, and all n are reported as written so the stream never sees a
    // short write.
    appendToCerrLine(QString::fromLatin1(s, size));
    return n;
}

int Logger::overflow(int c)
{
    // End-of-file is answered with a non-eof value, which the stream reads as success.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    appendToCerrLine(QString(QLatin1Char(traits_type::to_char_type(c))));
    return c;
}
