#pragma once

#include "installer/installer_backend.h"
#include "server/device_version_data.h"
#include "server/https_client.h"
#include "server/server_results.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QThread>

#include <curl/curl.h>

#include <cstdint>
#include <functional>

class Logger;
class QAction;
class QCloseEvent;
class QEventLoop;
class QTextEdit;
class QTimer;
class Ui_MainWindow;

// "ZEB Device Installer " followed by the program's version, "%d.%d.%d".
QString installerWindowTitle();

// What the window talks to. The program uses the defaults; tests point the server client at their
// own server and hand in a worker built on their own serial ports.
struct MainWindowServices
{
    HttpsClientSettings server;
    // Creates the installation worker (without parent); empty: the program's own worker.
    std::function<InstallerBackend*()> createBackend;
};

// The installer's one window. Owns the worker thread that runs the server client and the
// installation worker; everything on the window itself runs on the GUI thread.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    explicit MainWindow(const MainWindowServices& services, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The folder the Updater replaces; empty (the default): the program's own folder.
    void setInstallerUpdateTargetDir(const QString& dir);

signals:
    void signalFlashStartupFw(int device_data_idx, unsigned int serial_n, unsigned long long expected_esp_id,
                              bool beta_firmware, bool latest_firmware_path, bool download_modules);
    void signalProvisionPreflight();
    void signalReleaseEspTool();
    void signalClosePorts();
    void signalCheckConnection(bool* ok);
    void signalIsLogin(bool* ok);
    void signalIsUserCanInstall(bool* ok);
    void signalLogin(QString username, QString psw);
    void signalLogout();
    void signalRegister(QString username, QString psw, QString email);
    void signalResetPassword(QString username);
    void signalResetByToken(QString token, QString psw);

public slots:
    void slotProgressVal(int progress);
    void slotError(QString err_title, QString err_msg, InstallationStep step);
    void slotInstallerVersionFromServer(Version version);
    void slotInstallerUpdateProgress(int progress);
    void slotInstallerUpdateBytes(qlonglong bytes_per_sec, qlonglong total, qlonglong now);
    void slotInstallerUpdateDownloaded(CURLcode curl_ret, long http_code);
    void slotTogglePasswordVisibility();
    void slotLogin();
    void slotLoginResult(ActionResult res);
    void slotLogout();
    void slotLogoutResult(ActionResult res);
    void slotCheckAccessAgain();
    void slotRegister();
    void slotRegisterResult(ActionResult res);
    void slotForgot();
    void slotForgotResult(ActionResult res);
    void slotReset();
    void slotResetResult(ActionResult res);
    void slotVersionsListUpdate(QList<DeviceFWVersions> versions, bool success);

private slots:
    void slotInstall();
    void slotOvixPlugged();
    void slotFlashClicked();
    void slotOvixFlashed(QString notify);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Last result of the access checks.
    struct AccessStatus
    {
        QString message;
        bool loggedIn = false;
        bool checking = false;
    };

    // Window assembly.
    void applyModernStyle();
    void spinRefreshIcon();
    void attachLoggerTo(QTextEdit* view);
    void showPage(QWidget* page);
    // While a box is open, a result that may open one of its own waits: resume runs once that box
    // has closed. False when no box is open.
    bool waitForOpenBox(std::function<void()> resume);

    // Access status and firmware choice.
    bool checkUserCanInstall(bool afterLogin);
    void finishAccessStatusCheck(int type, bool loggedIn, QList<DeviceFWVersions> list, const QString& message);
    void setAccessStatusChecking(bool checking);
    void showAccessStatusPage(const QString& message);
    void requestVersionList(bool beta);
    void applyFirmwareVersions(QList<DeviceFWVersions> list, bool success);
    bool requestCustomerLatestFirmware(bool beta);
    void updateFirmwareControls();
    void requestInstallerUpdateCheck();
    void refreshFirmwareList();
    void installBetaFirmware();

    // Installation.
    bool confirmZebDeviceBinding();
    bool verifyZebUsb(quint64& espId);
    bool provisionZeb(quint64 espId, ZebProvisionResult& result);
    bool sendZebInstallReport(bool success, const QString& message);
    void setProgress(unsigned int progress);
    // Keeps the release list, its refresh and the beta menu still while an attempt runs.
    void lockFirmwareChoice(bool locked);
    void endAttempt();

    // Self-update.
    void startInstallerUpdate(const Version& version);
    void logInstallerUpdate(const QString& text);
    bool extractInstallerUpdate(const QString& zipPath, const QString& destDir);
    bool startInstallerUpdaterElevated();
    bool checkInstallerUpdateStatus(QString* details);

    Ui_MainWindow* ui = nullptr;
    QThread workerThread;
    // Live on workerThread and are deleted there when it finishes.
    InstallerBackend* backend = nullptr;
    HttpsClient* https = nullptr;
    Logger* logger = nullptr;
    bool closeWithoutPrompt = false;
    bool installRunning = false;
    bool betaMode = false;
    bool installerAccess = false;
    bool customerMode = false;
    bool reportPending = false;
    uint64_t espId = 0;
    uint32_t serial = 0;
    Version installVersion;
    QAction* passwordVisibilityAction = nullptr;
    AccessStatus accessStatus;
    QTimer* spinTimer = nullptr;
    QIcon refreshIcon;
    int spinAngle = 0;
    Version pendingInstallerVersion;
    bool installerUpdateRunning = false;
    QString installerUpdateTargetDir;
    // Why the last self-update failed; while set, no new one starts in this run.
    QString installerUpdateFailure;
    QList<DeviceFWVersions> versions;
    // The wait for the preflight's answer, while it runs.
    QEventLoop* preflightWait = nullptr;
    // The window is closing: answers that arrive now are dropped and open no box.
    bool closing = false;
};
