#include "remote/mpris_service.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMetaClassInfo>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/text_encoding.h"
#include "engine/jukebox_engine.h"
#include "remote/mpris_adaptors.h"

namespace sonavik {

namespace {

const QString kBusName = QStringLiteral("org.mpris.MediaPlayer2.sonavik");
const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
// Each start gets its own id, so a client sees every song change, also
// when the same song comes again, and a list reordered meanwhile does not
// change the id of what plays.
const QString kTrackIdPrefix = QStringLiteral("/org/sonavik/start/");
const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");

QString interfaceOf(const QMetaObject& adaptor) {
    return QString::fromLatin1(
        adaptor.classInfo(adaptor.indexOfClassInfo("D-Bus Interface")).value());
}

// The file:// URL of a song file's bytes: every byte outside the unreserved
// set percent-encoded, so a name that is not UTF-8 keeps its exact bytes.
QString fileUrl(const std::string& path) {
    std::string absolute = path;
    if (!path.starts_with('/')) {
        std::error_code error;
        const std::filesystem::path made = std::filesystem::absolute(path, error);
        if (!error) {
            absolute = made.string();
        }
    }
    return QStringLiteral("file://") +
           QString::fromLatin1(QByteArray::fromStdString(absolute).toPercentEncoding("/"));
}

}  // namespace

MprisService::MprisService(JukeboxEngine& engine, WindowActions actions, QObject* parent)
    : QObject(parent), m_engine(engine), m_actions(std::move(actions)) {
    new MprisRootAdaptor(*this);  // children of this object: Qt exports them with it
    new MprisPlayerAdaptor(*this);
    m_announceTimer.setSingleShot(true);
    m_announceTimer.setInterval(0);
    connect(&m_announceTimer, &QTimer::timeout, this, &MprisService::announceChanges);
    const auto soon = [this] { m_announceTimer.start(); };
    connect(&engine, &JukeboxEngine::songStarted, this, soon);
    connect(&engine, &JukeboxEngine::songCleared, this, soon);
    connect(&engine, &JukeboxEngine::lengthChanged, this, soon);
    connect(&engine, &JukeboxEngine::stateChanged, this, soon);
}

MprisService::~MprisService() {
    if (!m_busName.isEmpty()) {
        m_bus.unregisterService(m_busName);
        m_bus.unregisterObject(kObjectPath);
    }
}

bool MprisService::publish(const QDBusConnection& bus) {
    if (!bus.isConnected() || !m_busName.isEmpty()) {
        return false;
    }
    // The object before the name: a client that sees the name appear finds
    // the object there.
    QDBusConnection connection = bus;
    if (!connection.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) {
        return false;
    }
    QString name = kBusName;
    if (!connection.registerService(name)) {
        name = kBusName + QStringLiteral(".instance") +
               QString::number(QCoreApplication::applicationPid());
        if (!connection.registerService(name)) {
            connection.unregisterObject(kObjectPath);
            return false;
        }
    }
    m_bus = connection;
    m_busName = name;
    m_announced = announcedProperties();
    return true;
}

QString MprisService::playbackStatus() const {
    switch (m_engine.state()) {
        case PlaybackState::Playing:
            return QStringLiteral("Playing");
        case PlaybackState::Paused:
            return QStringLiteral("Paused");
        case PlaybackState::Stopped:
            break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap MprisService::metadata() const {
    const NowPlaying& now = m_engine.nowPlaying();
    QVariantMap map;
    if (now.entry.empty()) {
        map.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(kNoTrack)));
        return map;
    }
    map.insert(
        QStringLiteral("mpris:trackid"),
        QVariant::fromValue(QDBusObjectPath(kTrackIdPrefix + QString::number(now.startNumber))));
    map.insert(QStringLiteral("mpris:length"), QVariant::fromValue(qlonglong{now.lengthMs} * 1000));
    map.insert(QStringLiteral("xesam:title"), QString::fromStdString(ToDisplayUtf8(now.title)));
    if (!now.path.empty()) {
        map.insert(QStringLiteral("xesam:url"), fileUrl(now.path));
    }
    return map;
}

qlonglong MprisService::positionUs() const {
    return qlonglong{m_engine.positionMs()} * 1000;
}

bool MprisService::canGoNext() const {
    return m_engine.hasStarted();
}

bool MprisService::canPause() const {
    return m_engine.state() != PlaybackState::Stopped;
}

template <typename Work>
void MprisService::guard(Work&& work) {
    try {
        std::forward<Work>(work)();
    } catch (...) {
        emit exceptionRaised(std::current_exception());
    }
}

void MprisService::play() {
    guard([this] {
        switch (m_engine.state()) {
            case PlaybackState::Paused:
                m_engine.pauseOrResume();
                break;
            case PlaybackState::Stopped:
                // The first start (the Play button), or music again after the
                // lists ran dry (the Next button).
                m_engine.playNext();
                break;
            case PlaybackState::Playing:
                break;
        }
    });
}

void MprisService::pause() {
    guard([this] {
        if (m_engine.state() == PlaybackState::Playing) {
            m_engine.pauseOrResume();
        }
    });
}

void MprisService::playPause() {
    if (m_engine.state() == PlaybackState::Stopped) {
        play();
        return;
    }
    guard([this] { m_engine.pauseOrResume(); });
}

void MprisService::next() {
    guard([this] {
        if (m_engine.hasStarted()) {
            m_engine.playNext();
        }
    });
}

void MprisService::raise() {
    guard([this] {
        if (m_actions.raise) {
            m_actions.raise();
        }
    });
}

void MprisService::quit() {
    guard([this] {
        if (m_actions.quit) {
            m_actions.quit();
        }
    });
}

QVariantMap MprisService::announcedProperties() const {
    // Position is never announced: clients work it out from the rate.
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("CanGoNext"), canGoNext()},
        {QStringLiteral("CanPause"), canPause()},
    };
}

void MprisService::announceChanges() {
    if (m_busName.isEmpty()) {
        return;
    }
    const QVariantMap current = announcedProperties();
    QVariantMap changed;
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (m_announced.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
        }
    }
    if (changed.isEmpty()) {
        return;
    }
    m_announced = current;
    // Qt does not send PropertiesChanged for an adaptor's properties: the
    // signal is built here, as the Properties interface defines it.
    QDBusMessage signal =
        QDBusMessage::createSignal(kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << interfaceOf(MprisPlayerAdaptor::staticMetaObject) << changed << QStringList();
    m_bus.send(signal);
}

}  // namespace sonavik
