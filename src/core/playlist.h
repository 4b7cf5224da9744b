#pragma once
// Extended M3U playlists as the program reads them, and the plan that puts a
// playlist's records into the overview list by their category tags.
//
// A playlist is read byte for byte (no decoding), the way common players read
// M3U: records by line type rather than by line position, any line end, and
// relative paths against the playlist's own folder.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

// One song of a playlist.
struct PlaylistRecord {
    std::string title;  // category tag removed
    std::string path;   // relative paths already joined to the playlist's folder
    char category = 0;  // 'a'..'d', or 0 for no tag or a letter outside 'a'..'d'

    bool operator==(const PlaylistRecord&) const = default;
};

// Far above any real playlist: a million songs of 200 bytes each fit.
inline constexpr std::size_t kMaxPlaylistBytes = std::size_t{256} << 20;

struct PlaylistReadResult {
    // False when the file is not taken for a playlist: its first line does not
    // begin with '#' and its name does not end in ".m3u" or ".m3u8". Then
    // `records` is empty and nothing beyond the first bytes was read.
    bool isPlaylist = false;
    std::vector<PlaylistRecord> records;
    // errno of a read error in the middle of the file, 0 when the whole file
    // was read. `records` then holds the records of the complete lines before it.
    int readError = 0;
};

// Reads the playlist at `path`.
// Lines end at LF, CR LF or CR; a Ctrl-Z byte (26) ends the file; a UTF-8
// byte-order mark at the start is skipped. Lines are never cut.
// - "#EXTINF:" (any case) gives the title of the next path line: the text after
//   its first ','. Without a ',' the text after "#EXTINF:" is the title, unless
//   it is empty or only a length (digits, '-', '.'), which gives no title.
//   A later "#EXTINF:" before the path line replaces the earlier one; a title
//   with no path line after it is dropped.
// - Other lines beginning with '#', and lines of only blanks and tabs, are skipped.
// - Any other line is a path. Without a title before it, its title is FileTitle(path).
//   A relative path is joined to the playlist's folder; a file URI
//   ("file:///m/a%20b.mp3") gives its decoded path, other URIs ("cdda://7",
//   "http://...") stay as they stand.
// - The category tag is then taken out of the title (removeCategoryTag).
// - A path line holding a NUL byte names no file: its path is empty.
// Throws IoError(errno, path) when the file cannot be opened or its first
// bytes cannot be read (a folder gives EISDIR), IoError(kNotARegularFile)
// for a device, pipe or socket (links followed), which is never read, and
// IoError(EFBIG) for a playlist of more than kMaxPlaylistBytes.
PlaylistReadResult readPlaylist(const std::string& path);

// Removes the category tag from `title` and returns its letter: the first
// "(x1" counts; the byte after it is the letter; five bytes from '(' are
// removed (fewer when the title ends sooner). Returns 'a'..'d', or 0 when the
// title has no tag or the letter is anything else (the tag is removed all the same).
char removeCategoryTag(std::string& title);

// The overview list's four counters for the letters 'a'..'d'. Counter L is the
// row just behind the last entry loaded with letter L or an earlier one.
struct CategoryCounters {
    std::array<std::size_t, 4> value{};
    void reset() { value = {}; }
};

// Consecutive rows to insert, starting at `row`.
struct InsertBlock {
    std::size_t row = 0;
    std::vector<std::string> entries;

    bool operator==(const InsertBlock&) const = default;
};

// Plans loading `records` into the overview list, which holds `currentCount`
// rows now. Inserting the blocks in the order given (each block's entries as
// consecutive rows from its `row`, on the list as the blocks before it left it)
// gives the same list as placing the records one by one:
// - letter L in 'a'..'d': inserted at counter L as it was before the record;
//   then the counters of L and of every later letter up to 'd' grow by 1;
// - no letter, or one outside 'a'..'d': appended at the end, in file order.
// Entries are playlistEntry(record). `counters` is updated as the one by
// one placement leaves it. Counters the program cannot produce (one above
// `currentCount`, or one below an earlier letter's) are first clamped to lie
// between the earlier letter's counter and `currentCount`.
// At most five blocks (letters a, b, c, d, then the untagged ones); empty
// blocks are left out. Linear in the number of records.
std::vector<InsertBlock> planOverviewPlacement(std::size_t currentCount,
                                               std::vector<PlaylistRecord> records,
                                               CategoryCounters& counters);

// The list entry of a record: the CD entry of track N for the location
// cdda://N (0..99, as the kept lists write CD entries), else
// MakeSongEntry(title, path).
std::string playlistEntry(const PlaylistRecord& record);

// The entries for the queue: every record in file order (playlistEntry).
std::vector<std::string> queueEntries(const std::vector<PlaylistRecord>& records);

}  // namespace sonavik
