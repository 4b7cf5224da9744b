#pragma once
// Bounded waits on the Qt event loop for tests of asynchronous reports.
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace sonavik::test {

// Runs the event loop until `done` holds, at most `timeoutMs`; returns done().
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    poll.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// Lets `ms` of real time pass with the event loop running, for checks that
// something does not happen.
inline void runEventLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace sonavik::test
