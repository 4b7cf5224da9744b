#pragma once
// Small text helpers for paths and file names, shared by the playlist reader,
// the folder scan and the drop handling. Paths are byte strings; only ASCII
// letters are compared without case.

#include <string>
#include <string_view>

namespace sonavik {

// The file name of `path`: the text after its last '/', or the whole path
// when it has none. A path ending in '/' has an empty file name.
std::string_view fileName(std::string_view path);

// `folder` + '/' + `name`, without a second '/' when `folder` ends in one.
std::string joinPath(std::string_view folder, std::string_view name);

// Whether `a` and `b` are equal with ASCII letters compared without case.
bool equalsNoCase(std::string_view a, std::string_view b);

// Whether `text` ends in `suffix`, ASCII letters compared without case.
bool endsWithNoCase(std::string_view text, std::string_view suffix);

// True when the file name of `path` ends in ".m3u" or ".m3u8" in any case.
bool isPlaylistName(std::string_view path);

}  // namespace sonavik
