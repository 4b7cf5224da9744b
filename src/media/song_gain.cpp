#include "media/song_gain.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "media/media_device.h"

namespace sonavik {

namespace {

constexpr const char* kVolumeName = "gain";
// The range of the `volume` element's property on GStreamer 1.22.
constexpr double kMaxFactor = 10.0;

struct GstTagListUnref {
    void operator()(GstTagList* tags) const { gst_tag_list_unref(tags); }
};
using GstTagListPtr = std::unique_ptr<GstTagList, GstTagListUnref>;

GstElementPtr volumeOf(GstElement* filter) {
    return GstElementPtr(gst_bin_get_by_name(GST_BIN(filter), kVolumeName));
}

}  // namespace

GstElementPtr makeGainFilter() {
    GErrorOut error;
    GstElementPtr filter = adoptElement(gst_parse_bin_from_description(
        "audioconvert ! audio/x-raw,format=F32LE ! volume name=gain", TRUE, error.out()));
    if (!filter || error) {
        throw DeviceError("GStreamer-Elemente für die Lautstärke fehlen", DeviceFault::Output,
                          error.message());
    }
    return filter;
}

bool setFilterGain(GstElement* filter, double gainDb) {
    const GstElementPtr volume = volumeOf(filter);
    if (!volume) {
        return false;
    }
    const double factor = std::clamp(gainFactor(gainDb), 0.0, kMaxFactor);
    double before = 1.0;
    g_object_get(volume.get(), "volume", &before, nullptr);
    g_object_set(volume.get(), "volume", factor, nullptr);
    return before != factor;
}

std::optional<TrackGainTags> readGainTags(GstElement* playbin) {
    GstTagList* raw = nullptr;
    g_signal_emit_by_name(playbin, "get-audio-tags", 0, &raw);
    const GstTagListPtr tags(raw);
    if (!tags) {
        return std::nullopt;
    }
    TrackGainTags result;
    double value = 0;
    if (gst_tag_list_get_double(tags.get(), GST_TAG_TRACK_GAIN, &value) && std::isfinite(value)) {
        result.trackGainDb = value;
    }
    if (gst_tag_list_get_double(tags.get(), GST_TAG_TRACK_PEAK, &value) && std::isfinite(value)) {
        result.trackPeak = value;
    }
    if (!result.trackGainDb && !result.trackPeak) {
        return std::nullopt;
    }
    return result;
}

}  // namespace sonavik
