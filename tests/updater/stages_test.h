#pragma once

#include <QObject>

// Both stages run in this process against real folders and files, with the real detached start of a
// stand-in program; file faults come from an injected file operation.
class StagesTest : public QObject {
    Q_OBJECT
private slots:
    void commandLineSelectsStage_data();
    void commandLineSelectsStage();
    void bootstrapCopiesItselfAndStartsMainStage();
    void bootstrapWithoutUpdateFolderLeavesPathFile();
    void bootstrapStartedFromTargetFolderKeepsItself();
    void mainStageReplacesInstallerFolder();
    void mainStageFindsUpdateFolder_data();
    void mainStageFindsUpdateFolder();
    void emptyConfigsFolderStaysInPlace();
    void failures_data();
    void failures();
};
