#pragma once
// Builds extended M3U playlists of any size for the load benchmarks.
//
// "#EXTM3U", then per song "#EXTINF:<seconds>,<title>" and an absolute path,
// every line ending in CR LF, as the history log and most players write them.
// About 60 % of the titles carry a category tag "(x1a)".."(x1d)" (15 % each),
// the rest none; some titles and paths hold UTF-8 umlauts. The same
// `records` and `seed` give the same bytes, so runs are comparable.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace sonavik::bench {

// The playlist text with `records` records.
inline std::string generateExtendedM3u(std::size_t records, std::uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::string text = "#EXTM3U\r\n";
    text.reserve(records * 130 + 16);
    char line[256];
    for (std::size_t i = 0; i < records; ++i) {
        const unsigned draw = random() % 100;
        const char* tag = draw < 15   ? " (x1a)"
                          : draw < 30 ? " (x1b)"
                          : draw < 45 ? " (x1c)"
                          : draw < 60 ? " (x1d)"
                                      : "";
        const std::size_t artist = i / 120;
        const std::size_t album = i / 12 % 10 + 1;
        const char* word = i % 5 == 0 ? "Grüße" : "Lied";
        const unsigned seconds = 90 + random() % 400;
        std::snprintf(line, sizeof line, "#EXTINF:%u,Künstler %03zu - %s %05zu%s\r\n", seconds,
                      artist, word, i, tag);
        text += line;
        std::snprintf(line, sizeof line,
                      "/home/musik/Sammlung/Künstler %03zu/Album %02zu/%02zu %s %05zu.mp3\r\n",
                      artist, album, i % 12 + 1, word, i);
        text += line;
    }
    return text;
}

// Writes generateExtendedM3u(records, seed) to `path` and returns `path`.
// Throws std::runtime_error when the file cannot be written.
inline std::string writeExtendedM3u(const std::string& path, std::size_t records,
                                    std::uint32_t seed = 1) {
    const std::string text = generateExtendedM3u(records, seed);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("writeExtendedM3u: cannot write " + path);
    }
    return path;
}

}  // namespace sonavik::bench
