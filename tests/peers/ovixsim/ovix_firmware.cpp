/*
 * Adds scripted firmware behaviour to an OvixDevice by registering handlers for command bytes.
 * Most handlers run a small state change and answer with one status frame; 'S' returns a Wi-Fi
 * scan list, and 'R' streams update progress frames. All handlers share one State through a
 * shared_ptr captured by each lambda, so the state outlives the OvixFirmware object for as long as
 * the device holds the handlers. Tests inject per-command faults and replies through the setters
 * and read the stored credentials, application name and command history through the getters. Every
 * access takes the state's mutex, because handlers run on the device thread.
 */
#include "ovix_firmware.h"

#include <chrono>
#include <map>
#include <mutex>

namespace ovixsim {

struct OvixFirmware::State
{
    // Guards every field below; it is taken by handlers on the device thread and by setters and
    // getters on the test thread.
    mutable std::mutex mutex;
    std::map<uint8_t, CommandFault> faults;
    std::vector<WifiNetwork> networks;
    bool haveScanReply = false;
    Bytes scanReply;
    // The 'R' handler sends each percentage as its own frame.
    std::vector<uint8_t> otaProgress{5, 50, 100};
    std::string application = "device";
    std::string ssid, wifiPassword, user, accountPassword;
    bool httpClient = false;
    bool loggedIn = false;
    // Every command byte whose handler ran, in order, including commands answered with a fault.
    std::vector<uint8_t> commands;

    CommandFault fault(uint8_t command) const
    {
        // A command with no fault entry behaves normally.
        auto it = faults.find(command);
        return it == faults.end() ? CommandFault::None : it->second;
    }
};

namespace {

using StatePtr = std::shared_ptr<OvixFirmware::State>;

// [command][a length][b length][a][b]
bool splitTwoTexts(const Bytes& request, std::string& a, std::string& b)
{
    // The total must be exactly 3 plus both lengths; for example, lengths 2 and 3 need an 8-byte
    // request. Empty texts pass this check.
    if (request.size() < 3 || request.size() != 3u + request[1] + request[2])
        return false;
    a.assign(request.begin() + 3, request.begin() + 3 + request[1]);
    b.assign(request.begin() + 3 + request[1], request.end());
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

void putByte(Bytes& out, int value)
{
    // Keeps only the low 8 bits, so a count or length above 255 wraps.
    out.push_back(static_cast<uint8_t>(value));
}

Bytes scanReply(const std::vector<WifiNetwork>& networks, bool oneMoreAnnounced)
{
    Bytes reply{OvixFirmware::kOk};
    // The Malformed fault announces one more network than the reply actually lists.
    putByte(reply, networks.size() + (oneMoreAnnounced ? 1 : 0));
    for (const WifiNetwork& network : networks) {
        putByte(reply, network.ssid.size());
        reply.insert(reply.end(), network.ssid.begin(), network.ssid.end());
        // RSSI is offset by 128; for example, -60 is sent as 68.
        putByte(reply, network.rssi + 128);
    }
    return reply;
}

// Answers a status command: the fault's reply, or success or refusal.
void answerStatus(DeviceLink& link, CommandFault fault, bool succeeded)
{
    switch (fault) {
    // Sends no answer, so the host's wait times out.
    case CommandFault::Silence:
    case CommandFault::Stall:
    case CommandFault::Endless:
        return;
    case CommandFault::ErrorStatus:
        link.sendFrame({OvixFirmware::kRefused});
        return;
    case CommandFault::Malformed:
        // An empty payload: a valid frame with no status byte in it.
        link.sendFrame({});
        return;
    case CommandFault::None:
        link.sendFrame({succeeded ? OvixFirmware::kOk : OvixFirmware::kRefused});
        return;
    }
}

// Records the command and runs work under the state's lock; then answers as the fault says.
void installStatusCommand(OvixDevice& device, const StatePtr& state, uint8_t command,
                          std::function<bool(OvixFirmware::State&, const Bytes&)> work)
{
    device.setHandler(command, [state, command, work](DeviceLink& link, const Bytes& request) {
        CommandFault fault;
        bool succeeded;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->commands.push_back(command);
            fault = state->fault(command);
            // work runs only when there is no fault, so a faulted command changes no state. It
            // runs under the non-recursive mutex, so it must not call the locking getters.
            succeeded = fault == CommandFault::None ? work(*state, request) : false;
        }
        // Answered after unlocking, because sendFrame blocks while it waits for the host's ack.
        answerStatus(link, fault, succeeded);
    });
}

} // namespace

bool percentDecode(const std::string& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A '%' needs two characters after it; for example, the input a%4 fails. Non-hex digits
        // fail too.
        if (i + 2 >= text.size())
            return false;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // For example, %2F gives 2*16+15 = 47.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return true;
}

OvixFirmware::OvixFirmware(OvixDevice& device) : m_state(std::make_shared<State>())
{
    const StatePtr state = m_state;
    installStatusCommand(device, state, 'W', [](State& s, const Bytes&) {
        s.application = "config";
        return true;
    });
    installStatusCommand(device, state, ')', [](State&, const Bytes&) { return true; });
    installStatusCommand(device, state, 'P', [](State& s, const Bytes& request) {
        std::string ssid, password;
        // An empty SSID is refused, but an empty password is accepted.
        if (!splitTwoTexts(request, ssid, password) || ssid.empty())
            return false;
        s.ssid = ssid;
        s.wifiPassword = password;
        return true;
    });
    // Succeeds only after a 'P' request has stored a network name.
    installStatusCommand(device, state, 'Q', [](State& s, const Bytes&) { return !s.ssid.empty(); });
    installStatusCommand(device, state, 'U', [](State& s, const Bytes&) {
        s.httpClient = true;
        return true;
    });
    installStatusCommand(device, state, 'V', [](State& s, const Bytes& request) {
        std::string user, password, decodedUser, decodedPassword;
        // Requires a prior 'U'; both texts are percent-decoded before they are stored.
        if (!s.httpClient || !splitTwoTexts(request, user, password) || !percentDecode(user, decodedUser)
            || !percentDecode(password, decodedPassword))
            return false;
        s.user = decodedUser;
        s.accountPassword = decodedPassword;
        s.loggedIn = true;
        return true;
    });
    installStatusCommand(device, state, 'X', [](State& s, const Bytes&) {
        s.application = "device";
        return true;
    });

    device.setHandler('S', [state](DeviceLink& link, const Bytes&) {
        CommandFault fault;
        Bytes reply;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->commands.push_back('S');
            fault = state->fault('S');
            // A reply set through setScanReply overrides the generated list and every fault.
            reply =
                state->haveScanReply ? state->scanReply : scanReply(state->networks, fault == CommandFault::Malformed);
        }
        // Malformed still sends the list, with its inflated count; the other faults go to
        // answerStatus as a failure.
        if (state->haveScanReply || fault == CommandFault::Malformed || fault == CommandFault::None)
            link.sendFrame(reply);
        else
            answerStatus(link, fault, false);
    });

    device.setHandler('R', [state](DeviceLink& link, const Bytes&) {
        CommandFault fault;
        std::vector<uint8_t> progress;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->commands.push_back('R');
            fault = state->fault('R');
            progress = state->otaProgress;
        }
        // Silence and ErrorStatus end before the first kOk. After that, a missing host ack on any
        // frame ends the handler.
        if (fault == CommandFault::Silence)
            return;
        if (fault == CommandFault::ErrorStatus) {
            link.sendFrame({kRefused});
            return;
        }
        if (!link.sendFrame({kOk}))
            return;
        // Endless: bounded only so that a host that never stops reading fails instead of hanging.
        const auto endlessUntil = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Endless repeats the whole progress list until 20 s have passed. With an empty list, the
        // loop runs once and sends nothing.
        do {
            for (uint8_t percent : progress) {
                if (!link.sendFrame({kOk, percent}))
                    return;
            }
        } while (fault == CommandFault::Endless && !progress.empty()
                 && std::chrono::steady_clock::now() < endlessUntil);
        if (fault == CommandFault::Endless)
            return;
        // Stall ends after the progress frames without sending a completion frame.
        if (fault == CommandFault::Stall)
            return;
        if (fault == CommandFault::Malformed) {
            // Malformed ends with a bare kOk in place of kOtaDone.
            link.sendFrame({kOk});
            return;
        }
        link.sendFrame({kOtaDone});
    });
}

void OvixFirmware::setFault(uint8_t command, CommandFault fault)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Holds one fault per command; setting None restores normal behaviour.
    m_state->faults[command] = fault;
}

void OvixFirmware::setNetworks(std::vector<WifiNetwork> networks)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->networks = std::move(networks);
}

void OvixFirmware::setScanReply(Bytes reply)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->haveScanReply = true;
    m_state->scanReply = std::move(reply);
}

void OvixFirmware::setOtaProgress(std::vector<uint8_t> percents)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Takes effect at the next 'R', because the handler copies the list under the lock.
    m_state->otaProgress = std::move(percents);
}

std::string OvixFirmware::application() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->application;
}

std::string OvixFirmware::ssid() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->ssid;
}

std::string OvixFirmware::wifiPassword() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->wifiPassword;
}

std::string OvixFirmware::user() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->user;
}

std::string OvixFirmware::accountPassword() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->accountPassword;
}

bool OvixFirmware::loggedIn() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->loggedIn;
}

std::vector<uint8_t> OvixFirmware::commands() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Returns a copy, so later commands do not change it.
    return m_state->commands;
}

} // namespace ovixsim
