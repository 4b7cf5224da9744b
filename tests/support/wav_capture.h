#pragma once
// Capturing what a device plays: a GStreamer sink description that writes a
// WAV file (for SONAVIK_AUDIO_SINK), the samples read back from it, and how
// loud they are.
#include <ebur128.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavik::test {

// The data chunk of a WAV file; empty when there is none.
inline std::string wavData(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) {
        return {};
    }
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i) {
            size =
                size << 8 | static_cast<unsigned char>(file[at + 4 + static_cast<std::size_t>(i)]);
        }
        if (file.compare(at, 4, "data") == 0) {
            return file.substr(at + 8, size);
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

inline std::string wavCapture(const std::filesystem::path& wav) {
    return "audioconvert ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! wavenc ! "
           "filesink location=" +
           wav.string();
}

// How loud 16-bit stereo samples at 44.1 kHz are, measured the way every
// R128 meter does (libebur128): integrated loudness, none for silence; and
// the highest sample, in steps of the 16 bits (32767 is full scale).
struct CapturedLevels {
    std::optional<double> lufs;
    int peak = 0;
};
inline CapturedLevels capturedLevels(std::string_view s16Stereo) {
    const std::size_t frames = s16Stereo.size() / 4;
    std::vector<std::int16_t> samples(2 * frames);
    std::memcpy(samples.data(), s16Stereo.data(), samples.size() * 2);
    CapturedLevels levels;
    for (const std::int16_t sample : samples) {
        levels.peak = std::max(levels.peak, std::abs(static_cast<int>(sample)));
    }
    const auto destroy = [](ebur128_state* state) { ebur128_destroy(&state); };
    const std::unique_ptr<ebur128_state, decltype(destroy)> state(
        ebur128_init(2, 44100, EBUR128_MODE_I), destroy);
    double lufs = -HUGE_VAL;
    if (state && ebur128_add_frames_short(state.get(), samples.data(), frames) == EBUR128_SUCCESS &&
        ebur128_loudness_global(state.get(), &lufs) == EBUR128_SUCCESS && std::isfinite(lufs)) {
        levels.lufs = lufs;
    }
    return levels;
}

}  // namespace sonavik::test
