/*
 * Makes the folders a path needs and replaces a file whole. writeFileAtomically first builds the
 * missing parent folders, then writes the bytes through writeAll into a uniquely named temporary
 * file beside the target, syncs it and renames it over the target. Keeping the temporary file in
 * the target's folder keeps the rename within one file system.
 */
#include "core/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_handle.h"
#include "core/io_error.h"

namespace sonavik {

namespace {

// Makes `folder` and the folders above it that are missing.
void makeFolders(const std::string& folder) {
    if (folder.empty()) {
        return;
    }
    struct stat info {};
    // A path that already exists must be a folder; a file in its place stops the write with
    // ENOTDIR.
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            throw IoError(ENOTDIR, folder);
        }
        return;
    }
    // Parents come first: for a missing "a/b/c", "a/b" is made before "a/b/c". The check slash > 0
    // ends the recursion at a leading '/', so the root is never made.
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        makeFolders(folder.substr(0, slash));
    }
    // EEXIST is accepted because another process may create the folder between the stat and the
    // mkdir.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw IoError(errno, folder);
    }
}

}  // namespace

std::size_t writeAll(int fd, std::string_view bytes, int& error) {
    std::size_t done = 0;
    error = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        if (wrote == 0) {
            // write() gives no reason for writing nothing; a full disk is the likely one.
            error = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return done;
}

void writeFileAtomically(const std::string& path, std::string_view bytes) {
    const std::size_t slash = path.rfind('/');
    makeFolders(slash == std::string::npos ? std::string() : path.substr(0, slash));

    // mkostemp replaces the six X's in place, so `temporary` then holds the real name that rename
    // and unlink use.
    std::string temporary = path + ".XXXXXX";
    FileHandle file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        throw IoError(errno, path);
    }
    int error = 0;
    writeAll(file.get(), bytes, error);
    // The data is synced before the rename, so the new name never points at data that is not yet
    // on the disk.
    if (error == 0 && ::fsync(file.get()) != 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporary.c_str());
        throw IoError(error, path);
    }
}

}  // namespace sonavik
