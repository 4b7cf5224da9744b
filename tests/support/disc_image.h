#pragma once
// An audio-CD image for tests: disc.bin with raw CD audio (16-bit stereo,
// 44.1 kHz, little-endian, whole sectors of 2352 bytes) and disc.cue, its CUE
// sheet, in a temporary folder that is removed again. Every track is a sine
// of its own frequency, left and right channel apart, so that a wrong track,
// a wrong offset or swapped channels show in a comparison of samples.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace sonavik::test {

class DiscImage {
  public:
    static constexpr int kBytesPerSector = 2352;
    static constexpr int kSectorsPerSecond = 75;
    static constexpr int kFramesPerSector = kBytesPerSector / 4;

    // Track i (from 1) lasts seconds[i - 1], rounded to whole sectors (at
    // least one). Tracks listed in `dataTracks` are marked MODE1/2352 in the
    // sheet, as on a mixed-mode disc. Throws std::runtime_error when the
    // files cannot be written.
    explicit DiscImage(const std::vector<double>& seconds, const std::set<int>& dataTracks = {}) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sonavik-disc-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_dir = pattern;
        std::string cue = "FILE \"disc.bin\" BINARY\n";
        for (std::size_t i = 0; i < seconds.size(); ++i) {
            const int track = static_cast<int>(i) + 1;
            const int sectors =
                std::max(1, static_cast<int>(std::lround(seconds[i] * kSectorsPerSecond)));
            const int first = static_cast<int>(m_bin.size() / kBytesPerSector);
            m_first.push_back(first);
            m_sectors.push_back(sectors);
            appendSine(track, sectors);
            char line[96];
            std::snprintf(line, sizeof line, "  TRACK %02d %s\n    INDEX 01 %02d:%02d:%02d\n",
                          track, dataTracks.count(track) != 0 ? "MODE1/2352" : "AUDIO",
                          first / (kSectorsPerSecond * 60), first / kSectorsPerSecond % 60,
                          first % kSectorsPerSecond);
            cue += line;
        }
        writeFile(m_dir / "disc.bin", m_bin);
        writeFile(m_dir / "disc.cue", cue);
    }

    ~DiscImage() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    DiscImage(const DiscImage&) = delete;
    DiscImage& operator=(const DiscImage&) = delete;

    const std::filesystem::path& dir() const { return m_dir; }
    std::string cuePath() const { return (m_dir / "disc.cue").string(); }
    std::string binPath() const { return (m_dir / "disc.bin").string(); }
    int tracks() const { return static_cast<int>(m_sectors.size()); }
    // First sector and number of sectors of track `track` (from 1).
    int firstSector(int track) const { return m_first.at(static_cast<std::size_t>(track - 1)); }
    int sectors(int track) const { return m_sectors.at(static_cast<std::size_t>(track - 1)); }
    // The raw bytes of track `track` as they stand in the BIN.
    std::string trackBytes(int track) const {
        return m_bin.substr(static_cast<std::size_t>(firstSector(track)) * kBytesPerSector,
                            static_cast<std::size_t>(sectors(track)) * kBytesPerSector);
    }

  private:
    void appendSine(int track, int sectors) {
        const double hz = 220.0 * (track + 1);
        const int frames = sectors * kFramesPerSector;
        for (int n = 0; n < frames; ++n) {
            const double phase = 2.0 * std::numbers::pi * hz * n / 44100.0;
            appendSample(static_cast<std::int16_t>(std::lround(12000.0 * std::sin(phase))));
            appendSample(static_cast<std::int16_t>(std::lround(5000.0 * std::cos(phase))));
        }
    }

    void appendSample(std::int16_t sample) {
        const auto bits = static_cast<std::uint16_t>(sample);
        m_bin.push_back(static_cast<char>(bits & 0xff));
        m_bin.push_back(static_cast<char>(bits >> 8));
    }

    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + path.string());
        }
    }

    std::filesystem::path m_dir;
    std::string m_bin;
    std::vector<int> m_first;
    std::vector<int> m_sectors;
};

}  // namespace sonavik::test
