// The window's log writer: colours and prefixes read back from the view's text formats.

#include "form_window_rig.h"

#include "support/message_capture.h"
#include "support/scratch.h"
#include "ui/log_view.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

class Logger;
namespace zebtest {
class TestHome;
}

// Slots that use logger() share one Logger, created on first use and released once in
// cleanupTestCase; the other slots drive makeLogViewWriter against a bare QTextEdit.
class UiLogViewTest : public QObject
{
    Q_OBJECT

    Logger& logger();

    // Created with the shared logger on first use and deleted in cleanupTestCase; stays null if no
    // test called logger().
    zebtest::TestHome* home = nullptr;
    // Instance from getInstance; reset to null after putInstance so cleanupTestCase releases it at
    // most once.
    Logger* sharedLogger = nullptr;

private slots:
    void prefixColours_data();
    void prefixColours();
    void keepsTheLoggersFormats();
    void appendsAtEndAndScrolls();
    void viewGoneMeansNoDrawing();
    void loggerMessagesThroughTheWriter_data();
    void loggerMessagesThroughTheWriter();
    void attachMovesTheLog();
    void detachStopsDrawing();
    void cleanupTestCase();
};

namespace {

// One run of uniformly formatted text read back from the view, keeping only the properties the
// tests compare.
struct Fragment
{
    QString text;
    QString colour;
    int weight;
    QString family;
};

// Walks every block and every fragment in document order; the tests expect the newline to show up
// as a block break rather than fragment text, so one written line yields exactly two fragments,
// prefix then message.
QList<Fragment> fragmentsOf(const QTextEdit& view)
{
    QList<Fragment> out;
    for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat format = f.charFormat();
            // QColor::name() gives lower-case #rrggbb, which is why every expected colour in the
            // tables is written that way.
            out.append({f.text(), format.foreground().color().name(), format.fontWeight(), format.font().family()});
        }
    }
    return out;
}

// Calls the writer the way the logger does: the text carries its own newline, both formats are
// left default and the prefix is a C string, so tests can check the writer without a Logger.
void writeLine(const Logger::TerminalWriter& writer, const QString& text, const char* prefix)
{
    writer(text + "\n", QTextCharFormat(), QTextCharFormat(), prefix);
}

// Colour each message fragment is expected to carry, whatever foreground the caller's message
// format asked for.
const QString kMessageColour = QStringLiteral("#172033");

} // namespace

// The TestHome is created before getInstance is called; later calls return the same instance.
Logger& UiLogViewTest::logger()
{
    if (!sharedLogger) {
        home = new zebtest::TestHome;
        sharedLogger = Logger::getInstance(QStringLiteral("ZEBDeviceInstaller"));
    }
    return *sharedLogger;
}

// Each row pairs a written prefix with the colour its fragment must get; the tag match is
// case-sensitive, and a lower-case or unknown tag gets the same colour as [INFO].
void UiLogViewTest::prefixColours_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("colour");
    QTest::newRow("success") << "[SUCCESS] "
                             << "#238636";
    QTest::newRow("info") << "[INFO] "
                          << "#0969da";
    QTest::newRow("warning") << "[WARNING] "
                             << "#9a6700";
    QTest::newRow("error") << "[ERROR] "
                           << "#cf222e";
    QTest::newRow("fatal error by the [FATAL rule") << "[FATAL ERROR] "
                                                    << "#cf222e";
    QTest::newRow("debug") << "[DEBUG] "
                           << "#8a8f98";
    QTest::newRow("lower-case tag falls to the default") << "[warning] "
                                                         << "#0969da";
    QTest::newRow("unknown tag falls to the default") << "[OK] "
                                                      << "#0969da";
}

void UiLogViewTest::prefixColours()
{
    QFETCH(QString, prefix);
    QFETCH(QString, colour);
    QTextEdit view;
    // The writer takes a const char*, so prefixBytes holds the Latin-1 bytes alive for the whole
    // call.
    const QByteArray prefixBytes = prefix.toLatin1();
    writeLine(makeLogViewWriter(&view), "Chip is ESP32-S3", prefixBytes.constData());

    // Expects the prefix and message in separate fragments, each with its own colour, and the
    // plain text to be prefix, message and newline joined.
    const QList<Fragment> f = fragmentsOf(view);
    QCOMPARE(f.size(), 2);
    QCOMPARE(f.at(0).text, prefix);
    QCOMPARE(f.at(0).colour, colour);
    QCOMPARE(f.at(1).text, QStringLiteral("Chip is ESP32-S3"));
    QCOMPARE(f.at(1).colour, kMessageColour);
    QCOMPARE(view.toPlainText(), prefix + "Chip is ESP32-S3\n");
}

// The caller's formats supply font family and weight, but not the foreground: magenta is asked for
// on both, yet the prefix gets the [INFO] colour and the message gets kMessageColour.
void UiLogViewTest::keepsTheLoggersFormats()
{
    QTextEdit view;
    QTextCharFormat prefixFormat, messageFormat;
    prefixFormat.setFont(QFont("Consolas", 10));
    prefixFormat.setFontWeight(700);
    prefixFormat.setForeground(Qt::magenta);
    messageFormat.setFont(QFont("Consolas", 10));
    messageFormat.setForeground(Qt::magenta);
    // The callable is invoked at once with the message format before the prefix format, the same
    // argument order writeLine uses.
    makeLogViewWriter (&view)("Erasing flash\n", messageFormat, prefixFormat, "[INFO] ");

    const QList<Fragment> f = fragmentsOf(view);
    QCOMPARE(f.size(), 2);
    QCOMPARE(f.at(0).colour, QStringLiteral("#0969da"));
    QCOMPARE(f.at(0).weight, 700);
    QCOMPARE(f.at(0).family, QStringLiteral("Consolas"));
    QCOMPARE(f.at(1).colour, kMessageColour);
    // Only the prefix format was made bold, so the message stays at normal weight.
    QCOMPARE(f.at(1).weight, int(QFont::Normal));
    QCOMPARE(f.at(1).family, QStringLiteral("Consolas"));

    // An absent prefix draws the text alone.
    QTextEdit bare;
    // A null prefix is allowed and adds no prefix fragment.
    makeLogViewWriter (&bare)("plain\n", messageFormat, prefixFormat, nullptr);
    QCOMPARE(bare.toPlainText(), QStringLiteral("plain\n"));
}

void UiLogViewTest::appendsAtEndAndScrolls()
{
    QTextEdit view;
    // Shown at a small fixed size so the 60 lines below overflow and the scroll bar gets a range.
    view.resize(300, 120);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const Logger::TerminalWriter writer = makeLogViewWriter(&view);
    for (int i = 0; i < 60; ++i)
        writeLine(writer, QStringLiteral("line %1").arg(i), "[INFO] ");

    // The user scrolled up and selected text at the top.
    QScrollBar* bar = view.verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // Scrolling to the top and selecting the first word acts like a user reading back; the next
    // write must still go to the end of the document, not at the cursor, and must scroll back to
    // the bottom.
    bar->setValue(0);
    QTextCursor selection(view.document());
    selection.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
    view.setTextCursor(selection);

    writeLine(writer, "newest line", "[WARNING] ");
    // The final newline leaves an empty string after the split, so the newest line is the
    // second-to-last entry.
    const QStringList lines = view.toPlainText().split('\n');
    QCOMPARE(lines.first(), QStringLiteral("[INFO] line 0"));
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("[WARNING] newest line"));
    QCOMPARE(lines.last(), QString());
    QCOMPARE(bar->value(), bar->maximum());
}

// The writer must hold the view in a way that lets it notice the view was deleted and then draw
// nothing, even though the document is still alive.
void UiLogViewTest::viewGoneMeansNoDrawing()
{
    // The document outlives the view that showed it, so what the writer draws stays readable.
    QTextDocument document;
    auto* view = new QTextEdit;
    view->setDocument(&document);
    const Logger::TerminalWriter writer = makeLogViewWriter(view);
    writeLine(writer, "while the view lives", "[INFO] ");
    QCOMPARE(document.toPlainText(), QStringLiteral("[INFO] while the view lives\n"));

    delete view;
    // Records Qt messages raised from here on; the empty list checked below means neither write
    // warned.
    zebtest::MessageCapture capture;
    writeLine(writer, "after the view is gone", "[INFO] ");
    // A writer made with no view at all must also do nothing.
    writeLine(makeLogViewWriter(nullptr), "no view at all", "[INFO] ");
    QCOMPARE(document.toPlainText(), QStringLiteral("[INFO] while the view lives\n"));
    QCOMPARE(capture.lines(), QStringList());
}

// Each row gives a Qt message type and text, and the prefix, prefix colour and message text the
// attached view must show.
void UiLogViewTest::loggerMessagesThroughTheWriter_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("prefix"); // empty: nothing is shown
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("text");

    // A leading [SUCCESS] tag is cut from the text but the space after it stays, so the message
    // fragment starts with a space.
    QTest::newRow("success tag at the front is not repeated") << int(QtInfoMsg) << "[SUCCESS] Firmware installed"
                                                              << "[SUCCESS] "
                                                              << "#238636"
                                                              << " Firmware installed";
    // A tag in the middle still picks the success prefix, but the text is kept whole.
    QTest::newRow("success tag in the middle") << int(QtInfoMsg) << "Image 2 [SUCCESS] verified"
                                               << "[SUCCESS] "
                                               << "#238636"
                                               << "Image 2 [SUCCESS] verified";
    QTest::newRow("information") << int(QtInfoMsg) << "Connected to /dev/ttyUSB0"
                                 << "[INFO] "
                                 << "#0969da"
                                 << "Connected to /dev/ttyUSB0";
    // Unrecognised tags are not cut: the line gets the [INFO] prefix and keeps its text.
    QTest::newRow("other tags stay as written") << int(QtInfoMsg) << "[OK] Flash erased"
                                                << "[INFO] "
                                                << "#0969da"
                                                << "[OK] Flash erased";
    QTest::newRow("warning") << int(QtWarningMsg) << "Flash size not confirmed"
                             << "[WARNING] "
                             << "#9a6700"
                             << "Flash size not confirmed";
    QTest::newRow("critical") << int(QtCriticalMsg) << "Device did not answer"
                              << "[ERROR] "
                              << "#cf222e"
                              << "Device did not answer";
    // Debug messages must not reach the view at all.
    QTest::newRow("debug stays out of the view") << int(QtDebugMsg) << "raw bytes 00 01"
                                                 << ""
                                                 << ""
                                                 << "";
}

void UiLogViewTest::loggerMessagesThroughTheWriter()
{
    QFETCH(int, type);
    QFETCH(QString, message);
    QFETCH(QString, prefix);
    QFETCH(QString, colour);
    QFETCH(QString, text);

    QTextEdit view;
    attachLogView(logger(), &view);
    // The message is passed as a "%s" argument, so any % inside it is not read as a format
    // directive.
    const QByteArray m = message.toUtf8();
    switch (type) {
    case QtDebugMsg:
        qDebug("%s", m.constData());
        break;
    case QtInfoMsg:
        qInfo("%s", m.constData());
        break;
    case QtWarningMsg:
        qWarning("%s", m.constData());
        break;
    // QtCriticalMsg, and any other value, goes to qCritical.
    default:
        qCritical("%s", m.constData());
        break;
    }
    // Detaching before the local view goes out of scope leaves the shared logger with no writer
    // for the next row.
    detachLogView(logger());

    const QList<Fragment> f = fragmentsOf(view);
    if (prefix.isEmpty()) {
        QCOMPARE(view.toPlainText(), QString());
        return;
    }
    QCOMPARE(f.size(), 2);
    QCOMPARE(f.at(0).text, prefix);
    QCOMPARE(f.at(0).colour, colour);
    // Through the logger the prefix is drawn bold.
    QCOMPARE(f.at(0).weight, 700);
    QCOMPARE(f.at(1).text, text);
    QCOMPARE(f.at(1).colour, kMessageColour);
    QCOMPARE(view.toPlainText(), prefix + text + "\n");
}

// Attaching again retargets the log with no detach in between; each message must land only in the
// view attached when it was logged.
void UiLogViewTest::attachMovesTheLog()
{
    FormWindowRig w;
    attachLogView(logger(), w.form.textLog);
    qInfo("Firmware list received");
    attachLogView(logger(), w.form.installerUpdateLog);
    qInfo("Downloading installer update");
    attachLogView(logger(), w.form.textLog);
    qInfo("Logged in");
    // Detaches so the shared logger holds nothing tied to the rig's form once it is destroyed.
    detachLogView(logger());

    QCOMPARE(w.form.textLog->toPlainText(), QStringLiteral("[INFO] Firmware list received\n[INFO] Logged in\n"));
    QCOMPARE(w.form.installerUpdateLog->toPlainText(), QStringLiteral("[INFO] Downloading installer update\n"));
}

// Detaching clears terminalWriter but leaves terminalWriterEnabled set, and a message logged
// afterwards reaches no view.
void UiLogViewTest::detachStopsDrawing()
{
    QTextEdit view;
    attachLogView(logger(), &view);
    QVERIFY(logger().terminalWriter);
    QVERIFY(logger().terminalWriterEnabled);
    detachLogView(logger());
    QVERIFY(!logger().terminalWriter);
    QVERIFY(logger().terminalWriterEnabled);
    qInfo("nobody is listening");
    QCOMPARE(view.toPlainText(), QString());
}

// Runs once after all tests: detaches, releases the instance with putInstance, then deletes the
// TestHome; only the TestHome step runs when no test used logger().
void UiLogViewTest::cleanupTestCase()
{
    if (sharedLogger) {
        detachLogView(*sharedLogger);
        Logger::putInstance();
        sharedLogger = nullptr;
    }
    delete home;
    home = nullptr;
}

QTEST_MAIN(UiLogViewTest)

#include "tst_ui_log_view.moc"
