#pragma once

#include "foundation/logger.h"

#include <QColor>
#include <QString>

class QTextEdit;

// Colour of a log line's prefix by its tag ("[SUCCESS]", "[WARNING]", "[ERROR]", "[FATAL",
// "[DEBUG]"; case-sensitive, first match wins); any other prefix is drawn in the info blue.
QColor logPrefixColour(const QString& prefix);

// The window's log writer bound to view: appends the prefix in its tag's colour and the
// text in the one message colour at the end of the view, then scrolls to the bottom.
// A view that is gone by the time a line arrives is skipped.
Logger::TerminalWriter makeLogViewWriter(QTextEdit* view);

// Makes view the log view of logger: registers it and exchanges the writer while the hook
// is switched off.
void attachLogView(Logger& logger, QTextEdit* view);

// Empties the writer and detaches the view; the text already in the view stays.
void detachLogView(Logger& logger);
