/*
 * Asks an outside peer broker for a test peer by exchanging small files in the folder named by
 * ZEB_TEST_PEER_BROKER. The constructor writes a request file, polls for the matching answer, and
 * takes the port from an answer of the form "port X"; any other outcome fills the error instead.
 * The destructor asks the broker to release the peer and waits for its confirmation.
 */
#include "brokered_peer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <optional>

namespace zebtest {
namespace {
// Numbers each request of this process; with the pid it makes the file names unique, e.g. the
// third request of pid 4120 is "4120-2".
std::atomic<int> nextRequest{0};

// Writes the file under a name of its own and renames it, so that the broker sees it whole.
bool writeWhole(const QString& path, const QByteArray& bytes)
{
    const QString temporary = path + QStringLiteral(".tmp");
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return QFile::rename(temporary, path);
}

// The file's bytes once it is there; nullopt when it does not appear within timeoutMs.
std::optional<QByteArray> waitForFile(const QString& path, int timeoutMs)
{
    // The expiry check follows the open attempt, so even a zero timeout reads once.
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
        if (deadline.hasExpired())
            return std::nullopt;
        QThread::msleep(5);
    }
}
} // namespace

BrokeredPeer::BrokeredPeer(const QStringList& arguments, int answerTimeoutMs)
{
    const QString folder = QDir::fromNativeSeparators(qEnvironmentVariable("ZEB_TEST_PEER_BROKER"));
    if (folder.isEmpty()) {
        m_error = QStringLiteral("no peer broker: ZEB_TEST_PEER_BROKER is not set (tests/windows/with_peer_broker.sh "
                                 "runs one around the test)");
        return;
    }
    const QString base = folder + QStringLiteral("/%1-%2").arg(QCoreApplication::applicationPid()).arg(nextRequest++);
    if (!writeWhole(base + QStringLiteral(".request"), arguments.join('\n').toUtf8() + '\n')) {
        m_error = QStringLiteral("cannot write the request %1.request").arg(base);
        return;
    }
    // Set once the request exists, even if the answer later fails, so the destructor releases
    // every request actually made and nothing else.
    m_base = base;
    const std::optional<QByteArray> answer = waitForFile(base + QStringLiteral(".answer"), answerTimeoutMs);
    if (!answer) {
        m_error =
            QStringLiteral("the peer broker did not answer %1.request within %2 ms").arg(base).arg(answerTimeoutMs);
        return;
    }
    const QString line = QString::fromUtf8(*answer).trimmed();
    // An answer "port COM5\n" trims to "port COM5", and mid(5) gives "COM5".
    if (line.startsWith(QStringLiteral("port ")))
        m_port = line.mid(5);
    else
        m_error = QStringLiteral("the peer broker answered %1.request: %2").arg(base, line);
}

BrokeredPeer::~BrokeredPeer()
{
    if (m_base.isEmpty())
        return;
    const QString released = m_base + QStringLiteral(".released");
    if (!writeWhole(m_base + QStringLiteral(".release"), {}))
        qWarning("cannot write the release %s.release", qPrintable(m_base));
    else if (!waitForFile(released, 10000))
        qWarning("the peer broker did not release %s within 10 s", qPrintable(m_base));
    // Removed even when the wait failed.
    QFile::remove(released);
}

} // namespace zebtest
