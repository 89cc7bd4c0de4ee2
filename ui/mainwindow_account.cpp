// The account pages: login, logout, password reset by e-mailed token, registration.
#include "ui/mainwindow.h"

#include "ui_mainwindow.h"

#include "foundation/utils.h"
#include "ui/busy_cursor.h"
#include "ui/styled_message_box.h"

#include <QDebug>
#include <QUrl>

namespace {

const char kEmptyFieldsTitle[] = "Empty fields";
const char kEmptyFieldsText[] = "Please fill out username & password fields";
const char kWeakTitle[] = "Password to weak";
const char kTooShortText[] = "Minimal eight characters";
const char kRulesText[] = "Minimal eight characters, at least one special character, one digit, one upper case, no "
                          "repeating symbols (one after another)";

// Decodes the message bytes as UTF-8 using their stored size, not a terminator.
QString messageText(const ActionResult& res)
{
    return QString::fromUtf8(res.message.data(), qsizetype(res.message.size()));
}

// A server answer shown to the user may quote the request it got; the password sent with it is
// masked, as typed, percent-encoded (form body) and escaped (JSON body).
QString withoutPassword(QString text, const QString& password)
{
    // An empty password has nothing to mask.
    if (password.isEmpty())
        return text;
    QString jsonEscaped = password;
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again. Example: a"b\c becomes a\"b\\c.
    jsonEscaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    // Covers the raw text and its percent-encoded form; for example "p@ss" is also masked as
    // "p%40ss".
    const QString forms[] = {password, QString::fromLatin1(QUrl::toPercentEncoding(password)), jsonEscaped};
    for (const QString& form : forms)
        text.replace(form, QLatin1String("********"));
    return text;
}

// The checks a new password must pass; the box of the first failing one is shown.
bool newPasswordAccepted(QWidget* parent, const QString& password, const QString& confirmation)
{
    if (confirmation != password) {
        StyledMessageBox::warning(parent, QStringLiteral("Passwords mismatch"), QStringLiteral("Password not match"));
        return false;
    }
    if (password.size() < 8) {
        StyledMessageBox::warning(parent, QLatin1String(kWeakTitle), QLatin1String(kTooShortText));
        return false;
    }
    if (!isPasswordValid(password)) {
        StyledMessageBox::warning(parent, QLatin1String(kWeakTitle), QLatin1String(kRulesText));
        return false;
    }
    return true;
}

} // namespace

// An existing session goes straight to slotLoginResult with success, which runs the same access
// check as after a real login.
void MainWindow::slotLogin()
{
    bool loggedIn = false;
    {
        BusyCursor busy;
        emit signalIsLogin(&loggedIn);
    }
    qDebug() << "Is Login" << loggedIn;
    if (loggedIn) {
        slotLoginResult(ActionResult{true, "Already logged in"});
        return;
    }
    const QString username = ui->LineEditUsernameLogin->text().trimmed();
    const QString password = ui->LineEditPasswordLogin->text().trimmed();
    if (username.isEmpty() || password.isEmpty()) {
        StyledMessageBox::warning(this, QLatin1String(kEmptyFieldsTitle), QLatin1String(kEmptyFieldsText));
        return;
    }
    // Stays disabled until slotLoginResult re-enables it, so a second login request cannot start
    // while one is running.
    ui->PushButtonLogin->setEnabled(false);
    emit signalLogin(username, password);
}

void MainWindow::slotLoginResult(ActionResult res)
{
    if (closing || waitForOpenBox([this, res] { slotLoginResult(res); }))
        return;
    ui->PushButtonLogin->setEnabled(true);
    if (res.success) {
        // Passing true means a session that fails right after login gets the connectivity message,
        // not the no-session one.
        if (checkUserCanInstall(true)) {
            attachLoggerTo(ui->textLog);
            showPage(ui->main);
            ui->progressBar->reset();
            ui->pushButtonMainInstall->setEnabled(true);
            qInfo() << "[SUCCESS] Login on server";
            return;
        }
        QString text = accessStatus.message;
        if (text.isEmpty())
            text = QStringLiteral("Login succeeded, but device installation access was not granted.");
        // When the check fails, accessStatus.loggedIn picks the page: access-status if the server
        // session exists, otherwise a warning and the auth page.
        if (accessStatus.loggedIn) {
            showAccessStatusPage(text);
        } else {
            StyledMessageBox::warning(this, QStringLiteral("Device installer access denied"), text);
            showPage(ui->auth);
        }
        return;
    }
    // The password is read again from the field and trimmed exactly as it was when sent, so the
    // masked text matches what the server may echo.
    QString text = withoutPassword(messageText(res).trimmed(), ui->LineEditPasswordLogin->text().trimmed());
    if (text.isEmpty())
        text = QStringLiteral("Login failed without a server error message. Please check connection and try again.");
    StyledMessageBox::warning(this, QStringLiteral("Login failed"), text);
}

void MainWindow::slotLogout()
{
    // Logout is refused during an install. Otherwise both logout buttons stay disabled until
    // slotLogoutResult.
    if (installRunning) {
        StyledMessageBox::warning(this, QStringLiteral("Install in progress"),
                                  QStringLiteral("Logout is disabled while installation is running."));
        return;
    }
    ui->pushButtonLogout->setEnabled(false);
    ui->pushButtonAccessLogout->setEnabled(false);
    emit signalLogout();
}

void MainWindow::slotLogoutResult(ActionResult res)
{
    if (closing || waitForOpenBox([this, res] { slotLogoutResult(res); }))
        return;
    // The window returns to the auth page whether or not the server confirmed the logout; only the
    // box shown differs.
    ui->pushButtonLogout->setEnabled(true);
    ui->pushButtonAccessLogout->setEnabled(true);
    ui->pushButtonMainInstall->setEnabled(false);
    ui->progressBar->reset();
    ui->LineEditPasswordLogin->clear();
    ui->tabWidget->setCurrentIndex(1);
    showPage(ui->auth);
    if (res.success) {
        StyledMessageBox::information(this, QStringLiteral("Logout"), messageText(res));
        return;
    }
    QString text = messageText(res).trimmed();
    if (text.isEmpty())
        text = QStringLiteral("Server logout failed, but the saved local session was cleared.");
    else
        text += QStringLiteral("\n\nThe saved local session was cleared.");
    StyledMessageBox::warning(this, QStringLiteral("Logout"), text);
}

void MainWindow::slotRegister()
{
    const QString username = ui->LineEditUsernameRegister->text().trimmed();
    const QString password = ui->LineEditPasswordRegister->text().trimmed();
    const QString email = ui->LineEditEmailRegister->text().trimmed();
    if (username.isEmpty() || password.isEmpty() || email.isEmpty()) {
        StyledMessageBox::warning(this, QLatin1String(kEmptyFieldsTitle), QLatin1String(kEmptyFieldsText));
        return;
    }
    // Re-reads the fields with the same trimming as the value sent, so the checked password is the
    // one registered.
    if (!newPasswordAccepted(this, ui->LineEditPasswordRegister->text().trimmed(),
                             ui->LineEditConfirmPasswordRegister->text().trimmed()))
        return;
    if (!isEmailValid(email)) {
        StyledMessageBox::warning(this, QStringLiteral("Invalid email"), QStringLiteral("Please check email"));
        return;
    }
    emit signalRegister(username, password, email);
}

void MainWindow::slotRegisterResult(ActionResult res)
{
    if (closing || waitForOpenBox([this, res] { slotRegisterResult(res); }))
        return;
    if (res.success) {
        StyledMessageBox::information(
            this, QStringLiteral("Register success"),
            QStringLiteral("You will receive an email with an activation link. Activate your account before login"));
        // Switches to tab 1 so the user can log in after activating the account.
        ui->tabWidget->setCurrentIndex(1);
        return;
    }
    StyledMessageBox::warning(this, QStringLiteral("Register failed"),
                              withoutPassword(messageText(res), ui->LineEditPasswordRegister->text().trimmed()));
}

void MainWindow::slotForgot()
{
    // The username comes from the login page field.
    const QString username = ui->LineEditUsernameLogin->text().trimmed();
    if (username.isEmpty()) {
        StyledMessageBox::warning(this, QLatin1String(kEmptyFieldsTitle), QStringLiteral("Please fill out username"));
        return;
    }
    emit signalResetPassword(username);
}

void MainWindow::slotForgotResult(ActionResult res)
{
    if (closing || waitForOpenBox([this, res] { slotForgotResult(res); }))
        return;
    if (res.success) {
        StyledMessageBox::information(
            this, QStringLiteral("Password reset"),
            QStringLiteral("You will receive an email with reset token. Please input token & new password in form"));
        // Tab 2 holds the token form. It becomes visible here and is hidden again by
        // slotResetResult after a successful reset.
        ui->tabWidget->setCurrentIndex(2);
        ui->tabWidget->setTabVisible(2, true);
        return;
    }
    StyledMessageBox::warning(this, QStringLiteral("Reset password failed"), messageText(res));
}

void MainWindow::slotReset()
{
    const QString token = ui->LineEditTokenReset->text().trimmed();
    const QString password = ui->LineEditPasswordReset->text().trimmed();
    // Token and password must be present. The new password then passes the same checks as in
    // registration.
    if (token.isEmpty() || password.isEmpty()) {
        StyledMessageBox::warning(this, QLatin1String(kEmptyFieldsTitle), QLatin1String(kEmptyFieldsText));
        return;
    }
    if (!newPasswordAccepted(this, ui->LineEditPasswordReset->text().trimmed(),
                             ui->LineEditConfirmPasswordReset->text().trimmed()))
        return;
    emit signalResetByToken(token, password);
}

void MainWindow::slotResetResult(ActionResult res)
{
    if (closing || waitForOpenBox([this, res] { slotResetResult(res); }))
        return;
    if (res.success) {
        StyledMessageBox::information(this, QStringLiteral("Password success reset"),
                                      QStringLiteral("You can login with new password"));
        ui->tabWidget->setCurrentIndex(1);
        ui->tabWidget->setTabVisible(2, false);
        return;
    }
    StyledMessageBox::warning(this, QStringLiteral("Password reset failed"),
                              withoutPassword(messageText(res), ui->LineEditPasswordReset->text().trimmed()));
}
