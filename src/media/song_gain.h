#pragma once
// The song device's gain stage and the ReplayGain tags it reads. A bin for
// playbin's audio-filter converts to 32-bit float before a `volume`, so that
// a boost is never clipped on the way: only the final conversion limits it,
// and the gain is chosen to stay below full scale (core/loudness.h).

#include <gst/gst.h>

#include <optional>

#include "core/loudness.h"
#include "media/gst_util.h"

namespace sonavik {

// "audioconvert ! F32LE ! volume", at unity gain. Throws DeviceError when
// an element is missing.
GstElementPtr makeGainFilter();

// Sets the filter's volume to the factor of `gainDb`, within what `volume`
// takes (0..10, that is up to +20 dB). Returns whether the factor changed.
bool setFilterGain(GstElement* filter, double gainDb);

// The ReplayGain track gain and peak of the first audio stream of a
// prerolled playbin; none when the stream carries neither.
std::optional<TrackGainTags> readGainTags(GstElement* playbin);

}  // namespace sonavik
