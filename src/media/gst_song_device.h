#pragma once
// The song-file device: one GStreamer playbin per opened file, audio only;
// while cross-fading, a CrossfadePlayer (crossfade_player.h) instead.
//
// The audio output is the system's default (autoaudiosink) unless the
// environment variable SONAVIK_AUDIO_SINK holds a GStreamer bin description
// (for example "fakesink sync=true"), which tests and benchmarks use.

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/gst_playback.h"
#include "media/gst_util.h"
#include "media/media_device.h"

namespace sonavik {

class CrossfadePlayer;
class GainStage;

// Length in milliseconds of an MPEG audio file estimated from its size and
// the bitrate of its first frames (ID3v2 and ID3v1 tags left out); 0 when
// the file cannot be read or holds no MPEG audio frames. Exact for CBR
// files, a fair guess for VBR files.
std::int64_t estimateMp3Length(const std::string& path);

class GstSongDevice : public QObject, public MediaDevice {
    Q_OBJECT
  public:
    // gst_init must have run. Events are delivered on this object's thread.
    explicit GstSongDevice(QObject* parent = nullptr);
    ~GstSongDevice() override;

    GstSongDevice(const GstSongDevice&) = delete;
    GstSongDevice& operator=(const GstSongDevice&) = delete;

    // Closes what is open, then opens the file at `source` and waits (at most
    // a few seconds) until it is ready to play. On failure throws DeviceError
    // with the media system's text and leaves the device closed.
    void open(const std::string& source) override;
    // Stops and releases everything; reports of the closed file are dropped.
    void close() override;
    bool isOpen() const override;
    // The pipeline's duration when known at open, else estimateMp3Length();
    // updated (and reported through lengthChanged) when playback finds a
    // better value. 0 when nothing is open.
    std::int64_t length() override;
    // Playback position; 0 when nothing is open or the position is unknown.
    std::int64_t position() override;
    // NotOpen, Stopped (opened, stopped, or at the end), Playing or Paused.
    MediaMode mode() override;
    // Plays from the start of the file; returns at once. Does nothing when
    // nothing is open.
    void play() override;
    // Playing → Paused, Paused → Playing, Stopped stays. Throws DeviceError
    // (kNoDeviceOpenText) when nothing is open.
    void pauseOrResume() override;
    // Stops playback; the next play() starts from the beginning.
    void stop() override;
    // Joins the next file to the one that plays, sample for sample: playbin
    // takes it when it has read the current file to its end, a second or two
    // before that end sounds (a short file: while it opens, so give the next
    // one before open()); a file given later is not taken.
    bool joinsSources() const override { return true; }
    void setNext(const std::string& source) override;
    // Applied in playbin's audio filter (song_gain.h) from the next open().
    void setGainRule(GainRule rule) override;
    // On: songs open in a CrossfadePlayer and overlap at their changes; a
    // song that plays through playbin ends without taking the next one, so
    // that the next one opens there. Off: playbin joins them without a gap.
    void setCrossfade(bool on) override;
    void closeFading() override;

  private:
    // What playbin's streaming thread and this one share for a gapless change.
    struct Handover {
        std::mutex mutex;
        std::condition_variable decided;  // setNext() was called, or the file closes
        std::string nextUri;              // taken at about-to-finish, then cleared
        std::string nextPath;
        std::string joinedPath;  // taken, but not sounding yet
        bool joined = false;
        // Audio streams of the file that was read to its end when the next
        // one was joined (playbin counts the new file's from then on).
        int audioStreamsBefore = 0;
        // A file was joined and the player has not said yet what follows it.
        bool awaitingNext = false;
        bool closing = false;
    };

    static void onAboutToFinish(GstElement* playbin, gpointer self);
    // Closes what is open but keeps a file to join given with setNext().
    void release();
    void handleMessage(GstMessage* message);
    [[noreturn]] void failOpen(const DeviceError& error);

    GstElementPtr m_pipeline;
    GainRule m_gainRule;
    CrossfadePlayer* m_fader = nullptr;  // a child, made on the first cross-faded song
    bool m_crossfade = false;
    bool m_fading = false;  // the open song plays in m_fader
    std::string m_nextPath;
    std::atomic<bool> m_refuseJoin{false};
    std::unique_ptr<GainStage> m_gain;  // outlives the pipeline's streaming
    AudioOutput m_output;
    BusReader* m_reader;  // a child: reads the bus, drops reports of closed files
    Handover m_handover;
    gulong m_aboutToFinish = 0;
    MediaMode m_mode = MediaMode::NotOpen;
    std::int64_t m_length = 0;
    bool m_rewind = false;    // the position is no longer at the start
    bool m_finished = false;  // end or error of the current play already reported
};

}  // namespace sonavik
