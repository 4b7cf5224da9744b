#pragma once
// Measures the songs' loudness in the background and tells the gain each
// song starts with (core/loudness.h). One worker thread at low priority
// takes the songs that play next first, then the pool, and keeps every
// result in the cache (core/loudness_cache.h), so each file is measured once.
//
// Nothing here waits for the worker: a song that starts before its
// measurement is done plays at a safe gain, and keeps that gain to its end.
// Off, nothing is measured and every song plays as recorded.

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/loudness.h"
#include "core/loudness_cache.h"

namespace sonavik {

class LoudnessService : public QObject {
    Q_OBJECT
  public:
    // Results are kept in `cacheFile` (the program passes loudnessCacheFile()).
    // The worker starts at once and reads the cache; it measures only while
    // the service is on. gst_init must have run.
    explicit LoudnessService(std::string cacheFile, QObject* parent = nullptr);
    // Stops the worker (a measurement under way is given up) and saves what
    // was measured.
    ~LoudnessService() override;
    LoudnessService(const LoudnessService&) = delete;
    LoudnessService& operator=(const LoudnessService&) = delete;

    // On: songs are measured and gainDbFor() levels them. Off (the start):
    // a measurement under way is given up, none starts, and gainDbFor() is 0.
    void setEnabled(bool on);
    bool enabled() const;

    // The songs that play next, in playing order: measured before all else.
    // Replaces the list given before.
    void prioritize(std::vector<std::string> nextPaths);
    // Songs to measure when nothing more urgent waits, in the order given.
    // Songs already waiting are not added twice; measured ones are passed over.
    void addBackground(std::vector<std::string> paths);

    // The gain that the kept measurement of the file at `path`, as the file
    // is now, gives: kTargetLufs minus its loudness, limited by its true
    // peak. None when it has not been measured (yet), has changed since, is
    // silent, or could not be decoded.
    std::optional<double> measuredGainDb(const std::string& path) const;
    // The gain a song starts with: 0 when off; else songGainDb() of its
    // ReplayGain `tags` and its kept measurement. A song that has neither is
    // put first in line to be measured, for the next time it plays.
    double gainDbFor(const std::string& path, const std::optional<TrackGainTags>& tags);

    // Files measured (decoded to the end, or found undecodable) since the start.
    std::size_t measuredCount() const;
    // The cache is read, and nothing waits to be measured or is being
    // measured (or the service is off).
    bool idle() const;

  signals:
    // The file at `path` (its bytes) has been measured, or found undecodable.
    void measured(const QByteArray& path);
    // The worker has nothing left to do; what it measured is saved.
    void becameIdle();

  private:
    void run();
    // The next path to measure, under the lock; none when nothing waits.
    std::optional<std::string> takeNextLocked();
    bool hasWorkLocked() const;
    void saveLocked();

    const std::string m_cacheFile;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    // Everything below is guarded by m_mutex, but for the atomics.
    LoudnessCache m_cache;
    std::deque<std::string> m_next;
    std::deque<std::string> m_background;
    std::unordered_set<std::string> m_waiting;  // paths in m_background
    bool m_enabled = false;
    bool m_stop = false;
    bool m_loaded = false;
    bool m_busy = false;  // a measurement is under way
    std::size_t m_measured = 0;
    std::atomic<bool> m_cancel{false};
    std::thread m_worker;
};

}  // namespace sonavik
