#pragma once
// The jukebox's playback: which entry plays next, the devices that play it,
// the one-second tick, the history log and the random source. It works on
// the two lists' models and never on a window; windows, the desktop's remote
// control and the guests' page watch its signals and send it commands.
//
// The music keeps going unattended: an entry that cannot play is reported
// (or, when its file is gone, dropped) and the next one is tried; entries on
// a medium that vanished wait in the pool; a lost audio output, a round of
// entries that all fail, or lists that hold nothing playable are tried again
// after a pause that grows up to half a minute. Nothing here waits on a
// message box, and no pass holds the event loop for long.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/play_order.h"
#include "engine/entry_list_model.h"
#include "media/media_device.h"

namespace sonavik {

class LoudnessService;

// The devices the engine plays through; tests pass fakes.
struct PlayerDevices {
    std::unique_ptr<MediaDevice> song;  // song files
    std::unique_ptr<CdDevice> cd;       // the audio CD
};

enum class PlaybackState { Stopped, Playing, Paused };

// What plays now.
struct NowPlaying {
    std::string entry;  // as it stood in its list; empty when nothing plays
    std::string title;  // bytes, as shown
    std::string path;   // the song file; empty for a CD track
    int cdTrack = 0;    // the track number while a CD track plays
    std::int64_t lengthMs = 0;
    std::uint64_t startNumber = 0;  // counts starts since the program began
};

class JukeboxEngine : public QObject {
    Q_OBJECT
  public:
    // `pool` is the overview list's model, `queue` the player's list.
    JukeboxEngine(PlayerDevices devices, EntryListModel& pool, EntryListModel& queue,
                  QObject* parent = nullptr);
    ~JukeboxEngine() override;

    // Start-up: makes the history log ($HOME/log.m3u) when it is missing (a
    // failure is reported; songs still play) and seeds the random source.
    void start();
    void seedRandom(std::uint64_t seed) { m_random.seed(seed); }
    const std::string& historyLog() const { return m_historyLog; }

    // --- Commands -------------------------------------------------------------
    // Ends what plays and returns it to the pool, then starts the next entry:
    // the queue's top, else a random pool row (never the last one). Play
    // (the first start) and Next both come here.
    void playNext();
    // Pauses or resumes the song or CD track; throws DeviceError when
    // nothing is open.
    void pauseOrResume();
    // The one-second tick: reports the position, and moves on when a CD
    // track's tray was opened or the song has ended. With nothing open the
    // tick stops.
    void tick();
    // The program ends: a playing CD stops, the song file is closed.
    void shutdown();
    // Moves pool row `poolRow` to the end of the queue, as dragging that one
    // entry from the pool onto the queue's end does: both lists keep their
    // top rows (listsChanging/listsChanged) and the overview's caption counts
    // anew (poolCountChanged). Returns the entry's queue row. Throws
    // std::out_of_range for a row that does not exist; then nothing changes.
    std::size_t lineUpFromPool(std::size_t poolRow);

    // --- State ----------------------------------------------------------------
    const NowPlaying& nowPlaying() const { return m_now; }
    const std::string& currentEntry() const { return m_now.entry; }
    int cdTrackPlaying() const { return m_now.cdTrack; }
    PlaybackState state() const;
    // Whether anything has started since start-up (then Pause and Next work).
    bool hasStarted() const { return m_startNumber > 0; }
    std::int64_t positionMs();
    // The tick's timer (1000 ms); named "Timer1".
    QTimer& timer() { return m_timer; }
    // The CD device, for listing a disc's tracks; null when there is none.
    CdDevice* cdDevice() { return m_devices.cd.get(); }
    EntryListModel& pool() { return m_pool; }
    EntryListModel& queue() { return m_queue; }
    // How long the engine waits before it tries again; 0 when it does not.
    int retryDelayMs() const;

    // --- Options --------------------------------------------------------------
    // On: a pool song among the last K starts (K = a fifth of both lists'
    // entries, at least 1) is not drawn while another can be. The queue
    // plays as lined up either way.
    void setAvoidRepeats(bool on) { m_avoidRepeats = on; }
    bool avoidRepeats() const { return m_avoidRepeats; }
    // On (the default): while a song file plays, the next entry the rules
    // give is handed to the device, which joins it without a gap; what the
    // lists, the log and the signals say changes when it begins to sound.
    // Off: every change closes one file and opens the next.
    void setGapless(bool on);
    bool gapless() const { return m_gapless; }
    // On: song files cross-fade (media/crossfade.h): the next entry is
    // handed over as with gapless changes, the song device overlaps the two,
    // and the change counts when the next one begins to sound; Next lets the
    // song fade out quickly. CD tracks still join without a gap. Off (the
    // default): gapless changes as above.
    void setCrossfade(bool on);
    bool crossfade() const { return m_crossfade; }
    // Levels the songs' loudness through `loudness` (null: songs play as
    // recorded): each song file starts with the gain it tells, and it hears
    // of the next songs (the one prepared for a gapless change, the queue's
    // top) and of the pool's songs whenever they change, to measure them
    // before their turn. Set once, before the first start; it must outlive
    // the engine.
    void setLoudness(LoudnessService* loudness);

  signals:
    // The lists are about to change and have changed through a pass (views
    // keep their top rows across it).
    void listsChanging();
    void listsChanged();
    // The pool's count changed through playback (the overview's caption).
    void poolCountChanged();
    // What played has ended: no title, no length.
    void songCleared();
    // A song file or CD track started.
    void songStarted(const QString& title, qint64 lengthMs);
    // A better length of the song that plays is known.
    void lengthChanged(qint64 lengthMs);
    void positionChanged(qint64 positionMs);
    void stateChanged(sonavik::PlaybackState state);
    // A pass ended with nothing playing and nothing left to try.
    void nothingToPlay();
    // For the user: an error (text, detail such as the file) or a notice.
    void errorReported(const QString& text, const QString& detail);
    void noticeReported(const QString& text);
    // An unexpected failure inside the engine's own event handling (a
    // history log that cannot be written, memory running out); the wiring
    // hands it to the application's error report.
    void exceptionRaised(std::exception_ptr error);

  private:
    enum class Origin { Queue, Pool };
    enum class Outcome { Started, HeldBack, Dropped, OutputLost };
    struct Pass;

    // Runs `work`, handing any exception to exceptionRaised().
    template <typename Work>
    void guard(Work&& work);
    void connectDevices();
    // `fade`: a song that plays fades out while the next one opens.
    void closeDevices(bool fade = false);
    void stopCdIfPlaying();
    void continuePass(std::uint64_t passNumber);
    // Takes the next entry out of its list; false when both lists are empty.
    bool takeNext(std::string& entry, Origin& origin, std::size_t& row);
    Outcome tryEntry(const std::string& entry);
    Outcome startSong(const std::string& entry, const std::string& title, const std::string& path);
    Outcome startCdTrack(const std::string& entry, const std::string& title);
    void started(const std::string& entry, const std::string& title, const std::string& path,
                 int cdTrack, std::int64_t lengthMs);
    void finishPass(bool startedSomething, bool outputLost);
    // Reports `error` of `entry` (`what`: its file or title), unless it was
    // told already since the last song that played to its end.
    void reportDeviceError(const DeviceError& error, const std::string& entry,
                           const std::string& what);
    void endOfSong();
    void onEnded(std::uint64_t passNumber);
    void onFailed(std::uint64_t passNumber, const DeviceError& error);
    void scheduleRetry(int& level);
    void setState(PlaybackState state);
    // Gapless changes: the entry handed to the device, kept in step with the
    // lists, and taken over when it begins to sound.
    // `songOpening`: a song file is about to open and play, before it
    // counts as started.
    void prepareNext(bool songOpening = false);
    void refreshPrepared();
    void onAdvanced(const std::string& source, std::int64_t lengthMs);
    void onNextFailed(const DeviceError& error);
    // What the device that plays is handed for `entry` to join it: a song
    // file's path, or the number of the CD track that follows the one that
    // plays; empty when it cannot join.
    std::string joinSource(const std::string& entry, bool cdPlays) const;
    // Where the prepared entry stands in its list now; nullopt when the
    // rules would no longer choose it.
    std::optional<std::size_t> preparedRowNow() const;
    void recordStart(const std::string& entry, const std::string& title, const std::string& path,
                     std::int64_t lengthMs);
    // Tells the loudness service what plays next and what joined the pool.
    void updateLoudnessOrder();

    PlayerDevices m_devices;
    EntryListModel& m_pool;
    EntryListModel& m_queue;
    QTimer m_timer;
    QTimer m_retry;
    std::string m_historyLog;
    std::mt19937_64 m_random;
    NowPlaying m_now;
    PlaybackState m_state = PlaybackState::Stopped;
    std::uint64_t m_startNumber = 0;
    std::uint64_t m_passNumber = 0;
    std::unique_ptr<Pass> m_pass;  // the pass under way, across event-loop turns
    bool m_avoidRepeats = false;
    bool m_gapless = true;
    bool m_crossfade = false;
    struct Prepared {
        std::string entry;
        Origin origin = Origin::Pool;
        std::size_t row = 0;
    };
    std::optional<Prepared> m_prepared;
    QTimer m_refresh;  // coalesces list changes into one look at the prepared entry
    LoudnessService* m_loudness = nullptr;
    QTimer m_loudnessOrder;  // one update per turn of the event loop
    std::vector<std::string> m_newPoolPaths;
    RecentStarts m_recent;
    bool m_silentNoticeShown = false;
    bool m_outputLostReported = false;
    // Failures since the last song that played to its end, and the levels
    // of the growing pauses (1, 2, 4 … 30 s).
    std::size_t m_failuresInRow = 0;
    int m_idleLevel = 0;     // passes that started nothing
    int m_failingLevel = 0;  // rounds of songs that failed while playing
    // Entries and folders already reported while nothing plays properly, so
    // that the tries again do not repeat the same reports.
    std::set<std::string> m_reported;
    std::set<std::string> m_unreachableReported;
};

}  // namespace sonavik
