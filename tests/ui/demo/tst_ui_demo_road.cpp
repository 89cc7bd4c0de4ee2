// The demo road as a newcomer walks it: the demo installer's own entry (the window and worker the
// demo program runs) on the offscreen platform, the local test server with the demo's catalogue and
// accounts, and the demo chip program on its pseudo-terminal. A stand-in user logs in, presses
// Install and answers every box; the entry returns once the window has closed itself.
#include "demo_installer.h"

#include "ui/mainwindow.h"
#include "ui/styled_message_box.h"
#include "zeb_test_server.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>

namespace {

ZebTestServer& testServer()
{
    static ZebTestServer server;
    return server;
}

// The demo chip program, on a link in a scratch folder.
class DemoChip
{
public:
    bool start(const QString& link)
    {
        path = link;
        process.setProgram(QStringLiteral(DEMO_CHIP));
        process.setArguments({link});
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        return process.waitForStarted(5000)
               && QTest::qWaitFor([this] { return output().contains("demo chip: ESP32-S3"); }, 10000);
    }
    ~DemoChip()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
        }
    }
    QByteArray output()
    {
        collected += process.readAll();
        return collected;
    }

    QString path;

private:
    QProcess process;
    QByteArray collected;
};

// Plays the newcomer: logs in with the account, presses Install once the release is there, answers
// every box with its first button and keeps the log view as it stood when the last box opened.
class Newcomer : public QObject
{
public:
    Newcomer(QString user, QString password) : user(std::move(user)), password(std::move(password))
    {
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, &Newcomer::look);
        poll.start();
    }

    QStringList boxes;
    QString logView;

private:
    MainWindow* window() const
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* w = qobject_cast<MainWindow*>(top); w && w->isVisible())
                return w;
        }
        return nullptr;
    }
    template<class T> static T* widget(QWidget* window, const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    static QString page(QWidget* window)
    {
        return widget<QStackedWidget>(window, "stackedWidget")->currentWidget()->objectName();
    }

    void look()
    {
        MainWindow* w = window();
        if (!w)
            return;
        if (auto* box = qobject_cast<StyledMessageBox*>(QApplication::activeModalWidget())) {
            if (box == lastBox || !box->isVisible())
                return;
            lastBox = box;
            boxes << box->windowTitle() + QLatin1Char('|')
                         + box->findChild<QLabel*>(QStringLiteral("titleLabel"))->text();
            logView = widget<QTextEdit>(w, "textLog")->toPlainText();
            QTest::mouseClick(box->findChildren<QPushButton*>().value(0), Qt::LeftButton);
            return;
        }
        if (step == 0 && page(w) == QLatin1String("auth")) {
            type(w, "LineEditUsernameLogin", user);
            type(w, "LineEditPasswordLogin", password);
            QTest::mouseClick(widget<QPushButton>(w, "PushButtonLogin"), Qt::LeftButton);
            step = 1;
        } else if (step == 1 && page(w) == QLatin1String("main")
                   && widget<QComboBox>(w, "versionsComboBox")->count() > 0
                   && widget<QPushButton>(w, "pushButtonMainInstall")->isEnabled()) {
            step = 2;
            // Later, from the event loop: the attempt's boxes open while this look has returned.
            QPushButton* install = widget<QPushButton>(w, "pushButtonMainInstall");
            QTimer::singleShot(0, install, [install] { QTest::mouseClick(install, Qt::LeftButton); });
        }
    }

    static void type(QWidget* window, const char* name, const QString& text)
    {
        auto* edit = widget<QLineEdit>(window, name);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
    }

    QString user;
    QString password;
    int step = 0;
    QTimer poll;
    QPointer<StyledMessageBox> lastBox;
};

int requestCount(const QString& path)
{
    int count = 0;
    for (const ZebTestServer::Request& r : testServer().requests())
        count += r.path == path ? 1 : 0;
    return count;
}

} // namespace

class UiDemoRoadTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeInstallation_data();
    void wholeInstallation();

private:
    QTemporaryDir scratch;
    QJsonObject catalogue;
};

void UiDemoRoadTest::initTestCase()
{
    QString error;
    QVERIFY2(testServer().start(&error), qPrintable(error));
    const QString folder = scratch.filePath(QStringLiteral("catalogue"));
    QVERIFY(QDir().mkpath(folder));
    QCOMPARE(QProcess::execute(QStringLiteral(ZEB_TEST_PYTHON), {QStringLiteral(DEMO_RELEASE_SCRIPT), folder}), 0);
    QFile config(folder + QStringLiteral("/config.json"));
    QVERIFY(config.open(QIODevice::ReadOnly));
    catalogue = QJsonDocument::fromJson(config.readAll()).object();
    QVERIFY(catalogue.contains(QStringLiteral("users")));
    // Packages unpacked by an earlier run beside the program would be used as they are.
    QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/firmware")).removeRecursively();
}

void UiDemoRoadTest::wholeInstallation_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("demo customer: the device is bound on install")
        << "demo"
        << "demo-pass" << QStringList{"Question|Bind ZEB device", "Information|ZEB Installation Complete"};
    QTest::newRow("installer access") << "installer"
                                      << "install-pass" << QStringList{"Information|ZEB Installation Complete"};
}

void UiDemoRoadTest::wholeInstallation()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QStringList, boxes);

    // A newcomer's first start: no saved session, no log of an earlier run.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    QVERIFY(testServer().setConfig(catalogue));
    testServer().clearRequests();
    DemoChip chip;
    QVERIFY2(chip.start(scratch.filePath(QStringLiteral("zeb-device-%1").arg(user))), chip.output().constData());

    DemoInstallerSetup setup;
    setup.serverUrl = testServer().baseUrl();
    setup.caPem = testServer().caPem();
    setup.devicePort = chip.path;

    Newcomer newcomer(user, password);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // A road that never ends ends the entry's event loop.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(120000);
    const int result = runDemoInstaller(setup);
    watchdog.stop();

    QVERIFY2(result == 0, qPrintable(newcomer.boxes.join(QLatin1Char(',')) + QLatin1Char('\n') + newcomer.logView));
    QCOMPARE(newcomer.boxes, boxes);
    QCOMPARE(requestCount(QStringLiteral("/device_provision_v1")), 1);
    QCOMPARE(requestCount(QStringLiteral("/device_install_report_v1")), 1);
    // What the demo chip holds once the installer has let go of it.
    QVERIFY2(QTest::qWaitFor([&chip] { return chip.output().contains("dev_data holds serial"); }, 15000),
             chip.output().constData());
    QVERIFY2(chip.output().contains("demo chip: dev_data holds serial 1001, firmware 1.4.20"),
             chip.output().constData());

    // Only the demo device was searched, and the log reads as one tag a line.
    const QStringList lines = newcomer.logView.split(QLatin1Char('\n'));
    static const QRegularExpression doubleTag(
        QStringLiteral("^\\[(INFO|SUCCESS|WARNING|ERROR|DEBUG)\\] +\\[(INFO|SUCCESS|WARNING|ERROR|Error|DEBUG)\\]"));
    bool searched = false;
    for (const QString& line : lines) {
        QVERIFY2(!doubleTag.match(line).hasMatch(), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("\\n")), qPrintable(line));
        if (line.contains(QLatin1String(" reset_strategy "))) {
            searched = true;
            QVERIFY2(line.startsWith(QStringLiteral("[INFO] Try \"%1\"").arg(chip.path)), qPrintable(line));
        }
    }
    QVERIFY2(searched, qPrintable(newcomer.logView));
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    UiDemoRoadTest test;
    const int failed = QTest::qExec(&test, argc, argv);
    testServer().stop();
    return failed;
}

#include "tst_ui_demo_road.moc"
