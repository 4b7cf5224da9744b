#pragma once
// The playback devices behind the player window, as the player logic sees
// them. Song files and the audio CD each have one device; tests use a fake
// with a virtual clock. All times are milliseconds.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/loudness.h"

namespace sonavik {

enum class MediaMode {
    NotOpen,   // no device open: has no mode of its own
    NotReady,  // CD: no disc, or the drive is not ready
    Stopped,   // open and idle (CD: an audio disc is in and idle)
    Playing,
    Paused,
    Open,  // CD: the tray is open
};

// Text of the DeviceError thrown by pauseOrResume() while nothing is open.
inline constexpr const char* kNoDeviceOpenText = "Kein Gerät geöffnet";
// Reported once through MediaEvents::silentOutput when the system has no
// usable audio device and GStreamer falls back to discarding the sound.
inline constexpr const char* kSilentOutputText =
    "Kein Audiogerät gefunden – die Musik läuft stumm.";

// Where a device failure lies: in the source (a broken file, a track that
// cannot be read) or in the audio output (no sound server, a card unplugged),
// which every other source would meet as well.
enum class DeviceFault { Source, Output };

// A device operation failed; what() is the text shown to the user, detail()
// the media system's own words, when they add something.
class DeviceError : public std::runtime_error {
  public:
    explicit DeviceError(const std::string& text, DeviceFault fault = DeviceFault::Source,
                         std::string detail = {})
        : std::runtime_error(text), m_fault(fault), m_detail(std::move(detail)) {}
    DeviceFault fault() const { return m_fault; }
    const std::string& detail() const { return m_detail; }

  private:
    DeviceFault m_fault;
    std::string m_detail;
};

// What a device reports by itself. Delivered on the GUI thread, and only for
// the source that is open at that moment: a report from a source that was
// closed since is dropped by the device.
struct MediaEvents {
    std::function<void()> ended;                           // real end of the open source
    std::function<void(const DeviceError&)> failed;        // error during playback
    std::function<void(std::int64_t)> lengthChanged;       // a better length is known
    std::function<void(const std::string&)> silentOutput;  // no audio device: plays silently
    // The source handed over with setNext() (the one named) has begun to
    // sound right after the one before, without a gap; its best known
    // length (ms) comes along.
    std::function<void(const std::string&, std::int64_t)> advanced;
    // The source handed over with setNext() failed before it began to sound.
    std::function<void(const DeviceError&)> nextFailed;
};

class MediaDevice {
  public:
    virtual ~MediaDevice() = default;

    // Opens `source` (a song file's path; for the CD device, ignored) and
    // waits until it is ready to play. Throws DeviceError with a readable text.
    virtual void open(const std::string& source) = 0;
    // Releases the device; a playing source stops. Does nothing when not open.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Best known length of the open source; 0 when nothing is open.
    virtual std::int64_t length() = 0;
    virtual std::int64_t position() = 0;
    virtual MediaMode mode() = 0;
    // Starts playback (from the start position); returns at once.
    virtual void play() = 0;
    // Pauses a playing source, resumes a paused one. Throws DeviceError when
    // nothing is open.
    virtual void pauseOrResume() = 0;
    virtual void stop() = 0;

    // Gapless changes: whether the device can join the next source to the
    // one that plays, and the source to join (empty: none), which may be
    // given before open(). The device takes the latest one given until
    // shortly before the end of what plays; from then on a change comes too
    // late, and `advanced` or `nextFailed` tells what happened. close()
    // clears it.
    virtual bool joinsSources() const { return false; }
    virtual void setNext(const std::string& source) { (void)source; }

    // Cross-fading (media/crossfade.h), off at first: from the next open()
    // on, the source given with setNext() begins crossfadeFor(length) before
    // the end of the one that plays, which fades out meanwhile, and
    // `advanced` comes as it begins. A device that cannot fade ignores it.
    virtual void setCrossfade(bool on) { (void)on; }
    // Like close(); while cross-fading, a source that plays fades out within
    // kSkipFadeMs instead, and the next open() fades in beside it.
    virtual void closeFading() { close(); }

    // The gain in dB (0: as recorded) a source plays with, from its path and
    // its ReplayGain tags (none when it has none).
    using GainRule =
        std::function<double(const std::string& path, const std::optional<TrackGainTags>& tags)>;
    // Every source from now on asks `rule` once, as its first sound is on
    // its way, and keeps that gain to its end, also when it follows the one
    // before without a gap. Asked on a streaming thread: it must be quick
    // and safe from any thread. Empty: every source plays as recorded. A
    // device without a gain stage ignores it.
    virtual void setGainRule(GainRule rule) { (void)rule; }

    void setEvents(MediaEvents events) { m_events = std::move(events); }

  protected:
    // Calls `event` (one of m_events) if set; a copy runs, since the call
    // may set new events.
    template <typename Event, typename... Args>
    static void report(const Event& event, const Args&... args) {
        const Event copy = event;
        if (copy) {
            copy(args...);
        }
    }

    MediaEvents m_events;
};

// The audio CD: the disc's table of contents and track playback.
class CdDevice : public MediaDevice {
  public:
    virtual int tracks() = 0;
    virtual std::int64_t trackLength(int track) = 0;
    virtual std::int64_t trackPosition(int track) = 0;
    // The next play() plays track `track` from its start to its own end.
    virtual void setStartTrack(int track) = 0;
    // For CD devices, setNext() takes the decimal number of a track, which
    // joins without a gap when it follows the one that plays on the disc,
    // and `advanced` names the track the same way.
};

}  // namespace sonavik
