// Flasher stub upload: the RAM download of the stub images and the stub's greeting.
#include "flasher/core.h"

#include "flasher/targets/esp_base.h"

#include <QDebug>

// Loads the text image and then the data image into RAM, with one MEM_BEGIN and MEM_DATA run each,
// and finally starts the entry point. The && chain stops at the first failed step, and a missing
// chip fails at once.
bool EspToolQt::stubUpload()
{
    bool ok = chip != nullptr;
    if (ok) {
        const uint32_t blockSize = chip->ESP_RAM_BLOCK(this);
        const std::vector<uint8_t> text = chip->stub_text();
        const std::vector<uint8_t> data = chip->stub_data();
        ok = mem_begin(static_cast<uint32_t>(text.size()), chip->stub_text_start(), blockSize)
             && mem_data(text, blockSize)
             && mem_begin(static_cast<uint32_t>(data.size()), chip->stub_data_start(), blockSize)
             && mem_data(data, blockSize) && mem_end(chip->stub_entry());
    }
    qInfo() << (ok ? "STUB uploaded successfully" : "STUB upload failed");
    return ok;
}

bool EspToolQt::mem_begin(uint32_t size, uint32_t address, uint32_t blockSize)
{
    std::vector<uint8_t> data;
    appendU32(&data, size);
    // The block count is rounded up: 5000 bytes in 2048-byte blocks is 3 blocks. A block size of 0
    // sends a count of 0.
    appendU32(&data, blockSize ? (size + blockSize - 1) / blockSize : 0);
    appendU32(&data, blockSize);
    appendU32(&data, address);
    return slipCommandSend(EspCommand::MEM_BEGIN, data, 0, 1000);
}

bool EspToolQt::mem_data(std::vector<uint8_t> image, uint32_t blockSize)
{
    // With no block size, only an empty image counts as sent.
    if (blockSize == 0)
        return image.empty();
    uint32_t sequence = 0;
    // Sequence numbers restart at 0 for each image, matching its own mem_begin.
    for (size_t start = 0; start < image.size(); start += blockSize, ++sequence) {
        if (stopIfAborted())
            return false;
        const size_t end = std::min(image.size(), start + blockSize);
        const std::vector<uint8_t> block(image.begin() + static_cast<std::ptrdiff_t>(start),
                                         image.begin() + static_cast<std::ptrdiff_t>(end));
        if (!mem_data_one_block(sequence, block)) {
            qInfo() << "Flash Write Failed";
            return false;
        }
    }
    return true;
}

bool EspToolQt::mem_data_one_block(uint32_t sequence, const std::vector<uint8_t>& block)
{
    return sendDataBlock(EspCommand::MEM_DATA, sequence, block, 1000);
}

bool EspToolQt::mem_end(uint32_t entry)
{
    std::vector<uint8_t> data;
    appendU32(&data, 0);
    appendU32(&data, entry);
    if (!slipCommandSend(EspCommand::MEM_END, data, 0, 1000))
        return false;
    // After MEM_END the stub must send one frame reading "OHAI". Any other frame, a timeout or an
    // abort fails the upload.
    const std::vector<uint8_t> greeting = serialReadOneFrame(1000);
    if (stopIfAborted())
        return false;
    return greeting == std::vector<uint8_t>{'O', 'H', 'A', 'I'};
}
