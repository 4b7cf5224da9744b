#include "core/m3u_writer.h"

#include <optional>

#include "core/entry.h"
#include "core/uri.h"

namespace sonavik {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kLineBreakers = "\r\n\x1A";
// Taken away by the reader in place of a "(x1" that belongs to the title.
constexpr std::string_view kNoCategoryTag = "(x1-)";
constexpr std::int64_t kUnknownLength = -1;

// A line break or Ctrl-Z inside a field would split the record or end the
// file for a reader.
void appendField(std::string& out, std::string_view field) {
    for (const char byte : field) {
        // A NUL byte is no text at all.
        out.push_back(byte == '\r' || byte == '\n' || byte == 26 || byte == '\0' ? ' ' : byte);
    }
}

struct SongParts {
    std::string_view title;
    std::string_view path;
};

// Splits a song entry where MakeSongEntry joined it. The marker stands at
// byte 124 or later, since the title is filled out to 124 bytes; a longer
// title may hold "#>" itself. Any split at byte 124 or later joins back the
// same, as no blanks are added to a title that long, so the first one is
// taken that leaves a path the reader takes as it stands.
std::optional<SongParts> songParts(std::string_view entry) {
    std::size_t marker = std::string_view::npos;
    std::size_t firstLate = std::string_view::npos;
    for (auto at = entry.find(kEntryMarker, kTitleWidth); at != std::string_view::npos;
         at = entry.find(kEntryMarker, at + 1)) {
        const std::string_view rest = entry.substr(at + kEntryMarker.size());
        if (!rest.empty() && (rest.front() == '/' || isUri(rest))) {
            marker = at;
            break;
        }
        if (firstLate == std::string_view::npos) {
            firstLate = at;
        }
    }
    if (marker == std::string_view::npos) {
        marker = firstLate != std::string_view::npos ? firstLate : entry.find(kEntryMarker);
    }
    if (marker == std::string_view::npos || marker + kEntryMarker.size() == entry.size()) {
        return std::nullopt;
    }
    std::string_view title = entry.substr(0, marker);
    if (title.size() <= kTitleWidth) {
        // The fill comes back when the entry is made again.
        const auto last = title.find_last_not_of(' ');
        title = last == std::string_view::npos ? std::string_view() : title.substr(0, last + 1);
    }
    return SongParts{title, entry.substr(marker + kEntryMarker.size())};
}

void appendSong(std::string& out, const SongParts& song) {
    std::string title;
    if (song.title.find("(x1") != std::string_view::npos) {
        title.append(kNoCategoryTag);
    }
    title.append(song.title);
    if (song.path.front() == '/' &&
        song.path.find_first_of(kLineBreakers) != std::string_view::npos) {
        appendM3uRecord(out, kUnknownLength, title, fileUri(song.path));
    } else {
        appendM3uRecord(out, kUnknownLength, title, song.path);
    }
}

}  // namespace

void appendM3uRecord(std::string& out, std::int64_t seconds, std::string_view title,
                     std::string_view location) {
    out.append("#EXTINF:");
    out.append(std::to_string(seconds));
    out.push_back(',');
    appendField(out, title);
    out.append(kLineEnd);
    appendField(out, location);
    out.append(kLineEnd);
}

std::string playlistText(const std::vector<std::string>& entries) {
    std::size_t size = kM3uHeader.size();
    for (const std::string& entry : entries) {
        size += entry.size() + 24;  // "#EXTINF:-1," and two line ends, less the fill
    }
    std::string text;
    text.reserve(size);
    text.append(kM3uHeader);
    for (const std::string& entry : entries) {
        if (const std::optional<SongParts> song = songParts(entry)) {
            appendSong(text, *song);
            continue;
        }
        const std::string title = EntryTitle(entry);
        if (IsCDEntry(title)) {
            if (const std::optional<int> track = CDTrackNumber(title)) {
                std::string cdTitle = MakeCDEntry(*track);
                cdTitle.erase(cdTitle.find_last_not_of(' ') + 1);
                appendM3uRecord(text, kUnknownLength, cdTitle, cdTrackUri(*track));
            }
        }
    }
    return text;
}

}  // namespace sonavik
