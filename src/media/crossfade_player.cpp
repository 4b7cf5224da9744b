/*
 * Plays songs one after another through a single GStreamer pipeline, where each song is a branch
 * bin linked into an audiomixer, so the end of one song and the start of the next can overlap with
 * equal-power fades. open() builds the pipeline once, makes a branch that decodes the file and
 * holds back its first buffer, and waits until that branch is ready; play() links it at a running
 * time just past what the mixer has put out. checkSchedule() runs every 100 ms and on branch
 * messages: it opens the song given by setNext() shortly before the fade and links it so that its
 * fade-in meets the current song's fade-out. The output probe announces the new song once it
 * sounds, onSounds() makes it current, and reap() removes branches once the mixer output has
 * passed their last sound. Streaming threads reach this object only through application messages
 * and each branch's mutex-guarded fields.
 */
#include "media/crossfade_player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <numbers>
#include <utility>

#include "media/crossfade.h"
#include "media/gst_song_device.h"
#include "media/song_gain.h"

namespace sonavik {

namespace {

// Every branch, the bed and the mixer agree on this format.
constexpr const char* kMixCaps =
    "audio/x-raw,format=F32LE,layout=interleaved,rate=44100,channels=2,channel-mask=(bitmask)0x3";
// This matches channels=2 in kMixCaps; onData() and the limiter step through interleaved frames of
// this many samples.
constexpr std::size_t kChannels = 2;
// A song linked "now" starts this far beyond what the mixer has put out, so
// that its first sound is never late.
constexpr GstClockTime kLinkMargin = 60 * GST_MSECOND;
// The song that follows opens this long before its fade, to be ready in time.
constexpr std::int64_t kPrepareMs = 3000;
// The limiter keeps the mix below this (-0.26 dBFS), and lets go within 200 ms.
constexpr double kCeiling = 0.97;
// At 44100 frames a second, a buffer of 1024 frames lets the gain rise by 1024 / 44100 / 0.2 ≈
// 0.116.
constexpr double kReleaseSeconds = 0.2;

// These are the names of the application messages a branch posts. Each message carries the
// branch's id, which handleMessage() matches to a branch, so a message from a removed branch finds
// nothing.
constexpr const char* kReady = "sonavik-branch-ready";
constexpr const char* kEnded = "sonavik-branch-ended";
constexpr const char* kNoAudio = "sonavik-branch-no-audio";
constexpr const char* kSounds = "sonavik-branch-sounds";

// The message is posted on the element's bus, so it is handled through the bus reader in
// handleMessage(), not on the streaming thread.
void post(GstElement* element, const char* name, std::uint64_t id) {
    GstStructure* body = gst_structure_new(name, "id", G_TYPE_UINT64, id, nullptr);
    gst_element_post_message(element, gst_message_new_application(GST_OBJECT(element), body));
}

// The filter forces the format that every branch, the bed and the mixer output share.
GstElementPtr makeCapsFilter() {
    GstElementPtr filter = makeElement("capsfilter");
    const GstCapsPtr caps(gst_caps_from_string(kMixCaps));
    g_object_set(filter.get(), "caps", caps.get(), nullptr);
    return filter;
}

// The 32-bit float samples of the buffer a probe sees, made writable and
// mapped for as long as this lives; empty when the buffer cannot be mapped.
class WritableSamples {
  public:
    // gst_buffer_make_writable may hand back a copy; putting that copy into the probe info makes
    // it, with the changed samples, the buffer that goes on.
    explicit WritableSamples(GstPadProbeInfo* info) {
        m_buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = m_buffer;
        m_mapped = gst_buffer_map(m_buffer, &m_map, GST_MAP_READWRITE);
    }
    ~WritableSamples() {
        if (m_mapped) {
            gst_buffer_unmap(m_buffer, &m_map);
        }
    }
    WritableSamples(const WritableSamples&) = delete;
    WritableSamples& operator=(const WritableSamples&) = delete;

    float* data() const { return m_mapped ? reinterpret_cast<float*>(m_map.data) : nullptr; }
    // A failed map gives 0 samples, so the loops over them do nothing.
    std::size_t count() const { return m_mapped ? m_map.size / sizeof(float) : 0; }

  private:
    GstBuffer* m_buffer = nullptr;
    GstMapInfo m_map{};
    bool m_mapped = false;
};

// The function calls a copy of the callable, so the callable lives through the call even if the
// handler replaces the original; an empty one does nothing.
template <typename Event, typename... Args>
void call(const Event& event, const Args&... args) {
    const Event copy = event;
    if (copy) {
        copy(args...);
    }
}

}  // namespace

// One song in the mix. The GUI thread owns it; what its streaming threads
// read or set is under `mutex`.
struct CrossfadePlayer::Branch {
    // The id is unique per player, taken from ++m_lastId, and messages name the branch by it.
    std::uint64_t id = 0;
    std::string path;
    GstElementPtr bin;
    GstElement* convert = nullptr;  // owned by the bin
    GstPad* edge = nullptr;         // the bin's ghost pad, owned by the bin
    GstPadPtr mixerPad;
    std::unique_ptr<GainStage> gain;
    // This is the id of the blocking probe, and 0 once link() has removed it.
    gulong hold = 0;  // the probe that holds the first sound
    // 0 means the length is unknown; checkSchedule() asks again and schedules no fade until it is
    // known.
    std::int64_t lengthMs = 0;
    bool linked = false;
    // Set when the branch's stream has ended, either at the decoder or after its own fade-out;
    // reap() removes the branch once the mixer has put out its last sound.
    bool ended = false;

    // The mutex guards the fields below it, which streaming threads read and write; changed wakes
    // open() while it waits for ready or noAudio.
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    bool noAudio = false;
    bool audioLinked = false;
    GstClockTime firstRunning = 0;  // running time of the first sound, before the offset
    GstClockTime offset = 0;        // added to every running time of the branch
    // GST_CLOCK_TIME_NONE means no fade-in; outStart works the same way for the fade-out.
    GstClockTime inStart = GST_CLOCK_TIME_NONE;
    GstClockTime inLength = 0;
    GstClockTime outStart = GST_CLOCK_TIME_NONE;
    GstClockTime outLength = 0;
    // Holds the last segment seen, so buffer times can be turned into running times.
    GstSegment segment{};  // the streaming thread's own
    // Ensures the EOS after the fade-out is pushed only once.
    bool endSent = false;
    GstClockTime lastEnd = 0;  // running time where the sound passed so far ends

    // The gain at running time `at`: equal-power curves, sin in, cos out.
    double gainAt(GstClockTime at) const {
        // Example: a fade-in from 10 s over 6 s gives x = 0.5 at 13 s and sin(π/4) ≈ 0.707. A
        // fade-out over the same span gives cos(π/4) ≈ 0.707, and the two squares sum to 1, so the
        // mix keeps its power. Before inStart, the fade-in gives 0.
        double factor = 1.0;
        if (inStart != GST_CLOCK_TIME_NONE && inLength > 0) {
            const double x =
                at <= inStart ? 0.0
                              : static_cast<double>(at - inStart) / static_cast<double>(inLength);
            factor *= x >= 1.0 ? 1.0 : std::sin(std::numbers::pi / 2 * x);
        }
        if (outStart != GST_CLOCK_TIME_NONE) {
            // At or past the end of the fade-out, the branch is silent whatever its fade-in.
            if (at >= outStart + outLength) {
                return 0.0;
            }
            if (at > outStart && outLength > 0) {
                const double x =
                    static_cast<double>(at - outStart) / static_cast<double>(outLength);
                factor *= std::cos(std::numbers::pi / 2 * x);
            }
        }
        return factor;
    }

    // Called on a decoder thread for each stream the file holds.
    static void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
        auto* branch = static_cast<Branch*>(data);
        // When a pad has no negotiated caps yet, its possible caps decide whether it carries
        // audio.
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (caps == nullptr) {
            caps = gst_pad_query_caps(pad, nullptr);
        }
        const GstCapsPtr owned(caps);
        const GstStructure* structure =
            caps != nullptr && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
        if (structure == nullptr ||
            !g_str_has_prefix(gst_structure_get_name(structure), "audio/")) {
            return;  // a cover picture or a video stream
        }
        const std::lock_guard lock(branch->mutex);
        if (branch->audioLinked) {
            return;  // the first audio stream plays
        }
        const GstPadPtr sink(gst_element_get_static_pad(branch->convert, "sink"));
        // A failed link leaves audioLinked false, so a later audio pad may try, and no-more-pads
        // then reports no audio.
        branch->audioLinked = gst_pad_link(pad, sink.get()) == GST_PAD_LINK_OK;
    }

    // Called once the decoder has added all its pads. A file whose audio never linked is reported
    // to open() through changed, and to handleMessage() for a next song.
    static void onNoMorePads(GstElement* decode, gpointer data) {
        auto* branch = static_cast<Branch*>(data);
        {
            const std::lock_guard lock(branch->mutex);
            if (branch->audioLinked) {
                return;
            }
            branch->noAudio = true;
        }
        branch->changed.notify_all();
        post(decode, kNoAudio, branch->id);
    }

    // A blocking probe: the first buffer waits on the ghost pad until link() removes the probe, so
    // the song enters the mix at its linked time.
    static GstPadProbeReturn onHold(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* branch = static_cast<Branch*>(data);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        {
            const std::lock_guard lock(branch->mutex);
            if (!branch->ready) {
                // This is the first buffer's running time; link() subtracts it so this sound lands
                // at the chosen mix time. A buffer without a time stamp counts as 0.
                const GstClockTime pts = GST_BUFFER_PTS(buffer);
                const guint64 running =
                    pts == GST_CLOCK_TIME_NONE
                        ? 0
                        : gst_segment_to_running_time(&branch->segment, GST_FORMAT_TIME, pts);
                branch->firstRunning = running == GST_CLOCK_TIME_NONE ? 0 : running;
                branch->ready = true;
            }
        }
        branch->changed.notify_all();
        // The ready message lets checkSchedule() link a prepared next song without waiting for the
        // timer.
        post(branch->bin.get(), kReady, branch->id);
        return GST_PAD_PROBE_OK;  // held until linked
    }

    static GstPadProbeReturn onData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
        auto* branch = static_cast<Branch*>(data);
        // Segment events are kept so buffer times can be turned into running times, and an EOS
        // from the decoder is reported as kEnded.
        if ((info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
                const GstSegment* segment = nullptr;
                gst_event_parse_segment(event, &segment);
                const std::lock_guard lock(branch->mutex);
                gst_segment_copy_into(segment, &branch->segment);
            } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
                post(branch->bin.get(), kEnded, branch->id);
            }
            return GST_PAD_PROBE_OK;
        }
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        std::unique_lock lock(branch->mutex);
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        // Buffers that cannot be placed in time pass unchanged and do not move lastEnd.
        if (pts == GST_CLOCK_TIME_NONE) {
            return GST_PAD_PROBE_OK;
        }
        const guint64 running = gst_segment_to_running_time(&branch->segment, GST_FORMAT_TIME, pts);
        if (running == GST_CLOCK_TIME_NONE) {
            return GST_PAD_PROBE_OK;
        }
        // Linking re-sends the segment with the pad's offset in it, so this
        // is already the running time in the mix.
        const GstClockTime start = running;
        // Example: a fade-out from 199 s over 6 s drops every buffer starting at 205 s or later,
        // and the first of them is replaced by EOS.
        if (branch->outStart != GST_CLOCK_TIME_NONE &&
            start >= branch->outStart + branch->outLength) {
            // Faded out: the branch ends here, so the mixer waits no longer for it.
            const bool first = !std::exchange(branch->endSent, true);
            lock.unlock();
            if (first) {
                gst_pad_push_event(pad, gst_event_new_eos());
            }
            return GST_PAD_PROBE_DROP;
        }
        const GstClockTime duration = GST_BUFFER_DURATION(buffer);
        // reap() waits until the mixer output passes this end before it removes the branch.
        branch->lastEnd = start + (duration != GST_CLOCK_TIME_NONE ? duration : 0);
        const bool fades =
            branch->inStart != GST_CLOCK_TIME_NONE || branch->outStart != GST_CLOCK_TIME_NONE;
        // Without any fade, the buffer passes untouched and is never mapped.
        if (!fades) {
            return GST_PAD_PROBE_OK;
        }
        const WritableSamples samples(info);
        const std::size_t frames = samples.count() / kChannels;
        for (std::size_t frame = 0; frame < frames; ++frame) {
            // Each frame gets its own gain: at 44100 Hz, frame 441 lies 10 ms after the buffer's
            // start.
            const GstClockTime at = start + gst_util_uint64_scale(frame, GST_SECOND, 44100);
            const auto gain = static_cast<float>(branch->gainAt(at));
            for (std::size_t channel = 0; channel < kChannels; ++channel) {
                samples.data()[frame * kChannels + channel] *= gain;
            }
        }
        return GST_PAD_PROBE_OK;
    }
};

CrossfadePlayer::CrossfadePlayer(const MediaEvents& events, MediaDevice::GainRule rule,
                                 QObject* parent)
    : QObject(parent),
      m_events(events),
      m_gainRule(std::move(rule)),
      m_reader(new BusReader(this)) {
    // checkSchedule() runs every 100 ms once build() has started the timer.
    m_schedule.setInterval(100);
    connect(&m_schedule, &QTimer::timeout, this, [this] { checkSchedule(); });
}

CrossfadePlayer::~CrossfadePlayer() {
    close();
}

// The failed branch is taken out. The pipeline is closed only if no other branch, such as one
// fading out, is left, and the error is then thrown on.
void CrossfadePlayer::failOpen(const DeviceError& error) {
    if (m_current != nullptr) {
        removeBranch(std::exchange(m_current, nullptr));
    }
    if (m_branches.empty()) {
        close();
    }
    throw error;
}

void CrossfadePlayer::build() {
    m_pipeline = adoptElement(gst_pipeline_new("crossfade"));
    // A silent, non-live bed keeps the mixer producing output, and m_outputEnd moving, while no
    // song is linked.
    GstElementPtr bed = makeElement("audiotestsrc");
    g_object_set(bed.get(), "wave", 4 /* silence */, "is-live", FALSE, nullptr);
    GstElementPtr bedCaps = makeCapsFilter();
    m_mixer = makeElement("audiomixer");
    GstElementPtr mixCaps = makeCapsFilter();
    GstElementPtr convert = makeElement("audioconvert");
    m_output = makeAudioOutput();
    GstBin* bin = GST_BIN(m_pipeline.get());
    gst_bin_add_many(
        bin, GST_ELEMENT(gst_object_ref(bed.get())), GST_ELEMENT(gst_object_ref(bedCaps.get())),
        GST_ELEMENT(gst_object_ref(m_mixer.get())), GST_ELEMENT(gst_object_ref(mixCaps.get())),
        GST_ELEMENT(gst_object_ref(convert.get())),
        GST_ELEMENT(gst_object_ref(m_output.sink.get())), nullptr);
    if (!gst_element_link_many(bed.get(), bedCaps.get(), m_mixer.get(), mixCaps.get(),
                               convert.get(), m_output.sink.get(), nullptr)) {
        throw DeviceError("Die Audioausgabe nimmt den gemischten Ton nicht an",
                          DeviceFault::Output);
    }
    const GstPadPtr out(gst_element_get_static_pad(mixCaps.get(), "src"));
    // onOutput() sees every mixed buffer: it tracks the output's running time, announces a linked
    // next song and limits the sum.
    gst_pad_add_probe(out.get(), GST_PAD_PROBE_TYPE_BUFFER, &CrossfadePlayer::onOutput, this,
                      nullptr);
    // A new pipeline starts its running time at 0 again.
    m_outputEnd = 0;
    m_announceAt = GST_CLOCK_TIME_NONE;
    m_limiterGain = 1.0;

    GstBusPtr bus(gst_element_get_bus(m_pipeline.get()));
    // PAUSED prerolls the output; the wait below gives it up to kOpenTimeoutUs to finish or fail.
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        const GstMessagePtr error(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
        throw error ? deviceErrorFrom(error.get(), m_output.sink.get())
                    : DeviceError("Die Audioausgabe kann nicht starten", DeviceFault::Output);
    }
    const GstMessagePtr done(gst_bus_timed_pop_filtered(
        bus.get(), static_cast<GstClockTime>(kOpenTimeoutUs) * GST_USECOND,
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE)));
    if (!done || GST_MESSAGE_TYPE(done.get()) == GST_MESSAGE_ERROR) {
        throw done ? deviceErrorFrom(done.get(), m_output.sink.get())
                   : DeviceError("Die Audioausgabe kann nicht starten", DeviceFault::Output);
    }
    // A silent output is only reported, while a lost one fails the build.
    switch (checkOutput(m_output)) {
        case OutputCheck::Lost:
            throw DeviceError("Audioausgabe nicht verfügbar", DeviceFault::Output);
        case OutputCheck::Silent:
            m_reader->post([this] { call(m_events.silentOutput, std::string(kSilentOutputText)); });
            break;
        case OutputCheck::Sounds:
            break;
    }
    m_reader->watch(std::move(bus), [this](GstMessage* message) { handleMessage(message); });
    m_mode = MediaMode::Stopped;
    m_schedule.start();
}

std::unique_ptr<CrossfadePlayer::Branch> CrossfadePlayer::makeBranch(const std::string& path) {
    // An invalid file name fails before anything is built.
    GErrorOut uriError;
    const GCharPtr uri(gst_filename_to_uri(path.c_str(), uriError.out()));
    if (!uri) {
        throw DeviceError("Ungültiger Dateiname", DeviceFault::Source, uriError.message());
    }
    auto branch = std::make_unique<Branch>();
    branch->id = ++m_lastId;
    branch->path = path;
    gst_segment_init(&branch->segment, GST_FORMAT_TIME);
    branch->bin = adoptElement(gst_bin_new(nullptr));
    GstElementPtr decode = makeElement("uridecodebin");
    GstElementPtr convert = makeElement("audioconvert");
    GstElementPtr resample = makeElement("audioresample");
    GstElementPtr caps = makeCapsFilter();
    branch->gain = std::make_unique<GainStage>(m_gainRule);
    branch->gain->expect(path);
    g_object_set(decode.get(), "uri", uri.get(), nullptr);
    GstBin* bin = GST_BIN(branch->bin.get());
    gst_bin_add_many(
        bin, GST_ELEMENT(gst_object_ref(decode.get())), GST_ELEMENT(gst_object_ref(convert.get())),
        GST_ELEMENT(gst_object_ref(resample.get())), GST_ELEMENT(gst_object_ref(caps.get())),
        GST_ELEMENT(gst_object_ref(branch->gain->filter())), nullptr);
    // The decoder is not linked here: its audio pad appears while it runs, and onPadAdded() links
    // that pad to convert.
    if (!gst_element_link_many(convert.get(), resample.get(), caps.get(), branch->gain->filter(),
                               nullptr)) {
        // This throw comes before the bin enters the pipeline; the unique_ptr frees the branch and
        // its bin.
        throw DeviceError("Die Datei kann nicht abgespielt werden");
    }
    branch->convert = convert.get();
    const GstPadPtr target(gst_element_get_static_pad(branch->gain->filter(), "src"));
    // The ghost pad is the branch's only output; link() joins it to a mixer request pad.
    branch->edge = gst_ghost_pad_new("src", target.get());
    gst_element_add_pad(branch->bin.get(), branch->edge);
    // The callbacks hold a raw pointer to the branch. removeBranch() and close() set the bin, or
    // the pipeline, to NULL before the Branch is freed.
    g_signal_connect(decode.get(), "pad-added", G_CALLBACK(&Branch::onPadAdded), branch.get());
    g_signal_connect(decode.get(), "no-more-pads", G_CALLBACK(&Branch::onNoMorePads), branch.get());
    gst_pad_add_probe(branch->edge,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &Branch::onData, branch.get(), nullptr);
    // Holding back the first buffer lets the file decode up to it, so the song is ready while
    // still unlinked.
    branch->hold = gst_pad_add_probe(
        branch->edge,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
        &Branch::onHold, branch.get(), nullptr);

    gst_bin_add(GST_BIN(m_pipeline.get()), GST_ELEMENT(gst_object_ref(branch->bin.get())));
    // The bin takes on the pipeline's state, so the file is decoded up to its first buffer at
    // once.
    gst_element_sync_state_with_parent(branch->bin.get());
    return branch;
}

void CrossfadePlayer::open(const std::string& path) {
    // A song that was open is dropped at once, without a fade; fadeOut() is the path that fades.
    if (m_current != nullptr) {
        removeBranch(std::exchange(m_current, nullptr));
    }
    dropNext();
    m_finished = false;
    m_played = false;
    // After an output fault, the whole pipeline is closed so that build() makes it anew.
    if (m_outputFailed) {
        close();
    }
    try {
        if (!m_pipeline) {
            build();
        }
        m_branches.push_back(makeBranch(path));
    } catch (const DeviceError& error) {
        // failOpen() always throws, so m_current is set below only on success.
        failOpen(error);
    }
    m_current = m_branches.back().get();
    Branch& branch = *m_current;

    // Wait for the first sound, a file with no audio, or an error of this
    // branch; errors of other branches are handled as they would be later.
    const gint64 deadline = g_get_monotonic_time() + kOpenTimeoutUs;
    // Errors of other branches popped during the wait are kept and handled once this branch is
    // ready, so none is lost.
    std::vector<GstMessagePtr> others;
    GstBus* bus = m_reader->bus();
    for (;;) {
        bool ready = false;
        bool noAudio = false;
        {
            std::unique_lock lock(branch.mutex);
            // Waking every 20 ms lets the loop check the bus for errors, which no condition
            // variable signals.
            branch.changed.wait_for(lock, std::chrono::milliseconds(20),
                                    [&] { return branch.ready || branch.noAudio; });
            ready = branch.ready;
            noAudio = branch.noAudio;
        }
        if (ready) {
            break;
        }
        if (noAudio) {
            failOpen(DeviceError("Die Datei enthält keine Tonspur"));
        }
        // Errors are popped straight from the bus while waiting; one from this branch's bin fails
        // the open.
        while (GstMessagePtr message{gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)}) {
            if (branchOf(GST_MESSAGE_SRC(message.get())) == &branch) {
                failOpen(deviceErrorFrom(message.get(), m_output.sink.get()));
            }
            others.push_back(std::move(message));
        }
        if (g_get_monotonic_time() >= deadline) {
            failOpen(DeviceError("Zeitüberschreitung beim Öffnen der Datei"));
        }
    }
    // These are handled only now, so an error from a fading branch does not act during the wait.
    for (const GstMessagePtr& message : others) {
        handleMessage(message.get());
    }
    // When the decoder reports no duration, estimateMp3Length() decides; a result of 0 leaves the
    // length unknown.
    gint64 duration = 0;
    branch.lengthMs =
        gst_pad_query_duration(branch.edge, GST_FORMAT_TIME, &duration) && duration > 0
            ? duration / GST_MSECOND
            : estimateMp3Length(path);
    // Stopped: the branch is ready, but it is not linked until play().
    m_mode = MediaMode::Stopped;
}

void CrossfadePlayer::close() {
    m_schedule.stop();
    // Reports not yet delivered are dropped, so a closed player reports nothing.
    m_reader->invalidate();
    m_reader->stop();
    for (const auto& branch : m_branches) {
        // A branch waiting inside the mixer is let go before it stops.
        if (branch->mixerPad) {
            gst_element_release_request_pad(m_mixer.get(), branch->mixerPad.get());
        }
    }
    if (m_pipeline) {
        // Going to NULL stops the streaming threads before the branches, whose callbacks use raw
        // pointers, are freed.
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }
    m_branches.clear();
    m_current = nullptr;
    m_next = nullptr;
    m_nextPath.clear();
    m_pipeline.reset();
    m_mixer.reset();
    m_output = {};
    m_mode = MediaMode::NotOpen;
    m_played = false;
    m_finished = false;
    m_outputFailed = false;
    m_fadeIn = 0;
}

void CrossfadePlayer::fadeOut() {
    if (m_outputFailed) {
        close();  // nothing sounds any more
        return;
    }
    dropNext();
    m_nextPath.clear();
    Branch* branch = std::exchange(m_current, nullptr);
    if (branch == nullptr) {
        return;
    }
    // A song whose stream has ended may still sound from what the mixer holds; reap() removes it
    // once it has been heard.
    if (branch->ended) {
        reap();  // what is left of it still sounds
        return;
    }
    // When the player is stopped, paused or the song is not yet linked, nothing is heard, so the
    // branch goes at once.
    if (m_mode != MediaMode::Playing || !branch->linked) {
        removeBranch(branch);
        if (m_branches.empty()) {
            close();
        }
        return;
    }
    // The fade starts just past what has been put out: with m_outputEnd at 42 s it runs from 42.06
    // s to 43.06 s, after which onData() ends the branch.
    const GstClockTime at = m_outputEnd.load() + kLinkMargin;
    {
        const std::lock_guard lock(branch->mutex);
        const GstClockTime fade = static_cast<GstClockTime>(kSkipFadeMs) * GST_MSECOND;
        // A fade that starts earlier, such as the crossfade already scheduled at the song's end,
        // is kept.
        if (branch->outStart == GST_CLOCK_TIME_NONE || branch->outStart > at) {
            branch->outStart = at;
            branch->outLength = fade;
        }
    }
    // play() of the next song then fades it in over the same second.
    m_fadeIn = static_cast<GstClockTime>(kSkipFadeMs) * GST_MSECOND;
}

void CrossfadePlayer::link(Branch& branch, GstClockTime at, GstClockTime fade) {
    {
        const std::lock_guard lock(branch.mutex);
        // The offset moves the first sound onto `at`: a first sound at 0.02 s and at = 12.06 s
        // give 12.04 s. A first sound later than `at` gives an offset of 0.
        branch.offset = at > branch.firstRunning ? at - branch.firstRunning : 0;
        if (fade > 0) {
            branch.inStart = at;
            branch.inLength = fade;
        }
    }
    // The offset is set before linking, so the segment the mixer receives already carries it.
    gst_pad_set_offset(branch.edge, static_cast<gint64>(branch.offset));
    branch.mixerPad.reset(gst_element_request_pad_simple(m_mixer.get(), "sink_%u"));
    if (!branch.mixerPad || gst_pad_link(branch.edge, branch.mixerPad.get()) != GST_PAD_LINK_OK) {
        throw DeviceError("Der Mischer nimmt den Song nicht an");
    }
    branch.linked = true;
    // Removing the blocking probe lets the held first buffer flow into the mixer.
    if (branch.hold != 0) {
        gst_pad_remove_probe(branch.edge, std::exchange(branch.hold, 0));
    }
}

void CrossfadePlayer::removeBranch(Branch* branch) {
    if (branch == nullptr) {
        return;
    }
    // m_current is left to the caller, which takes it out with std::exchange before calling.
    if (m_next == branch) {
        m_next = nullptr;
    }
    // The mixer pad is released first, so the mixer no longer waits for this branch's data.
    if (branch->mixerPad) {
        gst_element_release_request_pad(m_mixer.get(), branch->mixerPad.get());
        branch->mixerPad.reset();
    }
    gst_element_set_state(branch->bin.get(), GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pipeline.get()), branch->bin.get());
    // This frees the Branch, so the pointer must not be used afterwards.
    std::erase_if(m_branches, [branch](const auto& owned) { return owned.get() == branch; });
}

void CrossfadePlayer::dropNext() {
    if (m_next != nullptr) {
        // An announcement pending for the dropped song is cancelled, so onSounds() never makes it
        // current.
        if (m_announceId.load() == m_next->id) {
            m_announceAt = GST_CLOCK_TIME_NONE;
        }
        // The current song's fade-out was set for this next song; once it is cleared, the current
        // song plays to its full end.
        if (m_current != nullptr) {
            const std::lock_guard lock(m_current->mutex);
            m_current->outStart = GST_CLOCK_TIME_NONE;
        }
        removeBranch(m_next);
    }
}

std::int64_t CrossfadePlayer::length() const {
    return m_current != nullptr ? m_current->lengthMs : 0;
}

std::int64_t CrossfadePlayer::position() {
    if (m_current == nullptr || !m_current->linked) {
        return 0;
    }
    gint64 now = 0;
    // The pipeline position is the mix's running time, and minus the song's offset it is the time
    // within the song: 72.5 s at an offset of 12.04 s gives 60460 ms.
    if (!gst_element_query_position(m_pipeline.get(), GST_FORMAT_TIME, &now) || now < 0) {
        return 0;
    }
    GstClockTime offset = 0;
    {
        const std::lock_guard lock(m_current->mutex);
        offset = m_current->offset;
    }
    const auto at = static_cast<GstClockTime>(now);
    return at > offset ? static_cast<std::int64_t>((at - offset) / GST_MSECOND) : 0;
}

MediaMode CrossfadePlayer::mode() const {
    return m_current != nullptr ? m_mode : MediaMode::NotOpen;
}

void CrossfadePlayer::play() {
    if (m_current == nullptr) {
        throw DeviceError(kNoDeviceOpenText);
    }
    // A song that has already been played starts over by reopening its file, which drops the old
    // branch.
    if (m_played) {
        // Again from the start: the song opens anew.
        const std::string path = m_current->path;
        open(path);
    }
    if (!m_current->linked) {
        // A pending fade-in from fadeOut() is used once and reset.
        link(*m_current, m_outputEnd.load() + kLinkMargin, std::exchange(m_fadeIn, 0));
    }
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        m_mode = MediaMode::Stopped;
        throw DeviceError("Die Wiedergabe kann nicht starten", DeviceFault::Output);
    }
    m_mode = MediaMode::Playing;
    m_played = true;
    m_finished = false;
}

void CrossfadePlayer::pauseOrResume() {
    if (m_current == nullptr) {
        throw DeviceError(kNoDeviceOpenText);
    }
    m_mode = pauseOrResumePipeline(m_pipeline.get(), m_mode);  // the songs fading as well
}

void CrossfadePlayer::stop() {
    if (m_current == nullptr) {
        return;
    }
    dropNext();
    // PAUSED, not NULL: the current branch stays linked, and a later play() reopens the song
    // because m_played is set.
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    m_mode = MediaMode::Stopped;
}

void CrossfadePlayer::setNext(const std::string& path) {
    // Setting the same path again keeps a branch that is already prepared.
    if (path == m_nextPath) {
        return;
    }
    m_nextPath = path;
    if (m_next != nullptr && m_next->path != path) {
        dropNext();  // chosen anew: the other song fades in instead, if there is time
    }
    // Prepares or links the new next song now, if its time has come.
    checkSchedule();
}

GstClockTime CrossfadePlayer::nowRunning() const {
    return m_outputEnd.load();
}

void CrossfadePlayer::reap() {
    // This is what the mixer has put out; a branch whose last sound ends at or before it has been
    // fully heard.
    const GstClockTime heard = m_outputEnd.load();
    std::vector<Branch*> over;
    for (const auto& branch : m_branches) {
        // The prepared next song is never reaped here; dropNext() and onBranchEnded() take care of
        // it.
        if (!branch->ended || branch.get() == m_next) {
            continue;
        }
        const std::lock_guard lock(branch->mutex);
        if (branch->lastEnd <= heard) {
            over.push_back(branch.get());
        }
    }
    for (Branch* branch : over) {
        // Other ended branches, such as one that has faded out, simply go.
        if (branch != m_current) {
            removeBranch(branch);
        } else if (m_next == nullptr || !m_next->linked) {
            // The song has sounded to its end, and nothing follows it here.
            dropNext();
            // The current branch stays in the list after its end and is found again on every tick,
            // so m_finished makes ended be reported only once; open(), play() and onSounds() reset
            // it.
            if (!m_finished) {
                m_finished = true;
                m_mode = MediaMode::Stopped;
                m_reader->post([this] { call(m_events.ended); });
            }
        }
    }
    // When no song is left, the pipeline is closed.
    if (m_current == nullptr && m_branches.empty() && m_pipeline) {
        close();
    }
}

void CrossfadePlayer::checkSchedule() {
    reap();
    // Nothing is scheduled unless the current song is linked, playing and still streaming.
    if (m_current == nullptr || !m_current->linked || m_mode != MediaMode::Playing ||
        m_current->ended) {
        return;
    }
    // A length unknown at open may become known during playback, and it is then reported.
    if (m_current->lengthMs <= 0) {
        gint64 duration = 0;
        if (gst_pad_query_duration(m_current->edge, GST_FORMAT_TIME, &duration) && duration > 0) {
            m_current->lengthMs = duration / GST_MSECOND;
            m_reader->post(
                [this, length = m_current->lengthMs] { call(m_events.lengthChanged, length); });
        }
    }
    const std::int64_t length = m_current->lengthMs;
    if (length <= 0) {
        return;  // the end is not known: the song ends, and the next one starts after it
    }
    // Example: a 200 s song fades over 6 s, and its successor is opened once the position reaches
    // 191000 ms; an 8 s song fades over 4 s.
    const std::int64_t fadeMs = crossfadeFor(length);
    if (m_next == nullptr) {
        if (m_nextPath.empty() || position() < length - fadeMs - kPrepareMs) {
            return;
        }
        try {
            // The branch decodes up to its first buffer and posts kReady, which calls this method
            // again.
            m_branches.push_back(makeBranch(m_nextPath));
            m_next = m_branches.back().get();
        } catch (const DeviceError& error) {
            // A next song that fails to open is forgotten and reported, and the current song then
            // plays to its end.
            m_nextPath.clear();
            m_reader->post([this, error] { call(m_events.nextFailed, error); });
        }
        return;  // linked once its first sound is ready
    }
    if (m_next->linked) {
        return;
    }
    {
        const std::lock_guard lock(m_next->mutex);
        if (!m_next->ready) {
            return;
        }
    }
    GstClockTime offset = 0;
    {
        const std::lock_guard lock(m_current->mutex);
        offset = m_current->offset;
    }
    const GstClockTime end = offset + static_cast<GstClockTime>(length) * GST_MSECOND;
    // Example: an offset of 5 s and a length of 200 s give an end at 205 s and a link at 199 s
    // with a 6 s fade.
    GstClockTime at = end - static_cast<GstClockTime>(fadeMs) * GST_MSECOND;
    const GstClockTime earliest = nowRunning() + kLinkMargin;
    // When that point has already passed, the fade is whatever is left of the song, down to 0.
    if (at < earliest) {
        at = earliest;  // late: what is left of the song is the fade
    }
    const GstClockTime fade = end > at ? end - at : 0;
    try {
        link(*m_next, at, fade);
    } catch (const DeviceError& error) {
        removeBranch(m_next);
        m_nextPath.clear();
        m_reader->post([this, error] { call(m_events.nextFailed, error); });
        return;
    }
    {
        // The current song fades out over exactly the span in which the next one fades in, so the
        // equal-power curves cross.
        const std::lock_guard lock(m_current->mutex);
        m_current->outStart = at;
        m_current->outLength = fade;
    }
    // The id is stored before the time, so the probe that sees the time also sees this id.
    // onOutput() posts kSounds once the output passes `at`, and only then does the next song
    // become current.
    m_announceId = m_next->id;
    m_announceAt = at;
}

void CrossfadePlayer::onSounds(std::uint64_t id) {
    // An announcement for a song dropped since is ignored.
    if (m_next == nullptr || m_next->id != id) {
        return;
    }
    // The one before fades out and goes once its end has passed.
    m_current = std::exchange(m_next, nullptr);
    m_nextPath.clear();
    // The length is queried again now that the branch has played a while; if it is still unknown,
    // estimateMp3Length() decides.
    gint64 duration = 0;
    m_current->lengthMs =
        gst_pad_query_duration(m_current->edge, GST_FORMAT_TIME, &duration) && duration > 0
            ? duration / GST_MSECOND
            : estimateMp3Length(m_current->path);
    m_finished = false;
    m_reader->post([this, path = m_current->path, length = m_current->lengthMs] {
        call(m_events.advanced, path, length);
    });
}

void CrossfadePlayer::onBranchEnded(std::uint64_t id) {
    Branch* branch = find(id);
    if (branch == nullptr) {
        return;
    }
    branch->ended = true;
    // A next song that ends before it becomes current counts as a failure, and dropNext() lets the
    // current song play to its end.
    if (branch == m_next) {
        m_nextPath.clear();
        dropNext();
        m_reader->post([this] {
            call(m_events.nextFailed, DeviceError("Die Datei kann nicht abgespielt werden"));
        });
        return;
    }
    // It goes once the mixer has taken its last sound.
    reap();
}

CrossfadePlayer::Branch* CrossfadePlayer::find(std::uint64_t id) const {
    for (const auto& branch : m_branches) {
        if (branch->id == id) {
            return branch.get();
        }
    }
    return nullptr;
}

CrossfadePlayer::Branch* CrossfadePlayer::branchOf(GstObject* source) const {
    for (const auto& branch : m_branches) {
        // This matches the bin itself or any element inside it, so errors from the decoder's
        // children find their branch.
        if (source != nullptr &&
            (source == GST_OBJECT(branch->bin.get()) ||
             gst_object_has_as_ancestor(source, GST_OBJECT(branch->bin.get())))) {
            return branch.get();
        }
    }
    return nullptr;
}

void CrossfadePlayer::handleMessage(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_APPLICATION: {
            const GstStructure* body = gst_message_get_structure(message);
            guint64 id = 0;
            if (body == nullptr || !gst_structure_get_uint64(body, "id", &id)) {
                break;
            }
            if (gst_structure_has_name(body, kEnded)) {
                onBranchEnded(id);
            } else if (gst_structure_has_name(body, kSounds)) {
                onSounds(id);
            } else if (gst_structure_has_name(body, kReady)) {
                // A branch has become ready, so a prepared next song can be linked without waiting
                // for the timer.
                checkSchedule();
            } else if (gst_structure_has_name(body, kNoAudio) && m_next != nullptr &&
                       m_next->id == id) {
                // A next song with no audio is dropped; for the song being opened, open() has
                // already reported it.
                m_nextPath.clear();
                dropNext();
                m_reader->post([this] {
                    call(m_events.nextFailed, DeviceError("Die Datei enthält keine Tonspur"));
                });
            }
            break;
        }
        case GST_MESSAGE_ERROR: {
            GstObject* source = GST_MESSAGE_SRC(message);
            Branch* branch = branchOf(source);
            // Errors from objects outside the pipeline are ignored.
            if (branch == nullptr &&
                (!m_pipeline || source == nullptr ||
                 !gst_object_has_as_ancestor(source, GST_OBJECT(m_pipeline.get())))) {
                break;  // from a song taken out already: a failing file may say it twice
            }
            const DeviceError error = deviceErrorFrom(message, m_output.sink.get());
            if (branch != nullptr && branch == m_next) {
                m_nextPath.clear();
                dropNext();
                m_reader->post([this, error] { call(m_events.nextFailed, error); });
            } else if (branch != nullptr && branch != m_current) {
                removeBranch(branch);  // a song fading out: it was ending anyway
            } else if (!m_finished) {
                // The song that plays, or the output; after an output fault
                // the pipeline is built anew for the next song.
                m_outputFailed = m_outputFailed || branch == nullptr;
                // The error is reported once. An error with no branch comes from the output, so
                // the pipeline is rebuilt at the next open().
                m_finished = true;
                m_mode = MediaMode::Stopped;
                m_reader->post([this, error] { call(m_events.failed, error); });
            }
            break;
        }
        default:
            break;
    }
}

GstPadProbeReturn CrossfadePlayer::onOutput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // On the mixer's streaming thread.
    auto* self = static_cast<CrossfadePlayer*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime duration = GST_BUFFER_DURATION(buffer);
    // This is the mix's running time so far; fadeOut(), play() and checkSchedule() place new
    // sounds just past it.
    if (pts != GST_CLOCK_TIME_NONE) {
        const GstClockTime end = pts + (duration != GST_CLOCK_TIME_NONE ? duration : 0);
        self->m_outputEnd = end;
        const GstClockTime announce = self->m_announceAt.load();
        // The next song is announced once, by the first buffer that ends past its link time.
        if (announce != GST_CLOCK_TIME_NONE && end > announce) {
            self->m_announceAt = GST_CLOCK_TIME_NONE;
            post(self->m_pipeline.get(), kSounds, self->m_announceId.load());
        }
    }

    // The limiter: two loud songs at the height of the fade may add up
    // beyond full scale. A peak lowers the gain at once for its whole
    // buffer; the gain comes back within kReleaseSeconds.
    const WritableSamples buffered(info);
    float* samples = buffered.data();
    const std::size_t count = buffered.count();
    float peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::abs(samples[i]));
    }
    const double before = self->m_limiterGain;
    const double frames = static_cast<double>(count / kChannels);
    double after = std::min(1.0, before + frames / 44100.0 / kReleaseSeconds);
    // Example: a peak of 1.94 brings the gain to 0.97 / 1.94 = 0.5 for the whole buffer; the next
    // buffer of 1024 frames lets it rise to at most about 0.616, ramped across that buffer.
    if (peak > 0) {
        after = std::min(after, kCeiling / peak);
    }
    // At unity gain, with no peak above the ceiling, the samples are left as they are.
    if (after < before || before < 1.0) {
        for (std::size_t i = 0; i < count; ++i) {
            // Rising gain moves along the buffer; a falling one holds the whole buffer.
            const double gain = after < before ? after
                                               : before + (after - before) *
                                                              static_cast<double>(i / kChannels) /
                                                              std::max(1.0, frames);
            samples[i] = static_cast<float>(samples[i] * gain);
        }
    }
    self->m_limiterGain = after;
    return GST_PAD_PROBE_OK;
}

}  // namespace sonavik
