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

    // The ReplayGain tags of the open source, known once open() returned;
    // none when it has none, when nothing is open, or for a device that
    // does not read them.
    virtual std::optional<TrackGainTags> gainTags() { return std::nullopt; }
    // The gain in dB (0: as recorded) the open source plays with from its
    // start; meant to be set between open() and play(). A device without a
    // gain stage ignores it.
    virtual void setGainDb(double /*gainDb*/) {}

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
};

}  // namespace sonavik
