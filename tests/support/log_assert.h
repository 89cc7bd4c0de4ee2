#pragma once

// Log assertions that, when they fail, print the log lines they looked through.
//
//   ZEB_VERIFY_LOGGED(capture, text)              some message has exactly this text
//   ZEB_VERIFY_LOGGED_AS(capture, type, text)     some message of that type has exactly this text
//   ZEB_VERIFY_NOT_LOGGED(capture, text)          no message has this text
//   ZEB_VERIFY_NOT_LOGGED_AS(capture, type, text)
//   ZEB_VERIFY_LOGGED_STARTING(capture, type, prefix)  some message of that type begins with prefix
//   ZEB_VERIFY_NOT_LOGGED_STARTING(capture, type, prefix)
//   ZEB_VERIFY_LOGGED_CONTAINING(capture, part)   some message holds part in its text
//   ZEB_VERIFY_NOT_LOGGED_CONTAINING(capture, part)
//   ZEB_VERIFY_LINE(lines, text)                  a list of log lines holds text (e.g. lines a rig
//   ZEB_VERIFY_NO_LINE(lines, text)               or a window collected)
//   ZEB_VERIFY_LINE_STARTING(lines, prefix)
//   ZEB_VERIFY_LINE_CONTAINING(lines, part)
//   ZEB_VERIFY_NO_LINE_CONTAINING(lines, part)
//
// capture is a zebtest::MessageCapture; like QVERIFY they return from the test function on failure.

#include "message_capture.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zebtest {

enum class LineMatch { Exact, Prefix, Part };

// Reports through QTest; false when the check failed.
// How many lines begin with prefix.
int countStarting(const QStringList& lines, const QString& prefix);

bool verifyLines(const QStringList& lines, const QString& text, LineMatch match, bool wanted, const char* expression,
                 const char* file, int line);
bool verifyLogged(const MessageCapture& capture, std::optional<QtMsgType> type, const QString& text, LineMatch match,
                  bool wanted, const char* expression, const char* file, int line);

} // namespace zebtest

#define ZEB_LOG_CHECK_(call)                                                                                           \
    do {                                                                                                               \
        if (!(call))                                                                                                   \
            return;                                                                                                    \
    } while (false)

#define ZEB_VERIFY_LOGGED(capture, text)                                                                               \
    ZEB_LOG_CHECK_(zebtest::verifyLogged(capture, std::nullopt, text, zebtest::LineMatch::Exact, true, #text,          \
                                         __FILE__, __LINE__))
#define ZEB_VERIFY_LOGGED_AS(capture, type, text)                                                                      \
    ZEB_LOG_CHECK_(                                                                                                    \
        zebtest::verifyLogged(capture, type, text, zebtest::LineMatch::Exact, true, #text, __FILE__, __LINE__))
#define ZEB_VERIFY_NOT_LOGGED(capture, text)                                                                           \
    ZEB_LOG_CHECK_(zebtest::verifyLogged(capture, std::nullopt, text, zebtest::LineMatch::Exact, false, #text,         \
                                         __FILE__, __LINE__))
#define ZEB_VERIFY_NOT_LOGGED_AS(capture, type, text)                                                                  \
    ZEB_LOG_CHECK_(                                                                                                    \
        zebtest::verifyLogged(capture, type, text, zebtest::LineMatch::Exact, false, #text, __FILE__, __LINE__))
#define ZEB_VERIFY_LOGGED_STARTING(capture, type, prefix)                                                              \
    ZEB_LOG_CHECK_(                                                                                                    \
        zebtest::verifyLogged(capture, type, prefix, zebtest::LineMatch::Prefix, true, #prefix, __FILE__, __LINE__))
#define ZEB_VERIFY_NOT_LOGGED_STARTING(capture, type, prefix)                                                          \
    ZEB_LOG_CHECK_(                                                                                                    \
        zebtest::verifyLogged(capture, type, prefix, zebtest::LineMatch::Prefix, false, #prefix, __FILE__, __LINE__))
#define ZEB_VERIFY_LOGGED_CONTAINING(capture, part)                                                                    \
    ZEB_LOG_CHECK_(                                                                                                    \
        zebtest::verifyLogged(capture, std::nullopt, part, zebtest::LineMatch::Part, true, #part, __FILE__, __LINE__))
#define ZEB_VERIFY_NOT_LOGGED_CONTAINING(capture, part)                                                                \
    ZEB_LOG_CHECK_(zebtest::verifyLogged(capture, std::nullopt, part, zebtest::LineMatch::Part, false, #part,          \
                                         __FILE__, __LINE__))
#define ZEB_VERIFY_LINE(lines, text)                                                                                   \
    ZEB_LOG_CHECK_(zebtest::verifyLines(lines, text, zebtest::LineMatch::Exact, true, #text, __FILE__, __LINE__))
#define ZEB_VERIFY_NO_LINE(lines, text)                                                                                \
    ZEB_LOG_CHECK_(zebtest::verifyLines(lines, text, zebtest::LineMatch::Exact, false, #text, __FILE__, __LINE__))
#define ZEB_VERIFY_LINE_STARTING(lines, prefix)                                                                        \
    ZEB_LOG_CHECK_(zebtest::verifyLines(lines, prefix, zebtest::LineMatch::Prefix, true, #prefix, __FILE__, __LINE__))
#define ZEB_VERIFY_LINE_CONTAINING(lines, part)                                                                        \
    ZEB_LOG_CHECK_(zebtest::verifyLines(lines, part, zebtest::LineMatch::Part, true, #part, __FILE__, __LINE__))
#define ZEB_VERIFY_NO_LINE_CONTAINING(lines, part)                                                                     \
    ZEB_LOG_CHECK_(zebtest::verifyLines(lines, part, zebtest::LineMatch::Part, false, #part, __FILE__, __LINE__))
