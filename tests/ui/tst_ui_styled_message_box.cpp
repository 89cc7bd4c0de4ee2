// The styled message box, driven as a user would: keys and clicks on the open modal box.

#include "form_window_rig.h"

#include "ui/styled_message_box.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

// Each test opens a real box; where it is modal, ModalDriver runs the opening call and hands the
// open box to a callback that reads what it shows and acts as a user would.
class UiStyledMessageBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void oneButtonBoxes_data();
    void oneButtonBoxes();
    void questionWithoutCancelText();
    void iconPainted_data();
    void iconPainted();
    void centredOnParentWindow();
    void titleOnOneLine_data();
    void titleOnOneLine();
    void screenshots();
};

namespace {

// User inputs that perform can replay against an open box.
enum class UserAction { ClickFirst, ClickSecond, Escape, Enter, CloseWindow };

// The tests rely on the order returned here matching the order the button texts were given, first
// button then the cancel one.
QList<QPushButton*> buttonsOf(QDialog* box)
{
    return box->findChildren<QPushButton*>();
}

QStringList buttonTexts(QDialog* box)
{
    QStringList texts;
    for (QPushButton* b : buttonsOf(box))
        texts << b->text();
    return texts;
}

// ClickSecond does nothing on a one-button box.
void perform(QDialog* box, UserAction action)
{
    const QList<QPushButton*> buttons = buttonsOf(box);
    switch (action) {
    case UserAction::ClickFirst:
        QTest::mouseClick(buttons.value(0), Qt::LeftButton);
        break;
    case UserAction::ClickSecond:
        if (buttons.size() > 1)
            QTest::mouseClick(buttons.at(1), Qt::LeftButton);
        break;
    case UserAction::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case UserAction::Enter:
        // Keys go where the focus is, as they would for a user.
        QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
        break;
    case UserAction::CloseWindow:
        box->close(); // what the title bar's close button does
        break;
    }
}

// What the open box showed, read while it was up.
struct Seen
{
    QString windowTitle, title, titleStyle, message;
    QStringList buttons;
    QString defaultButton;
    // Starts true so that, if read never ran, the !helpHint check fails instead of passing by
    // default.
    bool helpHint = true;

    // Finds labels by the object names titleLabel and messageLabel; defaultButton keeps the last
    // default button found and stays empty if there is none.
    void read(QDialog* box)
    {
        windowTitle = box->windowTitle();
        title = box->findChild<QLabel*>(QStringLiteral("titleLabel"))->text();
        titleStyle = box->findChild<QLabel*>(QStringLiteral("titleLabel"))->styleSheet();
        message = box->findChild<QLabel*>(QStringLiteral("messageLabel"))->text();
        buttons = buttonTexts(box);
        for (QPushButton* b : buttonsOf(box)) {
            if (b->isDefault())
                defaultButton = b->text();
        }
        helpHint = box->windowFlags().testFlag(Qt::WindowContextHelpButtonHint);
    }
};

} // namespace

// Registers UserAction with QVariant so it can be a QTest data column.
Q_DECLARE_METATYPE(UserAction)

void UiStyledMessageBoxTest::initTestCase()
{
    // screenshots saves into this directory; mkpath creates any missing parents and succeeds if it
    // already exists.
    QDir().mkpath(QStringLiteral(ZEB_UI_SCREENSHOT_DIR));
}

// question returns true exactly when the user declined: Exit and Enter give false, while Cancel,
// Escape and the close button give true.
void UiStyledMessageBoxTest::answers_data()
{
    QTest::addColumn<UserAction>("action");
    QTest::addColumn<bool>("declined");
    QTest::newRow("pressing Exit accepts") << UserAction::ClickFirst << false;
    QTest::newRow("Enter presses the default Exit") << UserAction::Enter << false;
    QTest::newRow("pressing Cancel declines") << UserAction::ClickSecond << true;
    QTest::newRow("Escape declines") << UserAction::Escape << true;
    QTest::newRow("the close button declines") << UserAction::CloseWindow << true;
}

void UiStyledMessageBoxTest::answers()
{
    QFETCH(UserAction, action);
    QFETCH(bool, declined);

    QWidget parent;
    parent.show();
    ModalDriver driver;
    Seen seen;
    // Starts at the opposite of the expected answer, so a question call that never assigned it
    // fails the comparison.
    bool answer = !declined;
    driver.run(
        [&] {
            answer = StyledMessageBox::question(&parent, "Close installer", "Are you sure you want to close installer?",
                                                "Exit", "Cancel");
        },
        [&](QDialog* box) {
            seen.read(box);
            perform(box, action);
        });

    // boxSeen shows the callback ran; !boxLeftOpen shows the action closed the box.
    QVERIFY(driver.boxSeen);
    QVERIFY(!driver.boxLeftOpen);
    QCOMPARE(answer, declined);
    // The title bar shows the type name, while the title argument goes to the title label.
    QCOMPARE(seen.windowTitle, QStringLiteral("Question"));
    QCOMPARE(seen.title, QStringLiteral("Close installer"));
    QCOMPARE(seen.message, QStringLiteral("Are you sure you want to close installer?"));
    QCOMPARE(seen.buttons, QStringList({"Exit", "Cancel"}));
    QCOMPARE(seen.defaultButton, QStringLiteral("Exit"));
    // The box must carry no context-help button in its title bar.
    QVERIFY(!seen.helpHint);
}

// result is the code QDialog::finished must report: pressing the single OK or Enter accepts, while
// Escape and the close button reject.
void UiStyledMessageBoxTest::oneButtonBoxes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<UserAction>("action");
    QTest::addColumn<QString>("windowTitle");
    QTest::addColumn<int>("result");

    QTest::newRow("information closed by OK")
        << int(StyledMessageBox::Information) << UserAction::ClickFirst << "Information" << int(QDialog::Accepted);
    QTest::newRow("warning closed by Enter")
        << int(StyledMessageBox::Warning) << UserAction::Enter << "Warning" << int(QDialog::Accepted);
    QTest::newRow("error closed by Escape")
        << int(StyledMessageBox::Error) << UserAction::Escape << "Error" << int(QDialog::Rejected);
    QTest::newRow("error closed by the close button")
        << int(StyledMessageBox::Error) << UserAction::CloseWindow << "Error" << int(QDialog::Rejected);
}

void UiStyledMessageBoxTest::oneButtonBoxes()
{
    QFETCH(int, type);
    QFETCH(UserAction, action);
    QFETCH(QString, windowTitle);
    QFETCH(int, result);

    QWidget parent;
    parent.show();
    ModalDriver driver;
    Seen seen;
    // Matches neither Accepted nor Rejected, so it survives only if finished never fires.
    int finished = -2;
    driver.run(
        [&] {
            // The title argument never reaches the title bar.
            const QString title = QStringLiteral("Firmware download failed");
            const QString text = QStringLiteral("The server did not answer.\nTry again later.");
            switch (type) {
            case StyledMessageBox::Information:
                StyledMessageBox::information(&parent, title, text);
                break;
            case StyledMessageBox::Warning:
                StyledMessageBox::warning(&parent, title, text);
                break;
            default:
                StyledMessageBox::error(&parent, title, text);
                break;
            }
        },
        [&](QDialog* box) {
            seen.read(box);
            // Connected inside the callback because the box exists only while the modal call runs.
            QObject::connect(box, &QDialog::finished, [&](int r) { finished = r; });
            perform(box, action);
        });

    QVERIFY(driver.boxSeen);
    QVERIFY(!driver.boxLeftOpen);
    QCOMPARE(finished, result);
    QCOMPARE(seen.windowTitle, windowTitle);
    QCOMPARE(seen.title, QStringLiteral("Firmware download failed"));
    // The style sheet must contain this exact text, spacing included.
    QVERIFY(seen.titleStyle.contains(QLatin1String("font-size: 15pt; font-weight: 700;")));
    QCOMPARE(seen.message, QStringLiteral("The server did not answer.\nTry again later."));
    // One-button boxes show only OK, and it is the default.
    QCOMPARE(seen.buttons, QStringList({"OK"}));
    QCOMPARE(seen.defaultButton, QStringLiteral("OK"));
}

// With empty cancel text only the Install button is shown; Enter still gives false, while Escape
// and the close button give true.
void UiStyledMessageBoxTest::questionWithoutCancelText()
{
    for (const UserAction action : {UserAction::CloseWindow, UserAction::Escape, UserAction::Enter}) {
        ModalDriver driver;
        Seen seen;
        bool answer = action == UserAction::Enter;
        // No parent, so the box is not tied to any window.
        driver.run([&] { answer = StyledMessageBox::question(nullptr, "Beta firmware", "Install it?", "Install", ""); },
                   [&](QDialog* box) {
                       seen.read(box);
                       perform(box, action);
                   });
        QVERIFY(driver.boxSeen);
        QCOMPARE(seen.buttons, QStringList({"Install"}));
        QCOMPARE(answer, action != UserAction::Enter);
    }
}

// points and colours give fixed pixels to check in the 31x31 icon; whiteGlyph asks for a count of
// near-white pixels in the middle, so the glyph is checked without fixing its exact shape.
void UiStyledMessageBoxTest::iconPainted_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<QPoint>>("points");
    QTest::addColumn<QStringList>("colours");
    QTest::addColumn<bool>("whiteGlyph");
    QTest::addColumn<QString>("windowTitle");

    QTest::newRow("warning: yellow triangle, brown mark")
        << int(StyledMessageBox::Warning) << QList<QPoint>{{8, 22}, {22, 22}, {15, 12}, {15, 23}}
        << QStringList{"#ffc107", "#ffc107", "#5d4037", "#5d4037"} << false << "Warning";
    QTest::newRow("error: red disc, white cross")
        << int(StyledMessageBox::Error) << QList<QPoint>{{15, 6}, {6, 15}, {15, 15}, {11, 11}}
        << QStringList{"#d32f2f", "#d32f2f", "#ffffff", "#ffffff"} << false << "Error";
    const QList<QPoint> disc = {{15, 5}, {6, 15}, {25, 15}};
    const QStringList blue = {"#0078d7", "#0078d7", "#0078d7"};
    QTest::newRow("question: blue disc with a white glyph")
        << int(StyledMessageBox::Question) << disc << blue << true << "Question";
    QTest::newRow("information: blue disc with a white glyph")
        << int(StyledMessageBox::Information) << disc << blue << true << "Information";
    // 7 is none of the named types; the row expects the information drawing and the window title
    // Message.
    QTest::newRow("unknown type: drawn as information, titled Message") << 7 << disc << blue << true << "Message";
}

void UiStyledMessageBoxTest::iconPainted()
{
    QFETCH(int, type);
    QFETCH(QList<QPoint>, points);
    QFETCH(QStringList, colours);
    QFETCH(bool, whiteGlyph);
    QFETCH(QString, windowTitle);

    // Built directly rather than through the static helpers, so it is shown without a modal loop
    // and can be grabbed once exposed.
    StyledMessageBox box(StyledMessageBox::Type(type), "Title", "Text");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.windowTitle(), windowTitle);
    auto* icon = box.findChild<QWidget*>(QStringLiteral("messageIcon"));
    QVERIFY(icon);
    QCOMPARE(icon->size(), QSize(31, 31));
    // Converted to ARGB32 so pixel() returns ARGB values whatever format the grab came back in.
    const QImage image = icon->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(31, 31));

    for (int i = 0; i < points.size(); ++i) {
        const QRgb pixel = image.pixel(points.at(i));
        // On failure the message names the point, its actual colour as #AARRGGBB and the expected
        // colour.
        QVERIFY2(sameColour(pixel, QColor(colours.at(i))),
                 qPrintable(QStringLiteral("(%1,%2) is %3, expected %4")
                                .arg(points.at(i).x())
                                .arg(points.at(i).y())
                                .arg(QColor::fromRgba(pixel).name(QColor::HexArgb), colours.at(i))));
    }
    if (whiteGlyph) {
        int white = 0;
        // Scans an 11-by-16 window (x 10 to 20, y 8 to 23) with a tolerance of 40; at least 6
        // near-white pixels count as a glyph.
        for (int y = 8; y < 24; ++y)
            for (int x = 10; x < 21; ++x)
                white += sameColour(image.pixel(x, y), Qt::white, 40) ? 1 : 0;
        QVERIFY2(white >= 6, qPrintable(QStringLiteral("%1 white pixels").arg(white)));
    }
}

// The parent given is an inner child widget, yet the box must centre on the top-level window.
void UiStyledMessageBoxTest::centredOnParentWindow()
{
    QWidget window;
    window.setGeometry(100, 80, 800, 600);
    auto* inner = new QWidget(&window);
    inner->setGeometry(500, 420, 120, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    ModalDriver driver;
    QPoint position, expected;
    driver.run([&] { StyledMessageBox::information(inner, "Done", "Installation complete."); },
               [&](QDialog* box) {
                   position = box->pos();
                   // With the window at 100,80 and 800x600, geometry().center() is (499,379),
                   // since QRect takes the integer middle of left and right edges; subtracting the
                   // box's own rect centre puts the box's middle there.
                   expected = window.geometry().center() - box->rect().center();
                   perform(box, UserAction::ClickFirst);
               });
    QVERIFY(driver.boxSeen);
    QCOMPARE(position, expected);

    // Without a parent the box stays where it was put.
    StyledMessageBox loose(StyledMessageBox::Information, "Done", "Installation complete.");
    loose.move(37, 41);
    loose.show();
    QVERIFY(QTest::qWaitForWindowExposed(&loose));
    // With no parent, showing the box must not move it.
    QCOMPARE(loose.pos(), QPoint(37, 41));
}

// The first three titles must fit on one line; the last is too long for any width the box reaches,
// so it must wrap.
void UiStyledMessageBoxTest::titleOnOneLine_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("oneLine");
    QTest::newRow("ZEB Installation Complete") << "ZEB Installation Complete" << true;
    QTest::newRow("Passwords mismatch") << "Passwords mismatch" << true;
    QTest::newRow("Failed on get versions list") << "Failed on get versions list" << true;
    QTest::newRow("a title too long for one line wraps")
        << "A title far too long to stand on one line of a message box, however wide it grows" << false;
}

// The box grows to keep a title on one line rather than wrapping it in the minimum width.
void UiStyledMessageBoxTest::titleOnOneLine()
{
    QFETCH(QString, title);
    QFETCH(bool, oneLine);
    StyledMessageBox box(StyledMessageBox::Information, title, "Short text.");
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* label = box.findChild<QLabel*>(QStringLiteral("titleLabel"));
    QVERIFY(label);
    // Label height divided by line spacing, truncated: one line when the height is under two line
    // spacings.
    const int lines = label->height() / label->fontMetrics().lineSpacing();
    QCOMPARE(lines == 1, oneLine);
    // The box is never narrower than 320 pixels, whatever the title.
    QVERIFY(box.width() >= 320);
}

// Saves a PNG of each box type under ZEB_UI_SCREENSHOT_DIR, named after the table's file field.
void UiStyledMessageBoxTest::screenshots()
{
    const struct
    {
        StyledMessageBox::Type type;
        const char* file;
        const char* title;
        const char* text;
    } boxes[] = {
        {StyledMessageBox::Information, "box_information", "ZEB Installation Complete",
         "The device was installed and reported to the server."},
        {StyledMessageBox::Warning, "box_warning", "Device not found", "Plug the ZEB device in and try again."},
        {StyledMessageBox::Error, "box_error", "Flashing failed", "The chip stopped answering while writing app.bin."},
        {StyledMessageBox::Question, "box_question", "Close installer", "Are you sure you want to close installer?"},
    };
    for (const auto& b : boxes) {
        // Only the question box gets Exit as its first button text; the others pass empty text,
        // with Cancel as the second text for every box.
        StyledMessageBox box(b.type, b.title, b.text, nullptr, b.type == StyledMessageBox::Question ? "Exit" : "",
                             "Cancel");
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QString file = QStringLiteral(ZEB_UI_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(b.file));
        // QPixmap::save returns false on failure; the message names the file that could not be
        // written.
        QVERIFY2(box.grab().save(file), qPrintable(file));
    }
}

QTEST_MAIN(UiStyledMessageBoxTest)

#include "tst_ui_styled_message_box.moc"
