// The window form: pages, widgets, texts, fonts, sizes; the compiled-in resources and the
// pictures beside the program; a screenshot of every page.

#include "form_window_rig.h"

#include "ui/log_view.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

struct FormWindowRig;

// A Qt Test class that runs its slots in declaration order. initTestCase builds one FormWindowRig
// and keeps it in shared. widgets, echoModes and layouts only read that form. Every other test
// builds its own rig, so that showing, resizing, filling in or a changed working folder stays
// inside that test.
class UiFormTest : public QObject
{
    Q_OBJECT

    // One form for the read-only tables.
    FormWindowRig* shared = nullptr;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void widgets_data();
    void widgets();
    void pagesAndTabs();
    void echoModes_data();
    void echoModes();
    void widgetSettings();
    void layouts_data();
    void layouts();
    void spacers();
    void headerKeepsItsSize_data();
    void headerKeepsItsSize();
    void picturesBesideTheProgram();
    void missingPicturesLeaveLabelsEmpty();
    void compiledResources();
    void screenshots();
};

namespace {

// Qt reports this value as a widget's maximum width and height when no maximum was set. The
// unlimited column value and the fixed-height header row are built from it.
const int kMax = QWIDGETSIZE_MAX;

// Scoped change of the working folder, which the form's relative pictures are read from.
class WorkingDir
{
public:
    // The current folder is saved before switching. The destructor then restores it even when a
    // failing QCOMPARE or QVERIFY returns early from the test and destroys the locals.
    explicit WorkingDir(const QString& path) : saved(QDir::currentPath()) { QDir::setCurrent(path); }
    ~WorkingDir() { QDir::setCurrent(saved); }

private:
    QString saved;
};

// Returns what a fresh form shows in the widget. For labels and buttons that is their caption. For
// line edits, combo boxes and text edits it is the placeholder, because their content is empty.
// Any other class gives an empty string, which the table's "" rows expect.
QString shownText(QWidget* w)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(w))
        return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->placeholderText();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->placeholderText();
    if (auto* view = qobject_cast<QTextEdit*>(w))
        return view->placeholderText();
    return QString();
}

// The stacked-widget page a widget lives on.
QString pageOf(QWidget* w, QStackedWidget* stack)
{
    // Climbs parent by parent until it reaches the widget whose parent is the stack, and returns
    // that page's name. For example, LineEditUsernameLogin rises through its tab page and the tab
    // widget's own parents to auth. A widget outside the stack runs out of parents and gets an
    // empty string.
    for (; w; w = w->parentWidget()) {
        if (w->parentWidget() == stack)
            return w->objectName();
    }
    return QString();
}

} // namespace

void UiFormTest::initTestCase()
{
    // This fails at once with a clear message when the pictures were not deployed next to the
    // program. Without it the later picture tests would fail in less obvious ways.
    // ZEB_UI_PROGRAM_DIR is a string literal joined to the path at compile time.
    QVERIFY2(QFileInfo::exists(QStringLiteral(ZEB_UI_PROGRAM_DIR "/img/connect.png")),
             "pictures beside the program are missing");
    // Creates the screenshot folder and any parent folders. Saving a QImage does not create
    // missing folders, so screenshots depends on this step.
    QDir().mkpath(QStringLiteral(ZEB_UI_SCREENSHOT_DIR));
    // The rig is built once for the read-only tests and deleted in cleanupTestCase.
    shared = new FormWindowRig;
}

void UiFormTest::cleanupTestCase()
{
    delete shared;
    shared = nullptr;
}

void UiFormTest::widgets_data()
{
    // Each row checks one widget, found by its object name, which also serves as the row tag.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");

    // These are the sizes a QWidget reports when no minimum or maximum was set. Most rows
    // therefore assert that the form set no size limits.
    const QSize none(0, 0), unlimited(kMax, kMax);
    // An empty family skips the family check, and a point size of -1 or less skips the size check.
    // Boldness and both size limits are compared on every row.
    auto row = [](const char* name, const char* kind, const char* page, const QString& text, const char* family,
                  int points, bool bold, QSize min, QSize max) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind) << QString::fromLatin1(page)
                            << text << QString::fromLatin1(family) << points << bold << min << max;
    };
    const char* russo = "RussoOne";

    // The form caps this picture at 560 x 250. The screenshots test sets the plug picture to the
    // same cap.
    row("labelImage_start", "QLabel", "start", "", "", -1, false, none, QSize(560, 250));
    row("installPushButton", "QPushButton", "start", "Install ZEB", russo, 14, false, none, unlimited);

    row("tabWidget", "QTabWidget", "auth", "", "", -1, false, none, unlimited);
    row("LabelUsernameRegister", "QLabel", "auth", "Username", "", -1, false, none, unlimited);
    row("LineEditUsernameRegister", "QLineEdit", "auth", "Enter your username", "", -1, false, none, unlimited);
    row("LabelPasswordRegister", "QLabel", "auth", "Password", "", -1, false, none, unlimited);
    row("LineEditPasswordRegister", "QLineEdit", "auth", "Enter your password", "", -1, false, none, unlimited);
    row("LabelConfirmPasswordRegister", "QLabel", "auth", "Confirm Password", "", -1, false, none, unlimited);
    row("LineEditConfirmPasswordRegister", "QLineEdit", "auth", "Confirm your password", "", -1, false, none,
        unlimited);
    row("LabelEmailRegister", "QLabel", "auth", "Email", "", -1, false, none, unlimited);
    row("LineEditEmailRegister", "QLineEdit", "auth", "Enter your email", "", -1, false, none, unlimited);
    row("PushButtonRegister", "QPushButton", "auth", "Register", russo, 14, false, none, unlimited);
    row("LabelUsernameLogin", "QLabel", "auth", "Username", "", -1, false, none, unlimited);
    row("LineEditUsernameLogin", "QLineEdit", "auth", "Username", "", -1, false, none, unlimited);
    row("LabePasswordLogin", "QLabel", "auth", "Password", "", -1, false, none, unlimited);
    row("LineEditPasswordLogin", "QLineEdit", "auth", "Password", "", -1, false, none, unlimited);
    row("PushButtonLogin", "QPushButton", "auth", "Login", russo, 14, false, none, unlimited);
    row("PushButtonForgot", "QPushButton", "auth", "Forgot password?", "", -1, false, none, unlimited);
    row("LabelTokenReset", "QLabel", "auth", "Token", "", -1, false, none, unlimited);
    row("LineEditTokenReset", "QLineEdit", "auth", "Enter reset token", "", -1, false, none, unlimited);
    row("LabelPasswordReset", "QLabel", "auth", "Password", "", -1, false, none, unlimited);
    row("LineEditPasswordReset", "QLineEdit", "auth", "Enter your new password", "", -1, false, none, unlimited);
    row("LabelConfirmPasswordReset", "QLabel", "auth", "Confirm Password", "", -1, false, none, unlimited);
    row("LineEditConfirmPasswordReset", "QLineEdit", "auth", "Confirm your password", "", -1, false, none, unlimited);
    row("PushButtonReset", "QPushButton", "auth", "Reset", russo, 14, false, none, unlimited);

    row("labelAccessStatusTitle", "QLabel", "accessStatus", "ZEB access is not enabled", "Segoe UI", 18, true, none,
        unlimited);
    row("labelAccessStatusMessage", "QLabel", "accessStatus",
        "ZEB access is not enabled for this account. Please contact support. After support enables access, "
        "click Check status again.",
        "", -1, false, QSize(0, 112), QSize(760, 180));
    row("pushButtonCheckAccessAgain", "QPushButton", "accessStatus", "Check status again", russo, 14, false,
        QSize(270, 92), unlimited);
    row("pushButtonAccessLogout", "QPushButton", "accessStatus", "Use another account", "Segoe UI", 10, false, none,
        unlimited);

    // With no items in the combo box, v0.1.0 is only its placeholder; pagesAndTabs checks that the
    // box is empty.
    row("versionsComboBox", "QComboBox", "main", "v0.1.0", "Tahoma", 14, false, QSize(200, 0), unlimited);
    // Shows no text. The button carries the refresh icon instead, which widgetSettings checks.
    row("pushButtonRefresh", "QPushButton", "main", "", russo, 14, false, QSize(50, 0), unlimited);
    row("pushButtonMainInstall", "QPushButton", "main", "Install", russo, 14, false, QSize(50, 0), unlimited);
    row("pushButtonLogout", "QPushButton", "main", "Logout", russo, 14, false, QSize(50, 0), unlimited);
    row("progressBar", "QProgressBar", "main", "", russo, 12, false, none, unlimited);
    // The family is checked, but a points value of -1 leaves the log font's size unchecked.
    row("textLog", "QTextEdit", "main", "Logs will appear here...", "Arial", -1, false, none, unlimited);

    // Equal minimum and maximum heights of 60 fix the header's height while its width stays free.
    // headerKeepsItsSize checks that this holds once the window is shown.
    row("installerUpdateHeaderWidget", "QWidget", "installerUpdate", "", "", -1, false, QSize(0, 60), QSize(kMax, 60));
    row("installerUpdateIconLabel", "QLabel", "installerUpdate", "", "", -1, false, QSize(40, 40), QSize(40, 40));
    row("installerUpdateTitleLabel", "QLabel", "installerUpdate", "Downloading Update", "Segoe UI", 14, true, none,
        unlimited);
    row("installerUpdateVersionLabel", "QLabel", "installerUpdate", "Version: --", "", -1, false, none, unlimited);
    row("installerUpdateProgressBar", "QProgressBar", "installerUpdate", "", "", -1, false, none, unlimited);
    row("installerUpdateSpeedLabel", "QLabel", "installerUpdate", "", "", -1, false, none, unlimited);
    row("installerUpdateStatusLabel", "QLabel", "installerUpdate", "", "", -1, false, none, unlimited);
    row("installerUpdateLog", "QTextEdit", "installerUpdate", "Update log will appear here...", "Arial", -1, false,
        QSize(0, 190), unlimited);

    row("labelImage_plug", "QLabel", "plug", "", "", -1, false, none, QSize(752, 340));
    row("confirmPlugPushButton", "QPushButton", "plug", "OK, plugged", russo, 14, false, none, unlimited);
}

void UiFormTest::widgets()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, page);
    QFETCH(QString, text);
    QFETCH(QString, family);
    QFETCH(int, points);
    QFETCH(bool, bold);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);

    FormWindowRig& w = *shared;
    // findChildren searches the whole tree. Requiring exactly one match means a second widget with
    // the same name also fails the row.
    const QList<QWidget*> found = w.window.findChildren<QWidget*>(name);
    QCOMPARE(found.size(), 1);
    QWidget* widget = found.first();
    // className gives the exact class, so a subclass of the expected class would not match.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
    QCOMPARE(pageOf(widget, w.form.stackedWidget), page);
    QCOMPARE(shownText(widget), text);
    if (!family.isEmpty())
        QCOMPARE(widget->font().family(), family);
    if (points > 0)
        QCOMPARE(widget->font().pointSize(), points);
    QCOMPARE(widget->font().bold(), bold);
    QCOMPARE(widget->minimumSize(), minimum);
    QCOMPARE(widget->maximumSize(), maximum);
}

void UiFormTest::pagesAndTabs()
{
    // A fresh rig, because this test reads the initial current index of the stack and of the tabs.
    FormWindowRig w;
    QCOMPARE(w.window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(w.window.windowTitle(), QStringLiteral("ZEB Device Installer"));
    // The window is never shown, so this is the size the form itself set.
    QCOMPARE(w.window.size(), QSize(720, 500));
    QCOMPARE(w.window.centralWidget(), w.form.centralwidget);

    const QStringList pages = {"start", "auth", "accessStatus", "main", "installerUpdate", "plug"};
    QCOMPARE(w.form.stackedWidget->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(w.form.stackedWidget->widget(i)->objectName(), pages.at(i));
    QCOMPARE(w.form.stackedWidget->currentIndex(), 0);
    QCOMPARE(w.form.stackedWidget->currentWidget(), w.form.start);

    const QStringList tabs = {"Register", "Login", "Reset"};
    const QList<QWidget*> tabPages = {w.form.TabRegister, w.form.TabLogin, w.form.TabReset};
    QCOMPARE(w.form.tabWidget->count(), tabs.size());
    for (int i = 0; i < tabs.size(); ++i) {
        QCOMPARE(w.form.tabWidget->tabText(i), tabs.at(i));
        QCOMPARE(w.form.tabWidget->widget(i), tabPages.at(i));
    }
    QCOMPARE(w.form.tabWidget->currentIndex(), 0);

    // The placeholder is the only text: the box has no items, so currentText is empty.
    QCOMPARE(w.form.versionsComboBox->count(), 0);
    QCOMPARE(w.form.versionsComboBox->currentText(), QString());
    QCOMPARE(w.form.versionsComboBox->placeholderText(), QStringLiteral("v0.1.0"));
}

void UiFormTest::echoModes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("echo");
    // The echo mode enum is stored as an int in the column and compared as an int.
    for (const char* name : {"LineEditPasswordRegister", "LineEditConfirmPasswordRegister", "LineEditPasswordLogin",
                             "LineEditPasswordReset", "LineEditConfirmPasswordReset"})
        QTest::newRow(name) << QString::fromLatin1(name) << int(QLineEdit::Password);
    for (const char* name :
         {"LineEditUsernameRegister", "LineEditEmailRegister", "LineEditUsernameLogin", "LineEditTokenReset"})
        QTest::newRow(name) << QString::fromLatin1(name) << int(QLineEdit::Normal);
}

void UiFormTest::echoModes()
{
    QFETCH(QString, name);
    QFETCH(int, echo);
    // findChild also searches recursively. A missing name gives null, which fails QVERIFY instead
    // of being dereferenced.
    auto* edit = shared->window.findChild<QLineEdit*>(name);
    QVERIFY(edit);
    QCOMPARE(int(edit->echoMode()), echo);
}

// Settings that the widget table does not hold: alignments, policies, icons, flags.
void UiFormTest::widgetSettings()
{
    FormWindowRig w;
    const Ui_MainWindow& f = w.form;
    // Horizontal plus vertical centring makes up Qt::AlignCenter.
    const Qt::Alignment centred = Qt::AlignHCenter | Qt::AlignVCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;

    // Scaled contents stretch each pixmap to its label's size instead of showing it at its natural
    // size.
    for (QLabel* label : {f.labelImage_start, f.labelImage_plug, f.installerUpdateIconLabel}) {
        QVERIFY2(label->hasScaledContents(), qPrintable(label->objectName()));
        QCOMPARE(label->alignment(), centred);
    }
    QCOMPARE(f.labelAccessStatusTitle->alignment(), centred);
    QCOMPARE(f.labelAccessStatusMessage->alignment(), centred);
    QVERIFY(f.labelAccessStatusMessage->wordWrap());
    QCOMPARE(f.labelAccessStatusMessage->margin(), 12);
    for (QLabel* label : {f.installerUpdateTitleLabel, f.installerUpdateVersionLabel, f.installerUpdateSpeedLabel,
                          f.installerUpdateStatusLabel})
        QCOMPARE(label->alignment(), left);
    QVERIFY(f.installerUpdateStatusLabel->wordWrap());

    for (QLabel* label : {f.LabelUsernameRegister, f.LabelPasswordRegister, f.LabelConfirmPasswordRegister,
                          f.LabelEmailRegister, f.LabelUsernameLogin, f.LabePasswordLogin, f.LabelTokenReset,
                          f.LabelPasswordReset, f.LabelConfirmPasswordReset}) {
        // Both directions use Maximum, so a label never grows past its size hint, and each label
        // is indented by 12.
        QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
        QCOMPARE(label->sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
        QCOMPARE(label->indent(), 12);
    }

    // Pairs the two policies so that one QCOMPARE checks both directions.
    const auto policy = [](QWidget* widget) {
        return qMakePair(widget->sizePolicy().horizontalPolicy(), widget->sizePolicy().verticalPolicy());
    };
    QCOMPARE(policy(f.versionsComboBox), qMakePair(QSizePolicy::Fixed, QSizePolicy::Fixed));
    QCOMPARE(policy(f.pushButtonRefresh), qMakePair(QSizePolicy::Fixed, QSizePolicy::Preferred));
    QCOMPARE(policy(f.pushButtonMainInstall), qMakePair(QSizePolicy::Preferred, QSizePolicy::Preferred));
    QCOMPARE(policy(f.pushButtonLogout), qMakePair(QSizePolicy::Fixed, QSizePolicy::Preferred));

    // One refresh icon object serves both buttons.
    QVERIFY(!f.pushButtonCheckAccessAgain->icon().isNull());
    // Copies of one QIcon share a cache key, while icons loaded separately do not. Equal keys
    // therefore mean both buttons hold the same icon object.
    QCOMPARE(f.pushButtonRefresh->icon().cacheKey(), f.pushButtonCheckAccessAgain->icon().cacheKey());
    QCOMPARE(f.pushButtonCheckAccessAgain->iconSize(), QSize(24, 24));
    QCOMPARE(f.pushButtonRefresh->iconSize(), QSize(20, 20));
    QVERIFY(!f.pushButtonRefresh->autoDefault());
    QVERIFY(f.pushButtonAccessLogout->isFlat());
    // The pixmap keeps its full 2048 x 2048 size. The 40 x 40 on screen comes from scaled contents
    // and the label's fixed size.
    QCOMPARE(f.installerUpdateIconLabel->pixmap().size(), QSize(2048, 2048));

    for (QProgressBar* bar : {f.progressBar, f.installerUpdateProgressBar}) {
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->alignment(), Qt::Alignment(Qt::AlignCenter));
    }
    for (QTextEdit* view : {f.textLog, f.installerUpdateLog})
        QVERIFY(view->isReadOnly());
    // Both logs must use one font, so text written into either looks the same.
    QCOMPARE(f.textLog->font(), f.installerUpdateLog->font());
}

void UiFormTest::layouts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("spacing");      // -1: the style's default
    QTest::addColumn<QMargins>("margins"); // (-1, ...): not checked

    // A margins value of -1 on every side marks the margins as unchecked. layouts tests only the
    // left side for this, so any row with a negative left margin skips all four sides.
    const QMargins any(-1, -1, -1, -1);
    auto row = [](const char* name, int spacing, QMargins margins) {
        QTest::newRow(name) << QString::fromLatin1(name) << spacing << margins;
    };
    // Rows with spacing -1 and any margins only check that a layout with this name exists.
    row("verticalLayout_4", -1, any);
    row("verticalLayout", 14, any);
    row("verticalLayout_34", -1, any);
    for (const char* tab : {"verticalLayout_7", "verticalLayout_12", "verticalLayout_19"})
        row(tab, 20, any);
    for (const char* group : {"verticalLayout_20", "verticalLayout_21", "verticalLayout_22", "verticalLayout_23",
                              "verticalLayout_24", "verticalLayout_29", "verticalLayout_28", "verticalLayout_32"})
        row(group, 6, any);
    row("verticalLayout_17", -1, any);
    row("verticalLayout_18", 20, any);
    row("verticalLayout_accessStatus", 18, any);
    row("verticalLayout_3", -1, any);
    row("horizontalLayout_3", -1, any);
    row("verticalLayout_2", -1, any);
    // Only the update page's layouts pin exact margins. The header row with all zeros makes the
    // header touch the edges of its widget.
    row("verticalLayout_installerUpdate", 6, QMargins(16, 14, 16, 14));
    row("horizontalLayout_installerUpdateHeader", 12, QMargins(0, 0, 0, 0));
    row("verticalLayout_installerUpdateHeaderText", 2, any);
    row("verticalLayout_27", 14, any);
}

void UiFormTest::layouts()
{
    QFETCH(QString, name);
    QFETCH(int, spacing);
    QFETCH(QMargins, margins);
    // The search is recursive and by object name. Layouts are found because each one is a QObject
    // child of the widget it manages.
    auto* layout = shared->window.findChild<QLayout*>(name);
    QVERIFY(layout);
    if (spacing >= 0)
        QCOMPARE(layout->spacing(), spacing);
    if (margins.left() >= 0)
        QCOMPARE(layout->contentsMargins(), margins);
}

void UiFormTest::spacers()
{
    FormWindowRig w;
    const Ui_MainWindow& f = w.form;
    // Each entry holds the expected size hint and vertical policy of one spacer. The horizontal
    // policy is checked separately below.
    struct Expected
    {
        QSpacerItem* item;
        QSize size;
        QSizePolicy::Policy vertical;
    };
    const Expected table[] = {
        {f.verticalSpacer_start, {20, 24}, QSizePolicy::Expanding},
        {f.verticalSpacer_accessTop, {20, 88}, QSizePolicy::Fixed},
        {f.verticalSpacer_accessBottom, {20, 120}, QSizePolicy::Expanding},
        {f.verticalSpacer_mainTop, {20, 12}, QSizePolicy::Fixed},
        {f.verticalSpacer_mainLog, {20, 25}, QSizePolicy::Fixed},
        {f.verticalSpacer_installerUpdate, {20, 8}, QSizePolicy::Fixed},
        {f.verticalSpacer_plug, {20, 40}, QSizePolicy::Expanding},
    };
    for (const Expected& e : table) {
        QCOMPARE(e.item->sizeHint(), e.size);
        // Every spacer shares this horizontal policy, so only its vertical policy differs between
        // entries.
        QCOMPARE(e.item->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(e.item->sizePolicy().verticalPolicy(), e.vertical);
    }
}

void UiFormTest::headerKeepsItsSize_data()
{
    QTest::addColumn<QSize>("windowSize");
    // Three sizes, one below the form's 720 x 500, one equal to it and one well above it.
    QTest::newRow("smallest window") << QSize(640, 460);
    QTest::newRow("form size") << QSize(720, 500);
    QTest::newRow("large window") << QSize(1600, 1100);
}

void UiFormTest::headerKeepsItsSize()
{
    QFETCH(QSize, windowSize);
    // This constructor argument is used by the two tests that show the window.
    FormWindowRig w(true);
    // The page is chosen before the window is shown, so the update page is the one laid out at the
    // given size.
    w.form.stackedWidget->setCurrentWidget(w.form.installerUpdate);
    w.window.resize(windowSize);
    w.window.show();
    // Waits until the window is exposed, so that layouts have given the widgets their real sizes
    // before measuring.
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    // The height stays 60 at every window size, because the header's minimum and maximum heights
    // are equal.
    QCOMPARE(w.form.installerUpdateHeaderWidget->height(), 60);
    QCOMPARE(w.form.installerUpdateIconLabel->size(), QSize(40, 40));
}

void UiFormTest::picturesBesideTheProgram()
{
    // eye_open.png must be present both inside img and directly in the program folder.
    for (const char* file :
         {"img/connect.png", "img/plug.png", "img/eye_open.png", "img/eye_close.png", "eye_open.png"}) {
        // QImageReader reports whether the file can be decoded and which format it found. A file
        // with the png name but other content would fail here.
        QImageReader reader(QStringLiteral(ZEB_UI_PROGRAM_DIR "/") + QLatin1String(file));
        QVERIFY2(reader.canRead(), file);
        QCOMPARE(reader.format(), QByteArray("png"));
    }

    // The form reads its pictures by relative path, so the working folder must be the program
    // folder before the rig is built. Locals are destroyed in reverse, so the rig goes before the
    // folder is restored.
    WorkingDir cwd(QStringLiteral(ZEB_UI_PROGRAM_DIR));
    FormWindowRig w;
    QVERIFY(!w.form.labelImage_start->pixmap().isNull());
    QVERIFY(!w.form.labelImage_plug->pixmap().isNull());
}

void UiFormTest::missingPicturesLeaveLabelsEmpty()
{
    // A new empty folder, removed when it goes out of scope. Because it is declared before cwd,
    // the working folder is restored before the folder is deleted.
    QTemporaryDir empty;
    WorkingDir cwd(empty.path());
    FormWindowRig w;
    QVERIFY(w.form.labelImage_start->pixmap().isNull());
    QVERIFY(w.form.labelImage_plug->pixmap().isNull());
    // Missing pictures only leave the labels empty; the form still builds all six pages.
    QCOMPARE(w.form.stackedWidget->count(), 6);
}

void UiFormTest::compiledResources()
{
    // The ":/" prefix reads from resources compiled into the program, so this does not depend on
    // the working folder.
    QFile sheet(QStringLiteral(":/style/device_installer.qss"));
    QVERIFY(sheet.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString css = QString::fromUtf8(sheet.readAll());
    // Each rule is checked only as a substring of the style sheet text.
    for (const char* rule : {"QWidget#centralwidget", "QPushButton#PushButtonForgot", "QTabBar::tab:selected",
                             "QProgressBar::chunk", "QPushButton#pushButtonMainInstall:disabled"})
        QVERIFY2(css.contains(QLatin1String(rule)), rule);

    // The resource path contains a space. The sizes are compared as an ordered list, so an icon
    // with a missing or extra size fails.
    const QIcon icon(QStringLiteral(":/img/img/device installer.ico"));
    const QList<QSize> sizes = {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    QCOMPARE(icon.availableSizes(), sizes);
    FormWindowRig w;
    // The window icon must carry the same seven sizes as the resource icon, checked in the same
    // order.
    QVERIFY(!w.window.windowIcon().isNull());
    QCOMPARE(w.window.windowIcon().availableSizes(), sizes);

    const QImage refresh(QStringLiteral(":/img/img/refresh2.png"));
    QCOMPARE(refresh.size(), QSize(2048, 2048));
    QVERIFY(refresh.hasAlphaChannel());
    // qAlpha of the top-left pixel is 0, so that corner is fully transparent rather than filled.
    QCOMPARE(qAlpha(refresh.pixel(0, 0)), 0);

    // Pictures the window and its sheet take from the program itself, whatever the working folder.
    for (const char* picture : {":/img/img/eye_open.png", ":/img/img/eye_close.png", ":/img/img/arrow_down.png",
                                ":/img/img/arrow_down_disabled.png"})
        QVERIFY2(!QImage(QString::fromLatin1(picture)).isNull(), picture);
    // Besides loading, the sheet must reference the arrow pictures by these exact resource URLs.
    for (const char* use : {"url(:/img/img/arrow_down.png)", "url(:/img/img/arrow_down_disabled.png)"})
        QVERIFY2(css.contains(QLatin1String(use)), use);

    // The CA bundle is stored as it is, byte for byte.
    QResource bundle(QStringLiteral(":/certs/cabundle.pem"));
    // isValid checks that the resource exists. NoCompression then checks it is stored as raw data
    // rather than compressed.
    QVERIFY(bundle.isValid());
    QCOMPARE(bundle.compressionAlgorithm(), QResource::NoCompression);
    QFile source(QStringLiteral(ZEB_CA_BUNDLE_SOURCE));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray expected = source.readAll();
    // Compares the stored bytes with the source bundle, so any change to either one fails here.
    QCOMPARE(bundle.uncompressedData(), expected);
    // The bundle must hold more than 100 certificate blocks, counted by their BEGIN lines.
    QVERIFY(expected.count("-----BEGIN CERTIFICATE-----") > 100);
}

// One picture per page at the window's size, for people to look at.
void UiFormTest::screenshots()
{
    // The form is switched to the program folder so that both page pictures load into the
    // screenshots.
    WorkingDir cwd(QStringLiteral(ZEB_UI_PROGRAM_DIR));
    FormWindowRig w(true);
    const Ui_MainWindow& f = w.form;
    // The window narrows the two pictures so that every page fits its 720 x 500.
    f.labelImage_start->setMaximumSize(560, 250);
    // The plug picture drops from the form's 752 x 340 to 560 x 250.
    f.labelImage_plug->setMaximumSize(560, 250);
    w.window.resize(720, 500);
    f.tabWidget->setCurrentWidget(f.TabLogin);
    // Now that the box has items, the main page shows ZEB 2.3.1 instead of the placeholder.
    f.versionsComboBox->addItems({"ZEB 2.3.1", "ZEB 2.3.0", "ZEB 2.2.7"});
    f.versionsComboBox->setCurrentIndex(0);
    f.progressBar->setValue(42);
    f.installerUpdateVersionLabel->setText(QStringLiteral("Version: 1.4.16"));
    f.installerUpdateProgressBar->setValue(67);
    // Each call to the writer passes the message, a plain format, a bold format and a prefix. The
    // writer puts the text into the given text edit, so the log areas are not empty in the
    // screenshots.
    const Logger::TerminalWriter mainLog = makeLogViewWriter(f.textLog);
    QTextCharFormat plain, bold;
    // A weight of 700 is the standard bold weight.
    bold.setFontWeight(700);
    mainLog("Connecting to the device...\n", plain, bold, "[INFO] ");
    mainLog("Chip is ESP32-S3 (revision v0.2)\n", plain, bold, "[INFO] ");
    mainLog("Flash size not confirmed, assuming 16MB\n", plain, bold, "[WARNING] ");
    mainLog(" Image app.bin written and verified\n", plain, bold, "[SUCCESS] ");
    const Logger::TerminalWriter updateLog = makeLogViewWriter(f.installerUpdateLog);
    updateLog("Downloading ZEBDeviceInstallerUpdate.zip\n", plain, bold, "[INFO] ");

    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    // Each page is made current in turn and saved as page_<index>_<name>.png; for example, index 3
    // gives page_3_main.png.
    for (int i = 0; i < f.stackedWidget->count(); ++i) {
        f.stackedWidget->setCurrentIndex(i);
        const QString file = QStringLiteral(ZEB_UI_SCREENSHOT_DIR "/page_%1_%2.png")
                                 .arg(i)
                                 .arg(f.stackedWidget->currentWidget()->objectName());
        // grab renders the window into a pixmap on the offscreen platform as well, without reading
        // from a real screen.
        const QImage shot = w.window.grab().toImage();
        // The image is measured in device pixels. At a pixel ratio of 1 it is 720 x 500, and at a
        // ratio of 2 it would be 1440 x 1000.
        QCOMPARE(shot.size(), QSize(720, 500) * shot.devicePixelRatio());
        // If saving fails, the failure message names the file that could not be written.
        QVERIFY2(shot.save(file), qPrintable(file));
    }
}

// QTEST_MAIN defines main, creates the application object the widgets need, and runs the
// UiFormTest slots.
QTEST_MAIN(UiFormTest)

#include "tst_ui_form.moc"
