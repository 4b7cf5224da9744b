#include "engine/jukebox_engine.h"

#include <sys/stat.h>

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "core/entry.h"
#include "core/history_log.h"
#include "core/io_error.h"
#include "engine/display_text.h"
#include "engine/loudness_service.h"

namespace sonavik {

namespace {

// How long one slice of a pass may hold the event loop before the rest of
// the pass goes on from the next turn. Opening a broken file takes a few
// milliseconds; a pool of thousands of them must not freeze the windows.
constexpr auto kSliceBudget = std::chrono::milliseconds(20);
// A few tries always go in one slice, so that a short pass ends at once.
constexpr int kTriesPerSlice = 4;
// The growing pause between tries while nothing can play: 1, 2, 4 … 30 s.
constexpr int kFirstRetryMs = 1000;
constexpr int kLastRetryMs = 30000;
// How many of the queue's songs are measured before anything else.
constexpr std::size_t kLoudnessLookahead = 5;

// Only a regular file (or a link to one) is a song file: a FIFO or a device
// node would block the player while it opens, and a folder never plays.
bool isSongFile(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// The folder a song file lies in; empty for a bare name.
std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether the folder of `path` is there. A missing song in a folder that is
// gone lay on a medium that was pulled out or a share that dropped: it may
// come back, so the entry is kept.
bool folderReachable(const std::string& folder) {
    struct stat info {};
    return folder.empty() || (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

}  // namespace

// One pass of playNext(): every try takes its entry out of its list, to
// play, to be dropped or to be held back, so a pass tries each entry at most
// once and ends. Held-back entries go back to the pool's end when the pass
// ends, not at once, so that the pass cannot draw them again.
struct JukeboxEngine::Pass {
    std::uint64_t number = 0;
    std::vector<std::string> heldBack;
    std::vector<std::string> unreachableFolders;
    bool dropped = false;
};

JukeboxEngine::JukeboxEngine(PlayerDevices devices, EntryListModel& pool, EntryListModel& queue,
                             QObject* parent)
    : QObject(parent), m_devices(std::move(devices)), m_pool(pool), m_queue(queue) {
    m_timer.setObjectName(QStringLiteral("Timer1"));
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, [this] { guard([this] { tick(); }); });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, [this] { guard([this] { playNext(); }); });
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(0);
    connect(&m_refresh, &QTimer::timeout, this, [this] { guard([this] { refreshPrepared(); }); });
    for (EntryListModel* list : {&m_pool, &m_queue}) {
        QTimer* refresh = &m_refresh;
        const auto soon = [refresh] { refresh->start(); };
        connect(list, &QAbstractItemModel::rowsInserted, this, soon);
        connect(list, &QAbstractItemModel::rowsRemoved, this, soon);
        connect(list, &QAbstractItemModel::rowsMoved, this, soon);
        connect(list, &QAbstractItemModel::modelReset, this, soon);
        connect(list, &QAbstractItemModel::layoutChanged, this, soon);
    }
    connectDevices();
    std::random_device device;
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    m_random.seed(now ^ (static_cast<std::uint64_t>(device()) << 32));
}

JukeboxEngine::~JukeboxEngine() = default;

void JukeboxEngine::start() {
    m_historyLog = historyLogPath();
    // A log that cannot be made is told once; the songs play all the same,
    // and each record that cannot be written is told again.
    ensureHistoryLog(m_historyLog);
}

void JukeboxEngine::connectDevices() {
    // The devices deliver their reports on the event loop, and only for what
    // is open at that moment. The next song still starts from a later turn,
    // never inside the device's report, and only if no pass ran since.
    MediaEvents events;
    events.ended = [this] {
        QMetaObject::invokeMethod(
            this, [this, pass = m_passNumber] { guard([&] { onEnded(pass); }); },
            Qt::QueuedConnection);
    };
    events.failed = [this](const DeviceError& error) {
        QMetaObject::invokeMethod(
            this, [this, pass = m_passNumber, error] { guard([&] { onFailed(pass, error); }); },
            Qt::QueuedConnection);
    };
    events.advanced = [this](const std::string& source, std::int64_t lengthMs) {
        QMetaObject::invokeMethod(
            this,
            [this, pass = m_passNumber, source, lengthMs] {
                if (pass == m_passNumber) {
                    guard([&] { onAdvanced(source, lengthMs); });
                }
            },
            Qt::QueuedConnection);
    };
    events.nextFailed = [this](const DeviceError& error) {
        QMetaObject::invokeMethod(
            this,
            [this, pass = m_passNumber, error] {
                if (pass == m_passNumber) {
                    guard([&] { onNextFailed(error); });
                }
            },
            Qt::QueuedConnection);
    };
    events.silentOutput = [this](const std::string& text) {
        if (!m_silentNoticeShown) {
            m_silentNoticeShown = true;
            emit noticeReported(QString::fromStdString(text));
        }
    };
    if (m_devices.cd) {
        m_devices.cd->setEvents(events);  // a track's length is known from the disc
    }
    events.lengthChanged = [this](std::int64_t milliseconds) {
        if (m_now.cdTrack == 0 && !m_now.entry.empty()) {
            // The length of the song was an estimate; the better value counts.
            m_now.lengthMs = milliseconds;
            emit lengthChanged(milliseconds);
        }
    };
    if (m_devices.song) {
        m_devices.song->setEvents(std::move(events));
    }
}

template <typename Work>
void JukeboxEngine::guard(Work&& work) {
    try {
        std::forward<Work>(work)();
    } catch (...) {
        emit exceptionRaised(std::current_exception());
    }
}

PlaybackState JukeboxEngine::state() const {
    return m_state;
}

void JukeboxEngine::setLoudness(LoudnessService* loudness) {
    m_loudness = loudness;
    if (loudness == nullptr) {
        return;
    }
    if (m_devices.song) {
        // Asked on a streaming thread; the service is safe from any thread.
        m_devices.song->setGainRule(
            [loudness](const std::string& path, const std::optional<TrackGainTags>& tags) {
                return loudness->gainDbFor(path, tags);
            });
    }
    m_loudnessOrder.setSingleShot(true);
    m_loudnessOrder.setInterval(0);
    connect(&m_loudnessOrder, &QTimer::timeout, this, [this] { updateLoudnessOrder(); });
    const auto queueChanged = [this] { m_loudnessOrder.start(); };
    connect(&m_queue, &EntryListModel::rowsInserted, this, queueChanged);
    connect(&m_queue, &EntryListModel::rowsRemoved, this, queueChanged);
    connect(&m_queue, &EntryListModel::rowsMoved, this, queueChanged);
    connect(&m_queue, &EntryListModel::modelReset, this, queueChanged);
    connect(&m_pool, &EntryListModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int row = first; row <= last; ++row) {
                    m_newPoolPaths.push_back(EntryPath(m_pool.at(static_cast<std::size_t>(row))));
                }
                m_loudnessOrder.start();
            });
    const auto poolReset = [this] {
        m_newPoolPaths.clear();
        for (const std::string& entry : m_pool.entries()) {
            m_newPoolPaths.push_back(EntryPath(entry));
        }
        m_loudnessOrder.start();
    };
    connect(&m_pool, &EntryListModel::modelReset, this, poolReset);
    poolReset();
}

void JukeboxEngine::updateLoudnessOrder() {
    std::vector<std::string> next;
    if (m_prepared && m_prepared->origin == Origin::Pool) {
        next.push_back(EntryPath(m_prepared->entry));  // the queue's top comes next anyway
    }
    for (std::size_t row = 0; row < m_queue.size() && next.size() < kLoudnessLookahead; ++row) {
        std::string path = EntryPath(m_queue.at(row));
        if (!path.empty()) {
            next.push_back(std::move(path));  // CD tracks are not measured
        }
    }
    m_loudness->prioritize(std::move(next));
    if (!m_newPoolPaths.empty()) {
        std::erase(m_newPoolPaths, std::string());
        m_loudness->addBackground(std::exchange(m_newPoolPaths, {}));
    }
}

void JukeboxEngine::setState(PlaybackState state) {
    if (state != m_state) {
        m_state = state;
        emit stateChanged(state);
    }
}

int JukeboxEngine::retryDelayMs() const {
    return m_retry.isActive() ? m_retry.interval() : 0;
}

std::int64_t JukeboxEngine::positionMs() {
    MediaDevice* device =
        m_now.cdTrack != 0 ? static_cast<MediaDevice*>(m_devices.cd.get()) : m_devices.song.get();
    return device != nullptr && device->isOpen() ? device->position() : 0;
}

void JukeboxEngine::closeDevices(bool fade) {
    m_prepared.reset();
    if (m_devices.song) {
        if (fade) {
            m_devices.song->closeFading();
        } else {
            m_devices.song->close();
        }
    }
    if (m_devices.cd) {
        m_devices.cd->close();
    }
}

void JukeboxEngine::stopCdIfPlaying() {
    CdDevice* cd = m_devices.cd.get();
    if (cd != nullptr && cd->isOpen() && cd->mode() == MediaMode::Playing) {
        cd->stop();
    }
}

// --- The pass ------------------------------------------------------------------

void JukeboxEngine::playNext() {
    m_retry.stop();
    if (m_pass) {
        finishPass(false, false);  // the earlier pass gives its held-back entries back
    }
    emit listsChanging();
    stopCdIfPlaying();
    closeDevices(true);
    if (!m_now.entry.empty()) {
        m_pool.add(std::exchange(m_now.entry, {}));
    }
    m_now = {};
    // The count includes an entry that is about to be drawn from the list.
    emit poolCountChanged();
    emit songCleared();

    m_pass = std::make_unique<Pass>();
    m_pass->number = ++m_passNumber;
    continuePass(m_pass->number);
}

void JukeboxEngine::continuePass(std::uint64_t passNumber) {
    if (!m_pass || m_pass->number != passNumber) {
        return;  // Next was pressed meanwhile: that pass took over
    }
    const auto deadline = std::chrono::steady_clock::now() + kSliceBudget;
    try {
        for (int tries = 1;; ++tries) {
            std::string entry;
            Origin origin = Origin::Pool;
            std::size_t row = 0;
            if (!takeNext(entry, origin, row)) {
                finishPass(false, false);  // both lists empty, or tried through
                return;
            }
            switch (tryEntry(entry)) {
                case Outcome::Started:
                    finishPass(true, false);
                    return;
                case Outcome::HeldBack:
                    m_pass->heldBack.push_back(std::move(entry));
                    break;
                case Outcome::Dropped:
                    m_pass->dropped = true;
                    break;
                case Outcome::OutputLost: {
                    // Nothing can sound now; the entry keeps its place for the next try.
                    std::vector<std::string> back;
                    back.push_back(std::move(entry));
                    if (origin == Origin::Queue) {
                        m_queue.insertEntries(0, std::move(back));
                    } else {
                        m_pool.insertEntries(row, std::move(back));
                    }
                    finishPass(false, true);
                    return;
                }
            }
            if (tries >= kTriesPerSlice && std::chrono::steady_clock::now() >= deadline) {
                QMetaObject::invokeMethod(
                    this, [this, passNumber] { guard([&] { continuePass(passNumber); }); },
                    Qt::QueuedConnection);
                return;
            }
        }
    } catch (...) {
        if (m_pass && m_pass->number == passNumber) {
            finishPass(false, false);  // no held-back entry is lost
        }
        throw;
    }
}

bool JukeboxEngine::takeNext(std::string& entry, Origin& origin, std::size_t& row) {
    if (m_queue.size() > 0) {
        origin = Origin::Queue;
        row = 0;
    } else if (m_pool.size() > 0) {
        origin = Origin::Pool;
        const std::size_t rows = m_pool.size();
        if (m_avoidRepeats) {
            const std::size_t recent = std::max<std::size_t>(1, (rows + m_queue.size()) / 5);
            row = drawRandomRowAmong(rows, m_random, [&](std::size_t candidate) {
                return !m_recent.contains(m_pool.at(candidate), recent);
            });
        } else {
            row = drawRandomRow(rows, m_random);
        }
    } else {
        return false;
    }
    EntryListModel& list = origin == Origin::Queue ? m_queue : m_pool;
    entry = list.at(row);
    list.removeEntries(row, 1);
    return true;
}

JukeboxEngine::Outcome JukeboxEngine::tryEntry(const std::string& entry) {
    const std::string title = EntryTitle(entry);
    const std::string path = EntryPath(entry);
    if (isSongFile(path)) {
        return startSong(entry, title, path);
    }
    if (IsCDEntry(title)) {
        return startCdTrack(entry, title);
    }
    const std::string folder = folderOf(path);
    if (!path.empty() && !folderReachable(folder)) {
        if (std::find(m_pass->unreachableFolders.begin(), m_pass->unreachableFolders.end(),
                      folder) == m_pass->unreachableFolders.end()) {
            m_pass->unreachableFolders.push_back(folder);
        }
        return Outcome::HeldBack;
    }
    m_unreachableReported.erase(folder);
    return Outcome::Dropped;  // the song file is gone from a folder that is there
}

JukeboxEngine::Outcome JukeboxEngine::startSong(const std::string& entry, const std::string& title,
                                                const std::string& path) {
    MediaDevice* device = m_devices.song.get();
    std::int64_t length = 0;
    try {
        if (device == nullptr) {
            throw DeviceError(kNoDeviceOpenText);
        }
        // Handed over before the file opens: a short song is read to its
        // end while it opens.
        prepareNext(true);
        device->open(path);
        length = device->length();
        device->play();
    } catch (const DeviceError& error) {
        if (device != nullptr) {
            device->closeFading();  // a song still fading out goes on
        }
        m_prepared.reset();
        reportDeviceError(error, entry, path);
        return error.fault() == DeviceFault::Output ? Outcome::OutputLost : Outcome::HeldBack;
    }
    m_unreachableReported.erase(folderOf(path));
    recordStart(entry, title, path, length);
    return Outcome::Started;
}

void JukeboxEngine::recordStart(const std::string& entry, const std::string& title,
                                const std::string& path, std::int64_t lengthMs) {
    const bool prepared = m_prepared.has_value();
    started(entry, title, path, 0, lengthMs);
    try {
        // Written once the song plays, so the log holds exactly the songs
        // that started. A log that cannot be written must not stop the music.
        appendHistoryRecord(m_historyLog, lengthMs, title, path);
    } catch (const IoError&) {
        emit exceptionRaised(std::current_exception());
    }
    if (!prepared) {
        prepareNext();
    }
}

JukeboxEngine::Outcome JukeboxEngine::startCdTrack(const std::string& entry,
                                                   const std::string& title) {
    CdDevice* cd = m_devices.cd.get();
    if (cd == nullptr) {
        return Outcome::HeldBack;  // no CD device: the entry waits in the pool
    }
    const std::optional<int> track = CDTrackNumber(title);
    if (!track) {
        reportDeviceError(DeviceError("„" + std::string(std::string_view(title).substr(10, 2)) +
                                      "“ ist keine gültige Tracknummer"),
                          entry, title);
        return Outcome::HeldBack;
    }
    std::int64_t length = 0;
    try {
        cd->open({});
        if (cd->mode() != MediaMode::Stopped) {
            // No disc, tray open or busy: not worth a message; the entry waits.
            cd->close();
            return Outcome::HeldBack;
        }
        length = cd->trackLength(*track);
        cd->setStartTrack(*track);
        cd->play();
    } catch (const DeviceError& error) {
        cd->close();
        reportDeviceError(error, entry, title);
        return error.fault() == DeviceFault::Output ? Outcome::OutputLost : Outcome::HeldBack;
    }
    started(entry, title, {}, *track, length);
    prepareNext();
    return Outcome::Started;
}

void JukeboxEngine::started(const std::string& entry, const std::string& title,
                            const std::string& path, int cdTrack, std::int64_t lengthMs) {
    m_now.entry = entry;
    m_now.title = title;
    m_now.path = path;
    m_now.cdTrack = cdTrack;
    m_now.lengthMs = lengthMs;
    m_now.startNumber = ++m_startNumber;
    m_outputLostReported = false;
    m_idleLevel = 0;
    m_recent.remember(entry, std::max<std::size_t>(1, (m_pool.size() + m_queue.size() + 1) / 5));
    if (!m_timer.isActive()) {
        m_timer.start();  // a timer that runs already keeps its rhythm
    }
    emit songStarted(displayText(title), static_cast<qint64>(lengthMs));
    setState(PlaybackState::Playing);
}

void JukeboxEngine::finishPass(bool startedSomething, bool outputLost) {
    const std::unique_ptr<Pass> pass = std::move(m_pass);
    for (std::string& entry : pass->heldBack) {
        m_pool.add(std::move(entry));
    }
    std::vector<std::string> newlyUnreachable;
    for (const std::string& folder : pass->unreachableFolders) {
        if (m_unreachableReported.insert(folder).second) {
            newlyUnreachable.push_back(folder);
        }
    }
    if (!newlyUnreachable.empty()) {
        QString folders = displayText(newlyUnreachable.front());
        if (newlyUnreachable.size() > 1) {
            folders += QStringLiteral(" (und %1 weitere)").arg(newlyUnreachable.size() - 1);
        }
        emit errorReported(QStringLiteral("Ordner nicht erreichbar – die Songs darin bleiben in "
                                          "der Liste"),
                           folders);
    }
    if (pass->dropped || !pass->heldBack.empty()) {
        emit poolCountChanged();
    }
    emit listsChanged();
    if (startedSomething) {
        return;
    }
    setState(PlaybackState::Stopped);
    const bool somethingLeft = m_pool.size() + m_queue.size() > 0;
    if (somethingLeft && (outputLost || !pass->heldBack.empty())) {
        // Entries wait that may play later: an output that comes back, a
        // medium put back in, a disc inserted.
        scheduleRetry(m_idleLevel);
    } else {
        emit nothingToPlay();
    }
}

void JukeboxEngine::scheduleRetry(int& level) {
    const int delay = std::min(kLastRetryMs, kFirstRetryMs << std::min(level, 5));
    level = std::min(level + 1, 5);
    m_retry.start(delay);
}

void JukeboxEngine::reportDeviceError(const DeviceError& error, const std::string& entry,
                                      const std::string& what) {
    if (error.fault() == DeviceFault::Output) {
        if (std::exchange(m_outputLostReported, true)) {
            return;  // told once until something sounds again
        }
    } else if (!m_reported.insert(entry).second) {
        return;  // told already since the last song that played to its end
    }
    QString detail = displayText(what);
    if (!error.detail().empty()) {
        detail += QLatin1Char('\n') + QString::fromStdString(error.detail());
    }
    emit errorReported(QString::fromStdString(error.what()), detail);
}

// --- What happens while a song plays -------------------------------------------------

void JukeboxEngine::tick() {
    MediaDevice* device =
        m_now.cdTrack != 0 ? static_cast<MediaDevice*>(m_devices.cd.get()) : m_devices.song.get();
    if (device == nullptr || !device->isOpen() || m_now.entry.empty()) {
        // Play or Next started nothing while the timer still ran: there is
        // no position to show; the bar stays where it is.
        m_timer.stop();
        return;
    }
    const MediaMode mode = device->mode();
    if (m_now.cdTrack != 0 && mode == MediaMode::Open) {
        // The tray was opened: the track is over.
        emit positionChanged(m_now.lengthMs);
        device->stop();
        endOfSong();
        return;
    }
    emit positionChanged(device->position());
    if (mode == MediaMode::Playing || mode == MediaMode::Paused) {
        // Also when the bar stands at its end: the length may have been an
        // estimate, and the device reports the real end itself.
        return;
    }
    // Open but no longer playing: the end has come, and its report, still
    // on its way, will find itself stale.
    endOfSong();
}

void JukeboxEngine::endOfSong() {
    stopCdIfPlaying();
    m_timer.stop();
    playNext();
}

void JukeboxEngine::onEnded(std::uint64_t passNumber) {
    if (passNumber != m_passNumber || m_pass) {
        return;  // a report of a song that another pass has ended already
    }
    m_failuresInRow = 0;
    m_failingLevel = 0;
    m_reported.clear();
    endOfSong();
}

void JukeboxEngine::onFailed(std::uint64_t passNumber, const DeviceError& error) {
    if (passNumber != m_passNumber || m_pass || m_now.entry.empty()) {
        return;
    }
    reportDeviceError(error, m_now.entry, m_now.path.empty() ? m_now.entry : m_now.path);
    if (error.fault() == DeviceFault::Source &&
        ++m_failuresInRow > m_pool.size() + m_queue.size()) {
        // Every entry has failed in a row: wait before the next round
        // instead of cycling through error reports at full speed.
        m_failuresInRow = 0;
        stopCdIfPlaying();
        closeDevices();
        m_timer.stop();
        setState(PlaybackState::Stopped);
        scheduleRetry(m_failingLevel);
        return;
    }
    endOfSong();
}

// --- Gapless changes ------------------------------------------------------------------

void JukeboxEngine::setGapless(bool on) {
    m_gapless = on;
    prepareNext();
}

void JukeboxEngine::setCrossfade(bool on) {
    m_crossfade = on;
    if (m_devices.song) {
        m_devices.song->setCrossfade(on);
    }
    prepareNext();
}

std::string JukeboxEngine::joinSource(const std::string& entry, bool cdPlays) const {
    const std::string title = EntryTitle(entry);
    if (cdPlays) {
        // Only the track that follows on the disc joins; anything else
        // starts the long way.
        const std::optional<int> track = IsCDEntry(title) ? CDTrackNumber(title) : std::nullopt;
        return track && *track == m_now.cdTrack + 1 ? std::to_string(*track) : std::string();
    }
    const std::string path = EntryPath(entry);
    return isSongFile(path) && !IsCDEntry(title) ? path : std::string();
}

void JukeboxEngine::prepareNext(bool songOpening) {
    m_prepared.reset();
    MediaDevice* song = m_devices.song.get();
    CdDevice* cd = m_devices.cd.get();
    const auto handNothing = [song, cd] {
        for (MediaDevice* device : {song, static_cast<MediaDevice*>(cd)}) {
            if (device != nullptr) {
                device->setNext({});
            }
        }
    };
    const bool cdPlays = !songOpening && m_now.cdTrack != 0 && cd != nullptr && cd->isOpen();
    MediaDevice* device = cdPlays ? cd : song;
    const bool plays =
        cdPlays || songOpening ||
        (!m_now.entry.empty() && m_now.cdTrack == 0 && device != nullptr && device->isOpen());
    if (device == nullptr || !(m_gapless || m_crossfade) || !plays || !device->joinsSources()) {
        handNothing();
        return;
    }
    // The same choice as the pass would make once the entry that plays is
    // back at the pool's end: the queue's top, else any row above it.
    Prepared next;
    if (m_queue.size() > 0) {
        next.origin = Origin::Queue;
        next.row = 0;
        next.entry = m_queue.at(0);
    } else if (m_pool.size() > 0) {
        next.origin = Origin::Pool;
        const std::size_t rows = m_pool.size() + 1;
        if (m_avoidRepeats) {
            const std::size_t recent = std::max<std::size_t>(1, rows / 5);
            next.row = drawRandomRowAmong(rows, m_random, [&](std::size_t candidate) {
                return !m_recent.contains(m_pool.at(candidate), recent);
            });
        } else {
            next.row = drawRandomRow(rows, m_random);
        }
        next.entry = m_pool.at(next.row);
    } else {
        handNothing();
        return;
    }
    const std::string source = joinSource(next.entry, cdPlays);
    if (source.empty()) {
        handNothing();  // missing, or another kind of entry: the change goes the long way
        return;
    }
    m_prepared = std::move(next);
    device->setNext(source);
    if (m_loudness != nullptr && !cdPlays) {
        m_loudnessOrder.start();  // measured first, if it is not yet
    }
}

std::optional<std::size_t> JukeboxEngine::preparedRowNow() const {
    if (!m_prepared) {
        return std::nullopt;
    }
    const Prepared& p = *m_prepared;
    if (p.origin == Origin::Queue) {
        return m_queue.size() > 0 && m_queue.at(0) == p.entry ? std::optional<std::size_t>(0)
                                                              : std::nullopt;
    }
    if (m_queue.size() > 0) {
        return std::nullopt;  // lined up meanwhile: the queue comes first
    }
    if (p.row < m_pool.size() && m_pool.at(p.row) == p.entry) {
        return p.row;
    }
    const auto& rows = m_pool.entries();
    const auto found = std::find(rows.begin(), rows.end(), p.entry);
    return found != rows.end() ? std::optional<std::size_t>(found - rows.begin()) : std::nullopt;
}

void JukeboxEngine::refreshPrepared() {
    if (!m_prepared) {
        if ((m_gapless || m_crossfade) && !m_now.entry.empty() && !m_pass) {
            prepareNext();  // a list that was empty may hold the next song now
        }
        return;
    }
    if (const std::optional<std::size_t> row = preparedRowNow()) {
        m_prepared->row = *row;  // still the one; a random pick is not drawn again
    } else {
        prepareNext();
    }
}

void JukeboxEngine::onAdvanced(const std::string& source, std::int64_t lengthMs) {
    const std::optional<std::size_t> row = preparedRowNow();
    if (!row || m_now.entry.empty() ||
        joinSource(m_prepared->entry, m_now.cdTrack != 0) != source) {
        // The lists changed after the device took the next file: the rules
        // give another entry now, which starts the long way.
        playNext();
        return;
    }
    const Prepared next = std::move(*m_prepared);
    m_prepared.reset();
    ++m_passNumber;  // reports still on their way belong to the song before
    // What played went through to its end.
    m_failuresInRow = 0;
    m_failingLevel = 0;
    m_reported.clear();

    emit listsChanging();
    m_pool.add(std::exchange(m_now.entry, {}));
    emit poolCountChanged();
    EntryListModel& list = next.origin == Origin::Queue ? m_queue : m_pool;
    std::size_t at = *row;
    if (at >= list.size() || list.at(at) != next.entry) {
        // The song that played went back above it in a sorted pool.
        const auto& rows = list.entries();
        at = static_cast<std::size_t>(std::find(rows.begin(), rows.end(), next.entry) -
                                      rows.begin());
    }
    list.removeEntries(at, 1);
    const std::string title = EntryTitle(next.entry);
    if (m_now.cdTrack != 0) {
        started(next.entry, title, {}, std::stoi(source), lengthMs);
        prepareNext();
    } else {
        recordStart(next.entry, title, EntryPath(next.entry), lengthMs);
    }
    emit listsChanged();
}

void JukeboxEngine::onNextFailed(const DeviceError& error) {
    if (m_prepared) {
        reportDeviceError(error, m_prepared->entry, EntryPath(m_prepared->entry));
    }
    MediaDevice* device = m_devices.song.get();
    if (m_now.cdTrack == 0 && device != nullptr && device->isOpen() &&
        (device->mode() == MediaMode::Playing || device->mode() == MediaMode::Paused)) {
        // Failed while the song before still plays (its fade had not begun):
        // held back to the pool's end, as a pass would, and the rules choose
        // again while there is time.
        if (const std::optional<std::size_t> row = preparedRowNow()) {
            const Prepared failed = std::move(*m_prepared);
            m_prepared.reset();
            emit listsChanging();
            EntryListModel& list = failed.origin == Origin::Queue ? m_queue : m_pool;
            list.removeEntries(*row, 1);
            m_pool.add(failed.entry);
            emit poolCountChanged();
            emit listsChanged();
        }
        prepareNext();
        return;
    }
    // The long way: the pass meets the broken file again, holds it back
    // without telling twice, and plays what follows.
    playNext();
}

void JukeboxEngine::pauseOrResume() {
    MediaDevice* device =
        m_now.cdTrack != 0 ? static_cast<MediaDevice*>(m_devices.cd.get()) : m_devices.song.get();
    if (device == nullptr) {
        throw DeviceError(kNoDeviceOpenText);
    }
    device->pauseOrResume();
    const MediaMode mode = device->mode();
    if (mode == MediaMode::Paused) {
        setState(PlaybackState::Paused);
    } else if (mode == MediaMode::Playing) {
        setState(PlaybackState::Playing);
    }
}

std::size_t JukeboxEngine::lineUpFromPool(std::size_t poolRow) {
    if (poolRow >= m_pool.size()) {
        throw std::out_of_range("no such pool row");
    }
    emit listsChanging();
    std::vector<std::string> moved{m_pool.at(poolRow)};
    // In the queue before it leaves the pool, as a drop does it.
    m_queue.insertEntries(m_queue.size(), std::move(moved));
    m_pool.removeEntries(poolRow, 1);
    emit poolCountChanged();
    emit listsChanged();
    return m_queue.size() - 1;
}

void JukeboxEngine::shutdown() {
    m_retry.stop();
    m_timer.stop();
    if (m_pass) {
        finishPass(true, false);  // held-back entries go back; nothing more is tried
    }
    stopCdIfPlaying();
    if (m_devices.song) {
        m_devices.song->close();
    }
}

}  // namespace sonavik
