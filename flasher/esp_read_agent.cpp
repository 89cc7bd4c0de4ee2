// Flash-read agent selection and its checked read.
#include "flasher/esp_read_agent.h"

#include "flasher/core.h"
#include "flasher/targets/esp_base.h"

#include <QDebug>

// Only the three enumerators have names; any other value cast to the enum falls out of the switch
// and reads "UNKNOWN".
const char* agentIntegrityText(AgentIntegrity integrity)
{
    switch (integrity) {
    case AgentIntegrity::NONE:
        return "NONE";
    case AgentIntegrity::CRC32_REFLECTED:
        return "CRC32_REFLECTED";
    case AgentIntegrity::LEGACY_MD5:
        return "LEGACY_MD5";
    }
    return "UNKNOWN";
}

// Without a flasher or a detected chip it returns a default Program, which is not available.
// Otherwise the choice depends on the chip's name, with its flash sector size passed on as the
// packet size.
EspReadAgentBuilder::Program EspReadAgentBuilder::buildForCurrentTarget(EspToolQt* tool)
{
    if (!tool || !tool->detectedChip())
        return Program{};
    const EspBase* chip = tool->detectedChip();
    return buildForChipName(chip->CHIP_NAME(), chip->FLASH_SECTOR_SIZE());
}

// Only the name "ESP32-S3" fills the program in. Every other name keeps the defaults (not
// available, packet size 0, no integrity), which validateProgram refuses.
EspReadAgentBuilder::Program EspReadAgentBuilder::buildForChipName(const QString& chipName, unsigned packetSize)
{
    Program program;
    if (chipName == QLatin1String("ESP32-S3")) {
        program.available = true;
        program.packetSize = packetSize;
        program.agentIntegrity = AgentIntegrity::CRC32_REFLECTED;
        program.legacyIntegrity = AgentIntegrity::LEGACY_MD5;
        program.agentName = "esp32s3-stub-read-agent";
    }
    return program;
}

// Checks run in a fixed order: connection, then availability, then protocol metadata. The first
// one that fails is logged and decides the result.
bool EspReadAgentRunner::validateProgram(const EspReadAgentBuilder::Program& program) const
{
    if (!espTool || !espTool->detectedChip() || !espTool->isSerialUsable()) {
        qInfo() << "[Error] Target is not connected";
        return false;
    }
    if (!program.available) {
        qInfo() << "[ERROR] ESP read agent is not available for this target";
        return false;
    }
    if (program.packetSize == 0 || program.agentIntegrity == AgentIntegrity::NONE) {
        qInfo() << "[ERROR] ESP read agent has invalid protocol metadata";
        return false;
    }
    return true;
}

// The program's fields are only checked and logged here. The bytes come from EspToolQt::readFlash
// with the same offset and size, and a refused program gives an empty vector.
std::vector<uint8_t> EspReadAgentRunner::readFlash(unsigned offset, unsigned size)
{
    const EspReadAgentBuilder::Program program = EspReadAgentBuilder::buildForCurrentTarget(espTool);
    if (!validateProgram(program))
        return {};
    qInfo() << "[OK] ESP read-agent runner selected:" << program.agentName << "start_marker=0x" << Qt::hex
            << program.startMarker << Qt::dec << "agent_crc=" << agentIntegrityText(program.agentIntegrity)
            << "legacy_stub_integrity=" << agentIntegrityText(program.legacyIntegrity);
    return espTool->readFlash(offset, size);
}

// The runner borrows this flasher through a raw pointer and lives only for this one call.
std::vector<uint8_t> EspToolQt::readFlashWithAgent(unsigned offset, unsigned size)
{
    EspReadAgentRunner runner(this);
    return runner.readFlash(offset, size);
}
