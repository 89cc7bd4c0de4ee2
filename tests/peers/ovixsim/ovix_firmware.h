#pragma once

// The OVIX firmware's device commands on top of the simulated device (ovix_device.h).
//
//   ovixsim::OvixDevice device;
//   ovixsim::OvixFirmware firmware(device);        // installs the command handlers
//   device.start();
//   firmware.setNetworks({{"Home", -70}, {"Lab", -48}});
//   firmware.setFault('S', ovixsim::CommandFault::Malformed);
//
// Commands: 'W' configuration app, ')' UART self-test, 'P' store Wi-Fi credentials, 'Q' check
// Wi-Fi, 'U' start the https client, 'V' log in, 'S' Wi-Fi scan, 'R' over-the-air installation,
// 'X' device app. A healthy device answers 0xA9 first; it refuses (0x80) a request whose length
// fields do not match its size, a Wi-Fi check before credentials were stored, a login whose texts
// are not valid percent-encoding, and a login before the https client started.
// The firmware's state is shared with its handlers, so the object may go before the device.

#include "ovix_device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ovixsim {

struct WifiNetwork
{
    std::string ssid; // UTF-8 bytes
    int rssi = 0;     // dBm, -128..127
};

enum class CommandFault {
    None,        // answers as a healthy device
    ErrorStatus, // first reply is the refusal 0x80
    Silence,     // acknowledges the request and never answers
    Malformed,   // status reply: empty; scan: one entry more announced than sent;
                 // OTA: a progress reply without its percent byte
    Stall,       // OTA: falls silent after the progress replies
    Endless,     // OTA: repeats the progress replies while the host acknowledges them (for 20 s
                 // at most, then falls silent)
};

class OvixFirmware
{
public:
    static constexpr uint8_t kOk = 0xA9;
    static constexpr uint8_t kRefused = 0x80;
    static constexpr uint8_t kOtaDone = 0x64;

    explicit OvixFirmware(OvixDevice& device);

    void setFault(uint8_t command, CommandFault fault);
    void setNetworks(std::vector<WifiNetwork> networks);
    // Sends exactly these bytes as the scan reply (no fault applied).
    void setScanReply(Bytes reply);
    // Percent values sent after the OTA start, before the done reply.
    void setOtaProgress(std::vector<uint8_t> percents);

    // --- observation (decoded by the firmware) ---
    std::string application() const; // "device" or "config"
    std::string ssid() const;
    std::string wifiPassword() const;
    std::string user() const;
    std::string accountPassword() const;
    bool loggedIn() const;
    // Command bytes in the order they arrived.
    std::vector<uint8_t> commands() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Decodes "%XX" escapes; false on a stray "%" or a non-hex digit.
bool percentDecode(const std::string& text, std::string& out);

} // namespace ovixsim
