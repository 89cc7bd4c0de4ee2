/*
 * Turns one stored base64 stub image into a fresh byte vector each time it is called.
 */
#include "flasher/targets/stub_images.h"

#include <QByteArray>

namespace stub_images {

std::vector<uint8_t> decode(const char* base64)
{
    const QByteArray bytes = QByteArray::fromBase64(QByteArray(base64));
    return std::vector<uint8_t>(bytes.cbegin(), bytes.cend());
}

} // namespace stub_images
