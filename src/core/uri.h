#pragma once
// URIs as playlist lines: a file URI for a path that a plain line cannot hold,
// and the URI of an audio CD track. Byte strings, no decoding of text.

#include <optional>
#include <string>
#include <string_view>

namespace sonavik {

// True when `line` begins with a URI scheme and "//" ("file://...",
// "cdda://7", "http://..."): such a line is no relative path.
bool isUri(std::string_view line);

// "file://" + the absolute `path`, every byte but letters, digits, "-._~/"
// written as "%XX". Such a line holds any path, line breaks included.
std::string fileUri(std::string_view path);

// The local path a file URI names: "file://" (scheme in any case), an empty
// host or "localhost", then an absolute path with "%XX" decoded (a '%' without two hex digits stays
// as it stands). Empty for anything else, for instance a file on another host.
std::optional<std::string> filePathOfUri(std::string_view uri);

// "cdda://" + the track number: GStreamer's URI for a track of the audio CD.
std::string cdTrackUri(int track);

// The track number of "cdda://N" with N in 0..99 written without leading
// zeros (as cdTrackUri writes it); empty for anything else.
std::optional<int> cdTrackOfUri(std::string_view uri);

}  // namespace sonavik
