/*
 * Builds and parses list entries. A song entry is its title padded to kTitleWidth, then
 * kEntryMarker, then the path; the readers cut the title at five blanks or at the marker.
 * appendReadableTitle therefore rewrites titles that would cut themselves short. CD entries are
 * kCDEntryPrefix followed by the track number and two blanks, which CDTrackNumber reads back from
 * fixed positions.
 */
#include "core/entry.h"

#include <algorithm>

#include "core/path_name.h"

namespace sonavik {

namespace {

constexpr std::string_view kTitleEnd = "     ";  // five blanks end a title when read back

// `title` with what would end it early when read back made harmless: a run of
// five or more blanks becomes one blank, and "#>" becomes "# >".
void appendReadableTitle(std::string& entry, std::string_view title) {
    if (title.find(kTitleEnd) == std::string_view::npos &&
        title.find(kEntryMarker) == std::string_view::npos) {
        entry.append(title);  // the common case, at the speed of a copy
        return;
    }
    std::size_t i = 0;
    while (i < title.size()) {
        if (title[i] == ' ') {
            // The run is measured up to the next non-blank or the end: six blanks in "a      b"
            // become one, while three blanks stay three.
            const std::size_t run = std::min(title.find_first_not_of(' ', i), title.size()) - i;
            entry.append(run >= kTitleEnd.size() ? 1 : run, ' ');
            i += run;
            continue;
        }
        entry.push_back(title[i]);
        // The blank goes right after the '#', so "#>" is written out as "# >".
        if (title.substr(i).starts_with(kEntryMarker)) {
            entry.push_back(' ');
        }
        ++i;
    }
}

}  // namespace

std::string FileTitle(std::string_view path) {
    const std::string_view name = fileName(path);
    // Without a dot, rfind gives npos and the whole name is kept: "song.mp3" gives "song", "song"
    // stays "song".
    return std::string(name.substr(0, name.rfind('.')));
}

std::string MakeSongEntry(std::string_view title, std::string_view path) {
    std::string entry;
    entry.reserve(std::max(title.size(), kTitleWidth) + kEntryMarker.size() + path.size());
    appendReadableTitle(entry, title);
    // The padding keeps paths aligned, and it gives EntryTitle its five-blank cut whenever the
    // title is at least five characters short of kTitleWidth.
    if (entry.size() < kTitleWidth) {
        entry.append(kTitleWidth - entry.size(), ' ');
    }
    entry.append(kEntryMarker);
    entry.append(path);
    return entry;
}

std::string MakeCDEntry(int track) {
    std::string entry(kCDEntryPrefix);
    entry += std::to_string(track);
    entry += "  ";
    return entry;
}

std::string EntryTitle(std::string_view entry) {
    const auto run = entry.find(kTitleEnd);
    return std::string(run == std::string_view::npos ? entry : entry.substr(0, run));
}

std::string_view VisibleTitle(std::string_view entry) {
    std::string_view title = entry.substr(0, entry.find("     "));
    title = title.substr(0, title.find(kEntryMarker));
    while (!title.empty() && title.back() == ' ') {
        title.remove_suffix(1);
    }
    return title;
}

std::string EntryPath(std::string_view entry) {
    const auto marker = entry.find(kEntryMarker);
    if (marker == std::string_view::npos) {
        return {};
    }
    return std::string(entry.substr(marker + kEntryMarker.size()));
}

bool IsCDEntry(std::string_view title) {
    // Checks only the length and the characters at indexes 2 and 9.
    return title.size() >= 12 && title[2] == '-' && title[9] == '#';
}

std::optional<int> CDTrackNumber(std::string_view title) {
    if (title.size() < 12) {
        return std::nullopt;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char first = title[10];
    const char second = title[11];
    if (!digit(first)) {
        return std::nullopt;
    }
    // A single digit must be followed by a blank, as the two blanks from MakeCDEntry provide:
    // track 7 reads back as 7, and track 12 as 12.
    if (second == ' ') {
        return first - '0';
    }
    if (!digit(second)) {
        return std::nullopt;
    }
    return (first - '0') * 10 + (second - '0');
}

}  // namespace sonavik
