/*
 * Plays an audio CD or a CD image through libcdio and GStreamer. open() checks the device, takes a
 * drive-status object and reads the table of contents; ensureToc() reads it again after mode() has
 * seen the drive leave the Stopped state. play() builds one cdiocddasrc pipeline that reads the
 * disc from the first audio track on, seeks to the start track, and watches every buffer in
 * onSector(). The streaming thread and this object share the Handover under its mutex: setNext()
 * names the track to join, and onSector() either switches to it and posts an application message
 * or ends the stream with EOS. handleMessage() turns bus messages into the ended, failed, advanced
 * and silentOutput reports, and stopPlayback() must run before a new pipeline is built.
 */
#include "media/cd_device.h"

#include <cdio/cdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace sonavik {

namespace {

// 75 sectors a second is the audio-CD rate; 588 samples a sector is 44100 / 75, the sample rate
// the seek in play() divides by.
constexpr std::int64_t kSectorsPerSecond = 75;
constexpr guint64 kSamplesPerSector = 588;
// How long pauseOrResume() waits for a state change still under way before it orders the next.
constexpr GstClockTime kStateChangeWait = 5 * GST_SECOND;

// These deleters release libcdio handles, and the strings libcdio allocates, through libcdio's own
// functions when the smart pointer goes.
struct CdioDestroy {
    void operator()(CdIo_t* cdio) const { cdio_destroy(cdio); }
};
struct CdioFree {
    void operator()(char* memory) const { cdio_free(memory); }
};
using CdioPtr = std::unique_ptr<CdIo_t, CdioDestroy>;
using CdioString = std::unique_ptr<char, CdioFree>;

// Truncates: 75 sectors give 1000 ms, and 100 sectors give 1333 ms.
std::int64_t sectorsToMs(std::int64_t sectors) {
    return sectors * 1000 / kSectorsPerSecond;
}

// The disc's tracks, or nothing when the device holds no readable disc.
std::optional<std::vector<CdTrack>> readToc(const std::string& device, bool image) {
    // For an image (a regular file), libcdio picks the driver that reads it; a drive is opened as
    // a device.
    const CdioPtr cdio(cdio_open(device.c_str(), image ? DRIVER_UNKNOWN : DRIVER_DEVICE));
    if (!cdio) {
        return std::nullopt;
    }
    const track_t first = cdio_get_first_track_num(cdio.get());
    const track_t count = cdio_get_num_tracks(cdio.get());
    // A disc without tracks counts as no disc.
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
        return std::nullopt;
    }
    std::vector<CdTrack> toc;
    // Tracks are stored in order from the disc's first track number, so toc[i] holds that number
    // plus i.
    for (int i = 0; i < count; ++i) {
        const auto number = static_cast<track_t>(first + i);
        const lsn_t start = cdio_get_track_lsn(cdio.get(), number);
        const lsn_t last = cdio_get_track_last_lsn(cdio.get(), number);
        // One track whose bounds cannot be read, or whose bounds run backwards, discards the whole
        // table.
        if (start == CDIO_INVALID_LSN || last == CDIO_INVALID_LSN || last < start) {
            return std::nullopt;
        }
        // The last sector counts too: start 150 and last 22649 give 22500 sectors, which is 300000
        // ms.
        toc.push_back({start, last - start + 1,
                       cdio_get_track_format(cdio.get(), number) == TRACK_FORMAT_AUDIO});
    }
    return toc;
}

// A disc with only data tracks is not an audio disc, either for ensureToc() or for an image in
// open().
bool hasAudio(const std::vector<CdTrack>& toc) {
    for (const CdTrack& track : toc) {
        if (track.audio) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The bus reader is a Qt child of this object and goes with it.
GstCdDevice::GstCdDevice(DriveStatusFactory statusFactory, QObject* parent)
    : QObject(parent), m_statusFactory(std::move(statusFactory)), m_reader(new BusReader(this)) {}

// close() stops playback first, so the pipeline is taken down before the members it uses.
GstCdDevice::~GstCdDevice() {
    close();
}

std::string GstCdDevice::deviceName() {
    // A variable that is set but empty counts as unset.
    const char* configured = std::getenv("SONAVIK_CD_DEVICE");
    if (configured != nullptr && *configured != '\0') {
        return configured;
    }
    // cdio_get_default_device allocates the name, and CdioString frees it.
    const CdioString drive(cdio_get_default_device(nullptr));
    return drive ? std::string(drive.get()) : std::string();
}

void GstCdDevice::open(const std::string& /*source*/) {
    // The device is closed first, so any throw below leaves it closed.
    close();
    const char* configured = std::getenv("SONAVIK_CD_DEVICE");
    // This flag decides only which text the not-found error carries.
    const bool named = configured != nullptr && *configured != '\0';
    const std::string device = deviceName();
    struct stat info {};
    // stat() fails for a missing path: a named device puts its name in the error, and the default
    // drive gives the general text.
    if (device.empty() || ::stat(device.c_str(), &info) != 0) {
        // libcdio may name a default drive that is not there.
        throw DeviceError(named ? "CD-Laufwerk nicht gefunden: " + device : kNoCdDriveText);
    }
    // Anything but a block device or a regular file, such as a directory, is refused.
    if (!S_ISBLK(info.st_mode) && !S_ISREG(info.st_mode)) {
        throw DeviceError("Weder ein CD-Laufwerk noch ein CD-Abbild: " + device);
    }
    const bool image = S_ISREG(info.st_mode);
    if (image) {
        // A drive may lack a disc; an image that cannot be read is an error.
        std::optional<std::vector<CdTrack>> toc = readToc(device, true);
        if (!toc) {
            throw DeviceError("CD-Abbild kann nicht gelesen werden: " + device);
        }
        // An image that reads but holds no audio track still opens: its table stays unknown, so
        // ensureToc() reads it again on each call.
        m_tocKnown = hasAudio(*toc);
        if (m_tocKnown) {
            m_toc = std::move(*toc);
        }
    }
    // When the factory is empty or gives no status, makeDriveStatus is used for this device.
    m_status = m_statusFactory ? m_statusFactory(device) : nullptr;
    if (!m_status) {
        m_status = makeDriveStatus(device);
    }
    // These are set only after every check above has passed.
    m_device = device;
    m_image = image;
    m_open = true;
    m_startTrack = 1;
    // The result is ignored: a drive without a disc still opens, and the table is read on a later
    // call.
    ensureToc();
}

void GstCdDevice::close() {
    // stopPlayback() also clears the handover, so a later play() starts from nothing.
    stopPlayback();
    m_status.reset();
    m_device.clear();
    m_open = false;
    m_tocKnown = false;
    m_toc.clear();
    m_startTrack = 1;
}

bool GstCdDevice::isOpen() const {
    return m_open;
}

bool GstCdDevice::ensureToc() {
    // The cached table stands until mode() sees the drive leave Stopped and clears it.
    if (m_tocKnown) {
        return true;
    }
    // Nothing is read while the drive reports anything but Stopped, such as an open tray or a disc
    // that is not yet ready.
    if (m_status->read() != MediaMode::Stopped) {
        return false;
    }
    std::optional<std::vector<CdTrack>> toc = readToc(m_device, m_image);
    // A disc with only data tracks leaves the table unknown, so each call reads it again.
    if (!toc || !hasAudio(*toc)) {
        return false;
    }
    m_toc = std::move(*toc);
    m_tocKnown = true;
    return true;
}

void GstCdDevice::requireOpen() const {
    if (!m_open) {
        throw DeviceError(kNoDeviceOpenText);
    }
}

const CdTrack& GstCdDevice::trackInfo(int track) {
    requireOpen();
    if (!ensureToc()) {
        throw DeviceError("Keine Audio-CD im Laufwerk");
    }
    // Track numbers are 1-based positions in m_toc: on a 12-track disc, 0 and 13 throw and name
    // the range 1 to 12.
    if (track < 1 || track > static_cast<int>(m_toc.size())) {
        throw DeviceError("Die CD hat keinen Track " + std::to_string(track) + " (Tracks 1 bis " +
                          std::to_string(m_toc.size()) + ")");
    }
    return m_toc[static_cast<std::size_t>(track - 1)];
}

int GstCdDevice::tracks() {
    requireOpen();
    return ensureToc() ? static_cast<int>(m_toc.size()) : 0;
}

std::int64_t GstCdDevice::trackLength(int track) {
    return sectorsToMs(trackInfo(track).sectors);
}

std::int64_t GstCdDevice::trackPosition(int track) {
    return sectorsToMs(trackInfo(track).firstSector);
}

void GstCdDevice::setStartTrack(int track) {
    // This call is made only for its checks: it throws for a closed device, for no audio disc, or
    // for a missing track, and the start track then stays as it was.
    trackInfo(track);
    m_startTrack = track;
}

std::int64_t GstCdDevice::length() {
    // The start track may lie beyond the end of a disc put in after it was chosen, because
    // setStartTrack() checked only the disc of that time.
    if (!m_open || !ensureToc() || m_startTrack > static_cast<int>(m_toc.size())) {
        return 0;
    }
    return sectorsToMs(m_toc[static_cast<std::size_t>(m_startTrack - 1)].sectors);
}

std::int64_t GstCdDevice::position() {
    // The stream's time counts from the first audio track, so subtracting the sounding track's
    // start gives the time within that track, clamped at 0.
    return m_pipeline
               ? std::max<std::int64_t>(0, queryPositionMs(m_pipeline.get()) - m_trackStartMs)
               : 0;
}

MediaMode GstCdDevice::mode() {
    if (!m_open) {
        return MediaMode::NotOpen;
    }
    const MediaMode drive = m_status->read();
    // Drive states other than Stopped are passed on to the caller.
    if (drive != MediaMode::Stopped) {
        // The disc may be changed before the drive is ready again.
        m_tocKnown = false;
        m_toc.clear();
        return drive;
    }
    if (!ensureToc()) {
        return MediaMode::NotReady;
    }
    // Paused or Playing is reported only while the pipeline exists; a track that ended has already
    // been stopped through handleMessage().
    if (m_pipeline) {
        return m_paused ? MediaMode::Paused : MediaMode::Playing;
    }
    return MediaMode::Stopped;
}

void GstCdDevice::play() {
    // The start track is read once here; handleMessage() may move it on while this track plays.
    const int number = m_startTrack;
    const CdTrack& track = trackInfo(number);
    if (!track.audio) {
        throw DeviceError("Track " + std::to_string(number) + " ist kein Audio-Track");
    }
    // Playback stops only after the checks, so a failed check leaves a playing track playing.
    stopPlayback();

    GstElementPtr source = adoptElement(gst_element_factory_make("cdiocddasrc", nullptr));
    if (!source) {
        throw DeviceError("GStreamer-Element cdiocddasrc fehlt (Paket gstreamer1.0-plugins-ugly)");
    }
    // The whole disc as one stream (cdiocddasrc counts its time from the
    // first audio track), so that a track that follows is read on without a
    // seam; where it ends, onSector() decides.
    g_object_set(source.get(), "device", m_device.c_str(), "mode", 1 /* continuous */, nullptr);
    std::int32_t firstAudio = track.firstSector;
    // The stream's time 0 lies at the disc's first audio track. The loop always finds one, because
    // the start track itself is audio.
    for (const CdTrack& entry : m_toc) {
        if (entry.audio) {
            firstAudio = entry.firstSector;
            break;
        }
    }
    {
        // onSector() reads these fields on the streaming thread, so they are set under its mutex
        // before the pipeline starts.
        const std::lock_guard lock(m_handover.mutex);
        m_handover.toc = m_toc;
        m_handover.firstAudioSector = firstAudio;
        m_handover.playing = number;
    }
    // With the first audio track at sector 0 and the start track at sector 30000, the track begins
    // 400000 ms into the stream.
    m_trackStartMs = sectorsToMs(track.firstSector - firstAudio);
    {
        const GstPadPtr pad(gst_element_get_static_pad(source.get(), "src"));
        // Every buffer the source pushes passes through onSector(), which decides where the track
        // ends.
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, &GstCdDevice::onSector, this,
                          nullptr);
    }
    GstElementPtr convert = makeElement("audioconvert");
    GstElementPtr resample = makeElement("audioresample");
    AudioOutput output = makeAudioOutput();
    GstElementPtr pipeline = adoptElement(gst_pipeline_new("cd-track"));
    // The bin takes the added references; the local pointers still release their own when they go.
    gst_bin_add_many(GST_BIN(pipeline.get()), GST_ELEMENT(gst_object_ref(source.get())),
                     GST_ELEMENT(gst_object_ref(convert.get())),
                     GST_ELEMENT(gst_object_ref(resample.get())),
                     GST_ELEMENT(gst_object_ref(output.sink.get())), nullptr);
    if (!gst_element_link_many(source.get(), convert.get(), resample.get(), output.sink.get(),
                               nullptr)) {
        // On this throw, and in fail(), the local pointers release the pipeline; it never reaches
        // m_pipeline, so mode() and position() still see no track.
        throw DeviceError("Die Audioausgabe nimmt keinen CD-Ton an", DeviceFault::Output);
    }
    const auto fail = [&](GstBus* bus) {
        // The error that made the state change fail, if the bus holds one, supplies the fault and
        // the detail of the exception.
        const GstMessagePtr error(gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR));
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        if (error) {
            const DeviceError cause = deviceErrorFrom(error.get(), output.sink.get());
            throw DeviceError("CD-Track " + std::to_string(number) + " kann nicht gespielt werden",
                              cause.fault(), cause.what());
        }
        throw DeviceError("CD-Track " + std::to_string(number) + " kann nicht gespielt werden");
    };
    GstBusPtr bus(gst_element_get_bus(pipeline.get()));
    // The source takes the seek to the start track when it starts reading.
    if (gst_element_set_state(pipeline.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        fail(bus.get());
    }
    // Rounded up: the source rounds a time down to the sector it falls in.
    const guint64 startSamples =
        static_cast<guint64>(track.firstSector - firstAudio) * kSamplesPerSector;
    // One sector past the first audio track is 588 samples, or 13333333.3 ns. Rounded up to
    // 13333334, the time falls in sector 1, whereas 13333333 would fall in sector 0.
    gst_element_send_event(
        source.get(),
        gst_event_new_seek(
            1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
            static_cast<gint64>(gst_util_uint64_scale_int_ceil(startSamples, GST_SECOND, 44100)),
            GST_SEEK_TYPE_NONE, -1));
    // A failure reported at once is thrown here; later errors reach handleMessage() through the
    // bus.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        fail(bus.get());
    }

    // The pipeline and output are stored only after both state changes have succeeded.
    m_pipeline = std::move(pipeline);
    m_output = std::move(output);
    // Messages of this pipeline go to handleMessage(); invalidate() in stopPlayback() drops those
    // of a pipeline stopped since.
    m_reader->watch(std::move(bus), [this](GstMessage* message) { handleMessage(message); });
}

void GstCdDevice::setNext(const std::string& source) {
    int track = 0;
    // The whole string must be a decimal number: "4" gives 4, while "", "4a" or a number too large
    // for int give 0, meaning no track to join.
    const auto [end, error] = std::from_chars(source.data(), source.data() + source.size(), track);
    // onSector() takes this value at the first sector past the current track, so it can change
    // until then.
    const std::lock_guard lock(m_handover.mutex);
    m_handover.next = error == std::errc() && end == source.data() + source.size() ? track : 0;
}

GstPadProbeReturn GstCdDevice::onSector(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    // On the source's streaming thread; every buffer is one sector.
    auto* self = static_cast<GstCdDevice*>(data);
    // A buffer without a time stamp cannot be placed on the disc, so it passes unchanged.
    const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    if (pts == GST_CLOCK_TIME_NONE) {
        return GST_PAD_PROBE_OK;
    }
    Handover& handover = self->m_handover;
    std::unique_lock lock(handover.mutex);
    // The sector is rounded to the nearest one: a pts of 400 s is 30000 sectors after the first
    // audio track.
    const auto sector = static_cast<std::int32_t>(
        handover.firstAudioSector +
        static_cast<std::int64_t>(gst_util_uint64_scale_round(pts, kSectorsPerSecond, GST_SECOND)));
    const auto count = static_cast<int>(handover.toc.size());
    // playing is 0 after stopPlayback(), or once the stream has been ended here; buffers then
    // pass.
    if (handover.playing < 1 || handover.playing > count) {
        return GST_PAD_PROBE_OK;
    }
    const CdTrack& playing = handover.toc[static_cast<std::size_t>(handover.playing - 1)];
    // The buffer still lies inside the playing track.
    if (sector < playing.firstSector + playing.sectors) {
        return GST_PAD_PROBE_OK;
    }
    // The next track is used up at the first sector past the track, whether or not it joins.
    const int next = std::exchange(handover.next, 0);
    if (next == handover.playing + 1 && next <= count) {
        const CdTrack& following = handover.toc[static_cast<std::size_t>(next - 1)];
        // The next track joins only when it comes straight after the current one, holds audio and
        // starts at this very sector, so no gap or data lies between them.
        if (following.audio && following.firstSector == sector) {
            handover.playing = next;
            // The lock is released before the message is built and posted, so it guards only the
            // handover update.
            lock.unlock();
            GstStructure* body =
                gst_structure_new("sonavik-cd-track", "track", G_TYPE_INT, next, "start",
                                  G_TYPE_UINT64, static_cast<guint64>(pts), nullptr);
            // gst_pad_get_parent adds a reference, which is given back below. The message carries
            // the buffer's time, so handleMessage() can restart position() at that point.
            GstElement* source = GST_ELEMENT(gst_pad_get_parent(pad));
            gst_element_post_message(source, gst_message_new_application(GST_OBJECT(source), body));
            gst_object_unref(source);
            return GST_PAD_PROBE_OK;
        }
    }
    // The track that played is over, and nothing joins: the stream ends at
    // its last sample.
    handover.playing = 0;
    lock.unlock();
    // EOS replaces this first sector past the track, which is dropped, so the output ends on the
    // track's last sample.
    gst_pad_push_event(pad, gst_event_new_eos());
    return GST_PAD_PROBE_DROP;
}

void GstCdDevice::pauseOrResume() {
    requireOpen();
    // When no track plays there is nothing to pause or resume, and m_paused stays false.
    if (!m_pipeline) {
        return;
    }
    const bool pause = !m_paused;
    // A change ordered while the previous one is still under way can leave
    // the pipeline paused for good (seen with a pause right after play), so
    // let that one finish first; it takes milliseconds, a spinning-up drive
    // a moment longer.
    gst_element_get_state(m_pipeline.get(), nullptr, nullptr, kStateChangeWait);
    if (gst_element_set_state(m_pipeline.get(), pause ? GST_STATE_PAUSED : GST_STATE_PLAYING) ==
        GST_STATE_CHANGE_FAILURE) {
        throw DeviceError(pause ? "Der CD-Track lässt sich nicht anhalten"
                                : "Der CD-Track lässt sich nicht fortsetzen");
    }
    m_paused = pause;
}

void GstCdDevice::stop() {
    stopPlayback();
}

void GstCdDevice::stopPlayback() {
    {
        const std::lock_guard lock(m_handover.mutex);
        // With playing at 0, a probe still running lets its buffers pass and posts nothing.
        m_handover.next = 0;
        m_handover.playing = 0;
    }
    // Reports already posted for this pipeline are dropped, so a stopped track never reports ended
    // or failed.
    m_reader->invalidate();
    m_reader->stop();
    if (m_pipeline) {
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }
    m_output = {};
    m_pipeline.reset();
    m_paused = false;
}

void GstCdDevice::handleMessage(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            // This is deferred through post(), like every report below. The track is stopped
            // before ended is reported, so mode() already says Stopped when ended arrives.
            m_reader->post([this] {
                stopPlayback();
                report(m_events.ended);
            });
            break;
        case GST_MESSAGE_ERROR:
            // The error is converted now, while the message is still valid, and is captured by
            // value.
            m_reader->post([this, error = deviceErrorFrom(message, m_output.sink.get())] {
                stopPlayback();
                report(m_events.failed, error);
            });
            break;
        case GST_MESSAGE_APPLICATION: {
            const GstStructure* body = gst_message_get_structure(message);
            gint track = 0;
            guint64 start = 0;
            // Other application messages, and track numbers the table does not hold, are ignored.
            if (body != nullptr && gst_structure_has_name(body, "sonavik-cd-track") &&
                gst_structure_get_int(body, "track", &track) &&
                gst_structure_get_uint64(body, "start", &start) && track >= 1 &&
                track <= static_cast<int>(m_toc.size())) {
                // The next track is read on: from here, length and position are its own.
                m_startTrack = track;
                // This is the stream time where the joined track starts: a pts of 400 s gives
                // 400000 ms, so position() counts from 0 again there.
                m_trackStartMs = static_cast<std::int64_t>(start / GST_MSECOND);
                const std::int64_t length =
                    sectorsToMs(m_toc[static_cast<std::size_t>(track - 1)].sectors);
                m_reader->post([this, track, length] {
                    report(m_events.advanced, std::to_string(track), length);
                });
            }
            break;
        }
        case GST_MESSAGE_ASYNC_DONE:
            // The track has prerolled: the system's output has picked its device.
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(m_pipeline.get())) {
                switch (checkOutput(m_output)) {
                    case OutputCheck::Lost:
                        m_reader->post([this] {
                            stopPlayback();
                            report(m_events.failed, DeviceError("Audioausgabe nicht verfügbar",
                                                                DeviceFault::Output));
                        });
                        break;
                    case OutputCheck::Silent:
                        m_reader->post([this] {
                            // A silent output does not stop the track; it is only reported.
                            report(m_events.silentOutput, std::string(kSilentOutputText));
                        });
                        break;
                    case OutputCheck::Sounds:
                        break;
                }
            }
            break;
        default:
            break;
    }
}

}  // namespace sonavik
