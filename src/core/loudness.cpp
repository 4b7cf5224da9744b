/*
 * Decides the playback gain of one song in dB: the tag's track gain first, else the target minus
 * measured loudness, else the unmeasured default. Then it caps the gain by peak headroom and
 * clamps it to the allowed range; gainFactor turns the result into a linear factor.
 */
#include "core/loudness.h"

#include <algorithm>
#include <cmath>

namespace sonavik {

double songGainDb(const std::optional<TrackGainTags>& tags,
                  const std::optional<LoudnessMeasurement>& measured) {
    double gain = kUnmeasuredGainDb;
    if (tags && tags->trackGainDb && std::isfinite(*tags->trackGainDb)) {
        gain = *tags->trackGainDb;
    } else if (measured && measured->integratedLufs && std::isfinite(*measured->integratedLufs)) {
        gain = kTargetLufs - *measured->integratedLufs;
    }

    std::optional<double> peakDb;
    if (tags && tags->trackPeak && std::isfinite(*tags->trackPeak) && *tags->trackPeak >= 0) {
        // A zero tag peak gives minus infinity, so the peak cap below never lowers the gain; a
        // peak of 0.5 gives about -6.02 dB, capping the gain at 5.02 dB.
        peakDb = *tags->trackPeak > 0 ? 20 * std::log10(*tags->trackPeak) : -HUGE_VAL;
    } else if (measured && !std::isnan(measured->truePeakDb)) {
        peakDb = measured->truePeakDb;
    }
    if (peakDb) {
        gain = std::min(gain, kPeakCeilingDb - *peakDb);
    } else {
        gain = std::min(gain, 0.0);
    }
    return std::clamp(gain, kMinGainDb, kMaxGainDb);
}

double gainFactor(double gainDb) {
    return std::pow(10.0, gainDb / 20);
}

}  // namespace sonavik
