/*
 * Builds the byte requests that carry two texts to the device firmware, with Wi-Fi credentials as
 * UTF-8 and login credentials as percent-encoded UTF-8. isDeviceOk tests whether a reply reports
 * success.
 */
#include "installer/device_firmware_commands.h"

#include "devicelink/iface_types.h"
#include "foundation/utils.h"

#include <QByteArray>
#include <QUrl>

namespace {

std::vector<uint8_t> percentEncoded(const QString& text)
{
    // Lengths are counted after encoding, so a name whose characters expand to %XX triplets can
    // pass 255 bytes and be refused.
    const QByteArray encoded = QUrl::toPercentEncoding(text);
    return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

} // namespace

bool twoTextRequest(uint8_t command, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                    std::vector<uint8_t>& out)
{
    // Each length travels in one byte; a 3-byte and a 5-byte text give [command][3][5] followed by
    // eight bytes.
    if (a.size() > kMaxDeviceTextBytes || b.size() > kMaxDeviceTextBytes)
        return false;
    out.clear();
    out.reserve(3 + a.size() + b.size());
    out.push_back(command);
    out.push_back(static_cast<uint8_t>(a.size()));
    out.push_back(static_cast<uint8_t>(b.size()));
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return true;
}

bool wifiCredentialsRequest(const QString& ssid, const QString& password, std::vector<uint8_t>& out)
{
    return twoTextRequest(CMD_SET_WIFI, QStringToVector(ssid), QStringToVector(password), out);
}

bool loginRequest(const QString& username, const QString& password, std::vector<uint8_t>& out)
{
    return twoTextRequest(CMD_LOGIN, percentEncoded(username), percentEncoded(password), out);
}

bool isDeviceOk(const std::vector<uint8_t>& reply)
{
    return !reply.empty() && reply[0] == kDeviceOk;
}
