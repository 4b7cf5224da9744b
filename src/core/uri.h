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

// The local path a "file:" URI names: scheme in any case, a host that is
// empty, "localhost" or this machine's name (or none, "file:/m/a.mp3"), the
// path cut at '?' or '#' and percent-decoded to the file system's bytes (a
// '%' without two hex digits stays as it stands). Empty for other schemes,
// other hosts, a relative path or one with a NUL byte.
std::string localPathOfUri(std::string_view uri);

// "cdda://" + the track number: GStreamer's URI for a track of the audio CD.
std::string cdTrackUri(int track);

// The track number of "cdda://N" with N in 0..99 written without leading
// zeros (as cdTrackUri writes it); empty for anything else.
std::optional<int> cdTrackOfUri(std::string_view uri);

}  // namespace sonavik
