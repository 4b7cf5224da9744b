#pragma once
// Test audio made on the spot: sine WAV files, MP3 files encoded by `lame`
// (so their length is known exactly), songs of every format encoded by
// gst-launch-1.0, and files that only pretend to be MP3.
// Every function throws std::runtime_error when it cannot make its file.

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace sonavik::test {

namespace detail {

inline void writeLittleEndian(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

inline void checkWritten(const std::ofstream& out, const std::filesystem::path& path) {
    if (!out) {
        throw std::runtime_error("cannot write test file " + path.string());
    }
}

}  // namespace detail

// Writes `milliseconds` of a sine tone as 16-bit PCM WAV.
inline void writeSineWav(const std::filesystem::path& path, int milliseconds,
                         int sampleRate = 44100, int channels = 2, double frequency = 440.0) {
    const auto frames = static_cast<std::uint32_t>(std::int64_t{sampleRate} * milliseconds / 1000);
    const std::uint32_t dataBytes = frames * static_cast<std::uint32_t>(channels) * 2;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    detail::writeLittleEndian(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    detail::writeLittleEndian(out, 16, 4);  // fmt chunk size
    detail::writeLittleEndian(out, 1, 2);   // PCM
    detail::writeLittleEndian(out, static_cast<std::uint32_t>(channels), 2);
    detail::writeLittleEndian(out, static_cast<std::uint32_t>(sampleRate), 4);
    detail::writeLittleEndian(out, static_cast<std::uint32_t>(sampleRate * channels * 2), 4);
    detail::writeLittleEndian(out, static_cast<std::uint32_t>(channels * 2), 2);
    detail::writeLittleEndian(out, 16, 2);
    out.write("data", 4);
    detail::writeLittleEndian(out, dataBytes, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sampleRate;
        const auto sample =
            static_cast<std::int16_t>(0.3 * 32767 * std::sin(2 * std::numbers::pi * frequency * t));
        for (int c = 0; c < channels; ++c) {
            detail::writeLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
        }
    }
    detail::checkWritten(out, path);
}

// Runs a program (looked up in PATH) with its arguments and waits for it;
// true when it exits with 0. No shell, so paths may hold any character.
inline bool runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Mp3Options {
    int bitrateKbps = 128;  // CBR bitrate (ignored when vbr is set)
    bool vbr = false;       // lame -V 4 instead of CBR
    bool lameTag = true;    // the Xing/LAME header that tells the exact length
    int sampleRate = 44100;
    int id3v2Padding = -1;  // >= 0: an ID3v2 tag with that much padding in front
    bool id3v1 = false;     // an ID3v1 tag (128 bytes) at the end
};

// Encodes `milliseconds` of a sine tone into the MP3 file `path` with lame.
inline void makeMp3(const std::filesystem::path& path, int milliseconds, Mp3Options options = {}) {
    const std::filesystem::path wav = path.string() + ".source.wav";
    writeSineWav(wav, milliseconds, options.sampleRate);
    std::vector<std::string> arguments{"lame", "--quiet"};
    if (options.vbr) {
        arguments.insert(arguments.end(), {"-V", "4"});
    } else {
        arguments.insert(arguments.end(), {"--cbr", "-b", std::to_string(options.bitrateKbps)});
    }
    if (!options.lameTag) {
        arguments.emplace_back("-t");
    }
    if (options.id3v2Padding >= 0) {
        arguments.insert(arguments.end(), {"--id3v2-only", "--pad-id3v2-size",
                                           std::to_string(options.id3v2Padding), "--tt", "Test"});
    } else if (options.id3v1) {
        arguments.insert(arguments.end(), {"--id3v1-only", "--tt", "Test"});
    }
    arguments.push_back(wav.string());
    arguments.push_back(path.string());
    const bool encoded = runProgram(arguments);
    std::filesystem::remove(wav);
    if (!encoded || !std::filesystem::exists(path)) {
        throw std::runtime_error("lame could not make " + path.string() +
                                 " (is the package lame installed?)");
    }
}

struct SongOptions {
    double amplitude = 0.3;  // peak of the sine, 1.0 being full scale
    double frequency = 440.0;
    int sampleRate = 44100;
    int channels = 2;
    // Tags written into the file where its format has them (FLAC, Ogg), in
    // taginject's form: "replaygain-track-gain=-6.0,replaygain-track-peak=0.5".
    std::string tags = {};
};

// Encodes `milliseconds` of a sine into `path` with gst-launch-1.0;
// the format follows the extension: .flac, .ogg/.oga (Vorbis), .opus, .m4a
// (AAC), .wav or .mp3.
inline void makeSong(const std::filesystem::path& path, int milliseconds,
                     const SongOptions& options = {}) {
    std::string extension = path.extension().string();
    for (char& c : extension) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    std::vector<std::string> encoder;
    if (extension == ".flac") {
        encoder = {"flacenc"};
    } else if (extension == ".ogg" || extension == ".oga") {
        encoder = {"vorbisenc", "!", "oggmux"};
    } else if (extension == ".opus") {
        encoder = {"audioresample", "!", "opusenc", "!", "oggmux"};
    } else if (extension == ".m4a") {
        encoder = {"avenc_aac", "!", "mp4mux"};
    } else if (extension == ".wav") {
        encoder = {"wavenc"};
    } else if (extension == ".mp3") {
        encoder = {"lamemp3enc", "!", "xingmux", "!", "id3v2mux"};
    } else {
        throw std::runtime_error("no encoder for " + path.string());
    }
    constexpr int kSamplesPerBuffer = 441;
    const std::int64_t samples = std::int64_t{options.sampleRate} * milliseconds / 1000;
    std::vector<std::string> arguments{
        "gst-launch-1.0",
        "-q",
        "audiotestsrc",
        "wave=sine",
        "freq=" + std::to_string(options.frequency),
        "volume=" + std::to_string(options.amplitude),
        "samplesperbuffer=" + std::to_string(kSamplesPerBuffer),
        "num-buffers=" + std::to_string((samples + kSamplesPerBuffer - 1) / kSamplesPerBuffer),
        "!",
        "audio/x-raw,format=S16LE,channels=" + std::to_string(options.channels) +
            ",rate=" + std::to_string(options.sampleRate),
        "!"};
    if (!options.tags.empty()) {
        arguments.insert(arguments.end(), {"taginject", "tags=" + options.tags, "!"});
    }
    arguments.insert(arguments.end(), {"audioconvert", "!"});
    arguments.insert(arguments.end(), encoder.begin(), encoder.end());
    arguments.insert(arguments.end(), {"!", "filesink", "location=" + path.string()});
    if (!runProgram(arguments) || !std::filesystem::exists(path)) {
        throw std::runtime_error("gst-launch-1.0 could not make " + path.string() +
                                 " (are the GStreamer plugins installed? scripts/install-deps)");
    }
}

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    detail::checkWritten(out, path);
}

// `size` random bytes; the same seed gives the same file.
inline void writeRandomBytes(const std::filesystem::path& path, std::size_t size,
                             std::uint32_t seed = 1) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    writeBytes(path, bytes);
}

// A 1×1 pixel PNG: a file of a known type that holds no sound.
inline void writePngImage(const std::filesystem::path& path) {
    static constexpr unsigned char kPng[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99,
        0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    writeBytes(path, std::string_view(reinterpret_cast<const char*>(kPng), sizeof kPng));
}

}  // namespace sonavik::test
