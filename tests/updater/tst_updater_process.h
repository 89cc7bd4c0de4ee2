#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>

// The built Updater program run as a process through a whole self-update: the native program directly,
// the Windows program under wine (UpdaterWineProcessTest).
class UpdaterProcessTest : public QObject
{
    Q_OBJECT
public:
    UpdaterProcessTest();

protected:
    // How this platform's program is run and how it names paths.
    QString launcher; // runs a program file given as its first argument (wine); empty: run it directly
    std::filesystem::path updaterExe;
    std::filesystem::path standInExe;
    QProcessEnvironment environment;
    std::filesystem::path fixedHome; // wine: the prefix's user folder; native: empty (one per row)

    virtual QString nativePath(const std::filesystem::path& path) const;

private slots:
    virtual void initTestCase();
    void selfUpdateEndToEnd_data();
    void selfUpdateEndToEnd();
    void mainStageOutcome_data();
    void mainStageOutcome();

private:
    int runUpdater(const std::filesystem::path& exe, const QStringList& args,
                   const std::filesystem::path& workingFolder = {});
    std::filesystem::path homeFor(const std::filesystem::path& rowHome);
};

class UpdaterWineProcessTest : public UpdaterProcessTest
{
    Q_OBJECT
public:
    UpdaterWineProcessTest();
    ~UpdaterWineProcessTest() override;

protected:
    QString nativePath(const std::filesystem::path& path) const override;

private slots:
    void initTestCase() override;

private:
    std::unique_ptr<QTemporaryDir> prefix;
};
