#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// One image to write to flash.
struct DataBlock
{
    QString name;              // manifest file name, "littlefs.bin" or "dev_data"
    std::vector<uint8_t> data; // the whole image
    uint32_t offset = 0;       // flash address
};

// Splits a manifest or partition-table text into rows of fields: lines end at LF, CR LF or CR;
// every CR, LF and blank is removed, "#" starts a comment, empty lines are skipped and every other
// line needs at least two comma-separated fields. Rows are appended to rows. The third parameter has
// no effect. False (after one "[ERROR] ..." information line) on a short line, leaving the rows
// accepted so far, or when no row was found.
bool parse_csv(QString text, std::vector<std::vector<QString>>& rows, bool);

// Turns one manifest row (file name, "0x" offset) into a block: reads folder/<name> whole and takes
// the offset, which must fit a signed 32-bit number. A name that would leave folder is refused.
// False after one "[ERROR] ..." information line; the block then holds no name or offset.
bool parse_block_string(std::vector<QString> fields, QString folder, DataBlock& block);
