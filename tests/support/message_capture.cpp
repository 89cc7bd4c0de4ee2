/*
 * Routes Qt messages through one process-wide capture: install() makes a MessageCapture current
 * and puts handle() in front of Qt's handler, and handle() records each message, fires matching
 * one-shot hooks, calls the observer and hands the message on to the forward and previous
 * handlers. One static mutex guards the current pointer and all capture state; handle() collects
 * what it must call under that lock and calls it after releasing it.
 */
#include "message_capture.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTest>

#include <cstdio>
#include <vector>

namespace zebtest {

namespace {

// Guards the current capture and everything it records.
QMutex& captureMutex()
{
    static QMutex mutex;
    return mutex;
}

// Only one capture is current at a time; install() of another capture replaces it here.
MessageCapture*& currentCapture()
{
    static MessageCapture* capture = nullptr;
    return capture;
}

} // namespace

const char* typeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    // Fallback for a value outside the listed message types.
    return "debug";
}

QString describe(const LoggedMessage& message)
{
    return QLatin1String(typeName(message.type)) + QLatin1Char(' ') + message.text;
}

bool verbose()
{
    // Read once per process on the first call; later changes to the variable have no effect.
    static const bool on = qEnvironmentVariableIntValue("ZEB_TEST_VERBOSE") == 1;
    return on;
}

MessageCapture::MessageCapture(Start start)
{
    if (start == Start::Now)
        install();
}

MessageCapture::~MessageCapture()
{
    // uninstall() returns at once when the capture is not installed, so a Start::Later capture
    // that never ran leaves the handler alone.
    uninstall();
    reportIfFailed();
}

void MessageCapture::install()
{
    {
        QMutexLocker lock(&captureMutex());
        currentCapture() = this;
        isInstalled = true;
    }
    // Installing again puts the capture back in front of a handler installed since (QTest puts in
    // its own for each test class it runs).
    const QtMessageHandler before = qInstallMessageHandler(&MessageCapture::handle);
    // When this capture was already in front, qInstallMessageHandler returns handle itself;
    // keeping the earlier previous stops handle from passing messages on to itself in a loop.
    if (before != &MessageCapture::handle) {
        QMutexLocker lock(&captureMutex());
        previous = before;
    }
}

void MessageCapture::uninstall()
{
    QtMessageHandler restore = nullptr;
    {
        QMutexLocker lock(&captureMutex());
        if (!isInstalled)
            return;
        isInstalled = false;
        if (currentCapture() == this)
            currentCapture() = nullptr;
        restore = previous;
    }
    // Done outside the lock; puts back the handler that was in front at the last install() that
    // found another handler there.
    qInstallMessageHandler(restore);
}

bool MessageCapture::installed() const
{
    QMutexLocker lock(&captureMutex());
    return isInstalled;
}

void MessageCapture::setPassOn(bool on)
{
    QMutexLocker lock(&captureMutex());
    passOn = on;
}

void MessageCapture::setForward(QtMessageHandler handler)
{
    QMutexLocker lock(&captureMutex());
    forward = handler;
}

void MessageCapture::onMessage(QtMsgType type, const QString& prefix, std::function<void()> action)
{
    QMutexLocker lock(&captureMutex());
    hooks.push_back({type, prefix, std::move(action), false});
}

void MessageCapture::setObserver(std::function<void(QtMsgType, const QString&)> watch)
{
    QMutexLocker lock(&captureMutex());
    observer = std::move(watch);
}

QList<LoggedMessage> MessageCapture::messages() const
{
    QMutexLocker lock(&captureMutex());
    return recorded;
}

QStringList MessageCapture::texts() const
{
    QStringList out;
    // messages() copies the list under the lock, so the filtering here needs no lock.
    for (const LoggedMessage& message : messages())
        out.append(message.text);
    return out;
}

QStringList MessageCapture::texts(QtMsgType type) const
{
    QStringList out;
    for (const LoggedMessage& message : messages()) {
        if (message.type == type)
            out.append(message.text);
    }
    return out;
}

QStringList MessageCapture::lines() const
{
    QStringList out;
    for (const LoggedMessage& message : messages())
        out.append(describe(message));
    return out;
}

bool MessageCapture::contains(const QString& text) const
{
    return texts().contains(text);
}

bool MessageCapture::contains(QtMsgType type, const QString& text) const
{
    return count(type, text) > 0;
}

int MessageCapture::count(QtMsgType type, const QString& text) const
{
    // Counts only messages whose whole text equals text.
    return int(texts(type).count(text));
}

bool MessageCapture::anyStartsWith(QtMsgType type, const QString& prefix) const
{
    for (const QString& text : texts(type)) {
        if (text.startsWith(prefix))
            return true;
    }
    return false;
}

bool MessageCapture::anyContains(const QString& part) const
{
    for (const QString& text : texts()) {
        if (text.contains(part))
            return true;
    }
    return false;
}

void MessageCapture::clear()
{
    QMutexLocker lock(&captureMutex());
    // Handlers, passOn and the installed state stay as they are.
    recorded.clear();
    hooks.clear();
    observer = nullptr;
}

// Prints only while a test function is running and has failed.
void MessageCapture::reportIfFailed() const
{
    // Verbose captures printed every message as it came.
    if (!verbose() && QTest::currentTestFunction() && QTest::currentTestFailed())
        print("the test failed");
}

void MessageCapture::print(const char* reason) const
{
    const QList<LoggedMessage> all = messages();
    const char* function = QTest::currentTestFunction();
    const char* tag = QTest::currentDataTag();
    // The header reads e.g. --- 2 captured messages of send(slow) (the test failed) ---; with no
    // data tag the parentheses stay empty, with no test function the of part is left out.
    QByteArray out = "--- " + QByteArray::number(all.size()) + " captured messages";
    if (function) {
        out += " of " + QByteArray(function) + "(";
        if (tag)
            out += tag;
        out += ")";
    }
    out += " (" + QByteArray(reason) + ") ---\n";
    for (const LoggedMessage& message : all)
        out += "  " + describe(message).toUtf8() + '\n';
    out += "--- end of captured messages ---\n";
    std::fputs(out.constData(), stderr);
    std::fflush(stderr);
}

void MessageCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::vector<std::function<void()>> due;
    std::function<void(QtMsgType, const QString&)> watch;
    QtMessageHandler first = nullptr;
    QtMessageHandler second = nullptr;
    {
        QMutexLocker lock(&captureMutex());
        // With no current capture the message is dropped and no other handler sees it.
        MessageCapture* self = currentCapture();
        if (!self)
            return;
        self->recorded.append({type, text});
        if (verbose()) {
            const QByteArray line = "[captured] " + describe({type, text}).toUtf8() + '\n';
            std::fputs(line.constData(), stderr);
        }
        for (Hook& hook : self->hooks) {
            // done is set under the lock, so a hook fires once even when two threads log matching
            // messages at the same moment.
            if (!hook.done && hook.type == type && text.startsWith(hook.prefix)) {
                hook.done = true;
                due.push_back(hook.action);
            }
        }
        watch = self->observer;
        first = self->forward;
        // Skipping previous when it equals forward keeps one handler from getting a message twice.
        if (self->passOn && self->previous != self->forward)
            second = self->previous;
    }
    // Called after the lock is released because QMutex is not recursive: an observer, hook or
    // handler that logs or calls a member of the capture would otherwise deadlock. The order is
    // observer, hooks, forward, then previous.
    if (watch)
        watch(type, text);
    for (const auto& action : due)
        action();
    if (first)
        first(type, context, text);
    if (second)
        second(type, context, text);
}

} // namespace zebtest
