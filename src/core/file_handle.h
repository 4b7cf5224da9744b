#pragma once
// Owns a POSIX file descriptor and closes it when it goes out of scope, and
// writes whole buffers to one.

#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace sonavik {

class FileHandle {
  public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // The descriptor; negative when the open failed.
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// Writes all of `bytes` to `fd`, going on after a short write or EINTR.
// Returns the bytes written and sets `error` to the errno that stopped it
// (0 when all went out; ENOSPC when write() wrote nothing without a reason).
std::size_t writeAll(int fd, std::string_view bytes, int& error);

}  // namespace sonavik
