/*
 * Implements the two MPRIS adaptors as thin forwarders: each property read and each method call
 * goes straight to the MprisService they were built on, which is also their Qt parent. No adaptor
 * holds state beyond that reference, so every answer reflects the service at the moment of the
 * query, and the service alone decides what each command does.
 */
#include "remote/mpris_adaptors.h"

#include "remote/desktop_names.h"
#include "remote/mpris_service.h"

namespace sonavik {

// The service becomes the adaptor's parent and deletes it in its own destructor, so the stored
// reference cannot outlive the service.
MprisRootAdaptor::MprisRootAdaptor(MprisService& service)
    : QDBusAbstractAdaptor(&service), m_service(service) {}

// Uses the same identity string that the sleep inhibitor sends with its lock requests.
QString MprisRootAdaptor::identity() const {
    return kDesktopIdentity;
}

QString MprisRootAdaptor::desktopEntry() const {
    return kDesktopEntryName;
}

void MprisRootAdaptor::Raise() {
    m_service.raise();
}

void MprisRootAdaptor::Quit() {
    m_service.quit();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService& service)
    : QDBusAbstractAdaptor(&service), m_service(service) {}

QString MprisPlayerAdaptor::playbackStatus() const {
    return m_service.playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const {
    return m_service.metadata();
}

qlonglong MprisPlayerAdaptor::position() const {
    return m_service.positionUs();
}

bool MprisPlayerAdaptor::canGoNext() const {
    return m_service.canGoNext();
}

bool MprisPlayerAdaptor::canPause() const {
    return m_service.canPause();
}

void MprisPlayerAdaptor::Next() {
    m_service.next();
}

void MprisPlayerAdaptor::Play() {
    m_service.play();
}

void MprisPlayerAdaptor::Pause() {
    m_service.pause();
}

void MprisPlayerAdaptor::PlayPause() {
    m_service.playPause();
}

void MprisPlayerAdaptor::Stop() {
    // A jukebox keeps its song: Stop pauses, and Play goes on from there.
    m_service.pause();
}

}  // namespace sonavik
