#pragma once
// How long songs overlap when they cross-fade: the rule both the song device
// and its test fake follow.

#include <algorithm>
#include <cstdint>

namespace sonavik {

// The overlap at a song's natural end, and when the listener skips.
inline constexpr std::int64_t kCrossfadeMs = 6000;
inline constexpr std::int64_t kSkipFadeMs = 1000;

// The overlap at the end of a song `lengthMs` long: the full fade, or half
// the song when it is shorter than two fades, so that no song is heard
// fading in and out at once.
inline std::int64_t crossfadeFor(std::int64_t lengthMs) {
    return std::clamp<std::int64_t>(lengthMs / 2, 0, kCrossfadeMs);
}

}  // namespace sonavik
