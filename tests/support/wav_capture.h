#pragma once
// Capturing what a device plays: a GStreamer sink description that writes a
// WAV file (for SONAVIK_AUDIO_SINK), and the samples read back from it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace sonavik::test
