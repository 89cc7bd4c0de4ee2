#pragma once

#include <QObject>

// Flasher tests: golden bytes of the codec, then the flasher against simulated chips on
// pseudo-terminals.
class FlasherTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Codec and serial link (tst_flasher_serial.cpp).
    void slipEncode_data();
    void slipEncode();
    void slipParse_data();
    void slipParse();
    void checksum_data();
    void checksum();
    void md5OfNothing();
    void writeRegRequestBytes();
    void frameReader_data();
    void frameReader();
    void burstRead();
    void writeTimeoutKeepsPort();
    void openMissingPort();
    void peerGoneClosesPort();
    void refusedLineChangeKeepsPort();

    // Command exchange against the simulated ROM (tst_flasher_exchange.cpp).
    void commandRules_data();
    void commandRules();
    void readRegister_data();
    void readRegister();
    void writeRegister();
    void efuseWithoutChip();

    // Connection, reset strategies, detection and stub upload (tst_flasher_connect.cpp).
    void connectEachFamily_data();
    void connectEachFamily();
    void connectEsp32S3WithMac();
    void failedMacReadGivesNoMacLine();
    void portWalk_data();
    void portWalk();
    void secondResetStrategy();
    void syncAnswers_data();
    void syncAnswers();
    void noDeviceFound();
    void portThatDoesNotOpen();
    void unrecognisedChip_data();
    void unrecognisedChip();
    void reconnectStartsAfresh();
    void resetSequences_data();
    void resetSequences();
    void stubUploadBlocks_data();
    void stubUploadBlocks();
    void stubGreetingFaults_data();
    void stubGreetingFaults();
    void baudChangeRefused();
    void abortStopsPortSearch();
    void chipListAndProgress();

    // Flash reading, SPI flash commands and the read agent (tst_flasher_read.cpp).
    void readFlashSizes_data();
    void readFlashSizes();
    void readFlashFaults_data();
    void readFlashFaults();
    void readFlashCancel();
    void readFlashNotConnected();
    void flashSizeTable_data();
    void flashSizeTable();
    void flashSizeFromChip_data();
    void flashSizeFromChip();
    void spiCommandRegisters_data();
    void spiCommandRegisters();
    void spiCommandWithData();
    void readAgentRefusals();
    void readAgentReads();

    // Flash writing and verification (tst_flasher_write.cpp).
    void writeReadBack_data();
    void writeReadBack();
    void chunkRule_data();
    void chunkRule();
    void chunksAndProgress();
    void smallImagePadded();
    void plainWriteAnnouncesWhatItSends();
    void writeRetries_data();
    void writeRetries();
    void delayedBarrierReply();
    void verifyDiffering();
    void verifyOnClosedPort();
    void md5WaitPerStartedMebibyte_data();
    void md5WaitPerStartedMebibyte();
    void writeCancelBetweenChunks();
    void writeWithoutConnection();
    void pacedLineCarriesEveryByte();
    void diagnosticLines();

    // Regions against the detected flash, and the simulated flash itself (tst_flasher_regions.cpp).
    void flashRegions_data();
    void flashRegions();
    void unalignedImageLosesEarlierChunk();
    void sectorEraseTakesWholeSectors();
    void flashThatDoesNotErase();
};
