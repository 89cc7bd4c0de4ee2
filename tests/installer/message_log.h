/*
 * Installs a process-wide Qt message handler while alive and stores each message as a "<type>
 * <text>" line. A static pointer names the live log; the static handler reads it, and a mutex
 * guards the list so other threads can append while tests read copies. Constructing a second log
 * re-points the pointer, and either destructor clears it.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records Qt messages while alive, from any thread, as "<type> <text>" lines with the types
// debug, info, warning, critical.
class MessageLog
{
public:
    MessageLog()
    {
        // Set before installing the handler, so a message arriving right after installation
        // already finds the log.
        active() = this;
        previous_ = qInstallMessageHandler(&MessageLog::handler);
    }
    ~MessageLog()
    {
        // Restores the handler that was active at construction; handler itself never forwards to
        // it, so messages are swallowed while the log lives.
        qInstallMessageHandler(previous_);
        active() = nullptr;
    }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    // Lines of the given type ("info", "warning", ...).
    QStringList lines(const QString& type) const
    {
        // Filters a locked copy and strips the prefix: type "warning" turns "warning disk full"
        // into "disk full".
        QStringList texts;
        const QString prefix = type + QLatin1Char(' ');
        for (const QString& line : lines()) {
            if (line.startsWith(prefix))
                texts.append(line.mid(prefix.size()));
        }
        return texts;
    }

private:
    static MessageLog*& active()
    {
        static MessageLog* log = nullptr;
        return log;
    }
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        MessageLog* log = active();
        if (!log)
            return;
        // Fallback for any type outside the switch; fatal messages are recorded as "fatal".
        const char* name = "debug";
        switch (type) {
        case QtDebugMsg: name = "debug"; break;
        case QtInfoMsg: name = "info"; break;
        case QtWarningMsg: name = "warning"; break;
        case QtCriticalMsg: name = "critical"; break;
        case QtFatalMsg: name = "fatal"; break;
        }
        QMutexLocker lock(&log->mutex_);
        log->lines_.append(QLatin1String(name) + QLatin1Char(' ') + text);
    }

    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QStringList lines_;
};
