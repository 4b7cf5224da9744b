#pragma once
// The program's own extended M3U, as the history log and the kept lists are
// written: the header "#EXTM3U", then a record of two lines per song,
// "#EXTINF:" + length in whole seconds + "," + title, and the song's path;
// every line ends in CR LF. Any player reads it, and so does readPlaylist.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

inline constexpr std::string_view kM3uHeader = "#EXTM3U\r\n";

// Appends one record to `out`: "#EXTINF:" + seconds + "," + title, CR LF,
// location, CR LF. CR, LF, Ctrl-Z and NUL bytes in title and location, which
// would break the record apart or end the file for a reader, are written as
// blanks.
void appendM3uRecord(std::string& out, std::int64_t seconds, std::string_view title,
                     std::string_view location);

// The header and one record per entry, in list order, such that readPlaylist
// and playlistEntry give the same entries back, byte for byte:
// - a song entry: its title without the blanks that only fill it out to 124
//   bytes, and its path; the length is unknown and written as -1, as common
//   players do. A title holding "(x1" gets the tag "(x1-)" in front, which
//   the reader takes away instead of the title's own. A path that a line
//   cannot hold (CR, LF or Ctrl-Z in it) is written as a file URI.
// - a CD entry ("CD-Track #7  "): the title "CD-Track #7" and cdda://7.
// Not quite the same when read back: CR, LF and Ctrl-Z in a title (blanks),
// a relative path (joined to the playlist's folder), and entries the program
// does not make (a marker before byte 124 gets the title filled out).
// An entry with neither a path nor a CD track could never play and is left out.
std::string playlistText(const std::vector<std::string>& entries);

}  // namespace sonavik
