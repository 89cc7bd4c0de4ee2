#pragma once

// A Windows command-line splitter written from the documented rules of CommandLineToArgvW, to check
// the quoting the programs do for Windows.

#include <QString>
#include <QStringList>

namespace zebtest {

// Splits the argument part of a command line: white space separates arguments outside double
// quotes; 2n backslashes before a quote give n backslashes and the quote opens or closes a quoted
// part, 2n+1 give n backslashes and a literal quote; other backslashes are literal; "" inside a quoted
// part is a literal quote.
QStringList splitWindowsArguments(const QString& arguments);

// Splits a whole command line: the program name runs up to the next double quote when it starts
// with one (no escapes), else up to white space; the rest as splitWindowsArguments.
QStringList splitWindowsCommandLine(const QString& line);

} // namespace zebtest
