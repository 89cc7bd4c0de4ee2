#pragma once

// What the benchmarks read from the simulated chip: its wire counters and how late it ran. A chip in
// another process (espsim_run --counters <file>) keeps them in a file as one line of "name=value"
// words, rewritten within milliseconds of a change.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <cstdint>

struct ChipCounters
{
    uint64_t fromHost = 0;
    uint64_t toHost = 0;
    uint64_t lagFramesNs = 0;
    uint64_t lagMaxNs = 0;
    uint64_t latePieces = 0;
    uint64_t requests = 0;
};

// False when the file cannot be read.
inline bool readChipCounters(const QString& path, ChipCounters& c)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    c = ChipCounters();
    for (const QByteArray& word : file.readAll().simplified().split(' ')) {
        const QList<QByteArray> pair = word.split('=');
        if (pair.size() != 2)
            continue;
        const uint64_t value = pair[1].toULongLong();
        if (pair[0] == "from_host")
            c.fromHost = value;
        else if (pair[0] == "to_host")
            c.toHost = value;
        else if (pair[0] == "lag_frames_ns")
            c.lagFramesNs = value;
        else if (pair[0] == "lag_max_ns")
            c.lagMaxNs = value;
        else if (pair[0] == "late_pieces")
            c.latePieces = value;
        else if (pair[0] == "requests")
            c.requests = value;
    }
    return true;
}
