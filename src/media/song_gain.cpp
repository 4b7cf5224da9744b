/*
 * Builds a GStreamer bin that turns incoming audio into 32-bit float, scales it with a volume
 * element and converts it back to the incoming format. Two pad probes drive it: onInput copies
 * each caps event's format into the output capsfilter, and onData follows stream starts and
 * ReplayGain tags on the volume's sink, then fixes the volume from the rule at the first buffer
 * after each start. expect() queues file paths under m_mutex, and each stream start takes the next
 * one, so paths pair with streams in queued order.
 */
#include "media/song_gain.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <utility>

namespace sonavik {

namespace {

// The range of the `volume` element's property on GStreamer 1.22.
constexpr double kMaxFactor = 10.0;

}  // namespace

std::optional<TrackGainTags> gainTagsOf(const GstTagList* tags) {
    if (tags == nullptr) {
        return std::nullopt;
    }
    TrackGainTags result;
    double value = 0;
    // A tag that is missing or not finite leaves its field empty; for example a gain of -6.5 with
    // a NaN peak yields a gain only.
    if (gst_tag_list_get_double(tags, GST_TAG_TRACK_GAIN, &value) && std::isfinite(value)) {
        result.trackGainDb = value;
    }
    if (gst_tag_list_get_double(tags, GST_TAG_TRACK_PEAK, &value) && std::isfinite(value)) {
        result.trackPeak = value;
    }
    if (!result.trackGainDb && !result.trackPeak) {
        return std::nullopt;
    }
    return result;
}

GainStage::GainStage(MediaDevice::GainRule rule) : m_rule(std::move(rule)) {
    GErrorOut error;
    // TRUE makes ghost pads for the unlinked pads, so the bin's sink is the sink of "in" and its
    // source that of "out".
    m_filter = adoptElement(gst_parse_bin_from_description(
        "audioconvert name=in ! audio/x-raw,format=F32LE ! volume name=gain ! "
        "audioconvert dithering=none ! capsfilter name=out",
        TRUE, error.out()));
    // A bin returned together with an error still counts as a failure.
    if (!m_filter || error) {
        throw DeviceError("GStreamer-Elemente für die Lautstärke fehlen", DeviceFault::Output,
                          error.message());
    }
    m_volume.reset(gst_bin_get_by_name(GST_BIN(m_filter.get()), "gain"));
    m_output.reset(gst_bin_get_by_name(GST_BIN(m_filter.get()), "out"));
    const GstElementPtr input(gst_bin_get_by_name(GST_BIN(m_filter.get()), "in"));
    if (input && m_output) {
        const GstPadPtr pad(gst_element_get_static_pad(input.get(), "sink"));
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &GainStage::onInput, this,
                          nullptr);
    }
    // Without a rule no data probe is added, so the volume keeps its default of 1.0.
    if (m_rule && m_volume) {
        const GstPadPtr pad(gst_element_get_static_pad(m_volume.get(), "sink"));
        // Events mark each stream's start and carry its tags; buffers and buffer lists are the
        // first sound that triggers the decision.
        gst_pad_add_probe(pad.get(),
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                       GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &GainStage::onData, this, nullptr);
    }
}

GainStage::~GainStage() = default;

void GainStage::expect(std::string path) {
    // m_mutex guards the queue, which onData pops at each stream start.
    const std::lock_guard lock(m_mutex);
    m_expected.push_back(std::move(path));
}

GstPadProbeReturn GainStage::onInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
        return GST_PAD_PROBE_OK;
    }
    // The sound leaves in the format it came in: at unity gain, bit for bit
    // (no dither), and a float stream stays float to the output.
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure* structure = caps != nullptr ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar* format =
        structure != nullptr ? gst_structure_get_string(structure, "format") : nullptr;
    // Caps without a format leave the output capsfilter as it was.
    if (format != nullptr) {
        GstCaps* output =
            gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, nullptr);
        g_object_set(static_cast<GainStage*>(data)->m_output.get(), "caps", output, nullptr);
        // The capsfilter holds its own reference to the caps, so this one is released.
        gst_caps_unref(output);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn GainStage::onData(GstPad*, GstPadProbeInfo* info, gpointer data) {
    // On the streaming thread, in the order the stream's parts arrive.
    auto* self = static_cast<GainStage*>(data);
    if ((info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
            const std::lock_guard lock(self->m_mutex);
            // With nothing queued, the previous stream's path stays in m_path.
            if (!self->m_expected.empty()) {
                self->m_path = std::move(self->m_expected.front());
                self->m_expected.pop_front();
            }
            // Tags and the decision start over, so the next buffer decides this stream's gain.
            self->m_tags.reset();
            self->m_decided = false;
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG && !self->m_decided) {
            GstTagList* tags = nullptr;
            gst_event_parse_tag(event, &tags);
            if (const std::optional<TrackGainTags> found = gainTagsOf(tags)) {
                // A later tag event overrides only the fields it carries: gain -3.2 first, then
                // peak 0.9 alone, merges to gain -3.2 with peak 0.9.
                TrackGainTags merged = self->m_tags.value_or(TrackGainTags{});
                merged.trackGainDb = found->trackGainDb ? found->trackGainDb : merged.trackGainDb;
                merged.trackPeak = found->trackPeak ? found->trackPeak : merged.trackPeak;
                self->m_tags = merged;
            }
        }
        return GST_PAD_PROBE_OK;
    }
    if (!self->m_decided) {
        // The stream's first sound: its gain is set before it passes.
        self->m_decided = true;
        // Any exception from the rule or from gainFactor lands in the catch below.
        try {
            // The result is clamped to 0..kMaxFactor, so a factor of 12.5 plays at 10 and a
            // negative one silences.
            const double factor =
                std::clamp(gainFactor(self->m_rule(self->m_path, self->m_tags)), 0.0, kMaxFactor);
            g_object_set(self->m_volume.get(), "volume", factor, nullptr);
        } catch (const std::exception&) {
            // No gain known: the song plays as recorded.
            g_object_set(self->m_volume.get(), "volume", 1.0, nullptr);
        }
    }
    return GST_PAD_PROBE_OK;
}

}  // namespace sonavik
