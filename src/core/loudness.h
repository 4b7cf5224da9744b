#pragma once
// One loudness for every song: the gain a song plays with, decided from its
// ReplayGain tags or from an EBU R128 measurement, so that songs meet at
// -18 LUFS (the ReplayGain 2.0 reference) and no gain makes a song clip.

#include <optional>

namespace sonavik {

// The loudness every song is brought to.
inline constexpr double kTargetLufs = -18.0;
// The highest (true) peak a gain may lead to: 1 dB below full scale leaves
// room for the peaks between samples that a sample peak does not show, and
// for the output's conversion.
inline constexpr double kPeakCeilingDb = -1.0;
// A song not measured yet: typical music of today lies near -10 LUFS, older
// records near -18; taking it down by this much keeps a loud one from
// standing out, without boosting anything.
inline constexpr double kUnmeasuredGainDb = -6.0;
// The widest gains played: the song device's `volume` goes up to 10 (+20 dB).
inline constexpr double kMaxGainDb = 20.0;
inline constexpr double kMinGainDb = -60.0;

// ReplayGain tags as a file carries them.
struct TrackGainTags {
    std::optional<double> trackGainDb;  // REPLAYGAIN_TRACK_GAIN
    std::optional<double> trackPeak;    // REPLAYGAIN_TRACK_PEAK, linear: 1.0 is full scale
    bool operator==(const TrackGainTags&) const = default;
};

// An EBU R128 measurement of a whole file.
struct LoudnessMeasurement {
    // Integrated loudness; none when the file is silent throughout.
    std::optional<double> integratedLufs;
    double truePeakDb = 0;  // highest true peak of any channel, dBTP
    bool operator==(const LoudnessMeasurement&) const = default;
};

// The gain in dB for a song, in this order:
//  - its ReplayGain track gain, when the tags have one;
//  - else kTargetLufs minus its measured loudness;
//  - else kUnmeasuredGainDb (also for a silent or unreadable file).
// The gain is then lowered, where needed, so that the peak (the tag's track
// peak, else the measured true peak) stays at or below kPeakCeilingDb; with
// no peak known at all, the gain never boosts (at most 0 dB). The result
// lies within kMinGainDb..kMaxGainDb.
double songGainDb(const std::optional<TrackGainTags>& tags,
                  const std::optional<LoudnessMeasurement>& measured);

// The factor for a gain in dB: 10^(dB/20).
double gainFactor(double gainDb);

}  // namespace sonavik
