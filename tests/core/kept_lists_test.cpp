/*
 * Checks the M3U text that playlistText makes from list entries, and that such text read back
 * through readPlaylist yields the same entries. Each read-back goes through both the queue path
 * and the overview-placement path, the same two ways a dropped playlist file is turned into list
 * entries. Further cases pin down which entries change on the way (line breaks and NULs in titles,
 * CD-track forms, entries that cannot play). The kept-list tests cover writeKeptLists and
 * readKeptLists on a folder's pool and queue files: creating the folder, leaving out a list,
 * missing files, leftover temporary files, and a read error reported per file.
 */
#include "core/kept_lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/entry.h"
#include "core/m3u_writer.h"
#include "core/playlist.h"
#include "support/scratch.h"

namespace sonavik {
namespace {

using test::TempDir;

namespace fs = std::filesystem;

// N counts the closing NUL of the literal, so N - 1 keeps every byte, embedded NULs included;
// bytesOf("A\0B") has 3 bytes where a const char* would stop after A.
template <std::size_t N>
std::string bytesOf(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

// What the program's own playlist drop makes of a file: the queue's entries,
// and the overview list's (placed by category tags).
std::vector<std::string> queueAfterDrop(const std::string& file) {
    return queueEntries(readPlaylist(file).records);
}
std::vector<std::string> overviewAfterDrop(const std::string& file) {
    CategoryCounters counters;
    std::vector<std::string> list;
    // Starts at row 0 with fresh counters; each block is inserted at its own row, in the order the
    // planner returns them.
    for (InsertBlock& block : planOverviewPlacement(0, readPlaylist(file).records, counters)) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(block.row), block.entries.begin(),
                    block.entries.end());
    }
    return list;
}

TEST(PlaylistText, IsTheHistoryLogsRecordFormat) {
    EXPECT_EQ(playlistText({MakeSongEntry("Band - Lied", "/musik/lied.mp3"), MakeCDEntry(7),
                            MakeSongEntry("Band, Die - Lied", "/musik/die.mp3")}),
              "#EXTM3U\r\n"
              "#EXTINF:-1,Band - Lied\r\n/musik/lied.mp3\r\n"
              "#EXTINF:-1,CD-Track #7\r\ncdda://7\r\n"
              "#EXTINF:-1,Band, Die - Lied\r\n/musik/die.mp3\r\n");
    // An empty list still yields the header line.
    EXPECT_EQ(playlistText({}), "#EXTM3U\r\n");
}

// Entries as the program makes them, with the bytes that break a careless
// writer or reader; each list must come back byte for byte.
struct RoundTrip {
    const char* name;
    std::vector<std::string> entries;
};

// A 300-byte run, well past the 123 to 125 byte titles tested beside it, used for long titles and
// paths.
const std::string kLong(300, 't');

std::vector<RoundTrip> roundTrips() {
    return {
        {"plain songs and the same song twice",
         {MakeSongEntry("Eins", "/m/eins.mp3"), MakeSongEntry("Zwei", "/m/zwei.mp3"),
          MakeSongEntry("Eins", "/m/eins.mp3")}},
        {"CD tracks 1 to 99",
         {MakeCDEntry(1), MakeCDEntry(7), MakeCDEntry(10), MakeCDEntry(12), MakeCDEntry(99)}},
        {"songs and CD tracks mixed", {MakeCDEntry(3), MakeSongEntry("A", "/m/a.mp3")}},
        {"empty title", {MakeSongEntry("", "/m/ohne.mp3")}},
        {"titles of 123, 124, 125 and 300 bytes",
         {MakeSongEntry(std::string(123, 'a'), "/m/a.mp3"),
          MakeSongEntry(std::string(124, 'b'), "/m/b.mp3"),
          MakeSongEntry(std::string(125, 'c'), "/m/c.mp3"), MakeSongEntry(kLong, "/m/" + kLong)}},
        {"blanks at the ends of titles and paths",
         {MakeSongEntry("  vorn", "/m/a.mp3 "), MakeSongEntry("hinten   ", "/m/ b.mp3"),
          MakeSongEntry(std::string(130, 'x') + "   ", "/m/c.mp3"),
          MakeSongEntry("fünf     Blanks", "/m/d.mp3")}},
        {"marker and commas in titles and paths",
         {MakeSongEntry("a#>b", "/m/a#>b.mp3"), MakeSongEntry(kLong + "#>mitten", "/m/x.mp3"),
          MakeSongEntry("Band, Die, - Lied,", "/m/a,b.mp3"), MakeSongEntry("#>", "/m/#>")}},
        {"titles that look like tags or playlist lines",
         {MakeSongEntry("Lied (x1a)", "/m/a.mp3"), MakeSongEntry("(x1b)(x1c)", "/m/b.mp3"),
          MakeSongEntry("(x1", "/m/c.mp3"), MakeSongEntry("#EXTINF:5,x", "/m/d.mp3"),
          MakeSongEntry("#EXTM3U", "/m/e.mp3"), MakeSongEntry("\xEF\xBB\xBF", "/m/f.mp3")}},
        // (A NUL byte names no file and is written as a blank.)
        {"bytes that are not UTF-8 and control bytes",
         {MakeSongEntry(bytesOf("\xE4\xF6\xFC \xC3( A\x02B\x01\x7F"),
                        bytesOf("/m/\xE4\x02\x01.mp3")),
          MakeSongEntry("Tab\tTab", "/m/\t.mp3")}},
        {"line breaks and Ctrl-Z in paths",
         {MakeSongEntry("A", "/m/zwei\nZeilen.mp3"), MakeSongEntry("B", "/m/cr\r.mp3"),
          MakeSongEntry("C", "/m/\r\n\x1A"), MakeSongEntry("D", "/m/100% %41.mp3")}},
        {"URIs as paths", {MakeSongEntry("Radio", "http://radio.example/strom")}},
        {"a title that looks like a CD track, with a path",
         {MakeSongEntry("CD-Track #7  ", "/m/cd.mp3"), MakeSongEntry("CD-Track #12", "/m/x")}},
    };
}

TEST(PlaylistText, ReadsBackAsTheSameEntries) {
    TempDir dir;
    for (const RoundTrip& c : roundTrips()) {
        SCOPED_TRACE(c.name);
        // The same file name is overwritten for each case, and write returns its full path.
        const std::string file = dir.write("liste.m3u", playlistText(c.entries));
        // Both readers must give back the entries byte for byte.
        EXPECT_EQ(queueAfterDrop(file), c.entries);
        EXPECT_EQ(overviewAfterDrop(file), c.entries);
    }
}

TEST(PlaylistText, WhatComesBackChanged) {
    const struct {
        const char* name;
        std::string entry;
        std::vector<std::string> back;
    } cases[] = {
        // A title is shown, not opened: the record must stay two lines.
        {"line breaks in a title become blanks",
         MakeSongEntry("a\rb\nc\x1A", "/m/a.mp3"),
         {MakeSongEntry("a b c ", "/m/a.mp3")}},
        // No file name holds a NUL byte, and no text does.
        {"NUL bytes become blanks",
         MakeSongEntry(bytesOf("A\0B"), bytesOf("/m/a\0b.mp3")),
         {MakeSongEntry("A B", "/m/a b.mp3")}},
        {"a CD track with a leading zero", "CD-Track #07  ", {MakeCDEntry(7)}},
        {"a CD track without a path after its marker",
         "CD-Track #12" + std::string(5, ' ') + "#>",
         {MakeCDEntry(12)}},
        {"a marker before byte 124: the title is filled out",
         "kurz#>/m/a.mp3",
         {MakeSongEntry("kurz", "/m/a.mp3")}},
        // Such an entry cannot play: the player drops it when it comes up.
        {"neither a path nor a CD track", "nur Text", {}},
        {"a marker and no path", MakeSongEntry("Titel", ""), {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(queueAfterDrop(dir.write("liste.m3u", playlistText({c.entry}))), c.back);
    }
}

// ---- the kept files ----------------------------------------------------------

const std::vector<std::string> kPool{MakeSongEntry("Eins", "/m/eins.mp3"), MakeCDEntry(4),
                                     MakeSongEntry("Zwei", "/m/zwei.mp3")};
const std::vector<std::string> kQueue{MakeSongEntry("Drei", "/m/drei.mp3")};

TEST(KeptLists, WrittenListsComeBackAndAFolderIsMade) {
    TempDir dir;
    const std::string folder = dir.path() + "/state/sonavik";
    // The nested folder does not exist yet; writing creates it.
    writeKeptLists(folder, &kPool, &kQueue);
    KeptLists kept = readKeptLists(folder);
    EXPECT_EQ(kept.pool, kPool);
    EXPECT_EQ(kept.queue, kQueue);
    EXPECT_EQ(kept.readError, 0);

    // A list not given keeps its file.
    const std::vector<std::string> empty;
    // A null pool leaves pool.m3u as it was, while the empty queue rewrites queue.m3u as an empty
    // list.
    writeKeptLists(folder, nullptr, &empty);
    kept = readKeptLists(folder);
    EXPECT_EQ(kept.pool, kPool);
    EXPECT_TRUE(kept.queue.empty());
}

TEST(KeptLists, MissingFilesAreEmptyListsAndTemporariesAreNotRead) {
    TempDir dir;
    // A folder that does not exist reads as two empty lists, with no error.
    KeptLists kept = readKeptLists(dir.path() + "/fehlt");
    EXPECT_TRUE(kept.pool.empty());
    EXPECT_TRUE(kept.queue.empty());
    EXPECT_EQ(kept.readError, 0);

    // A crash in the middle of a write left its temporary files: a torn one
    // and one of garbage. The complete files are what counts.
    writeKeptLists(dir.path(), &kPool, &kQueue);
    // The leftovers are named with a leading dot, the list's file name and a suffix. One holds
    // half of a real list plus 3 bytes, the other holds garbage. Only pool.m3u and queue.m3u are
    // read.
    const std::string whole = playlistText(kQueue) + playlistText(kPool);
    dir.write(".pool.m3u.a1B2c3", whole.substr(0, whole.size() / 2 + 3));
    dir.write(".queue.m3u.ZZ9yy8", bytesOf("\0\0\x01garbage\xFF"));
    kept = readKeptLists(dir.path());
    EXPECT_EQ(kept.pool, kPool);
    EXPECT_EQ(kept.queue, kQueue);

    ::unlink((dir.path() + "/pool.m3u").c_str());
    kept = readKeptLists(dir.path());
    EXPECT_TRUE(kept.pool.empty());
    EXPECT_EQ(kept.queue, kQueue);
    EXPECT_EQ(kept.readError, 0);
}

TEST(KeptLists, AnUnreadableFileIsNamedAndTheOtherListStillComesBack) {
    TempDir dir;
    writeKeptLists(dir.path(), &kPool, &kQueue);
    const std::string pool = dir.path() + "/pool.m3u";
    ::unlink(pool.c_str());
    ::mkdir(pool.c_str(), 0700);
    const KeptLists kept = readKeptLists(dir.path());
    EXPECT_TRUE(kept.pool.empty());
    EXPECT_EQ(kept.queue, kQueue);
    EXPECT_EQ(kept.readError, EISDIR);
    // The failed file is named, and the queue was still read despite the pool's error.
    EXPECT_EQ(kept.failedPath, pool);
}

}  // namespace
}  // namespace sonavik
