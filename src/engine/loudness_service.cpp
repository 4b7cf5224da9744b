/*
 * Measures the loudness of audio files on one low-priority worker thread and gives callers on
 * other threads the gains derived from the results. The worker first loads the cache file. It then
 * takes paths from the priority list before the background list, measures each outside the lock,
 * stores the result under the file's stamp and reports it by a queued signal. All shared state
 * sits under m_mutex, and m_wake rouses the worker after any change to the lists, the switch or
 * the stop flag.
 */
#include "engine/loudness_service.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QMetaObject>

#include <chrono>
#include <exception>
#include <utility>

#include "core/io_error.h"
#include "media/loudness_analysis.h"

namespace sonavik {

namespace {

// While a large pool is measured, the results are saved now and then, so
// that a crash loses little; and whenever the work runs out.
constexpr auto kSaveInterval = std::chrono::seconds(60);

}  // namespace

LoudnessService::LoudnessService(std::string cacheFile, QObject* parent)
    : QObject(parent), m_cacheFile(std::move(cacheFile)) {
    m_worker = std::thread([this] { run(); });
}

LoudnessService::~LoudnessService() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        // The cancel flag is handed to the measurement under way, so that it can give up before
        // the join.
        m_cancel = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void LoudnessService::setEnabled(bool on) {
    {
        const std::lock_guard lock(m_mutex);
        m_enabled = on;
        if (!on) {
            // The file being measured is cancelled; run() puts it back first in the background
            // list.
            m_cancel = true;
        }
    }
    m_wake.notify_all();
}

bool LoudnessService::enabled() const {
    const std::lock_guard lock(m_mutex);
    return m_enabled;
}

void LoudnessService::prioritize(std::vector<std::string> nextPaths) {
    {
        const std::lock_guard lock(m_mutex);
        // Replaces the earlier priority list rather than adding to it. These paths are not entered
        // in m_waiting, so a path may also wait in the background list; whichever copy comes
        // second is skipped once the cache holds it.
        m_next.assign(std::make_move_iterator(nextPaths.begin()),
                      std::make_move_iterator(nextPaths.end()));
    }
    m_wake.notify_all();
}

void LoudnessService::addBackground(std::vector<std::string> paths) {
    {
        const std::lock_guard lock(m_mutex);
        for (std::string& path : paths) {
            // m_waiting keeps each path at most once in the background list, and empty paths are
            // dropped: {"a", "a", ""} queues "a" once.
            if (!path.empty() && m_waiting.insert(path).second) {
                m_background.push_back(std::move(path));
            }
        }
    }
    m_wake.notify_all();
}

std::optional<double> LoudnessService::measuredGainDb(const std::string& path) const {
    // The stamp is taken before the lock, so no file system call runs while others wait. A result
    // stored for an older stamp of a file changed since is not found.
    const std::optional<FileStamp> stamp = fileStampOf(path);
    if (!stamp) {
        return std::nullopt;
    }
    const std::lock_guard lock(m_mutex);
    const LoudnessCache::Result* result = m_cache.find(path, *stamp);
    if (result == nullptr || !result->measurement || !result->measurement->integratedLufs) {
        return std::nullopt;
    }
    return songGainDb(std::nullopt, result->measurement);
}

double LoudnessService::gainDbFor(const std::string& path,
                                  const std::optional<TrackGainTags>& tags) {
    const bool tagged = tags && tags->trackGainDb;
    const std::optional<FileStamp> stamp = fileStampOf(path);
    std::optional<LoudnessMeasurement> measurement;
    bool queued = false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_enabled) {
            return 0;
        }
        const LoudnessCache::Result* result = stamp ? m_cache.find(path, *stamp) : nullptr;
        if (result != nullptr) {
            measurement = result->measurement;
        } else if (stamp && !tagged && m_waiting.insert(path).second) {
            m_background.push_front(path);
            queued = true;
        }
    }
    if (queued) {
        m_wake.notify_all();
    }
    return songGainDb(tags, measurement);
}

std::size_t LoudnessService::measuredCount() const {
    const std::lock_guard lock(m_mutex);
    return m_measured;
}

bool LoudnessService::idle() const {
    const std::lock_guard lock(m_mutex);
    // Not idle until the cache is loaded; when turned off, paths still waiting do not count.
    return m_loaded && !m_busy && (!m_enabled || !hasWorkLocked());
}

bool LoudnessService::hasWorkLocked() const {
    return !m_next.empty() || !m_background.empty();
}

std::optional<std::string> LoudnessService::takeNextLocked() {
    std::string path;
    // Only paths taken from the background list leave m_waiting, so they can be queued again
    // later.
    if (!m_next.empty()) {
        path = std::move(m_next.front());
        m_next.pop_front();
    } else if (!m_background.empty()) {
        path = std::move(m_background.front());
        m_background.pop_front();
        m_waiting.erase(path);
    } else {
        return std::nullopt;
    }
    return path;
}

void LoudnessService::saveLocked() {
    if (!m_cache.changed()) {
        return;
    }
    try {
        m_cache.save(m_cacheFile);
    } catch (const IoError&) {
        // A cache that cannot be written costs measuring again next time;
        // not worth a message at a party. The next save tries again.
    }
}

void LoudnessService::run() {
    // Low priority for the worker itself; the decoding threads it starts run
    // on idle scheduling (media/idle_threads.h).
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    {
        // The file is read before the lock is taken, so callers are not held up by the read; until
        // m_loaded is set, idle() stays false.
        LoudnessCache loaded;
        loaded.load(m_cacheFile);
        const std::lock_guard lock(m_mutex);
        m_cache = std::move(loaded);
        m_loaded = true;
    }
    auto lastSave = std::chrono::steady_clock::now();
    bool announcedIdle = false;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_stop && (!m_enabled || !hasWorkLocked())) {
            // Each stretch without work saves and emits becameIdle once, not again on every
            // wake-up.
            if (!announcedIdle) {
                saveLocked();
                lastSave = std::chrono::steady_clock::now();
                announcedIdle = true;
                QMetaObject::invokeMethod(
                    this, [this] { emit becameIdle(); }, Qt::QueuedConnection);
            }
            m_wake.wait(lock, [this] { return m_stop || (m_enabled && hasWorkLocked()); });
        }
        if (m_stop) {
            break;
        }
        announcedIdle = false;
        const std::optional<std::string> path = takeNextLocked();
        if (!path) {
            continue;
        }
        const std::optional<FileStamp> stamp = fileStampOf(*path);
        if (!stamp || m_cache.find(*path, *stamp) != nullptr) {
            continue;  // gone, not a file, or measured already as it is now
        }
        // Cleared under the lock, so a cancel meant for an earlier file does not stop this one;
        // m_busy keeps idle() false while the lock is released.
        m_cancel = false;
        m_busy = true;
        lock.unlock();
        LoudnessAnalysis analysis;
        try {
            analysis = measureLoudness(*path, m_cancel);
        } catch (const std::exception&) {
            analysis.outcome = AnalysisOutcome::Unreadable;  // out of memory, or the like
        }
        lock.lock();
        m_busy = false;
        if (analysis.outcome == AnalysisOutcome::Cancelled) {
            // Given up for a stop, or because the service was turned off:
            // it waits first in line for the next time.
            if (!m_stop && m_waiting.insert(*path).second) {
                m_background.push_front(*path);
            }
            continue;
        }
        // A failed or unreadable file is stored too, with no measurement, so it is not measured
        // again until its stamp changes.
        std::optional<LoudnessMeasurement> measurement;
        if (analysis.outcome == AnalysisOutcome::Measured) {
            measurement = analysis.measurement;
        }
        m_cache.store(*path, LoudnessCache::Result{*stamp, measurement});
        ++m_measured;
        QMetaObject::invokeMethod(
            this, [this, bytes = QByteArray::fromStdString(*path)] { emit measured(bytes); },
            Qt::QueuedConnection);
        // During a long run the cache is saved at most once a minute, counted from the last save,
        // idle saves included.
        if (std::chrono::steady_clock::now() - lastSave >= kSaveInterval) {
            saveLocked();
            lastSave = std::chrono::steady_clock::now();
        }
    }
    saveLocked();
}

}  // namespace sonavik
