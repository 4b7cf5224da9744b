#pragma once
// Stand-ins for the desktop's screen saver (org.freedesktop.ScreenSaver) and
// logind's manager (org.freedesktop.login1), served on a test's own bus.
// Both tell every call as a line through called(). logind's lock is the
// write end of a pipe whose read end the fake keeps: when the last copy of
// the lock is closed, the fake sees the end of the pipe and says so.
// Answers can be held back, to give a client's answer handling a race.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/file_handle.h"

namespace sonavik::test {

// What both fakes share: the call record and the answers held back.
class FakeServiceBase : public QObject, protected QDBusContext {
    Q_OBJECT
  public:
    ~FakeServiceBase() override {
        if (m_served) {
            m_bus.unregisterService(m_name);
            m_bus.unregisterObject(m_path);
        }
    }

    QStringList calls;  // every call, in order, as told through called()

    // On: answers wait until answerHeld() (the calls are recorded at once).
    void setHoldAnswers(bool hold) { m_hold = hold; }
    void answerHeld() {
        for (Held& held : std::exchange(m_held, {})) {
            held.connection.send(held.reply());
        }
    }

  signals:
    void called(const QString& line);

  protected:
    // Registers this object at `path` and takes `name` on `bus`; false when refused.
    bool serveAs(QDBusConnection bus, const QString& path, const QString& name) {
        m_bus = bus;
        m_path = path;
        m_name = name;
        m_served = bus.registerObject(path, this, QDBusConnection::ExportAllSlots) &&
                   bus.registerService(name);
        return m_served;
    }
    void record(const QString& line) {
        calls << line;
        emit called(line);
    }
    // Sends `reply()`'s answer now, or later when answers are held.
    template <typename Value>
    Value answer(std::function<QDBusMessage(const QDBusMessage&)> reply, Value now) {
        if (!m_hold) {
            return now;
        }
        setDelayedReply(true);
        m_held.push_back({connection(), [reply, call = message()] { return reply(call); }});
        return {};
    }

  private:
    struct Held {
        QDBusConnection connection;
        std::function<QDBusMessage()> reply;
    };
    QDBusConnection m_bus{QString()};
    QString m_path;
    QString m_name;
    bool m_served = false;
    bool m_hold = false;
    std::vector<Held> m_held;
};

// org.freedesktop.ScreenSaver: cookies count from 1.
class FakeScreenSaver : public FakeServiceBase {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    bool serve(const QDBusConnection& bus) {
        return serveAs(bus, QStringLiteral("/org/freedesktop/ScreenSaver"),
                       QStringLiteral("org.freedesktop.ScreenSaver"));
    }

  public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        const uint cookie = ++m_lastCookie;
        record(QStringLiteral("Inhibit %1 (%2) -> %3").arg(application, reason).arg(cookie));
        return answer<uint>([cookie](const QDBusMessage& call) { return call.createReply(cookie); },
                            cookie);
    }
    void UnInhibit(uint cookie) { record(QStringLiteral("UnInhibit %1").arg(cookie)); }

  private:
    uint m_lastCookie = 0;
};

// org.freedesktop.login1.Manager: each Inhibit hands out a new lock.
class FakeLogin1 : public FakeServiceBase {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    bool serve(const QDBusConnection& bus) {
        return serveAs(bus, QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1"));
    }
    // Locks handed out, and of those the ones some copy of which is still open.
    int locksGiven() const { return static_cast<int>(m_locks.size()); }
    int locksHeld() const {
        int held = 0;
        for (const auto& lock : m_locks) {
            pollfd end{lock->readEnd.get(), POLLIN, 0};
            // Nobody writes to the pipe: it becomes readable only at its end.
            held += ::poll(&end, 1, 0) == 0 ? 1 : 0;
        }
        return held;
    }

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("no pipe"));
            return {};
        }
        const FileHandle writeEnd(ends[1]);
        auto lock = std::make_unique<Lock>(ends[0]);
        const int number = static_cast<int>(m_locks.size()) + 1;
        lock->watch.setEnabled(true);
        connect(&lock->watch, &QSocketNotifier::activated, this, [this, number] {
            m_locks[static_cast<std::size_t>(number) - 1]->watch.setEnabled(false);
            record(QStringLiteral("lock %1 released").arg(number));
        });
        m_locks.push_back(std::move(lock));
        record(QStringLiteral("Inhibit %1 %2 (%3) %4 -> lock %5")
                   .arg(what, who, why, mode)
                   .arg(number));
        // The reply carries a copy; the fake's own write end closes here.
        const QDBusUnixFileDescriptor descriptor(writeEnd.get());
        return answer<QDBusUnixFileDescriptor>(
            [descriptor](const QDBusMessage& call) {
                return call.createReply(QVariant::fromValue(descriptor));
            },
            descriptor);
    }

  private:
    struct Lock {
        explicit Lock(int fd) : readEnd(fd), watch(fd, QSocketNotifier::Read) {}
        FileHandle readEnd;
        QSocketNotifier watch;
    };
    std::vector<std::unique_ptr<Lock>> m_locks;
};

}  // namespace sonavik::test
