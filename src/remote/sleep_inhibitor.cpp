/*
 * Holds a screen-saver lock and a logind sleep lock while setWanted(true) is in force, and gives
 * them back on false. update() is the one place that brings the wish and the held locks into line.
 * Each request sets its Asked flag so that no second request goes out while the first is pending.
 * Each reply handler calls update() again, so a lock granted after the wish ended is released at
 * once.
 */
#include "remote/sleep_inhibitor.h"

#include <fcntl.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include "remote/desktop_names.h"

namespace sonavik {

namespace {
// Sent as the reason argument of both Inhibit calls; desktops may show it in lists of inhibitors.
const QString kReason = QStringLiteral("Musik läuft");
const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
}  // namespace

SleepInhibitor::SleepInhibitor(const QDBusConnection& session, const QDBusConnection& system,
                               QObject* parent)
    : QObject(parent), m_session(session), m_system(system) {}

SleepInhibitor::~SleepInhibitor() {
    releaseScreenSaver();
}

// update() runs even when the value is unchanged, so a repeated true asks again for a lock that
// was refused earlier.
void SleepInhibitor::setWanted(bool wanted) {
    m_wanted = wanted;
    update();
}

void SleepInhibitor::update() {
    // A request still pending is not cancelled: its reply comes back through update() and is given
    // back there.
    if (!m_wanted) {
        releaseScreenSaver();
        m_sleepLock.reset();  // closing the descriptor ends logind's lock
        return;
    }
    // A disconnected bus just leaves that lock unrequested; it is tried again on a later update.
    if (!m_cookie && !m_screenSaverAsked && m_session.isConnected()) {
        requestScreenSaver();
    }
    if (!m_sleepLock && !m_sleepAsked && m_system.isConnected()) {
        requestSleep();
    }
}

void SleepInhibitor::requestScreenSaver() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("Inhibit"));
    call << kDesktopIdentity << kReason;
    // Cleared in the reply handler whatever the outcome, so a refused request can be asked again
    // later.
    m_screenSaverAsked = true;
    // The watcher is a child of this object and deletes itself after the reply; if the inhibitor
    // dies first, the watcher goes with it and the lambda never runs.
    auto* watcher = new QDBusPendingCallWatcher(m_session.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                m_screenSaverAsked = false;
                const QDBusPendingReply<quint32> reply = *done;
                if (reply.isError()) {
                    return;  // no screen saver, or it refuses: nothing to hold
                }
                m_cookie = reply.value();
                update();  // gives it back if the music stopped meanwhile
            });
}

void SleepInhibitor::requestSleep() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    // logind's arguments are what, who, why and mode; "block" keeps idle action and sleep off
    // until the descriptor closes.
    call << QStringLiteral("idle:sleep") << kDesktopIdentity << kReason << QStringLiteral("block");
    m_sleepAsked = true;
    auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                m_sleepAsked = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
                if (reply.isError() || !reply.value().isValid()) {
                    return;
                }
                // The reply's descriptor belongs to the reply and closes with it: the
                // lock is held by a copy of our own.
                const int lock = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3);
                // The copy lands at descriptor 3 or above and closes on exec, so started processes
                // do not keep the lock; a failed copy leaves sleep unblocked.
                if (lock < 0) {
                    return;
                }
                m_sleepLock.emplace(lock);
                // If the music stopped while the reply was on its way, update() closes the copy
                // again.
                update();
            });
}

void SleepInhibitor::releaseScreenSaver() {
    if (!m_cookie) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("UnInhibit"));
    call << *m_cookie;
    // Reset before sending, so a second release sends nothing.
    m_cookie.reset();
    m_session.send(call);  // the answer tells nothing worth waiting for
}

}  // namespace sonavik
