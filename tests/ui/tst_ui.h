/*
 * Declares the three Qt Test classes that the runner executes one after another. Qt Test calls
 * each private slot as one test function, in declaration order, and a slot ending in _data
 * supplies the rows for the slot of the same name without that ending. LogViewTest carries
 * pointers to a zebtest::TestHome and a Logger from one test function to the next.
 */
#pragma once

#include <QObject>

struct FormWindow;

class FormTest : public QObject
{
    Q_OBJECT

    // One form for the read-only tables.
    FormWindow* shared = nullptr;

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

class StyledMessageBoxTest : public QObject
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

class Logger;
namespace zebtest {
class TestHome;
}

class LogViewTest : public QObject
{
    Q_OBJECT

    Logger& logger();

    zebtest::TestHome* home = nullptr;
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
    // Although it is declared last, Qt Test treats cleanupTestCase specially: it runs after all
    // other test functions, wherever the slot is declared.
    void cleanupTestCase();
};
