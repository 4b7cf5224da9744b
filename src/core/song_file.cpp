/*
 * Decides from the extension of the final path component whether a file is audio. fileNameOf cuts
 * at the last '/', and isSongFileName takes the text from the last '.' of that name and compares
 * it, ASCII letters folded to lower case, with a fixed table of extensions.
 */
#include "core/song_file.h"

#include <algorithm>
#include <array>

namespace sonavik {

namespace {

constexpr std::array<std::string_view, 7> kSongExtensions{".mp3",  ".flac", ".ogg", ".oga",
                                                          ".opus", ".m4a",  ".wav"};

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view fileNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool isSongFileName(std::string_view path) {
    const std::string_view name = fileNameOf(path);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    // Keeps the dot: "Song.FLAC" gives ".FLAC", which the lambda folds letter by letter to match
    // ".flac".
    const std::string_view extension = name.substr(dot);
    return std::any_of(
        kSongExtensions.begin(), kSongExtensions.end(), [extension](std::string_view known) {
            return std::equal(extension.begin(), extension.end(), known.begin(), known.end(),
                              [](char c, char lower) { return lowerAscii(c) == lower; });
        });
}

}  // namespace sonavik
