/*
 * Declares four Qt Test classes for the main window: startup and the first page, account actions
 * (login, saved session, logout, registration, password reset), the version list with its beta
 * menu and recheck, and shutdown. QTest runs each private slot as a test case. A slot ending in
 * _data supplies the rows for the slot of the same name, and init runs before every test function.
 */
#pragma once

#include <QObject>

class StartupTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstPage_data();
    void firstPage();
    void serverWithoutAnswer_data();
    void serverWithoutAnswer();
    void busyCursorWhileWaiting();
    void assembledWindow();
    void passwordToggle_data();
    void passwordToggle();
};

class AccountTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void login_data();
    void login();
    void loginWithSavedSession();
    void logout_data();
    void logout();
    void registration_data();
    void registration();
    void forgotPassword_data();
    void forgotPassword();
    void resetByToken_data();
    void resetByToken();
    void passwordsStayOutOfLogsAndBoxes();
};

class AccessTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void versionList_data();
    void versionList();
    void failedListKeepsTheOldOne();
    void customerGetsTheLatestOnly();
    void refresh();
    void betaMenu_data();
    void betaMenu();
    void recheck_data();
    void recheck();
    void recheckShowsItIsBusy();
};

class ShutdownTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void closeReleasesPortsAndJoinsTheWorker();
    void destructionWaitsForTheRunningRequest();
    void answerAfterExitIsDropped();
};
