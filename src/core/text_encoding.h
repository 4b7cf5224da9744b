#pragma once
// Entries are byte strings as the file system or a playlist gave them. For
// display and search they are read as UTF-8, or as Windows-1252 when they
// are not valid UTF-8 (playlists written by older Windows players).

#include <string>
#include <string_view>

namespace sonavik {

bool IsValidUtf8(std::string_view bytes);

// `bytes` unchanged when valid UTF-8, else decoded from Windows-1252.
std::string ToDisplayUtf8(std::string_view bytes);

// Puts `utf8` into `out` with the capital letters of ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic made small, for comparing without regard to
// case (ß and other letters whose small form is longer stay as they are).
// Every other byte is copied unchanged.
void FoldCase(std::string_view utf8, std::string& out);

}  // namespace sonavik
