/*
 * Routes Logger output into a QTextEdit. The logger calls a closure once per line; the closure
 * colours the line's prefix by its tag and the text in one message colour, then appends both at
 * the view's end. Installing or removing that closure always happens with the logger's hook
 * switched off.
 */
#include "ui/log_view.h"

#include <QBrush>
#include <QPointer>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include <utility>

namespace {

const char* const kMessageColour = "#172033";

} // namespace

QColor logPrefixColour(const QString& prefix)
{
    // The "[FATAL" entry has no closing bracket, so any prefix that begins with it matches.
    static const std::pair<const char*, const char*> kByTag[] = {
        {"[SUCCESS]", "#238636"}, {"[WARNING]", "#9a6700"}, {"[ERROR]", "#cf222e"},
        {"[FATAL", "#cf222e"},    {"[DEBUG]", "#8a8f98"},
    };
    for (const auto& [tag, colour] : kByTag) {
        if (prefix.startsWith(QLatin1String(tag)))
            return QColor(colour);
    }
    return QColor("#0969da");
}

Logger::TerminalWriter makeLogViewWriter(QTextEdit* view)
{
    // The QPointer becomes null once the view is destroyed, which is what the early return checks.
    return [target = QPointer<QTextEdit>(view)](const QString& text, QTextCharFormat messageFormat,
                                                QTextCharFormat prefixFormat, const char* prefix) {
        if (!target)
            return;
        const QString prefixText = QString::fromLatin1(prefix);
        prefixFormat.setForeground(QBrush(logPrefixColour(prefixText)));
        messageFormat.setForeground(QBrush(QColor(kMessageColour)));

        // Moving a copy of the cursor to End appends after all existing text even if the user has
        // clicked or selected elsewhere. Setting it back leaves the view's cursor at the end.
        QTextCursor cursor = target->textCursor();
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(prefixText, prefixFormat);
        cursor.insertText(text, messageFormat);
        target->setTextCursor(cursor);
        QScrollBar* bar = target->verticalScrollBar();
        bar->setValue(bar->maximum());
    };
}

void attachLogView(Logger& logger, QTextEdit* view)
{
    Logger::setTextEdit(view);
    // Switching the hook off first means the logger never calls a half-replaced writer during the
    // exchange.
    logger.terminalWriterEnabled = false;
    logger.terminalWriter = makeLogViewWriter(view);
    logger.terminalWriterEnabled = true;
}

void detachLogView(Logger& logger)
{
    logger.terminalWriterEnabled = false;
    logger.terminalWriter = nullptr;
    logger.terminalWriterEnabled = true;
    Logger::setTextEdit(nullptr);
}
