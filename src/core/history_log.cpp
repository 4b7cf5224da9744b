#include "core/history_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/file_handle.h"
#include "core/io_error.h"
#include "core/m3u_writer.h"
#include "core/user_folders.h"

namespace sonavik {

std::string historyLogPath() {
    return homeFolder() + "/log.m3u";
}

void ensureHistoryLog(const std::string& path) {
    // O_EXCL makes "create only when missing" one step, and leaves a link or
    // folder of that name alone as well.
    FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        if (errno == EEXIST) {
            return;
        }
        throw IoError(errno, path);
    }
    int error = 0;
    writeAll(file.get(), kM3uHeader, error);
    if (error != 0) {
        // Leave no headless log behind; the next start tries again.
        ::unlink(path.c_str());
        throw IoError(error, path);
    }
}

void appendHistoryRecord(const std::string& path, std::int64_t lengthMs, std::string_view title,
                         std::string_view songPath) {
    FileHandle file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (file.get() < 0) {
        throw IoError(errno, path);
    }
    struct stat before {};
    if (::fstat(file.get(), &before) != 0) {
        throw IoError(errno, path);
    }

    std::string record;
    appendM3uRecord(record, lengthMs / 1000, title, songPath);

    int error = 0;
    const std::size_t wrote = writeAll(file.get(), record, error);
    if (error != 0) {
        if (wrote > 0) {
            // Half a record would pair the next record's lines wrongly for
            // every reader; better none at all. Nothing to do if this fails too.
            (void)::ftruncate(file.get(), before.st_size);
        }
        throw IoError(error, path);
    }
}

}  // namespace sonavik
