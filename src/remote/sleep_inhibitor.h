#pragma once
// Keeps the machine awake while music sounds: the desktop's screen saver
// (org.freedesktop.ScreenSaver on the session bus, a cookie) and logind's
// idle sleep ("idle:sleep" on the system bus, a file descriptor that holds
// the lock until it is closed). Every request goes out without waiting; a
// service that is missing or refuses is passed over without a word and asked
// again the next time the music starts.

#include <QDBusConnection>
#include <QObject>

#include <optional>

#include "core/file_handle.h"

namespace sonavik {

class SleepInhibitor : public QObject {
    Q_OBJECT
  public:
    // `session` carries the screen saver, `system` logind; a connection that
    // is not connected is passed over.
    SleepInhibitor(const QDBusConnection& session, const QDBusConnection& system,
                   QObject* parent = nullptr);
    // Gives back what is held.
    ~SleepInhibitor() override;
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Whether the machine is to stay awake. Locks are asked for or given back
    // at once; one granted after it was no longer wanted is given back as
    // soon as it arrives.
    void setWanted(bool wanted);
    bool wanted() const { return m_wanted; }
    // Which locks are held now.
    bool holdsScreenSaver() const { return m_cookie.has_value(); }
    bool holdsSleep() const { return m_sleepLock.has_value(); }

  private:
    void update();
    void requestScreenSaver();
    void requestSleep();
    void releaseScreenSaver();

    QDBusConnection m_session;
    QDBusConnection m_system;
    bool m_wanted = false;
    bool m_screenSaverAsked = false;  // a request waits for its answer
    bool m_sleepAsked = false;
    std::optional<quint32> m_cookie;
    std::optional<FileHandle> m_sleepLock;
};

}  // namespace sonavik
