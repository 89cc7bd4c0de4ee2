/*
 * Splits Windows command lines into arguments: splitFrom() reads arguments from a start index by
 * the quote and backslash rules, and splitWindowsCommandLine() reads the program name by its own
 * simpler rule before handing the rest to splitFrom().
 */
#include "windows_command_line.h"

namespace zebtest {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringList splitFrom(const QString& line, int i)
{
    QStringList args;
    const int n = int(line.size());
    for (;;) {
        // Trailing blanks end the loop here, so they add no empty argument.
        while (i < n && isBlank(line.at(i)))
            ++i;
        if (i >= n)
            break;
        QString arg;
        bool quoted = false;
        while (i < n) {
            const QChar c = line.at(i);
            if (!quoted && isBlank(c))
                break;
            if (c == u'\\') {
                int count = 0;
                while (i < n && line.at(i) == u'\\') {
                    ++count;
                    ++i;
                }
                // E.g. three backslashes then a quote give one backslash and a literal quote; two
                // give one backslash and leave the quote to toggle quoting.
                if (i < n && line.at(i) == u'"') {
                    arg += QString(count / 2, u'\\');
                    if (count % 2 == 1) {
                        arg += u'"';
                        ++i;
                    }
                    // even: the quote is read as a delimiter in the next round
                } else {
                    arg += QString(count, u'\\');
                }
                continue;
            }
            if (c == u'"') {
                // Inside a quoted part "" gives one quote and quoting goes on.
                if (quoted && i + 1 < n && line.at(i + 1) == u'"') {
                    arg += u'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // An argument written only as "" is kept as an empty string.
        args << arg;
    }
    return args;
}

} // namespace

QStringList splitWindowsArguments(const QString& arguments)
{
    return splitFrom(arguments, 0);
}

QStringList splitWindowsCommandLine(const QString& line)
{
    int i = 0;
    const int n = int(line.size());
    QString program;
    if (n > 0 && line.at(0) == u'"') {
        ++i;
        while (i < n && line.at(i) != u'"')
            program += line.at(i++);
        // An unclosed quote makes the rest of the line the program name.
        if (i < n)
            ++i;
    } else {
        while (i < n && !isBlank(line.at(i)))
            program += line.at(i++);
    }
    // Arguments start right after the closing quote, so "a"b gives program a and argument b; an
    // empty line gives one empty program name.
    return QStringList{program} + splitFrom(line, i);
}

} // namespace zebtest
