#pragma once

#include <QString>

#include <cstdint>
#include <vector>

class EspToolQt;

enum class AgentIntegrity : uint32_t {
    NONE = 0,
    CRC32_REFLECTED = 1,
    LEGACY_MD5 = 2,
};

// Text of an integrity kind; "UNKNOWN" for a value outside the enumeration.
const char* agentIntegrityText(AgentIntegrity integrity);

// Chooses the flash-read agent for a chip.
class EspReadAgentBuilder
{
public:
    struct Program
    {
        bool available = false;
        uint8_t readOpcode = 0xD2;
        uint32_t packetSize = 0;
        uint32_t startMarker = 0x56544147; // "VTAG"
        AgentIntegrity agentIntegrity = AgentIntegrity::NONE;
        AgentIntegrity legacyIntegrity = AgentIntegrity::NONE;
        const char* agentName = "generic-stub-read";
    };

    static Program buildForCurrentTarget(EspToolQt* tool);
    static Program buildForChipName(const QString& chipName, unsigned packetSize);
};

// Checks the agent of the connected chip and reads flash through the flasher it borrows.
class EspReadAgentRunner
{
public:
    explicit EspReadAgentRunner(EspToolQt* tool) : espTool(tool) {}

    bool validateProgram(const EspReadAgentBuilder::Program& program) const;
    std::vector<uint8_t> readFlash(unsigned offset, unsigned size);

private:
    EspToolQt* espTool;
};
