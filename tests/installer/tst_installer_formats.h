#pragma once

#include "installer/flash_manifest.h"
#include "support/scratch.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// Files to lay out for a test, by path relative to a root; a path ending in '/' is a folder.
using FileTree = QMap<QString, QByteArray>;
using BlockList = std::vector<DataBlock>;
Q_DECLARE_METATYPE(BlockList)

class InstallerFormatsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Firmware and modules package ZIP readers.
    void firmwareEntries_data();
    void firmwareEntries();
    void firmwareEntryNames_data();
    void firmwareEntryNames();
    void firmwareTopFolder_data();
    void firmwareTopFolder();
    void catalogueCheckFindsWhatTheReaderWrote_data();
    void catalogueCheckFindsWhatTheReaderWrote();
    void firmwareFaults_data();
    void firmwareFaults();
    void oversizedArchives();
    void extractedFileWriteFaults_data();
    void extractedFileWriteFaults();
    void modulesEntries_data();
    void modulesEntries();
    void modulesFaults_data();
    void modulesFaults();
    void flatModulesDir_data();
    void flatModulesDir();
    void nulNameCannotReplaceAnotherFile();
    void archivesFromZipTool_data();
    void archivesFromZipTool();

    // Flash manifest.
    void parseCsv_data();
    void parseCsv();
    void parseBlockString_data();
    void parseBlockString();
    void manifestRowToBlock();

    // Provisioning block.
    void devDataBlock_data();
    void devDataBlock();
    void devDataTextLimits_data();
    void devDataTextLimits();
    void devDataReadback_data();
    void devDataReadback();

    // Modules image.
    void partitionNumber_data();
    void partitionNumber();
    void modulesPartitionSearch_data();
    void modulesPartitionSearch();
    void modulesSource_data();
    void modulesSource();
    void toolSearch_data();
    void toolSearch();
    void toolOutcome_data();
    void toolOutcome();
    void toolCommandLine_data();
    void toolCommandLine();
    void toolStoppedOnInterruption();
    void toolSearchedBesideRunningProgram();

private:
    QString path(const QString& relative) const;
    // Lays out files and folders under root.
    static void writeTree(const QString& root, const FileTree& files);
    // Every file (content) and folder ("/"-terminated key, empty content) under root.
    static FileTree readTree(const QString& root);
    // Copies the littlefs image tool to programDir/relative (executable).
    static void installTool(const QString& programDir, const QString& relative);

    std::unique_ptr<QTemporaryDir> sandbox_;
    std::vector<std::unique_ptr<zebtest::ScopedEnvironment>> tempSettings_;
};
