/*
 * Builds the installer's main window and wires it to two objects that share one worker thread: the
 * installer backend (flashing, progress, errors) and the HTTPS client for the server. Button
 * clicks emit signals to them, and their results come back as queued signals to the window's
 * slots. A few calls block the GUI thread until the worker slot returns. The constructor must
 * finish connecting, move both objects and start the thread before its first blocking call, and
 * the destructor stops that thread before detaching the log view.
 */
#include "ui/mainwindow.h"

#include "ui_mainwindow.h"

#include "foundation/logger.h"
#include "ui/log_view.h"
#include "ui/styled_message_box.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QFont>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QTransform>

#include <utility>
#include <vector>

namespace {

// This is the name under which the shared Logger instance is fetched.
const char kAppName[] = "ZEBDeviceInstaller";
// The eye pictures are compiled in: the program may be started from any working folder.
const char kEyeOpen[] = ":/img/img/eye_open.png";
const char kEyeClosed[] = ":/img/img/eye_close.png";

// Built without a parent because it is moved to the worker thread, and Qt can only move objects
// that have no parent.
InstallerBackend* createProgramBackend()
{
    return new InstallerBackend(nullptr);
}

} // namespace

// The title is the fixed product name followed by the build's version string.
QString installerWindowTitle()
{
    return QStringLiteral("ZEB Device Installer ") + QString::fromLatin1(getCurrentVersionChar());
}

MainWindow::MainWindow(QWidget* parent) : MainWindow(MainWindowServices(), parent) {}

MainWindow::MainWindow(const MainWindowServices& services, QWidget* parent) : QMainWindow(parent), ui(new Ui_MainWindow)
{
    ui->setupUi(this);
    applyModernStyle();

    // The logger is fetched and bound to the log view before the worker objects exist, so anything
    // logged from here on reaches the window.
    logger = Logger::getInstance(QString::fromLatin1(kAppName));
    attachLoggerTo(ui->textLog);

    // No parent here either; the client is moved to the worker thread only after its connections
    // are made.
    https = new HttpsClient(services.server, nullptr);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // Registering these types by name lets them travel through queued and blocking connections,
    // which copy arguments across threads.
    qRegisterMetaType<std::vector<Station>>("std::vector<Station>");
    qRegisterMetaType<InstallationStep>("InstallationStep");
    qRegisterMetaType<Version>("Version");

    // One action serves all five password fields, so a click in any of them flips every field and
    // the shared icon.
    passwordVisibilityAction = new QAction(QIcon(QLatin1String(kEyeOpen)), QString(), this);
    passwordVisibilityAction->setToolTip(QStringLiteral("Show/Hide Password"));
    connect(passwordVisibilityAction, &QAction::triggered, this, &MainWindow::slotTogglePasswordVisibility);
    for (QLineEdit* field :
         {ui->LineEditPasswordLogin, ui->LineEditPasswordRegister, ui->LineEditConfirmPasswordRegister,
          ui->LineEditPasswordReset, ui->LineEditConfirmPasswordReset})
        field->addAction(passwordVisibilityAction, QLineEdit::TrailingPosition);

    ui->tabWidget->setCurrentIndex(1);
    ui->tabWidget->setTabVisible(2, false);
    ui->tabWidget->setTabVisible(0, false);

    ui->pushButtonMainInstall->setToolTip(QStringLiteral("Flash firmware.\nFirst step"));

    ui->confirmPlugPushButton->setContextMenuPolicy(Qt::CustomContextMenu);
    // The beta-firmware menu opens only on a right-click of the plug-confirm button, at the click
    // position mapped to screen coordinates.
    auto* betaMenu = new QMenu(ui->confirmPlugPushButton);
    QAction* betaAction = betaMenu->addAction(QStringLiteral("Install beta firmware"));
    connect(betaAction, &QAction::triggered, this, &MainWindow::installBetaFirmware);
    connect(ui->confirmPlugPushButton, &QWidget::customContextMenuRequested, this,
            [this, betaMenu](const QPoint& pos) { betaMenu->exec(ui->confirmPlugPushButton->mapToGlobal(pos)); });

    connect(ui->installPushButton, &QPushButton::clicked, this, &MainWindow::slotInstall);
    connect(ui->confirmPlugPushButton, &QPushButton::clicked, this, &MainWindow::slotOvixPlugged);
    connect(ui->pushButtonMainInstall, &QPushButton::clicked, this, &MainWindow::slotFlashClicked);
    connect(ui->pushButtonRefresh, &QPushButton::clicked, this, &MainWindow::refreshFirmwareList);
    connect(ui->PushButtonLogin, &QPushButton::clicked, this, &MainWindow::slotLogin);
    connect(ui->pushButtonLogout, &QPushButton::clicked, this, &MainWindow::slotLogout);
    connect(ui->pushButtonAccessLogout, &QPushButton::clicked, this, &MainWindow::slotLogout);
    connect(ui->pushButtonCheckAccessAgain, &QPushButton::clicked, this, &MainWindow::slotCheckAccessAgain);
    connect(ui->PushButtonRegister, &QPushButton::clicked, this, &MainWindow::slotRegister);
    connect(ui->PushButtonForgot, &QPushButton::clicked, this, &MainWindow::slotForgot);
    connect(ui->PushButtonReset, &QPushButton::clicked, this, &MainWindow::slotReset);

    // The flash button starts disabled, and nothing in the constructor enables it.
    ui->pushButtonMainInstall->setEnabled(false);

    // When services carries a backend factory, it supplies the backend instead of the default one.
    backend = services.createBackend ? services.createBackend() : createProgramBackend();
    backend->moveToThread(&workerThread);

    // A blocking connection makes the emitting GUI thread wait until the worker-thread slot
    // returns, so results are ready right after the emit. It deadlocks if sender and receiver
    // share a thread, so these signals may be emitted only once the objects are moved and the
    // thread is running.
    constexpr auto blocking = Qt::BlockingQueuedConnection;
    connect(backend, &InstallerBackend::signalError, this, &MainWindow::slotError);
    connect(backend, &InstallerBackend::signalProgrammingEnd, this, &MainWindow::slotOvixFlashed);
    connect(backend, &InstallerBackend::signalProgressVal, this, &MainWindow::slotProgressVal);
    connect(this, &MainWindow::signalCheckConnection, https, &HttpsClient::slotCheckConnection, blocking);
    connect(this, &MainWindow::signalIsLogin, https, &HttpsClient::slotIsLogin, blocking);
    connect(this, &MainWindow::signalIsUserCanInstall, https, &HttpsClient::slotIsUserCanInstall, blocking);
    // Login, logout, register and reset are queued: the window keeps running and learns the
    // outcome from the result signals connected below.
    connect(this, &MainWindow::signalLogin, https, &HttpsClient::slotLogin);
    connect(this, &MainWindow::signalLogout, https, &HttpsClient::slotLogout);
    connect(this, &MainWindow::signalRegister, https, &HttpsClient::slotRegister);
    connect(this, &MainWindow::signalResetPassword, https, &HttpsClient::slotResetPassword);
    connect(this, &MainWindow::signalResetByToken, https, &HttpsClient::slotResetByToken);
    connect(https, &HttpsClient::signalLoginResult, this, &MainWindow::slotLoginResult);
    connect(https, &HttpsClient::signalLogoutResult, this, &MainWindow::slotLogoutResult);
    connect(https, &HttpsClient::signalForgotResult, this, &MainWindow::slotForgotResult);
    connect(https, &HttpsClient::signalResetResult, this, &MainWindow::slotResetResult);
    connect(https, &HttpsClient::signalRegResult, this, &MainWindow::slotRegisterResult);
    // The window's list is queued before the worker takes the same list directly.
    connect(https, &HttpsClient::signalVersionsListFromServer, this, &MainWindow::slotVersionsListUpdate);
    connect(https, &HttpsClient::signalVersionsListFromServer, backend, &InstallerBackend::slotFwDeviceList);
    connect(https, &HttpsClient::signalVersionFromServer, this, &MainWindow::slotInstallerVersionFromServer);
    connect(https, &HttpsClient::signalProgress, this, &MainWindow::slotInstallerUpdateProgress);
    connect(https, &HttpsClient::signalBytesSec, this, &MainWindow::slotInstallerUpdateBytes);
    connect(https, &HttpsClient::signalDownloadUpdaterDone, this, &MainWindow::slotInstallerUpdateDownloaded);
    connect(backend, &InstallerBackend::signalDownloadFromServerForDevice, https,
            &HttpsClient::slotDownloadFromServerForDevice);
    // Direct: the client's slot has run, and written through the pointers, when the emit returns.
    connect(backend, &InstallerBackend::signalDownloadZebModulesPackage, https,
            &HttpsClient::slotDownloadZebModulesPackage, Qt::DirectConnection);
    connect(this, &MainWindow::signalFlashStartupFw, backend, &InstallerBackend::flashStartupFirmware);
    connect(this, &MainWindow::signalProvisionPreflight, backend, &InstallerBackend::slotProvisionPreflight);
    connect(this, &MainWindow::signalReleaseEspTool, backend, &InstallerBackend::slotReleaseEspTool, blocking);
    connect(this, &MainWindow::signalClosePorts, backend, &InstallerBackend::slotClose, blocking);

    // Moving after the connects is fine, because automatic connections choose queued or direct
    // delivery when a signal is emitted, not when it is connected.
    https->moveToThread(&workerThread);
    // Both end on the worker thread once its event loop has returned, so no job of theirs is still on
    // the stack and their thread-bound children go while that thread's event dispatcher exists.
    connect(&workerThread, &QThread::finished, backend, &QObject::deleteLater);
    connect(&workerThread, &QThread::finished, https, &QObject::deleteLater);
    workerThread.start(QThread::InheritPriority);

    QString details;
    // A true result leads to the "updated" message at the end of the constructor, with details as
    // its text.
    const bool updated = checkInstallerUpdateStatus(&details);

    requestInstallerUpdateCheck();

    // Blocking: waits behind the version request; every request has the client's time limits, so a
    // stalled or absent server ends on the login page.
    if (checkUserCanInstall(false))
        showPage(ui->main);
    else if (accessStatus.loggedIn)
        showAccessStatusPage(accessStatus.message);
    else
        showPage(ui->auth);
    // No stage has run yet: the bar starts empty, as after a login.
    ui->progressBar->reset();

    // Queued, so the message box opens only once the event loop runs, which is after main has
    // shown the window.
    if (updated) {
        QMetaObject::invokeMethod(
            this,
            [this, details] {
                StyledMessageBox::information(this, QStringLiteral("ZEB Device Installer updated"),
                                              QStringLiteral("Update installed successfully.\n") + details);
            },
            Qt::QueuedConnection);
    }
}

MainWindow::~MainWindow()
{
    // The wait returns after the thread's last deferred deletions: worker and client are gone by then.
    workerThread.quit();
    // quit only asks the thread's loop to stop; waiting keeps the window alive until no worker
    // slot can run any more.
    workerThread.wait();
    // The view is detached only after the worker thread has ended, and only if a logger was
    // obtained.
    if (logger)
        detachLogView(*logger);
    delete ui;
}

void MainWindow::showPage(QWidget* page)
{
    ui->stackedWidget->setCurrentWidget(page);
}

// If a modal box is open, resume is queued to run once that box is destroyed, and the function
// returns true. A box that is only hidden never fires it. With no modal box, nothing is scheduled
// and false is returned, so the caller must carry on itself.
bool MainWindow::waitForOpenBox(std::function<void()> resume)
{
    QWidget* box = QApplication::activeModalWidget();
    if (!box)
        return false;
    connect(box, &QObject::destroyed, this,
            [this, resume = std::move(resume)] { QMetaObject::invokeMethod(this, resume, Qt::QueuedConnection); });
    return true;
}

void MainWindow::attachLoggerTo(QTextEdit* view)
{
    attachLogView(*logger, view);
}

void MainWindow::applyModernStyle()
{
    // The stylesheet comes from the compiled resources. If it cannot be read, the window keeps
    // Qt's default look and only a warning is logged.
    QFile sheet(QStringLiteral(":/style/device_installer.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        setStyleSheet(QString::fromUtf8(sheet.readAll()));
    else
        qWarning() << "Failed to load ZEB Device Installer stylesheet" << sheet.errorString();

    resize(720, 500);
    setMinimumSize(640, 460);
    // The central widget must have a layout, since its margins are set without a null check.
    centralWidget()->layout()->setContentsMargins(12, 12, 12, 12);

    ui->verticalLayout_4->setSpacing(0);
    ui->horizontalLayout_3->setSpacing(8);
    ui->verticalLayout_2->setSpacing(8);
    // The two spacers shrink to a fixed 4-pixel height, and the layouts are invalidated so the new
    // sizes take effect on the next layout pass.
    ui->verticalSpacer_mainTop->changeSize(20, 4, QSizePolicy::Minimum, QSizePolicy::Fixed);
    ui->verticalSpacer_mainLog->changeSize(20, 4, QSizePolicy::Minimum, QSizePolicy::Fixed);
    ui->verticalLayout_3->invalidate();
    ui->verticalLayout_2->invalidate();

    setFont(QFont(QStringLiteral("Segoe UI"), 10));
    QFont buttonFont(QStringLiteral("Segoe UI"), 10);
    buttonFont.setWeight(QFont::DemiBold);
    // Every push button that exists at this point gets the demi-bold font and the pointing-hand
    // cursor; buttons created later do not.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setFont(buttonFont);
        button->setCursor(Qt::PointingHandCursor);
    }

    ui->labelImage_start->setMaximumSize(560, 250);
    ui->labelImage_plug->setMaximumSize(560, 250);
    ui->installPushButton->setMinimumWidth(220);
    for (QPushButton* button :
         {ui->confirmPlugPushButton, ui->PushButtonLogin, ui->PushButtonRegister, ui->PushButtonReset})
        button->setMinimumWidth(180);
    ui->pushButtonMainInstall->setMinimumWidth(150);
    // Removing the form's maximum width lets the Expanding size policy widen the button.
    ui->pushButtonMainInstall->setMaximumWidth(16777215);
    ui->pushButtonMainInstall->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui->pushButtonLogout->setMinimumWidth(92);
    ui->pushButtonLogout->setToolTip(QStringLiteral("Log out and clear the saved session"));
    ui->pushButtonCheckAccessAgain->setMinimumWidth(180);
    ui->pushButtonCheckAccessAgain->setToolTip(QStringLiteral("Check ZEB access status again"));
    ui->pushButtonAccessLogout->setToolTip(QStringLiteral("Log out and use another account"));
    ui->versionsComboBox->setMinimumHeight(38);
    ui->textLog->setMinimumHeight(260);
    ui->progressBar->setMinimumHeight(22);
    ui->installerUpdateProgressBar->setMinimumHeight(22);
    ui->installerUpdateHeaderWidget->setFixedHeight(60);
    ui->installerUpdateLog->setMinimumHeight(190);
    ui->installerUpdateLog->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui->installerUpdateSpeedLabel->hide();
    ui->installerUpdateStatusLabel->hide();
    ui->pushButtonRefresh->setToolTip(QStringLiteral("Refresh firmware list"));
    ui->pushButtonRefresh->setMinimumSize(42, 38);
    ui->pushButtonRefresh->setMaximumWidth(48);

    // The base for the spin animation is the button's current icon. Every frame is rotated from
    // this copy, never from the last frame, so rotations do not pile up blur.
    refreshIcon = ui->pushButtonCheckAccessAgain->icon();
    spinTimer = new QTimer(this);
    // Ticks of 80 ms at 30° each turn the icon once every 12 ticks, or 960 ms.
    spinTimer->setInterval(80);
    connect(spinTimer, &QTimer::timeout, this, &MainWindow::spinRefreshIcon);
}

void MainWindow::spinRefreshIcon()
{
    // With no base icon there is nothing to turn, and the angle stays as it is.
    if (refreshIcon.isNull())
        return;
    spinAngle = (spinAngle + 30) % 360;
    const QSize size = ui->pushButtonCheckAccessAgain->iconSize();
    const QPixmap source = refreshIcon.pixmap(size, QIcon::Normal, QIcon::Off);
    QPixmap turned(size);
    turned.fill(Qt::transparent);
    {
        QPainter painter(&turned);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // To rotate about the icon's centre, the origin moves there, turns, and moves back. Parts
        // of the source that turn outside the square are cut off.
        painter.translate(size.width() / 2, size.height() / 2);
        painter.rotate(spinAngle);
        painter.translate(-(size.width() / 2), -(size.height() / 2));
        painter.drawPixmap(0, 0, source);
    }
    ui->pushButtonCheckAccessAgain->setIcon(QIcon(turned));
}

void MainWindow::slotTogglePasswordVisibility()
{
    for (QLineEdit* field :
         {ui->LineEditPasswordLogin, ui->LineEditPasswordRegister, ui->LineEditConfirmPasswordRegister,
          ui->LineEditPasswordReset, ui->LineEditConfirmPasswordReset}) {
        // Each field flips from its own echo mode, so fields that start in step stay in step. The
        // shared icon ends up matching the last field in the list, the reset confirmation, and
        // shows a closed eye while text is visible.
        if (field->echoMode() == QLineEdit::Password) {
            field->setEchoMode(QLineEdit::Normal);
            passwordVisibilityAction->setIcon(QIcon(QLatin1String(kEyeClosed)));
        } else {
            field->setEchoMode(QLineEdit::Password);
            passwordVisibilityAction->setIcon(QIcon(QLatin1String(kEyeOpen)));
        }
    }
}
