#include "media/cd_device.h"

#include <cdio/cdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace sonavik {

namespace {

constexpr std::int64_t kSectorsPerSecond = 75;
constexpr GstClockTime kStateChangeWait = 5 * GST_SECOND;

struct CdioDestroy {
    void operator()(CdIo_t* cdio) const { cdio_destroy(cdio); }
};
struct CdioFree {
    void operator()(char* memory) const { cdio_free(memory); }
};
using CdioPtr = std::unique_ptr<CdIo_t, CdioDestroy>;
using CdioString = std::unique_ptr<char, CdioFree>;

std::int64_t sectorsToMs(std::int64_t sectors) {
    return sectors * 1000 / kSectorsPerSecond;
}

// The disc's tracks, or nothing when the device holds no readable disc.
std::optional<std::vector<CdTrack>> readToc(const std::string& device, bool image) {
    const CdioPtr cdio(cdio_open(device.c_str(), image ? DRIVER_UNKNOWN : DRIVER_DEVICE));
    if (!cdio) {
        return std::nullopt;
    }
    const track_t first = cdio_get_first_track_num(cdio.get());
    const track_t count = cdio_get_num_tracks(cdio.get());
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0) {
        return std::nullopt;
    }
    std::vector<CdTrack> toc;
    for (int i = 0; i < count; ++i) {
        const auto number = static_cast<track_t>(first + i);
        const lsn_t start = cdio_get_track_lsn(cdio.get(), number);
        const lsn_t last = cdio_get_track_last_lsn(cdio.get(), number);
        if (start == CDIO_INVALID_LSN || last == CDIO_INVALID_LSN || last < start) {
            return std::nullopt;
        }
        toc.push_back({start, last - start + 1,
                       cdio_get_track_format(cdio.get(), number) == TRACK_FORMAT_AUDIO});
    }
    return toc;
}

bool hasAudio(const std::vector<CdTrack>& toc) {
    for (const CdTrack& track : toc) {
        if (track.audio) {
            return true;
        }
    }
    return false;
}

}  // namespace

GstCdDevice::GstCdDevice(DriveStatusFactory statusFactory, QObject* parent)
    : QObject(parent), m_statusFactory(std::move(statusFactory)), m_reader(new BusReader(this)) {}

GstCdDevice::~GstCdDevice() {
    close();
}

std::string GstCdDevice::deviceName() {
    const char* configured = std::getenv("SONAVIK_CD_DEVICE");
    if (configured != nullptr && *configured != '\0') {
        return configured;
    }
    const CdioString drive(cdio_get_default_device(nullptr));
    return drive ? std::string(drive.get()) : std::string();
}

void GstCdDevice::open(const std::string& /*source*/) {
    close();
    const char* configured = std::getenv("SONAVIK_CD_DEVICE");
    const bool named = configured != nullptr && *configured != '\0';
    const std::string device = deviceName();
    struct stat info {};
    if (device.empty() || ::stat(device.c_str(), &info) != 0) {
        // libcdio may name a default drive that is not there.
        throw DeviceError(named ? "CD-Laufwerk nicht gefunden: " + device : kNoCdDriveText);
    }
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
        m_tocKnown = hasAudio(*toc);
        if (m_tocKnown) {
            m_toc = std::move(*toc);
        }
    }
    m_status = m_statusFactory ? m_statusFactory(device) : nullptr;
    if (!m_status) {
        m_status = makeDriveStatus(device);
    }
    m_device = device;
    m_image = image;
    m_open = true;
    m_startTrack = 1;
    ensureToc();
}

void GstCdDevice::close() {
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
    if (m_tocKnown) {
        return true;
    }
    if (m_status->read() != MediaMode::Stopped) {
        return false;
    }
    std::optional<std::vector<CdTrack>> toc = readToc(m_device, m_image);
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
    trackInfo(track);
    m_startTrack = track;
}

std::int64_t GstCdDevice::length() {
    if (!m_open || !ensureToc() || m_startTrack > static_cast<int>(m_toc.size())) {
        return 0;
    }
    return sectorsToMs(m_toc[static_cast<std::size_t>(m_startTrack - 1)].sectors);
}

std::int64_t GstCdDevice::position() {
    return queryPositionMs(m_pipeline.get());
}

MediaMode GstCdDevice::mode() {
    if (!m_open) {
        return MediaMode::NotOpen;
    }
    const MediaMode drive = m_status->read();
    if (drive != MediaMode::Stopped) {
        // The disc may be changed before the drive is ready again.
        m_tocKnown = false;
        m_toc.clear();
        return drive;
    }
    if (!ensureToc()) {
        return MediaMode::NotReady;
    }
    if (m_pipeline) {
        return m_paused ? MediaMode::Paused : MediaMode::Playing;
    }
    return MediaMode::Stopped;
}

void GstCdDevice::play() {
    const int number = m_startTrack;
    const CdTrack& track = trackInfo(number);
    if (!track.audio) {
        throw DeviceError("Track " + std::to_string(number) + " ist kein Audio-Track");
    }
    // cdiocddasrc counts the audio tracks only: on a disc that starts with
    // a data track, its track 1 is the disc's track 2.
    guint audioIndex = 0;
    for (int i = 0; i < number; ++i) {
        audioIndex += m_toc[static_cast<std::size_t>(i)].audio ? 1 : 0;
    }
    stopPlayback();

    GstElementPtr source = adoptElement(gst_element_factory_make("cdiocddasrc", nullptr));
    if (!source) {
        throw DeviceError("GStreamer-Element cdiocddasrc fehlt (Paket gstreamer1.0-plugins-ugly)");
    }
    g_object_set(source.get(), "device", m_device.c_str(), "track", audioIndex, nullptr);
    GstElementPtr convert = makeElement("audioconvert");
    GstElementPtr resample = makeElement("audioresample");
    AudioOutput output = makeAudioOutput();
    GstElementPtr pipeline = adoptElement(gst_pipeline_new("cd-track"));
    gst_bin_add_many(GST_BIN(pipeline.get()), source.get(), convert.get(), resample.get(),
                     output.sink.get(), nullptr);
    if (!gst_element_link_many(source.get(), convert.get(), resample.get(), output.sink.get(),
                               nullptr)) {
        throw DeviceError("Die Audioausgabe nimmt keinen CD-Ton an", DeviceFault::Output);
    }
    GstBusPtr bus(gst_element_get_bus(pipeline.get()));
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        const GstMessagePtr error(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        if (error) {
            const DeviceError cause = deviceErrorFrom(error.get(), output.sink.get());
            throw DeviceError("CD-Track " + std::to_string(number) + " kann nicht gespielt werden",
                              cause.fault(), cause.what());
        }
        throw DeviceError("CD-Track " + std::to_string(number) + " kann nicht gespielt werden");
    }

    m_pipeline = std::move(pipeline);
    m_output = std::move(output);
    m_reader->watch(std::move(bus), [this](GstMessage* message) { handleMessage(message); });
}

void GstCdDevice::pauseOrResume() {
    requireOpen();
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
            m_reader->post([this] {
                stopPlayback();
                report(m_events.ended);
            });
            break;
        case GST_MESSAGE_ERROR:
            m_reader->post([this, error = deviceErrorFrom(message, m_output.sink.get())] {
                stopPlayback();
                report(m_events.failed, error);
            });
            break;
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
