#pragma once

#include "installer/flash_manifest.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

// What the modules image step takes from the running program: where the image tool is looked for,
// how long it may take, and whether the worker has been asked to stop. The defaults are the running
// installer's own.
struct ModulesImageEnvironment
{
    // Folder of the running installer; the tool is looked for in tools/ there, beside it, and in
    // ../tools. Empty: the application's folder.
    QString programDir;
    // Time for the tool to start, and for its whole run once started.
    int toolStartTimeoutMs = 30000;
    int toolRunTimeoutMs = 120000;
    // How often a running tool is checked for cancellation.
    int cancelPollMs = 100;
    // True when the step should stop; checked while the tool runs. Empty: the interruption request
    // of the calling thread.
    std::function<bool()> cancelRequested;
};

// Builds the littlefs image of a firmware package's modules (modules.zip, zeb_modules.zip,
// ZEBModules.zip or a modules folder) with mklittlefs.exe, sized and placed like the package's
// littlefs partition (from its partition tables, else from a littlefs manifest block).
// True with built false: no modules. True with built true: block holds "littlefs.bin".
// False: errorText holds the reason and block is untouched; when the step was stopped by a
// cancellation request it has logged "Canceling operations...", errorText is that line and
// *cancelled (when given) is set.
bool prepareLittlefsModulesBlock(const QString& folder, const std::vector<DataBlock>& blocks, DataBlock& block,
                                 bool& built, QString& errorText, const ModulesImageEnvironment& environment,
                                 bool* cancelled = nullptr);

// The same with the running installer's defaults.
bool prepareLittlefsModulesBlock(const QString& folder, const std::vector<DataBlock>& blocks, DataBlock& block,
                                 bool& built, QString& errorText);

// Reads a partition-table number: decimal or "0x" hexadecimal, optionally followed by K (1024) or
// M (1048576) in either case; the value must stay below 2^32.
bool parsePartitionNumber(QString text, quint32& value);
