#pragma once
// CPU time, for benchmarks that weigh the program's work against a tool's.
#include <sys/resource.h>

namespace sonavik::bench {

// User and system time in milliseconds of RUSAGE_SELF (every thread of this
// process) or RUSAGE_CHILDREN (the children waited for so far).
inline double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

}  // namespace sonavik::bench
