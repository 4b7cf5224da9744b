#pragma once
// Fakes of the song-file device and the CD device for the player's tests.
// Time does not pass by itself: the test moves a virtual clock with
// advance(ms), and the fake fires its events while the clock moves, at the
// moment they happen (a song's real end, a better length). Events are called
// directly from advance() and the other trigger functions, never from a
// device operation, which matches the real devices that deliver them later
// on the event loop.
//
// Every device operation is written to a call log ("open /a.mp3", "play",
// "pause", "stop", "close"; the CD device also "setStartTrack 3"), and so is
// every change to the next source ("join …", "fade …", "fade out"), so that
// tests can check the order of calls and count them.

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/crossfade.h"
#include "media/gst_song_device.h"
#include "media/media_device.h"

namespace sonavik::test {

// What both fakes share: the call log, the play state and the virtual clock.
template <typename Interface>
class FakeDeviceBase : public Interface {
  public:
    // --- What the test inspects ---------------------------------------------

    const std::vector<std::string>& calls() const { return m_calls; }
    // Number of logged calls whose entry is `operation` or begins with
    // `operation` and a blank: count("open") counts every open.
    int count(std::string_view operation) const {
        return static_cast<int>(
            std::count_if(m_calls.begin(), m_calls.end(), [operation](const std::string& call) {
                return call == operation ||
                       (call.size() > operation.size() && call.starts_with(operation) &&
                        call[operation.size()] == ' ');
            }));
    }
    void clearCalls() { m_calls.clear(); }

    // --- What the test drives -------------------------------------------------

    // Moves the virtual clock by `milliseconds`. While a source plays, its
    // position moves with the clock; at its real end the source stops and
    // MediaEvents::ended fires. When the event handler starts another source
    // on this device, the rest of the time is played on that one.
    void advance(std::int64_t milliseconds) {
        // A handler that keeps starting sources that end at once would loop
        // here forever; a test should fail instead.
        constexpr int kMaxEndsPerAdvance = 10000;
        int ends = 0;
        while (milliseconds > 0 && m_open && m_playMode == MediaMode::Playing) {
            beforeTimeMoves();
            if (!m_open || m_playMode != MediaMode::Playing) {
                break;  // the handler of a length report closed or paused the source
            }
            const std::int64_t step =
                std::min({milliseconds, m_end - m_position, untilSomethingHappens()});
            m_position += step;
            milliseconds -= step;
            afterTimeMoved();
            if (!m_open || m_playMode != MediaMode::Playing) {
                break;
            }
            if (m_position >= m_end) {
                if (++ends > kMaxEndsPerAdvance) {
                    throw std::logic_error("fake device: sources keep ending within one advance()");
                }
                m_playMode = MediaMode::Stopped;
                reachEnd();
            }
        }
    }
    // Moves the clock to the real end of the source that plays (which then ends).
    void finish() {
        if (m_open && m_playMode == MediaMode::Playing) {
            advance(std::max<std::int64_t>(m_end - m_position, 1));
        }
    }
    // An error while playing: the source stops and MediaEvents::failed fires.
    void failPlayback(const std::string& text, DeviceFault fault = DeviceFault::Source) {
        m_playMode = MediaMode::Stopped;
        this->report(this->m_events.failed, DeviceError(text, fault));
    }
    // The system has no audio device: MediaEvents::silentOutput fires.
    void reportSilentOutput(const std::string& text = kSilentOutputText) {
        this->report(this->m_events.silentOutput, text);
    }

    // --- MediaDevice --------------------------------------------------------------

    void close() override {
        m_calls.emplace_back("close");
        release();
    }
    bool isOpen() const override { return m_open; }
    std::int64_t position() override { return m_open ? m_position : 0; }
    void pauseOrResume() override {
        m_calls.emplace_back("pause");
        if (!m_open) {
            throw DeviceError(kNoDeviceOpenText);
        }
        if (m_playMode == MediaMode::Playing) {
            m_playMode = MediaMode::Paused;
        } else if (m_playMode == MediaMode::Paused) {
            m_playMode = MediaMode::Playing;
        }
    }
    void stop() override {
        m_calls.emplace_back("stop");
        if (m_open) {
            m_playMode = MediaMode::Stopped;
        }
    }

  protected:
    // Called before the clock moves a source that plays, and after it moved.
    virtual void beforeTimeMoves() {}
    virtual void afterTimeMoved() {}
    // How far the clock may move before the fake has something to do (at
    // least 1 ms); by default nothing happens before the end.
    virtual std::int64_t untilSomethingHappens() const { return m_end - m_position; }
    // The source has played up to where it stops: its end, by default.
    virtual void reachEnd() { this->report(this->m_events.ended); }
    void release() {
        m_open = false;
        m_playMode = MediaMode::Stopped;
        m_position = 0;
        m_end = 0;
    }
    void startClock(std::int64_t end) {
        m_position = 0;
        m_end = std::max<std::int64_t>(end, 0);
        m_playMode = MediaMode::Playing;
    }
    std::vector<std::string> m_calls;
    bool m_open = false;
    MediaMode m_playMode = MediaMode::Stopped;  // meaningful while open
    std::int64_t m_position = 0;
    std::int64_t m_end = 0;  // where the source that plays really ends
};

// The song-file device. Every path opens (with the default length) unless
// the test says otherwise; the files themselves are never read.
class FakeMediaDevice : public FakeDeviceBase<MediaDevice> {
  public:
    static constexpr std::int64_t kDefaultLength = 180000;
    static constexpr const char* kDefaultOpenFailure = "Could not determine type of stream.";

    // --- Set-up ---------------------------------------------------------------

    // The song at `path` ends after `realLength` ms. When `estimatedLength`
    // is given, length() reports it after open, and the real length comes
    // through MediaEvents::lengthChanged as soon as the song has played a
    // little (as for an MP3 file without a length header).
    void setLength(const std::string& path, std::int64_t realLength,
                   std::optional<std::int64_t> estimatedLength = std::nullopt) {
        m_songs[path] = Song{realLength, estimatedLength.value_or(realLength)};
    }
    void setDefaultLength(std::int64_t length) { m_defaultLength = length; }
    // open(path) throws DeviceError with `text` and leaves the device closed.
    void setOpenFailure(const std::string& path, const std::string& text = kDefaultOpenFailure) {
        m_failures[path] = text;
    }

    // The audio output is gone (true): every open() fails with an output
    // fault, and a song that plays fails at once. Back (false): songs open again.
    void setOutputLost(bool lost) {
        m_outputLost = lost;
        if (lost && m_open && m_playMode == MediaMode::Playing) {
            failPlayback("Audioausgabe nicht verfügbar", DeviceFault::Output);
        }
    }
    // Every song fails `afterMs` after it starts (std::nullopt: none fails).
    void setPlaybackFailure(std::optional<std::int64_t> afterMs) { m_failAfter = afterMs; }
    // Whether the device joins the next source without a gap (on by default).
    // It takes the source given by setNext() one second before the end of
    // what plays, as playbin does when it has read a file to its end; at the
    // end it switches (logged as "join <path>") and fires `advanced`, or
    // `nextFailed` when the joined file cannot open.
    void setJoinsSources(bool joins) { m_joins = joins; }
    static constexpr std::int64_t kTakesNextBeforeEndMs = 1000;

    // The source open now; empty when closed.
    const std::string& source() const { return m_source; }
    // The source given by setNext() last; empty when none.
    const std::string& next() const { return m_next; }

    bool joinsSources() const override { return m_joins; }
    void setNext(const std::string& source) override { m_next = source; }

    // Cross-fading, from the next open() on: the source given by setNext()
    // begins crossfadeFor(length) before the end of the one that plays
    // (logged as "fade <path>"), and `advanced` fires then; a source that
    // cannot open fires `nextFailed` while the one before plays on.
    // closeFading() of a source that plays is logged as "fade out".
    void setCrossfade(bool on) override { m_crossfade = on; }
    void closeFading() override {
        if (!m_fades || !m_open || m_playMode != MediaMode::Playing) {
            close();
            return;
        }
        m_calls.emplace_back("fade out");
        release();
        m_source.clear();
        m_next.clear();
        m_taken.clear();
    }

    // The song at `path` carries these ReplayGain tags.
    void setGainTags(const std::string& path, TrackGainTags tags) { m_gainTags[path] = tags; }
    // The gain each source began to sound with, by play() or joined, in
    // order: what the gain rule gave for it (0 without a rule).
    const std::vector<double>& startGains() const { return m_startGains; }
    void setGainRule(GainRule rule) override { m_gainRule = std::move(rule); }

    // --- MediaDevice --------------------------------------------------------------

    // Like the real device, closes what is open first (logged as "open" only).
    void open(const std::string& source) override {
        m_calls.push_back("open " + source);
        release();
        m_source.clear();
        m_taken.clear();  // a source to join, given before, stays
        if (m_outputLost) {
            throw DeviceError("Audioausgabe nicht verfügbar", DeviceFault::Output);
        }
        if (const auto failure = m_failures.find(source); failure != m_failures.end()) {
            throw DeviceError(failure->second);
        }
        const auto song = m_songs.find(source);
        m_song = song != m_songs.end() ? song->second : Song{m_defaultLength, m_defaultLength};
        m_reported = m_song.estimated;
        m_source = source;
        m_open = true;
        m_fades = m_crossfade;
        m_end = m_failAfter ? std::min(*m_failAfter, m_song.real) : m_song.real;
    }
    void close() override {
        FakeDeviceBase::close();
        m_source.clear();
        m_next.clear();
        m_taken.clear();
    }
    std::int64_t length() override { return m_open ? m_reported : 0; }
    MediaMode mode() override { return m_open ? m_playMode : MediaMode::NotOpen; }
    // Plays from the start, up to the real end.
    void play() override {
        m_calls.emplace_back("play");
        if (!m_open) {
            throw DeviceError(kNoDeviceOpenText);
        }
        recordStartGain();
        startClock(m_end);
    }

  protected:
    void reachEnd() override {
        if (m_failAfter && *m_failAfter < m_song.real) {
            failPlayback("Internal data stream error.");
        } else if (!m_taken.empty()) {
            join(std::exchange(m_taken, {}));
        } else {
            report(m_events.ended);
        }
    }
    std::int64_t untilSomethingHappens() const override {
        if (m_fades) {
            const std::int64_t fadeAt = m_end - crossfadeFor(m_song.real);
            return !m_next.empty() && m_position < fadeAt ? fadeAt - m_position
                                                          : m_end - m_position;
        }
        const std::int64_t takeAt = m_end - kTakesNextBeforeEndMs;
        if (m_joins && !m_next.empty() && m_taken.empty() && m_position < takeAt) {
            return takeAt - m_position;
        }
        return m_end - m_position;
    }
    void afterTimeMoved() override {
        if (m_fades && !m_next.empty() && m_position >= m_end - crossfadeFor(m_song.real)) {
            fadeInto(std::exchange(m_next, {}));
        }
    }
    void beforeTimeMoves() override {
        afterTimeMoved();
        if (!m_open || m_playMode != MediaMode::Playing) {
            return;
        }
        if (!m_fades && m_joins && !m_next.empty() && m_taken.empty() &&
            m_end - m_position <= kTakesNextBeforeEndMs) {
            m_taken = std::exchange(m_next, {});
        }
        if (m_reported != m_song.real) {
            m_reported = m_song.real;
            report(m_events.lengthChanged, m_reported);
        }
    }

  private:
    struct Song {
        std::int64_t real = kDefaultLength;
        std::int64_t estimated = kDefaultLength;
    };

    // The taken source sounds now, right after the one before.
    void join(const std::string& source) {
        m_calls.push_back("join " + source);
        if (m_failures.count(source) != 0 || m_outputLost) {
            m_playMode = MediaMode::Stopped;
            report(m_events.nextFailed,
                   DeviceError(m_outputLost ? "Audioausgabe nicht verfügbar" : m_failures[source],
                               m_outputLost ? DeviceFault::Output : DeviceFault::Source));
            return;
        }
        sound(source);
    }

    // The next source fades in; the one before fades out unheard by the test.
    void fadeInto(const std::string& source) {
        m_calls.push_back("fade " + source);
        if (m_failures.count(source) != 0) {
            report(m_events.nextFailed, DeviceError(m_failures[source]));
            return;
        }
        sound(source);
    }

    // `source` sounds from its start, after the one before, and says so.
    void sound(const std::string& source) {
        const auto song = m_songs.find(source);
        m_song = song != m_songs.end() ? song->second : Song{m_defaultLength, m_defaultLength};
        m_reported = m_song.estimated;
        m_source = source;
        recordStartGain();
        startClock(m_failAfter ? std::min(*m_failAfter, m_song.real) : m_song.real);
        report(m_events.advanced, source, m_reported);
    }

    void recordStartGain() {
        const auto tags = m_gainTags.find(m_source);
        m_startGains.push_back(m_gainRule ? m_gainRule(m_source, tags != m_gainTags.end()
                                                                     ? std::optional(tags->second)
                                                                     : std::nullopt)
                                          : 0.0);
    }

    std::map<std::string, Song> m_songs;
    std::map<std::string, std::string> m_failures;
    std::map<std::string, TrackGainTags> m_gainTags;
    GainRule m_gainRule;
    std::vector<double> m_startGains;
    std::int64_t m_defaultLength = kDefaultLength;
    bool m_outputLost = false;
    std::optional<std::int64_t> m_failAfter;
    bool m_joins = true;
    bool m_crossfade = false;  // set by setCrossfade()
    bool m_fades = false;      // the source that plays fades into the next
    std::string m_next;        // given by setNext()
    std::string m_taken;       // taken before the end, joined at the end
    std::string m_source;
    Song m_song;
    std::int64_t m_reported = 0;  // what length() says now
};

// The CD device with a drive whose tray, disc and failures the test controls.
// The drive starts closed and empty.
class FakeCdDevice : public FakeDeviceBase<CdDevice> {
  public:
    static constexpr const char* kDefaultOpenFailure = "Kein CD-Laufwerk gefunden";

    // --- Set-up and drive control ------------------------------------------------

    // Puts an audio disc with tracks of these lengths (ms) in and closes the tray.
    void insertDisc(std::vector<std::int64_t> trackLengths) {
        m_tracks = std::move(trackLengths);
        m_disc = true;
        m_trayOpen = false;
    }
    // Opens the tray: a track that plays stops (no event; the player finds
    // the open tray through mode()), and the disc comes out.
    void openTray() {
        m_trayOpen = true;
        m_disc = false;
        m_tracks.clear();
        if (m_playMode != MediaMode::Stopped) {
            m_playMode = MediaMode::Stopped;
            m_position = 0;
        }
    }
    void closeTray() { m_trayOpen = false; }
    // The track named by setNext() joins at the end of the one that plays
    // (logged as "join <track>") when it follows it on the disc.
    bool joinsSources() const override { return true; }
    void setNext(const std::string& source) override { m_next = source; }
    const std::string& next() const { return m_next; }
    // open() throws DeviceError with `text` (no drive at all), until cleared
    // with std::nullopt.
    void setOpenFailure(std::optional<std::string> text = std::string(kDefaultOpenFailure)) {
        m_openFailure = std::move(text);
    }
    int startTrack() const { return m_startTrack; }

    // --- MediaDevice --------------------------------------------------------------

    void open(const std::string& source) override {
        m_calls.push_back("open " + source);
        release();
        if (m_openFailure) {
            throw DeviceError(*m_openFailure);
        }
        m_open = true;
        m_startTrack = 1;
    }
    // Length of the start track; 0 when not open or no disc is in.
    std::int64_t length() override {
        return m_open && discReady() && !m_tracks.empty() ? m_tracks[m_startTrack - 1] : 0;
    }
    MediaMode mode() override {
        if (!m_open) {
            return MediaMode::NotOpen;
        }
        if (m_trayOpen) {
            return MediaMode::Open;
        }
        if (!m_disc) {
            return MediaMode::NotReady;
        }
        return m_playMode;
    }
    // Plays the start track from its beginning to its own end.
    void play() override {
        m_calls.emplace_back("play");
        requireOpen();
        if (!discReady() || m_tracks.empty()) {
            throw DeviceError("Keine Audio-CD im Laufwerk");
        }
        startClock(m_tracks[m_startTrack - 1]);
    }

    int tracks() override {
        requireOpen();
        return discReady() ? static_cast<int>(m_tracks.size()) : 0;
    }
    std::int64_t trackLength(int track) override {
        requireTrack(track);
        return m_tracks[track - 1];
    }
    // Counted from the start of the disc.
    std::int64_t trackPosition(int track) override {
        requireTrack(track);
        return std::accumulate(m_tracks.begin(), m_tracks.begin() + (track - 1), std::int64_t{0});
    }
    void setStartTrack(int track) override {
        m_calls.push_back("setStartTrack " + std::to_string(track));
        requireTrack(track);
        m_startTrack = track;
    }

  private:
    bool discReady() const { return m_disc && !m_trayOpen; }
    void requireOpen() const {
        if (!m_open) {
            throw DeviceError(kNoDeviceOpenText);
        }
    }
    void requireTrack(int track) const {
        requireOpen();
        if (!discReady() || track < 1 || track > static_cast<int>(m_tracks.size())) {
            throw DeviceError("Die CD hat keinen Track " + std::to_string(track));
        }
    }

    void reachEnd() override {
        const std::string next = std::exchange(m_next, {});
        if (next == std::to_string(m_startTrack + 1) && m_startTrack < tracks()) {
            m_calls.push_back("join " + next);
            ++m_startTrack;
            startClock(m_tracks[m_startTrack - 1]);
            report(m_events.advanced, next, m_tracks[m_startTrack - 1]);
            return;
        }
        report(m_events.ended);
    }

    std::vector<std::int64_t> m_tracks;
    std::string m_next;
    bool m_disc = false;
    bool m_trayOpen = false;
    std::optional<std::string> m_openFailure;
    int m_startTrack = 1;
};

}  // namespace sonavik::test
