#pragma once
// Runs part of a test in a child process: for limits that must not touch the
// test process, and to drop root's right to write any file. No Qt.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "core/io_error.h"

namespace sonavik::test {

// Runs `body` in a child process and returns its exit code (253 when it did
// not exit normally). With `unprivileged`, a child of root runs as the user
// "nobody" first (254 when it cannot).
inline int runInChild(const std::function<int()>& body, bool unprivileged) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(254);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 253;
}

// The IoError code `action` throws, 0 when it throws none.
inline int errorOf(const std::function<void()>& action) {
    try {
        action();
        return 0;
    } catch (const IoError& error) {
        return error.code();
    }
}

}  // namespace sonavik::test
