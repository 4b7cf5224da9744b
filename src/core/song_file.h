#pragma once
// Which files are songs: MP3, FLAC, Ogg Vorbis (.ogg, .oga), Opus, M4A (AAC
// or ALAC) and WAV, told by the file name alone. Drops, folder scans and the
// player all ask here, so a format is added in one place.

#include <string_view>

namespace sonavik {

// The text after the last '/' of `path`; the whole path when it has none.
std::string_view fileNameOf(std::string_view path);

// True when the file name of `path` ends in ".mp3", ".flac", ".ogg", ".oga",
// ".opus", ".m4a" or ".wav", in any letter case. A path ending in '/' has no
// file name: false.
bool isSongFileName(std::string_view path);

}  // namespace sonavik
