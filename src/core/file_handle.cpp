#include "core/file_handle.h"

#include <cerrno>

namespace sonavik {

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

}  // namespace sonavik
