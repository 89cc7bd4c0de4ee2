#pragma once

#include <QObject>

// Retried removal and copy, the tree copy over the installer's folder, the per-user folders and the two
// hand-off files.
class FileOperationsTest : public QObject {
    Q_OBJECT
private slots:
    void removeMissingFileNeedsNoAttempt();
    void removeHeldFileGivesUpAfterEveryAttempt();
    void removeDanglingLink();
    void copyFailureIsRetriedThenReported();
    void copyMissingSourceCopiesNothing();
    void copySourceThatIsAFileCopiesNothing();
    void copyOverDestination_data();
    void copyOverDestination();
    void skipRecognisesTheSameFileByIdentity_data();
    void skipRecognisesTheSameFileByIdentity();
    void linkInsideUpdateCopiesItsContent();
    void userFoldersBelowTheUserFolder();
    void unknownUserFolderWritesNothing();
    void statusLinesAreAppendedOnePerCall();
    void statusFileDeletedMidwayStartsAgain();
    void updateDirFileRoundTrip_data();
    void updateDirFileRoundTrip();
    void missingUpdateDirFileReadsEmpty();
};
