/*
 * Replaces files as a whole through temporary siblings. replaceFiles makes one TemporaryFile per
 * target, writes and fsyncs all of them, then renames them in order and fsyncs the folder. A
 * TemporaryFile that was not renamed unlinks itself when destroyed, so a throw at any point leaves
 * no temporaries behind. removeLeftoverTemporaries matches the same ".NAME." prefix plus six
 * characters to clean up after a crash, and makeFolders creates a path one component at a time.
 */
#include "core/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "core/file_handle.h"
#include "core/io_error.h"

namespace sonavik {

namespace {

constexpr std::string_view kRandomPart = "XXXXXX";

// Examples: "list" gives ".", "/list" gives "/", and "/x/list" gives "/x".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "FOLDER/.NAME." — the temporary files of `path` are this and six characters.
std::string temporaryPrefix(const std::string& path) {
    const std::string folder = folderOf(path);
    // The root folder becomes empty so that "/list" yields "/.list." rather than "//.list.";
    // "/x/list" yields "/x/.list.".
    return (folder == "/" ? std::string() : folder) + "/." + nameOf(path) + ".";
}

// A temporary file beside its target, removed again unless it was renamed.
class TemporaryFile {
  public:
    explicit TemporaryFile(const std::string& target)
        : m_path(temporaryPrefix(target) + std::string(kRandomPart)),
          m_file(::mkostemp(m_path.data(), O_CLOEXEC)) {
        if (m_file.get() < 0) {
            throw IoError(errno, target);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!m_renamed) {
            ::unlink(m_path.c_str());
        }
    }

    // Writes `bytes` and waits until they are on the disk.
    void fill(std::string_view bytes, const std::string& target) const {
        int error = 0;
        writeAll(m_file.get(), bytes, error);
        // fsync runs only when the write succeeded, so the first error is the one reported.
        if (error == 0 && ::fsync(m_file.get()) != 0) {
            error = errno;
        }
        if (error != 0) {
            throw IoError(error, target);
        }
    }

    void renameTo(const std::string& target) {
        if (::rename(m_path.c_str(), target.c_str()) != 0) {
            throw IoError(errno, target);
        }
        m_renamed = true;
    }

  private:
    std::string m_path;
    FileHandle m_file;
    bool m_renamed = false;
};

void syncFolder(const std::string& folder) {
    FileHandle handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Some file systems cannot flush a folder (EINVAL); their renames are as
    // safe as they can be made.
    if (handle.get() < 0 || (::fsync(handle.get()) != 0 && errno != EINVAL)) {
        throw IoError(errno, folder);
    }
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

void replaceFiles(const std::vector<FileContent>& files) {
    if (files.empty()) {
        return;
    }
    // TemporaryFile can be neither copied nor moved, so the vector holds pointers to it.
    std::vector<std::unique_ptr<TemporaryFile>> temporaries;
    temporaries.reserve(files.size());
    for (const FileContent& file : files) {
        temporaries.push_back(std::make_unique<TemporaryFile>(file.path));
        temporaries.back()->fill(file.bytes, file.path);
    }
    // Renaming starts only after every file has been written, so a failed write leaves all targets
    // untouched.
    for (std::size_t i = 0; i < files.size(); ++i) {
        temporaries[i]->renameTo(files[i].path);
    }
    // Flushing one folder covers every file, since they must all share it.
    syncFolder(folderOf(files.front().path));
}

void makeFolders(const std::string& path) {
    std::size_t end = 0;
    while (end != std::string::npos) {
        // The search starts at end + 1, so a leading '/' is skipped. For "/a/b", the parts are
        // "/a" and then "/a/b", after which end is npos and the loop stops.
        end = path.find('/', end + 1);
        const std::string part = path.substr(0, end);
        if (part.empty() || part.back() == '/') {
            continue;  // the root, or a doubled '/'
        }
        if (::mkdir(part.c_str(), 0700) == 0) {
            continue;
        }
        const int error = errno;
        struct stat info {};
        // Only an EEXIST for something that stat can read and that is a folder lets the loop go
        // on; otherwise the error from mkdir is thrown.
        if (error != EEXIST || ::stat(part.c_str(), &info) != 0) {
            throw IoError(error, path);
        }
        if (!S_ISDIR(info.st_mode)) {
            throw IoError(ENOTDIR, path);
        }
    }
}

void removeLeftoverTemporaries(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::string prefix = "." + nameOf(path) + ".";
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        return;
    }
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view name = item->d_name;
        // Matches only names that are exactly prefix plus six characters, the form mkostemp
        // produces; failures of unlinkat are ignored.
        if (name.size() == prefix.size() + kRandomPart.size() && name.starts_with(prefix)) {
            ::unlinkat(::dirfd(dir.get()), item->d_name, 0);
        }
    }
}

}  // namespace sonavik
