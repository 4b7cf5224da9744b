#pragma once
// Song files that overlap at their changes: one pipeline in which every song
// is a branch (uridecodebin, conversion to 32-bit float, the gain stage and a
// fader) into an audiomixer, which a silent bed keeps running between songs,
// then a limiter and the audio output. The song that follows is opened a few
// seconds before the fade, held at its first sound, and linked to the mixer
// at the running time where the fade begins, so both curves meet exactly.
//
// The song device uses it while cross-fading is on; it keeps the device's
// contract (media_device.h) for open, play, pause, position and the reports.

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/gst_playback.h"
#include "media/gst_util.h"
#include "media/media_device.h"

namespace sonavik {

class CrossfadePlayer : public QObject {
  public:
    // `events` are the device's own: reports go there, on this object's thread.
    CrossfadePlayer(const MediaEvents& events, MediaDevice::GainRule rule,
                    QObject* parent = nullptr);
    ~CrossfadePlayer() override;

    CrossfadePlayer(const CrossfadePlayer&) = delete;
    CrossfadePlayer& operator=(const CrossfadePlayer&) = delete;

    // Opens `path` as the song that plays next and waits (a few seconds at
    // most) until its first sound is ready. A song still fading out keeps
    // sounding. Throws DeviceError; then no song is open.
    void open(const std::string& path);
    // Everything stops at once.
    void close();
    // The song that plays fades out within kSkipFadeMs while the next one
    // opens; from now on no song is open. A paused song stops at once.
    void fadeOut();
    // Whether a song is open (a fading one does not count).
    bool isOpen() const { return m_current != nullptr; }
    // Whether anything is left in the pipeline (a song, or one fading out).
    bool active() const { return m_pipeline != nullptr; }
    std::int64_t length() const;
    std::int64_t position();
    MediaMode mode() const;
    // Starts the open song (again from its start after stop()).
    void play();
    void pauseOrResume();
    void stop();
    // The song to fade into at the end of the one that plays; empty: none.
    void setNext(const std::string& path);
    void setGainRule(MediaDevice::GainRule rule) { m_gainRule = std::move(rule); }

  private:
    struct Branch;

    void build();
    std::unique_ptr<Branch> makeBranch(const std::string& path);
    void link(Branch& branch, GstClockTime at, GstClockTime fade);
    void removeBranch(Branch* branch);
    void handleMessage(GstMessage* message);
    void onBranchEnded(std::uint64_t id);
    void onSounds(std::uint64_t id);
    void checkSchedule();
    // Removes the songs the mixer has taken to their end, and reports the
    // end of the one that plays when nothing follows it.
    void reap();
    void dropNext();
    void scheduleNext();
    Branch* find(std::uint64_t id) const;
    Branch* branchOf(GstObject* source) const;
    GstClockTime nowRunning() const;
    [[noreturn]] void failOpen(const DeviceError& error);

    static GstPadProbeReturn onOutput(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    const MediaEvents& m_events;
    MediaDevice::GainRule m_gainRule;
    GstElementPtr m_pipeline;
    GstElementPtr m_mixer;
    AudioOutput m_output;
    BusReader* m_reader;  // a child
    QTimer m_schedule;    // looks whether the next song is due, and what has ended
    std::vector<std::unique_ptr<Branch>> m_branches;
    Branch* m_current = nullptr;
    Branch* m_next = nullptr;  // opened for the fade at the end, not sounding yet
    std::string m_nextPath;
    std::uint64_t m_lastId = 0;
    MediaMode m_mode = MediaMode::NotOpen;
    bool m_played = false;        // the open song has been started
    bool m_finished = false;      // its end or failure is reported
    bool m_outputFailed = false;  // the output or the bed failed: the pipeline is spent
    GstClockTime m_fadeIn = 0;    // the fade-in of the next song opened (after a skip)
    // Shared with the output's streaming thread.
    std::atomic<GstClockTime> m_outputEnd{0};  // running time the mixer has put out
    std::atomic<GstClockTime> m_announceAt{GST_CLOCK_TIME_NONE};
    std::atomic<std::uint64_t> m_announceId{0};
    double m_limiterGain = 1.0;  // the streaming thread's own
};

}  // namespace sonavik
