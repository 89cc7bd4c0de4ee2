#pragma once

// Shared set-up of the window tests: one local HTTPS test server for the executable, a scratch
// cookie file, the window built against both, and a user stand-in that answers message boxes.

#include "ui/mainwindow.h"

#include "flasher/port_list.h"
#include "support/log_assert.h"
#include "zeb_test_server.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

class QDialog;
class QWidget;

// No serial port at all: the window tests never reach a device.
class NoSerialPorts : public EspPortList
{
public:
    std::vector<QString> portNames() const override { return {}; }
};

// One message box as the user saw it.
struct SeenBox
{
    QString kind;  // the title bar: "Information", "Warning", "Error", "Question"
    QString title; // the bold title inside the box
    QString text;
    QStringList buttons;

    bool operator==(const SeenBox& other) const
    {
        return kind == other.kind && title == other.title && text == other.text;
    }
};

// Plays the user in front of message boxes: every styled box that opens is read and answered
// by clicking the button named by the next entry of answers ("" or none left: the first button).
class BoxAnswerer : public QObject
{
    Q_OBJECT

public:
    BoxAnswerer();

    QList<SeenBox> seen;
    QStringList answers;

private:
    void look();

    QTimer poll;
    QPointer<QDialog> lastBox;
};

// A release object as the server lists it.
QJsonObject releaseJson(int major, int minor, int patch, const QString& gitHash = QStringLiteral("abc1234"));

class WindowRig
{
public:
    // Starts the server; call once the application object exists.
    bool start(QString* error);

    ZebTestServer server;

    // Server back to its defaults, no requests recorded, no saved session.
    void reset();
    // The window's services: this server and CA, the scratch cookie file; scale shortens every
    // time limit of the server client.
    // The worker made for the latest window is kept in lastBackend.
    MainWindowServices services(double timeLimitScale = 1.0);
    // A saved session of the user, made by a client of its own as an earlier run would.
    bool saveSession(const QString& user, const QString& password);
    // The window as the program makes it, shown.
    std::unique_ptr<MainWindow> openWindow(double timeLimitScale = 1.0);
    std::unique_ptr<MainWindow> openWindow(const MainWindowServices& services);

    // Users and releases of the server's configuration.
    void setUsers(const QJsonObject& users);
    void setReleases(const QJsonArray& releases, const QJsonArray& betaReleases = {});
    void setLatest(const QJsonObject& latest, const QJsonObject& betaLatest = {});
    void setRules(const QJsonArray& rules);

    // "GET /path" of every request since the last reset.
    QStringList requestLines() const;
    QList<ZebTestServer::Request> requests() const { return server.requests(); }

    QString cookieFile() const;

    InstallerBackend* lastBackend = nullptr;

private:
    void updateConfig(const QString& key, const QJsonValue& value);

    QTemporaryDir scratch;
    NoSerialPorts noPorts;
};

WindowRig& windowRig();
// Every Qt message of the process, from any thread, passed on to the handler installed before.
zebtest::MessageCapture& messageLog();
// Before every test: server defaults, no saved session, an empty message log in front.
void startTest();
// After every test: the message log, when the test failed.
void finishTest();
// For every later line that contains text: whether the busy cursor was up when it was logged.
// Lines logged on the worker while the window waits on it tell what the user saw meanwhile.
void probeCursor(const QString& text);
QList<bool> busyAtProbe();

// "kind | title | text" of every box seen, as the tests compare them.
QStringList described(const QList<SeenBox>& boxes);

// The worker's release list, read on its own thread.
QList<DeviceFWVersions> workerReleases(InstallerBackend* backend);
QStringList versionTexts(const QList<DeviceFWVersions>& list);

// The window's widgets by object name, as a test finds them.
template<class T> T* child(QWidget* window, const char* name)
{
    return window->findChild<T*>(QString::fromLatin1(name));
}

QString currentPage(QWidget* window);
QStringList comboItems(QWidget* window);
// Replaces the field's text by typing, as a user would.
void typeInto(QWidget* window, const char* field, const QString& text);
void clickButton(QWidget* window, const char* button);

// main() of a window test executable: per-user folders in a scratch home, the program folder as the
// working folder (the window reads its pictures by relative path), the window's Logger holding the
// message handler, and the test server running while the test class runs.
int runWindowTest(QObject& test, int argc, char** argv);
#define ZEB_WINDOW_TEST_MAIN(TestClass)                                                                                \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        TestClass test;                                                                                                \
        return runWindowTest(test, argc, argv);                                                                        \
    }
