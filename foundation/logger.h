#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QTextCharFormat>
#include <QtGlobal>

#include <functional>
#include <streambuf>

class QTextEdit;

// Routing level of the log view side.
enum LoggerLevel : qint32 {
    LOG_LIGHT = 0,
    LOG_FULL = 1,
};
Q_DECLARE_METATYPE(LoggerLevel)

// The process-wide log sink: installs the Qt message handler, appends message lines to
// the day's log file, draws messages into an attached log view on the GUI thread and
// re-logs text written to std::cerr as critical messages.
class Logger : public QObject, public std::basic_streambuf<char>
{
    Q_OBJECT

public:
    using TerminalWriter = std::function<void(const QString& text, QTextCharFormat messageFormat,
                                              QTextCharFormat prefixFormat, const char* prefix)>;

    // Creates the Logger on the first call, counts the reference and trims the logs folder.
    static Logger* getInstance(QString appName);
    // Releases one reference; the last one deletes the Logger.
    static void putInstance();

    QString getLogFilePath() const;

    static void logHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);
    // Appends one view-side line (text ends with its own line feed).
    void writeToLog(const QString& text);

    // Attaches a log view; null detaches it.
    static void setTextEdit(QTextEdit* textEdit);
    void writeToTerminal(const QString& text, QTextCharFormat messageFormat, QTextCharFormat prefixFormat,
                         const char* prefix);
    void recolorExistingText();

    // Drawing hook of the window; used only while a view is attached and the flag is set.
    TerminalWriter terminalWriter;
    bool terminalWriterEnabled = true;

signals:
    void log(QString msg);
    void signalNewLogMsg(QtMsgType type, QString msg);

public slots:
    void slotLog(QString msg);
    void logHandlerWorker(QtMsgType type, QString msg);
    void slotLogLevel(LoggerLevel level);

protected:
    int overflow(int c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    Logger();
    ~Logger() override;

    void appendToCerrLine(const QString& text);

    std::streambuf* previousCerrBuffer = nullptr;
    QString cerrLineBuffer;
    QString logFilePath;

    static Logger* logger;
    static int refCount;
    static QTextEdit* logTextEdit;
    static LoggerLevel log_level;
    static QMutex log_file_mutex;
    // Application name of the latest getInstance; names the per-user folder.
    static QString AppName;
};

// Opens the day's log file, writes the session header and returns its path, or an
// empty string when the file cannot be opened.
QString initLogFileAndWriteSessionHeader(const QString& appName);
