#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zeb::updater {

// How often a file operation is tried and how long to pause after each failed attempt.
struct RetryPolicy
{
    int attempts = 60;
    std::chrono::milliseconds pause{500};
};

// The file operations that can fail while another process still holds a file, and the pause between
// attempts; tests put a faulty one in their place.
class FileOperations
{
public:
    virtual ~FileOperations() = default;
    virtual void removeFile(const std::filesystem::path& file, std::error_code& error)
    {
        std::filesystem::remove(file, error);
    }
    virtual void copyFile(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error)
    {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    }
    virtual void pause(std::chrono::milliseconds duration);
};

// True when both paths name the same file: the same file-system object when both exist, otherwise the
// same normalised path. Empty paths name nothing.
bool denotesSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

struct CopyOutcome
{
    bool succeeded = true;       // false: the copy stopped at an error
    std::size_t filesCopied = 0; // files written into the destination
};

// Deleting and copying files with retries, and copying a folder tree over another.
class FileReplacer
{
public:
    FileReplacer(FileOperations& operations, RetryPolicy policy) : operations(operations), policy(policy) {}

    // True when `file` is gone (also when it never existed).
    bool removeFileWithRetry(const std::filesystem::path& file);

    // Copies one file, overwriting; true when one attempt succeeded.
    bool copyFileWithRetry(const std::filesystem::path& from, const std::filesystem::path& to);

    // Copies the tree of `source` over `destination`, replacing files; files denoting the same file as
    // one of `skip` are left alone. A missing source copies nothing and succeeds. Files only in the
    // destination remain; a failure stops at once and keeps what was already replaced.
    CopyOutcome copyOverwriteRecursive(const std::filesystem::path& source, const std::filesystem::path& destination,
                                       const std::vector<std::filesystem::path>& skip);

private:
    FileOperations& operations;
    RetryPolicy policy;
};

} // namespace zeb::updater
