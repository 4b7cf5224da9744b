#pragma once
// The two kinds of list text. A song entry is the title padded with blanks
// to 124 bytes, the marker "#>" and the full path, so a list row shows only
// the title. A CD entry is "CD-Track #" + track number + two blanks.
// All lengths count bytes; entries are kept exactly as read from disk.

#include <optional>
#include <string>
#include <string_view>

namespace sonavik {

inline constexpr std::size_t kTitleWidth = 124;
inline constexpr std::string_view kEntryMarker = "#>";
inline constexpr std::string_view kCDEntryPrefix = "CD-Track #";

// The file name of `path` (text after the last '/') without its extension,
// the part from its last '.' on: "Tanz.mp3" gives "Tanz", "a.b.flac" "a.b".
// A name without '.' stays whole.
std::string FileTitle(std::string_view path);

// title, blanks up to 124 bytes (none when the title is longer), "#>", path.
// The title goes in so that EntryTitle and EntryPath read it back: a run of
// five or more blanks in it becomes one blank, and "#>" in it becomes "# >".
std::string MakeSongEntry(std::string_view title, std::string_view path);

// "CD-Track #" + decimal track number + two blanks.
std::string MakeCDEntry(int track);

// The text before the first run of five blanks; the whole entry without one.
std::string EntryTitle(std::string_view entry);

// The title as people other than the host may see it: EntryTitle without
// its trailing blanks, and cut before the first "#>", so that the path after
// a title too long for its fill never shows.
std::string_view VisibleTitle(std::string_view entry);

// The text after the first "#>"; empty when there is none.
std::string EntryPath(std::string_view entry);

// True for a title of at least 12 bytes with '-' as 3rd and '#' as 10th byte.
bool IsCDEntry(std::string_view title);

// The track number written by the 11th byte alone when the 12th is a blank,
// else by the 11th and 12th. Empty when those bytes are not decimal digits.
std::optional<int> CDTrackNumber(std::string_view title);

}  // namespace sonavik
