/*
 * Checks the list search in its two forms. makeSearchNeedles keeps the typed text and a copy whose
 * first byte is capitalised only when it is an ASCII lower-case letter. entryMatches looks for
 * either needle case-sensitively anywhere in an entry: title, fill, marker and path. It reads
 * entries that are not valid UTF-8 as Windows-1252. findNextMatch uses this to search from the row
 * after the top row, wrapping round and testing the top row last. findTitleMatches is the guests'
 * search: titles only, case-folded, in list order and capped at a limit.
 */
#include "core/list_search.h"

#include <gtest/gtest.h>

#include "core/entry.h"

namespace sonavik {
namespace {

TEST(SearchNeedles, OnlyAsciiLowerCaseFirstLetterIsCapitalised) {
    struct Case {
        std::string_view typed;
        std::string_view capitalized;
    };
    // Only a to z in the first position change: "{" and "`" lie just outside that range, a leading
    // blank or digit stays, and a non-ASCII first letter is left alone.
    for (const Case c :
         {Case{"rock", "Rock"}, Case{"a", "A"}, Case{"zebra dub", "Zebra dub"},
          Case{"Rock", "Rock"}, Case{"rOCK", "ROCK"}, Case{"über", "über"}, Case{"1live", "1live"},
          Case{"{a", "{a"}, Case{"`a", "`a"}, Case{" rock", " rock"}, Case{"", ""}}) {
        SCOPED_TRACE(c.typed);
        const SearchNeedles needles = makeSearchNeedles(c.typed);
        EXPECT_EQ(needles.asTyped, c.typed);
        EXPECT_EQ(needles.capitalized, c.capitalized);
    }
}

TEST(SearchNeedles, MatchTheWholeEntryCaseSensitively) {
    const std::string song = MakeSongEntry("Tanz", "/home/anna/Sammlung/Tanz.mp3");
    struct Case {
        const char* name;
        std::string entry;
        std::string_view findText;
        bool matches;
    };
    // Apart from that first letter, matching is exact: "ROCK" and "RocK" are missed by "rock".
    // Entries are searched as whole text, so the path, the marker and the blank fill can all
    // match.
    const Case cases[] = {
        {"as typed", "Hard rock cafe", "rock", true},
        {"first letter capitalised", "Rock am Ring", "rock", true},
        {"all capitals are not found", "ROCK AM RING", "rock", false},
        {"capital needle does not find lower case", "hard rock", "Rock", false},
        {"only the first letter changes", "RocK", "rock", false},
        {"umlaut is not capitalised", "Über den Wolken", "über", false},
        {"umlaut as typed", "Lieder über alles", "über", true},
        {"found only in the path", song, "Sammlung", true},
        {"the marker", song, "#>", true},
        {"the fill around the marker", song, "z     ", true},
        {"fill, marker and path", song, "   #>/home", true},
        {"CD entry, whole text", MakeCDEntry(7), "track #7  ", true},
        // Not valid UTF-8: read as Windows-1252, as the list shows it.
        {"Windows-1252 umlauts",
         "Gr\xFC\xDF"
         "e aus Wien",
         "grüße", true},
        {"Windows-1252 capital umlaut",
         "\xDC"
         "ber",
         "über", false},
        {"Windows-1252 euro sign", "5 \x80 Lied", "5 €", true},
        {"decoded text, not the raw bytes", "x\xC3\xBC\xFF", "ü", false},
        {"ASCII needle in a Windows-1252 entry", "M\xFCller Rock", "rock", true},
        {"empty find text finds nothing", "anything", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entryMatches(c.entry, makeSearchNeedles(c.findText)), c.matches);
    }
}

// Needles that differ in their first letter only are searched in one pass;
// one-letter needles too.
TEST(SearchNeedles, OnePassFormsFindTheSameRows) {
    struct Case {
        std::string_view entry;
        std::string_view findText;
        bool matches;
    };
    // "Rock" capitalised is still "Rock", so both needles are the same and neither occurs in "ROCK
    // rock"; "ock" is too short for "rock" at all.
    for (const Case c : {Case{"xock Rock", "rock", true}, Case{"xock rocK", "rock", false},
                         Case{"ock", "rock", false}, Case{"Brock", "rock", true},
                         Case{"R", "r", true}, Case{"xyz", "r", false}, Case{"r", "r", true},
                         Case{"ROCK rock", "Rock", false}, Case{"äöü", "ö", true},
                         // The scan looks for the rarest byte first; edges and false starts.
                         Case{"Das Ende", "ende", true}, Case{"Endet", "ende", true},
                         Case{"xq lied q", "lied q", true}, Case{"lied lieq", "lied q", false},
                         Case{"Zab", "Zab", true}, Case{"xZa", "Zab", false},
                         Case{"ab", "abc", false}, Case{"", "a", false}}) {
        SCOPED_TRACE(std::string(c.entry) + " / " + std::string(c.findText));
        EXPECT_EQ(entryMatches(c.entry, makeSearchNeedles(c.findText)), c.matches);
    }
}

TEST(SearchNeedles, UnrelatedNeedlesAreBothTried) {
    // Built directly, the two needles share nothing; entryMatches tries each one, not only
    // first-letter variants of one word.
    const SearchNeedles needles{"Walzer", "Tango"};
    EXPECT_TRUE(entryMatches("Wiener Walzer", needles));
    EXPECT_TRUE(entryMatches("Tango Argentino", needles));
    EXPECT_FALSE(entryMatches("Polka", needles));
}

// Each kind of broken UTF-8, after a long ASCII run: the entry is read as
// Windows-1252, so the decoded first byte of the broken sequence is found.
TEST(SearchNeedles, BrokenUtf8AnywhereMeansWindows1252) {
    const std::string ascii = "Ein langer Titel ohne Umlaute ";
    struct Case {
        const char* name;
        std::string tail;
        std::string_view findText;
        bool matches;
    };
    const Case cases[] = {
        {"valid umlaut is not decoded", "\xC3\xBC", "Ã", false},
        {"valid umlaut as such", "\xC3\xBC", "ü", true},
        {"sequence cut at the end", "\xC3", "Ã", true},
        {"overlong form", "\xC0\xAF", "À", true},
        {"surrogate", "\xED\xA0\x80", "í", true},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "ô", true},
        {"lone continuation byte", "\xA9 x", "©", true},
        {"invalid lead byte", "\xFF", "ÿ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entryMatches(ascii + c.tail, makeSearchNeedles(c.findText)), c.matches);
    }
}

// Rows 0..n-1; the rows in `hits` contain "Treffer".
std::vector<std::string> rowsWithHits(std::size_t n, std::initializer_list<std::size_t> hits) {
    // Every row has the same path, so only the titles of the hit rows contain the search word.
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < n; ++i) {
        rows.push_back(MakeSongEntry("Lied " + std::to_string(i), "/m/lied.mp3"));
    }
    for (const std::size_t hit : hits) {
        rows[hit] = MakeSongEntry("Treffer " + std::to_string(hit), "/m/treffer.mp3");
    }
    return rows;
}

TEST(FindNextMatch, StartsAfterTheTopRowWrapsAndTestsTheTopRowLast) {
    struct Case {
        const char* name;
        std::size_t rows;
        std::initializer_list<std::size_t> hits;
        std::size_t top;
        std::optional<std::size_t> found;
    };
    // The order is top+1 up to the end, then row 0 up to the top. A top past the end counts as the
    // last row: with hits 3 and 4 and top 9 on 5 rows, the search wraps at once, tests rows 0 to
    // 3, and finds 3 before row 4.
    const Case cases[] = {
        {"empty list", 0, {}, 0, std::nullopt},
        {"one entry, match", 1, {0}, 0, 0},
        {"one entry, no match", 1, {}, 0, std::nullopt},
        {"match only in the top row", 5, {2}, 2, 2},
        {"next match below the top row", 5, {1, 3}, 2, 3},
        {"wraps to the rows above", 5, {1, 3}, 3, 1},
        {"top row tested after the rows above it", 5, {0, 2}, 2, 0},
        {"from the last row on to row 0", 5, {0, 4}, 4, 0},
        {"no match anywhere", 5, {}, 1, std::nullopt},
        {"top past the end counts as the last row", 5, {3, 4}, 9, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findNextMatch(rowsWithHits(c.rows, c.hits), c.top, makeSearchNeedles("treffer")),
                  c.found);
    }
}

TEST(FindNextMatch, RepeatedSearchesFollowTheTopRow) {
    // 100 rows, 33 visible: the list scrolls at most to top row 67.
    const std::vector<std::string> rows = rowsWithHits(100, {10, 90});
    const SearchNeedles needles = makeSearchNeedles("Treffer");
    EXPECT_EQ(findNextMatch(rows, 0, needles), 10u);
    // From top 10 the next hit is 90. From top 90, rows 91 to 99 miss, the search wraps, and row
    // 10 comes next.
    EXPECT_EQ(findNextMatch(rows, 10, needles), 90u);
    EXPECT_EQ(findNextMatch(rows, 67, needles), 90u);  // the top row after scrolling to 90
    // A top just above a hit finds that hit at once.
    EXPECT_EQ(findNextMatch(rows, 9, needles), 10u);
    EXPECT_EQ(findNextMatch(rows, 90, needles), 10u);
}

TEST(FindNextMatch, EmptyFindTextFindsNothing) {
    EXPECT_EQ(findNextMatch(rowsWithHits(3, {1}), 0, makeSearchNeedles("")), std::nullopt);
}

// The guests' search: titles only, case not counted, in list order, capped.
TEST(FindTitleMatches, TitlesOnlyWithoutRegardToCase) {
    // Row 4's 126-byte title leaves no room for fill, and "Rock" appears in the paths of rows 0
    // and 4. Neither may be found through its path.
    const std::vector<std::string> entries = {
        MakeSongEntry("Über den Wolken", "/Musik/Rock/a.mp3"),             // 0
        MakeSongEntry("ROCK AM RING", "/Musik/b.mp3"),                     // 1
        MakeSongEntry("rock lobster", "/Musik/c.mp3"),                     // 2
        MakeSongEntry("M\xDCller und s\xF6hne", "/Musik/d.mp3"),           // 3: Windows-1252
        MakeSongEntry(std::string(122, 'x') + "ende", "/Musik/Rock.mp3"),  // 4: no fill
        MakeSongEntry("ΑΘΗΝΑ · Москва · ŁÓDŹ", "/Musik/e.mp3"),            // 5
        MakeCDEntry(3),                                                    // 6
        MakeSongEntry("Straße", "/Musik/f.mp3"),                           // 7
    };
    struct Case {
        const char* name;
        std::string_view findText;
        std::vector<std::size_t> rows;
    };
    const Case cases[] = {
        {"lower case finds every case", "rock", {1, 2}},
        {"capitals find small letters", "LOBSTER", {2}},
        {"umlauts fold", "über", {0}},
        {"capital umlaut folds", "ÜBER", {0}},
        {"Windows-1252 title", "müller UND SÖHNE", {3}},
        {"the path is not searched", "Musik", {}},
        {"a folder name is not searched", "b.mp3", {}},
        {"a long title shows no path", "rock.mp3", {}},
        {"the end of a long title", "XENDE", {4}},
        {"Greek", "αθηνα", {5}},
        {"Cyrillic", "МОСКВА", {5}},
        {"Latin Extended-A", "łódź", {5}},
        {"CD entry", "cd-track #3", {6}},
        {"sharp s stays", "STRASSE", {}},
        {"sharp s as typed", "straße", {7}},
        {"empty find text", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit of 50 is far above the number of hits, so it never cuts these results.
        EXPECT_EQ(findTitleMatches(entries, c.findText, 50), c.rows);
    }
}

TEST(FindTitleMatches, StopsAtTheLimit) {
    std::vector<std::string> entries;
    for (int i = 0; i < 120; ++i) {
        entries.push_back(MakeSongEntry("Lied " + std::to_string(i), "/p.mp3"));
    }
    // All 120 titles match; a limit of 51 keeps the first 51 rows in list order, 0 to 50.
    const std::vector<std::size_t> rows = findTitleMatches(entries, "LIED", 51);
    ASSERT_EQ(rows.size(), 51U);
    EXPECT_EQ(rows.front(), 0U);
    EXPECT_EQ(rows.back(), 50U);
    // A zero limit returns no rows even when every title matches.
    EXPECT_TRUE(findTitleMatches(entries, "lied", 0).empty());
}

}  // namespace
}  // namespace sonavik
