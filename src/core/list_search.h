#pragma once
// Searching the overview list for a text. The find text is matched as an
// exact, case-sensitive substring of the whole entry (title, fill, marker
// and path), in two forms: as typed, and with its first letter capitalised
// when that is one of a..z, so that "rock" also finds "Rock" but not "ROCK".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonavik {

// The two forms of one find text, both UTF-8.
struct SearchNeedles {
    std::string asTyped;
    std::string capitalized;  // first byte upper-cased when it is a..z; else equal to asTyped
};

// The needles for `findText` (UTF-8). Only the 26 ASCII letters a..z are
// upper-cased; umlauts, digits and everything else stay as they are.
SearchNeedles makeSearchNeedles(std::string_view findText);

// True when either needle occurs in `entry`. An entry that is valid UTF-8 is
// matched on its bytes, any other entry on its Windows-1252 decoding, so the
// search sees the text the list shows. Empty needles match nothing.
bool entryMatches(std::string_view entry, const SearchNeedles& needles);

// One search: tests the rows top+1 .. last, then 0 .. top, each once, and
// returns the first matching row; nothing for an empty list, empty needles
// or no match. A `top` past the last row counts as the last row.
std::optional<std::size_t> findNextMatch(const std::vector<std::string>& entries, std::size_t top,
                                         const SearchNeedles& needles);

// The search of people who see titles only: the rows, in list order and at
// most `limit` of them, whose VisibleTitle contains `findText` (UTF-8) with
// case not counted (FoldCase on both sides). Titles are read as entryMatches
// reads entries. An empty find text finds nothing.
std::vector<std::size_t> findTitleMatches(const std::vector<std::string>& entries,
                                          std::string_view findText, std::size_t limit);

}  // namespace sonavik
