/*
 * A test helper that installs a Qt message handler for as long as it lives. The handler adds each
 * message, with a one-letter tag, to a list shared by the whole process and guarded by a mutex.
 * The previous handler is put back on destruction. Captured messages are not passed on to the
 * previous handler.
 */
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects Qt messages as "W: text" / "I: text" / "D: text" / "C: text" while alive.
class LogCapture {
public:
    LogCapture()
    {
        // Each new capture starts empty; lines from an earlier capture are dropped.
        lines().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }

    static QStringList all()
    {
        // Returns a copy taken under the lock; contains, hasPrefix and countPrefix all work on
        // such a copy.
        QMutexLocker lock(&mutex());
        return lines();
    }
    static bool contains(const QString& line) { return all().contains(line); }
    static bool hasPrefix(const QString& prefix)
    {
        for (const QString& l : all())
            if (l.startsWith(prefix))
                return true;
        return false;
    }
    static int countPrefix(const QString& prefix)
    {
        int n = 0;
        for (const QString& l : all())
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    static void clear()
    {
        QMutexLocker lock(&mutex());
        lines().clear();
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& msg)
    {
        const char* tag = "D";
        switch (type) {
        case QtDebugMsg: tag = "D"; break;
        case QtInfoMsg: tag = "I"; break;
        case QtWarningMsg: tag = "W"; break;
        case QtCriticalMsg: tag = "C"; break;
        // Fatal messages are tagged "F".
        case QtFatalMsg: tag = "F"; break;
        }
        QMutexLocker lock(&mutex());
        lines().append(QString::fromLatin1(tag) + QStringLiteral(": ") + msg);
    }
    static QStringList& lines()
    {
        // Function-local statics give one list and one mutex for every capture, created on first
        // use.
        static QStringList l;
        return l;
    }
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    QtMessageHandler m_previous = nullptr;
};
