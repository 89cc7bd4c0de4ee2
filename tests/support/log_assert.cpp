/*
 * Backs the log assertion macros: each check scans lines or captured messages for one text,
 * matched exactly, as a prefix or as a part, and compares whether it was found with whether it was
 * wanted. On a mismatch report() fails the current test through QTest and lists every line it
 * looked through.
 */
#include "log_assert.h"

#include <QTest>

namespace zebtest {

namespace {

bool matches(const QString& line, const QString& text, LineMatch match)
{
    switch (match) {
    case LineMatch::Exact:
        return line == text;
    case LineMatch::Prefix:
        return line.startsWith(text);
    case LineMatch::Part:
        return line.contains(text);
    }
    // Reached only for a value outside the three enumerators, which counts as no match.
    return false;
}

const char* matchWords(LineMatch match)
{
    switch (match) {
    case LineMatch::Exact:
        return "line";
    case LineMatch::Prefix:
        return "line beginning with";
    case LineMatch::Part:
        return "line holding";
    }
    return "line";
}

bool report(bool found, bool wanted, const QString& what, const QStringList& shown, const char* expression,
            const char* file, int line)
{
    if (found == wanted)
        return true;
    // For example a wanted prefix check over two lines reads: Missing line beginning with "ok"
    // among 2 log lines:, then each line indented on a row of its own.
    QString description = QStringLiteral("%1 %2 among %3 log lines:")
                              .arg(wanted ? QStringLiteral("Missing") : QStringLiteral("Unwanted"), what)
                              .arg(shown.size());
    for (const QString& l : shown)
        description += QStringLiteral("\n   ") + l;
    const QByteArray text = description.toUtf8();
    // qVerify(false, ...) records the failure at the caller's file and line and returns false; the
    // message bytes are held in a local so they outlive the call.
    return QTest::qVerify(false, expression, text.constData(), file, line);
}

} // namespace

int countStarting(const QStringList& lines, const QString& prefix)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

bool verifyLines(const QStringList& lines, const QString& text, LineMatch match, bool wanted, const char* expression,
                 const char* file, int line)
{
    bool found = false;
    for (const QString& l : lines)
        found = found || matches(l, text, match);
    const QString what = QStringLiteral("%1 \"%2\"").arg(QLatin1String(matchWords(match)), text);
    return report(found, wanted, what, lines, expression, file, line);
}

bool verifyLogged(const MessageCapture& capture, std::optional<QtMsgType> type, const QString& text, LineMatch match,
                  bool wanted, const char* expression, const char* file, int line)
{
    bool found = false;
    QStringList shown;
    for (const LoggedMessage& message : capture.messages()) {
        // The type only narrows what may match; shown keeps messages of every type, so a failure
        // lists the whole capture.
        if (!type || message.type == *type)
            found = found || matches(message.text, text, match);
        shown.append(describe(message));
    }
    QString what = QStringLiteral("%1 \"%2\"").arg(QLatin1String(matchWords(match)), text);
    if (type)
        what = QLatin1String(typeName(*type)) + QLatin1Char(' ') + what;
    return report(found, wanted, what, shown, expression, file, line);
}

} // namespace zebtest
