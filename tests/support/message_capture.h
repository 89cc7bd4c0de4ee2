#pragma once

// One capture of Qt messages for every test suite.
//
// While installed it records every message (type and text) from any thread. When the test function
// that owns it fails, it prints what it recorded to standard error; with ZEB_TEST_VERBOSE=1 in the
// environment it prints every message as it comes instead ("[captured] <type> <text>"). Hooks run an action on the logging thread, before the logging call
// returns, the first time a message of a type begins with a text.

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace zebtest {

struct LoggedMessage
{
    QtMsgType type;
    QString text;
};

// "debug", "info", "warning", "critical", "fatal".
const char* typeName(QtMsgType type);
// "<type> <text>", as the captures print and list their messages.
QString describe(const LoggedMessage& message);
// True when ZEB_TEST_VERBOSE=1: captures print every message as it comes.
bool verbose();

class MessageCapture
{
public:
    enum class Start { Now, Later };

    // Start::Now installs the capture in front of the current handler at once.
    explicit MessageCapture(Start start = Start::Now);
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    // In front of whatever handler is current now (again, when called again); one capture is
    // installed at a time.
    void install();
    void uninstall();
    bool installed() const;

    // Every message is also handed on to the handler that was current at install().
    void setPassOn(bool passOn);
    // Every message is also handed to this handler (before the one of setPassOn, never twice).
    void setForward(QtMessageHandler handler);

    // Runs action once, the first time a message of type begins with prefix.
    void onMessage(QtMsgType type, const QString& prefix, std::function<void()> action);

    // Runs observer for every later message, on the logging thread, until clear().
    void setObserver(std::function<void(QtMsgType, const QString&)> observer);

    QList<LoggedMessage> messages() const;
    // Texts of every message, or of one type.
    QStringList texts() const;
    QStringList texts(QtMsgType type) const;
    // "<type> <text>" of every message.
    QStringList lines() const;

    bool contains(const QString& text) const;
    bool contains(QtMsgType type, const QString& text) const;
    int count(QtMsgType type, const QString& text) const;
    bool anyStartsWith(QtMsgType type, const QString& prefix) const;
    // Some message of any type holds part somewhere in its text.
    bool anyContains(const QString& part) const;

    // Forgets messages, hooks and the observer.
    void clear();

    // Prints what was recorded when the current test function failed; the destructor does this too. For a capture that outlives one test function, call it from
    // cleanup() and clear() afterwards.
    void reportIfFailed() const;
    void print(const char* reason) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    struct Hook
    {
        QtMsgType type;
        QString prefix;
        std::function<void()> action;
        bool done = false;
    };

    QList<LoggedMessage> recorded;
    std::vector<Hook> hooks;
    std::function<void(QtMsgType, const QString&)> observer;
    QtMessageHandler previous = nullptr;
    QtMessageHandler forward = nullptr;
    bool passOn = false;
    bool isInstalled = false;
};

} // namespace zebtest
