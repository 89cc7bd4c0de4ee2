#pragma once

// Requests to the running device firmware and the waits of their exchanges.

#include <QString>

#include <cstdint>
#include <vector>

// Time-outs (ms) of each device-firmware exchange and the fixed pauses of the operations.
// The defaults are the installer's; tests shorten them.
struct DeviceFirmwareTimings
{
    // Probe of a found port: ping, then one status.
    uint32_t probePingMs = 500;
    uint32_t probeStatusMs = 500;
    // Before each search round of the connection, while the firmware starts.
    unsigned long startupWaitMs = 1000;
    // Between storing Wi-Fi credentials and checking them.
    unsigned long wifiSettleMs = 4000;

    uint32_t configAppWriteMs = 5000;
    uint32_t configAppReplyMs = 5000;
    uint32_t uartTestWriteMs = 500;
    uint32_t uartTestReplyMs = 1500;
    uint32_t wifiWriteMs = 500; // set and check
    uint32_t wifiReplyMs = 1500;
    uint32_t loginWriteMs = 500; // https client start and login
    uint32_t loginReplyMs = 15000;
    uint32_t scanWriteMs = 500;
    uint32_t scanReplyMs = 6500;
    uint32_t otaWriteMs = 500;
    uint32_t otaStartReplyMs = 7500;
    uint32_t otaProgressReplyMs = 25000;
    // The whole over-the-air installation, however many progress replies the device sends.
    uint32_t otaTotalMs = 600000;
};

// Longest text a one-byte length field carries.
constexpr int kMaxDeviceTextBytes = 255;

// Status byte of a successful reply.
constexpr uint8_t kDeviceOk = 0xA9;
// Over-the-air installation: the device holds the new firmware.
constexpr uint8_t kOtaFinished = 0x64;

// [command][length a][length b][a bytes][b bytes]; false (out untouched) when a text is longer
// than kMaxDeviceTextBytes.
bool twoTextRequest(uint8_t command, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                    std::vector<uint8_t>& out);
// [0x50][SSID length][password length][SSID][password], UTF-8.
bool wifiCredentialsRequest(const QString& ssid, const QString& password, std::vector<uint8_t>& out);
// [0x56][user length][password length][user][password], both percent-encoded UTF-8.
bool loginRequest(const QString& username, const QString& password, std::vector<uint8_t>& out);

// True when the reply's first byte is the success status.
bool isDeviceOk(const std::vector<uint8_t>& reply);
