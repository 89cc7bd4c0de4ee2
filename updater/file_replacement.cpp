/*
 * Copies an unpacked update over an installation, retrying each file, since another process may
 * still hold one. FileReplacer sends every removal, copy and pause through a FileOperations
 * object, so a test can make them fail, and its RetryPolicy bounds the attempts.
 * copyOverwriteRecursive walks the source tree and creates its folders. It leaves out files that
 * denotesSameFile matches against the skip list; every other target file is removed first and then
 * copied over.
 */
#include "updater/file_replacement.h"

#include <algorithm>
#include <thread>

namespace fs = std::filesystem;

namespace zeb::updater {

void FileOperations::pause(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

namespace {

// A link counts as present even when its target is gone, so it is removed rather than written through.
bool isAbsent(const fs::path& file)
{
    // Both a missing entry and an error while reading its status count as absent.
    std::error_code error;
    const fs::file_status status = fs::symlink_status(file, error);
    return error || !fs::exists(status);
}

bool isPresent(const fs::path& path)
{
    std::error_code error;
    // An error counts as not present, which sends denotesSameFile to the path comparison.
    return fs::exists(path, error) && !error;
}

} // namespace

bool denotesSameFile(const fs::path& a, const fs::path& b)
{
    if (a.empty() || b.empty())
        return false;
    std::error_code error;
    // equivalent needs both paths to exist. Otherwise the normalised paths are compared:
    // weakly_canonical resolves the part that exists and cleans the rest lexically.
    if (isPresent(a) && isPresent(b))
        return fs::equivalent(a, b, error) && !error;
    const fs::path canonicalA = fs::weakly_canonical(a, error);
    if (error)
        return false;
    const fs::path canonicalB = fs::weakly_canonical(b, error);
    if (error)
        return false;
    return canonicalA == canonicalB;
}

bool FileReplacer::removeFileWithRetry(const fs::path& file)
{
    // With the default policy of 60 attempts and 500 ms pauses, a file that stays held is retried
    // for about 30 seconds before this gives up.
    for (int attempt = 0; attempt < policy.attempts; ++attempt) {
        if (isAbsent(file))
            return true;
        std::error_code error;
        operations.removeFile(file, error);
        if (!error && isAbsent(file))
            return true;
        operations.pause(policy.pause);
    }
    return false;
}

bool FileReplacer::copyFileWithRetry(const fs::path& from, const fs::path& to)
{
    // Each attempt overwrites the target. The last attempt's error is not passed on; the caller
    // only sees false.
    for (int attempt = 0; attempt < policy.attempts; ++attempt) {
        std::error_code error;
        operations.copyFile(from, to, error);
        if (!error)
            return true;
        operations.pause(policy.pause);
    }
    return false;
}

CopyOutcome FileReplacer::copyOverwriteRecursive(const fs::path& source, const fs::path& destination,
                                                 const std::vector<fs::path>& skip)
{
    CopyOutcome outcome;
    std::error_code error;
    const fs::file_status sourceStatus = fs::status(source, error);
    // A source that is missing, or whose status cannot be read, gives an outcome that succeeded
    // with no files copied.
    if (error || !fs::exists(sourceStatus))
        return outcome;

    fs::create_directories(destination, error);
    if (error) {
        outcome.succeeded = false;
        return outcome;
    }

    // Entries are named below `root`; a trailing separator would leave an empty last element.
    fs::path root = source;
    // Example: "C:/update/" has no filename, so root becomes "C:/update". A bare root such as "/"
    // has no relative path and stays as it is.
    if (!root.has_filename() && root.has_relative_path())
        root = root.parent_path();
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error);
    if (error) {
        // A file has nothing to copy; a folder that cannot be read is a failed copy.
        if (fs::is_directory(sourceStatus))
            outcome.succeeded = false;
        return outcome;
    }

    const auto fail = [&outcome] {
        outcome.succeeded = false;
        return outcome;
    };
    std::error_code walkError;
    for (; walk != fs::recursive_directory_iterator(); walk.increment(walkError)) {
        if (walkError)
            return fail();
        const fs::directory_entry& entry = *walk;
        // Lexical, so a link inside the update cannot point the target outside the destination.
        const fs::path relative = entry.path().lexically_relative(root);
        if (relative.empty())
            return fail();
        const fs::path target = destination / relative;

        // A link, or an entry whose own type is unknown, is judged by its target, so a link to a
        // file copies that file's content. The walk does not follow links to folders, so such a
        // link gives only an empty folder.
        fs::file_status status = entry.symlink_status(error);
        if (error || status.type() == fs::file_type::none || status.type() == fs::file_type::unknown
            || fs::is_symlink(status)) {
            status = entry.status(error);
        }

        if (fs::is_directory(status)) {
            fs::create_directories(target, error);
            if (error)
                return fail();
        } else if (fs::is_regular_file(status)) {
            std::error_code ignored;
            fs::create_directories(target.parent_path(), ignored); // a failure shows in the copy
            // A skipped file's parent folder is still created, since that happens first.
            const bool skipped = std::any_of(skip.begin(), skip.end(),
                                             [&target](const fs::path& kept) { return denotesSameFile(target, kept); });
            if (skipped)
                continue;
            // Removing first means a link at the target is deleted rather than written through. If
            // either step fails, the whole copy stops and the files already replaced stay.
            if (!removeFileWithRetry(target) || !copyFileWithRetry(entry.path(), target))
                return fail();
            ++outcome.filesCopied;
        }
    }
    // An increment error that also ends the walk leaves the loop without reaching the check at its
    // top, so it is tested here.
    if (walkError)
        return fail();
    return outcome;
}

} // namespace zeb::updater
