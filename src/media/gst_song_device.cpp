#include "media/gst_song_device.h"

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "media/crossfade_player.h"
#include "media/song_gain.h"

namespace sonavik {

namespace {

// playbin's GstPlayFlags (the enum is not in a public header). Audio only,
// and no software volume: the player never changes the volume, and
// GStreamer 1.22's playsink keeps about 4 kB of its volume element for every
// file played, which an unattended player would pile up for days.
constexpr guint kPlayFlagAudio = 0x2;

// --- MPEG audio frame headers, for the length estimate -----------------------

struct FrameInfo {
    int bytes = 0;
    int samples = 0;
    int sampleRate = 0;
};

std::optional<FrameInfo> parseFrameHeader(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) {
        return std::nullopt;
    }
    const int version = (h[1] >> 3) & 3;  // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
    const int layer = (h[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return std::nullopt;  // reserved values, or free format (no usable bitrate)
    }
    static constexpr std::array<std::array<int, 15>, 5> kBitrates{{
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1, I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1, II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1, III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2, I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2, II/III
    }};
    static constexpr std::array<int, 3> kRates{44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? (3 - layer) : (layer == 3 ? 3 : 4);
    const int bitrate = kBitrates[table][bitrateIndex] * 1000;
    const int sampleRate = kRates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    FrameInfo info;
    info.sampleRate = sampleRate;
    if (layer == 3) {
        info.samples = 384;
        info.bytes = (12 * bitrate / sampleRate + padding) * 4;
    } else if (layer == 2 || mpeg1) {
        info.samples = 1152;
        info.bytes = 144 * bitrate / sampleRate + padding;
    } else {
        info.samples = 576;
        info.bytes = 72 * bitrate / sampleRate + padding;
    }
    return info.bytes >= 4 ? std::optional(info) : std::nullopt;
}

}  // namespace

std::int64_t estimateMp3Length(const std::string& path) {
    std::error_code ec;
    const auto fileSize = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    if (ec) {
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return 0;
    }
    // Skip ID3v2 tags (there may be several, and they may hold large pictures).
    std::int64_t start = 0;
    for (;;) {
        std::array<unsigned char, 10> tag{};
        in.seekg(start);
        if (!in.read(reinterpret_cast<char*>(tag.data()), tag.size()) ||
            std::memcmp(tag.data(), "ID3", 3) != 0) {
            in.clear();
            break;
        }
        const std::int64_t size = (std::int64_t{tag[6] & 0x7F} << 21) | ((tag[7] & 0x7F) << 14) |
                                  ((tag[8] & 0x7F) << 7) | (tag[9] & 0x7F);
        const bool footer = (tag[5] & 0x10) != 0;
        start += 10 + size + (footer ? 10 : 0);
    }
    std::int64_t end = fileSize;
    if (fileSize - start >= 128) {
        std::array<char, 3> tag{};
        in.seekg(fileSize - 128);
        if (in.read(tag.data(), tag.size()) && std::memcmp(tag.data(), "TAG", 3) == 0) {
            end -= 128;
        }
        in.clear();
    }
    if (end - start < 4) {
        return 0;
    }

    constexpr std::int64_t kWindow = 256 * 1024;
    std::vector<unsigned char> data(static_cast<std::size_t>(std::min(kWindow, end - start)));
    in.seekg(start);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));

    // The first frame is where one valid header follows another at the right
    // distance; a lone 0xFFE.. pattern in garbage is not enough.
    const std::size_t searchLimit = std::min<std::size_t>(data.size(), 64 * 1024);
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i + 4 <= searchLimit && !first; ++i) {
        const auto frame = parseFrameHeader(&data[i]);
        if (!frame) {
            continue;
        }
        const std::size_t next = i + static_cast<std::size_t>(frame->bytes);
        if (next + 4 <= data.size()) {
            if (parseFrameHeader(&data[next])) {
                first = i;
            }
        } else if (next >= data.size() && static_cast<std::int64_t>(data.size()) == end - start) {
            first = i;  // a file of a single frame
        }
    }
    if (!first) {
        return 0;
    }

    // Average over the first frames, so that a VBR file's quiet start does not
    // decide the whole estimate.
    constexpr int kFramesToAverage = 100;
    double bytes = 0;
    double milliseconds = 0;
    std::size_t offset = *first;
    for (int n = 0; n < kFramesToAverage && offset + 4 <= data.size(); ++n) {
        const auto frame = parseFrameHeader(&data[offset]);
        if (!frame) {
            break;
        }
        bytes += frame->bytes;
        milliseconds += 1000.0 * frame->samples / frame->sampleRate;
        offset += static_cast<std::size_t>(frame->bytes);
    }
    if (bytes <= 0) {
        return 0;
    }
    const auto audioBytes = static_cast<double>(end - start - static_cast<std::int64_t>(*first));
    return static_cast<std::int64_t>(audioBytes * milliseconds / bytes + 0.5);
}

// --- GstSongDevice ------------------------------------------------------------

GstSongDevice::GstSongDevice(QObject* parent) : QObject(parent), m_reader(new BusReader(this)) {}

GstSongDevice::~GstSongDevice() {
    close();
}

void GstSongDevice::failOpen(const DeviceError& error) {
    close();
    throw error;
}

void GstSongDevice::setGainRule(GainRule rule) {
    m_gainRule = std::move(rule);
    if (m_fader != nullptr) {
        m_fader->setGainRule(m_gainRule);
    }
}

void GstSongDevice::setCrossfade(bool on) {
    m_crossfade = on;
    m_refuseJoin = on;
    if (m_fading && !on) {
        // The song in the mixer plays to its end without a fade; the next
        // one starts after it, the ordinary way.
        m_fader->setNext({});
    }
}

void GstSongDevice::closeFading() {
    if (!m_crossfade || m_fader == nullptr || !m_fader->active()) {
        close();
        return;
    }
    // What still sounds in the mixer fades out there; playbin, if it
    // played, stops.
    m_fader->fadeOut();
    m_fading = false;
    m_nextPath.clear();
    {
        const std::lock_guard lock(m_handover.mutex);
        m_handover.nextUri.clear();
        m_handover.nextPath.clear();
    }
    release();
}

void GstSongDevice::open(const std::string& source) {
    release();  // a file to join, given before, stays
    if (m_crossfade) {
        if (m_fader == nullptr) {
            m_fader = new CrossfadePlayer(m_events, m_gainRule, this);
        }
        m_fading = false;
        m_fader->open(source);  // on failure, a song fading out goes on
        m_fader->setNext(m_nextPath);
        m_fading = true;
        return;
    }
    if (m_fader != nullptr) {
        m_fader->close();
        m_fading = false;
    }

    GErrorOut uriError;
    const GCharPtr uri(gst_filename_to_uri(source.c_str(), uriError.out()));
    if (!uri) {
        throw DeviceError("Ungültiger Dateiname", DeviceFault::Source, uriError.message());
    }

    m_pipeline = adoptElement(gst_element_factory_make("playbin", nullptr));
    if (!m_pipeline) {
        failOpen(
            DeviceError("GStreamer-Element „playbin“ fehlt (Paket gstreamer1.0-plugins-base)"));
    }
    // Audio only: a cover picture or a video stream in the file must not
    // open a window.
    g_object_set(m_pipeline.get(), "flags", kPlayFlagAudio, "uri", uri.get(), nullptr);
    try {
        m_output = makeAudioOutput();
        m_gain = std::make_unique<GainStage>(m_gainRule);
    } catch (const DeviceError& error) {
        failOpen(error);
    }
    m_gain->expect(source);
    g_object_set(m_pipeline.get(), "audio-filter", m_gain->filter(), "audio-sink",
                 m_output.sink.get(), nullptr);
    m_aboutToFinish = g_signal_connect(m_pipeline.get(), "about-to-finish",
                                       G_CALLBACK(&GstSongDevice::onAboutToFinish), this);

    GstBusPtr bus(gst_element_get_bus(m_pipeline.get()));
    const GstStateChangeReturn change = gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    if (change == GST_STATE_CHANGE_FAILURE) {
        const GstMessagePtr error(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR));
        failOpen(error ? deviceErrorFrom(error.get(), m_output.sink.get())
                       : DeviceError("Die Datei kann nicht geöffnet werden"));
    }
    if (change == GST_STATE_CHANGE_ASYNC) {
        // Wait for the preroll: the file is read, its type found, the decoder
        // linked and the first sound ready at the sink. Other messages of this
        // phase (tags, state changes) are not needed: what matters is queried
        // afterwards.
        const gint64 deadline = g_get_monotonic_time() + kOpenTimeoutUs;
        for (;;) {
            const gint64 remaining = deadline - g_get_monotonic_time();
            const GstMessagePtr message(
                remaining > 0
                    ? gst_bus_timed_pop_filtered(
                          bus.get(), static_cast<GstClockTime>(remaining) * GST_USECOND,
                          static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE))
                    : nullptr);
            if (!message) {
                failOpen(DeviceError("Zeitüberschreitung beim Öffnen der Datei"));
            }
            if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
                failOpen(deviceErrorFrom(message.get(), m_output.sink.get()));
            }
            if (GST_MESSAGE_SRC(message.get()) == GST_OBJECT(m_pipeline.get())) {
                break;
            }
        }
    }

    gint audioStreams = 0;
    g_object_get(m_pipeline.get(), "n-audio", &audioStreams, nullptr);
    {
        const std::lock_guard lock(m_handover.mutex);
        if (m_handover.joined) {
            audioStreams = m_handover.audioStreamsBefore;  // a short file, read to its end already
        }
    }
    if (audioStreams <= 0) {
        failOpen(DeviceError("Die Datei enthält keine Tonspur"));
    }
    switch (checkOutput(m_output)) {
        case OutputCheck::Lost:
            failOpen(DeviceError("Audioausgabe nicht verfügbar", DeviceFault::Output));
        case OutputCheck::Silent:
            m_reader->post(
                [this] { report(m_events.silentOutput, std::string(kSilentOutputText)); });
            break;
        case OutputCheck::Sounds:
            break;
    }

    gint64 duration = 0;
    if (gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &duration) && duration > 0) {
        m_length = duration / GST_MSECOND;
    } else {
        // Typical of MP3 files without a Xing/LAME header: the parser knows the
        // length only after reading on. Until then the file size tells.
        m_length = estimateMp3Length(source);
    }
    m_mode = MediaMode::Stopped;
    m_rewind = false;
    m_finished = false;
    m_reader->watch(std::move(bus), [this](GstMessage* message) { handleMessage(message); });
}

void GstSongDevice::close() {
    m_nextPath.clear();
    if (m_fader != nullptr) {
        m_fader->close();
    }
    m_fading = false;
    {
        const std::lock_guard lock(m_handover.mutex);
        m_handover.nextUri.clear();
        m_handover.nextPath.clear();
    }
    release();
}

void GstSongDevice::release() {
    m_reader->invalidate();
    m_reader->stop();
    {
        // A streaming thread that asks for the next file now gets none.
        const std::lock_guard lock(m_handover.mutex);
        m_handover.closing = true;
        m_handover.joined = false;
        m_handover.awaitingNext = false;
    }
    m_handover.decided.notify_all();
    if (m_pipeline) {
        if (m_aboutToFinish != 0) {
            g_signal_handler_disconnect(m_pipeline.get(), m_aboutToFinish);
            m_aboutToFinish = 0;
        }
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }
    {
        const std::lock_guard lock(m_handover.mutex);
        m_handover.closing = false;
    }
    m_output = {};
    m_pipeline.reset();
    m_gain.reset();
    m_mode = MediaMode::NotOpen;
    m_length = 0;
    m_rewind = false;
    m_finished = false;
}

bool GstSongDevice::isOpen() const {
    if (m_fading) {
        return m_fader->isOpen();
    }
    return m_pipeline != nullptr;
}

std::int64_t GstSongDevice::length() {
    if (m_fading) {
        return m_fader->length();
    }
    return m_pipeline ? m_length : 0;
}

std::int64_t GstSongDevice::position() {
    if (m_fading) {
        return m_fader->position();
    }
    return queryPositionMs(m_pipeline.get());
}

MediaMode GstSongDevice::mode() {
    if (m_fading) {
        return m_fader->mode();
    }
    return m_pipeline ? m_mode : MediaMode::NotOpen;
}

void GstSongDevice::play() {
    if (m_fading) {
        m_fader->play();
        return;
    }
    if (!m_pipeline) {
        throw DeviceError(kNoDeviceOpenText);
    }
    if (m_rewind) {
        gst_element_seek_simple(m_pipeline.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
        m_rewind = false;
    }
    if (gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        const GstMessagePtr error(gst_bus_pop_filtered(m_reader->bus(), GST_MESSAGE_ERROR));
        m_mode = MediaMode::Stopped;
        throw error ? deviceErrorFrom(error.get(), m_output.sink.get())
                    : DeviceError("Die Wiedergabe kann nicht starten");
    }
    m_mode = MediaMode::Playing;
    m_rewind = true;
    m_finished = false;
}

void GstSongDevice::pauseOrResume() {
    if (m_fading) {
        m_fader->pauseOrResume();
        return;
    }
    if (!m_pipeline) {
        throw DeviceError(kNoDeviceOpenText);
    }
    m_mode = pauseOrResumePipeline(m_pipeline.get(), m_mode);
}

void GstSongDevice::stop() {
    if (m_fading) {
        m_fader->stop();
        return;
    }
    if (!m_pipeline) {
        return;
    }
    gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
    m_mode = MediaMode::Stopped;
}

void GstSongDevice::setNext(const std::string& source) {
    m_nextPath = source;
    if (m_fading) {
        m_fader->setNext(m_crossfade ? source : std::string());
    }
    std::string uri;
    if (!source.empty()) {
        const GCharPtr made(gst_filename_to_uri(source.c_str(), nullptr));
        if (made) {
            uri = made.get();
        }
    }
    {
        const std::lock_guard lock(m_handover.mutex);
        m_handover.nextUri = uri;
        m_handover.nextPath = m_handover.nextUri.empty() ? std::string() : source;
        m_handover.awaitingNext = false;
    }
    m_handover.decided.notify_all();
}

void GstSongDevice::onAboutToFinish(GstElement* playbin, gpointer self) {
    // On a streaming thread: only the hand-over, nothing that waits on the
    // GUI thread. playbin may ask twice; the second time finds nothing.
    auto* device = static_cast<GstSongDevice*>(self);
    Handover& handover = device->m_handover;
    std::unique_lock lock(handover.mutex);
    if (handover.awaitingNext) {
        // A short file joined just now may be read to its end before the
        // player has chosen what follows it; the sound already queued
        // covers a short wait.
        handover.decided.wait_for(lock, std::chrono::milliseconds(500),
                                  [&] { return handover.closing || !handover.awaitingNext; });
    }
    if (handover.closing || handover.nextUri.empty() || device->m_refuseJoin) {
        // The file ends, and the end of stream says so; while cross-fading
        // the next song opens in the mixer instead.
        return;
    }
    gint audioStreams = 0;
    g_object_get(playbin, "n-audio", &audioStreams, nullptr);
    handover.audioStreamsBefore = audioStreams;
    g_object_set(playbin, "uri", handover.nextUri.c_str(), nullptr);
    device->m_gain->expect(handover.nextPath);
    handover.joinedPath = std::move(handover.nextPath);
    handover.joined = true;
    handover.awaitingNext = true;
    handover.nextUri.clear();
    handover.nextPath.clear();
}

void GstSongDevice::handleMessage(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_STREAM_START: {
            std::string path;
            {
                const std::lock_guard lock(m_handover.mutex);
                if (!m_handover.joined) {
                    break;  // the first file's start, or no change
                }
                m_handover.joined = false;
                path = std::move(m_handover.joinedPath);
            }
            // The joined file sounds now: from here on, length, position and
            // end are its own.
            gint64 duration = 0;
            m_length = gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &duration) &&
                               duration > 0
                           ? duration / GST_MSECOND
                           : estimateMp3Length(path);
            m_finished = false;
            m_mode = MediaMode::Playing;
            m_reader->post(
                [this, path, length = m_length] { report(m_events.advanced, path, length); });
            break;
        }
        case GST_MESSAGE_EOS:
            if (!m_finished) {
                m_finished = true;
                // Paused, so that nothing runs on after the end.
                gst_element_set_state(m_pipeline.get(), GST_STATE_PAUSED);
                m_mode = MediaMode::Stopped;
                m_reader->post([this] { report(m_events.ended); });
            }
            break;
        case GST_MESSAGE_ERROR:
            // Several elements may fail one after another; the first says why.
            if (!m_finished) {
                m_finished = true;
                m_mode = MediaMode::Stopped;
                bool joined = false;
                {
                    const std::lock_guard lock(m_handover.mutex);
                    joined = std::exchange(m_handover.joined, false);
                }
                // A file joined but not yet sounding is the one that failed.
                m_reader->post(
                    [this, joined, error = deviceErrorFrom(message, m_output.sink.get())] {
                        report(joined ? m_events.nextFailed : m_events.failed, error);
                    });
            }
            break;
        case GST_MESSAGE_DURATION_CHANGED: {
            gint64 duration = 0;
            if (gst_element_query_duration(m_pipeline.get(), GST_FORMAT_TIME, &duration) &&
                duration > 0 && duration / GST_MSECOND != m_length) {
                m_length = duration / GST_MSECOND;
                m_reader->post(
                    [this, length = m_length] { report(m_events.lengthChanged, length); });
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace sonavik
