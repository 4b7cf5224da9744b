/*
 * Checks readPlaylist and what is built from its records. The reader decides whether a file is a
 * playlist from its header, byte-order mark or name ending, pairs #EXTINF titles with the next
 * path line, resolves relative paths and file URIs, and throws IoError with code and path when it
 * refuses a file or cannot open it. It also tests playlistEntry's CD entries and
 * removeCategoryTag. planOverviewPlacement is compared against a one-record-at-a-time reference,
 * with CategoryCounters carried from one load to the next. queueEntries is shown keeping the
 * file's order.
 */
#include "core/playlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/entry.h"
#include "core/io_error.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace sonavik {
namespace {

using test::errorOf;
using test::runInChild;
using test::TempDir;

namespace fs = std::filesystem;

// The fixture playlists lie in a playlists folder below the SONAVIK_FIXTURES folder.
const std::string kFixtures = std::string(SONAVIK_FIXTURES) + "/playlists";

// A string of every byte of a literal, NUL bytes included.
template <std::size_t N>
std::string bytesOf(const char (&literal)[N]) {
    // N - 1 leaves out the literal's closing NUL. Building with an explicit length keeps NULs
    // inside the text, where a plain char pointer would stop at the first one.
    return std::string(literal, N - 1);
}

// A category of 0 means the record has no letter tag.
PlaylistRecord rec(std::string title, std::string path, char category = 0) {
    return PlaylistRecord{std::move(title), std::move(path), category};
}

// ---- reading ---------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string fileName;
    std::string bytes;
    bool isPlaylist;
    std::vector<PlaylistRecord> records;
};

const std::string kLongPath = "/musik/" + std::string(289, 'p') + ".mp3";  // 300 bytes
const std::string kLongTitle(300, 't');

// Each case is a file name, its bytes and the records expected. Lines end at CR, LF or CRLF, while
// LF followed by CR counts as two ends. Blank and other # lines do not break the pairing of a
// title with the next path. A path with no title gets its file name without the extension. Without
// a header, only a name ending in .m3u or .m3u8, in any case, or a first #EXTINF line marks a
// playlist. A Ctrl-Z byte ends the file.
std::vector<ReadCase> readCases() {
    return {
        {"crlf header and one record",
         "a.m3u",
         "#EXTM3U\r\n#EXTINF:215,Band - Lied\r\n/musik/lied.mp3\r\n",
         true,
         {rec("Band - Lied", "/musik/lied.mp3")}},
        {"only the first comma ends the length",
         "a.m3u",
         "#EXTM3U\r\n#EXTINF:215,Band, Die - Lied\r\n/m/a.mp3\r\n",
         true,
         {rec("Band, Die - Lied", "/m/a.mp3")}},
        {"lf line ends",
         "a.txt",
         "#EXTM3U\n#EXTINF:1,A\n/m/a.mp3\n#EXTINF:2,B\n/m/b.mp3\n",
         true,
         {rec("A", "/m/a.mp3"), rec("B", "/m/b.mp3")}},
        {"cr line ends",
         "a.txt",
         "#EXTM3U\r#EXTINF:1,A\r/m/a.mp3\r#EXTINF:2,B\r/m/b.mp3\r",
         true,
         {rec("A", "/m/a.mp3"), rec("B", "/m/b.mp3")}},
        {"mixed line ends, lf cr is two ends",
         "a.txt",
         "#EXTM3U\n\r#EXTINF:1,A\r\n/m/a.mp3\r#EXTINF:2,B\n/m/b.mp3",
         true,
         {rec("A", "/m/a.mp3"), rec("B", "/m/b.mp3")}},
        {"blank and comment lines between records keep the pairing",
         "a.m3u",
         "#EXTM3U\r\n\r\n#EXTINF:1,A\r\n#EXTVLCOPT:x=1\r\n\r\n/m/a.mp3\r\n \t\r\n# note\r\n"
         "#EXTINF:2,B\r\n/m/b.mp3\r\n\r\n\r\n",
         true,
         {rec("A", "/m/a.mp3"), rec("B", "/m/b.mp3")}},
        {"bare paths get their file titles",
         "a.m3u",
         "#EXTM3U\r\n/m/Eins.mp3\r\n/m/Zwei.MP3\r\n/m/Drei.mp3\r\n",
         true,
         {rec("Eins", "/m/Eins.mp3"), rec("Zwei", "/m/Zwei.MP3"), rec("Drei", "/m/Drei.mp3")}},
        {"a title is used once",
         "a.m3u",
         "#EXTINF:1,A\r\n/m/a.mp3\r\n/m/Zwei.mp3\r\n",
         true,
         {rec("A", "/m/a.mp3"), rec("Zwei", "/m/Zwei.mp3")}},
        {"the later of two title lines counts",
         "a.m3u",
         "#EXTINF:1,Alt\r\n#EXTINF:2,Neu\r\n/m/a.mp3\r\n",
         true,
         {rec("Neu", "/m/a.mp3")}},
        {"title line without path at the end is dropped",
         "a.m3u",
         "#EXTM3U\r\n#EXTINF:1,A\r\n/m/a.mp3\r\n#EXTINF:2,B\r\n",
         true,
         {rec("A", "/m/a.mp3")}},
        {"byte-order mark before the header",
         "a.txt",
         "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,A\r\n/m/a.mp3\r\n",
         true,
         {rec("A", "/m/a.mp3")}},
        {"byte-order mark before a bare path",
         "a.m3u",
         "\xEF\xBB\xBF/m/Eins.mp3\r\n",
         true,
         {rec("Eins", "/m/Eins.mp3")}},
        {"no header, name ends in .M3U",
         "liste.M3U",
         "/m/Eins.mp3\r\n",
         true,
         {rec("Eins", "/m/Eins.mp3")}},
        {"no header, name ends in .m3U8",
         "liste.m3U8",
         "/m/Eins.mp3",
         true,
         {rec("Eins", "/m/Eins.mp3")}},
        {"first line a path, other name: not a playlist",
         "liste.txt",
         "/m/Eins.mp3\r\n#EXTINF:1,A\r\n/m/a.mp3\r\n",
         false,
         {}},
        {"empty first line: not a playlist", "liste.txt", "\r\n#EXTM3U\r\n/m/a.mp3\r\n", false, {}},
        {"song file by mistake: not a playlist",
         "lied.mp3",
         bytesOf("ID3\x03\0\0\0\0\x0f\x76#EXTINF:1,A\r\n/m/a.mp3\r\n"),
         false,
         {}},
        {"empty file: not a playlist", "leer.txt", "", false, {}},
        {"empty file named .m3u: an empty playlist", "leer.m3u", "", true, {}},
        {"Ctrl-Z ends the file",
         "a.m3u",
         "#EXTM3U\r\n#EXTINF:1,A\r\n/m/a.mp3\x1A\r\n#EXTINF:2,B\r\n/m/b.mp3\r\n",
         true,
         {rec("A", "/m/a.mp3")}},
        {"Ctrl-Z first: not a playlist", "a.txt", "\x1A#EXTM3U\r\n/m/a.mp3\r\n", false, {}},
        {"EXTINF in any case",
         "a.m3u",
         "#extinf:1,klein\r\n/m/a.mp3\r\n",
         true,
         {rec("klein", "/m/a.mp3")}},
        {"EXTINF without comma is the title",
         "a.m3u",
         "#EXTINF:Nur Titel\r\n/m/a.mp3\r\n",
         true,
         {rec("Nur Titel", "/m/a.mp3")}},
        {"EXTINF with only a length gives no title",
         "a.m3u",
         "#EXTINF:-1\r\n/m/Datei.mp3\r\n#EXTINF:\r\n/m/Zwei.mp3\r\n",
         true,
         {rec("Datei", "/m/Datei.mp3"), rec("Zwei", "/m/Zwei.mp3")}},
        {"empty title after the comma stays empty",
         "a.m3u",
         "#EXTINF:3,\r\n/m/Datei.mp3\r\n",
         true,
         {rec("", "/m/Datei.mp3")}},
        {"tags removed, letters kept",
         "a.m3u",
         "#EXTINF:1,Lied (x1a) live\r\n/m/1.mp3\r\n#EXTINF:1,Zwei(x1d)\r\n/m/2.mp3\r\n"
         "#EXTINF:1,Drei (x1e)\r\n/m/3.mp3\r\n/m/Vier(x1b).mp3\r\n",
         true,
         {rec("Lied  live", "/m/1.mp3", 'a'), rec("Zwei", "/m/2.mp3", 'd'),
          rec("Drei ", "/m/3.mp3", 0), rec("Vier", "/m/Vier(x1b).mp3", 'b')}},
        {"NUL bytes and invalid UTF-8 in a title are kept",
         "a.m3u",
         bytesOf("#EXTINF:1,A\0B\xFF\xC3(\r\n/m/\xE4.mp3\r\n"),
         true,
         {rec(bytesOf("A\0B\xFF\xC3("), bytesOf("/m/\xE4.mp3"))}},
        {"300-byte path and title stay whole",
         "a.m3u",
         "#EXTINF:1," + kLongTitle + "\r\n" + kLongPath + "\r\n",
         true,
         {rec(kLongTitle, kLongPath)}},
        {"local file URIs give their paths, other URIs stand as they are",
         "a.m3u",
         "#EXTINF:1,A\r\nfile:///m/a%20b%0D%0A%1A%e4.mp3\r\nFILE://LocalHost/m/c.mp3\r\n"
         "file:///m/100%.mp3\r\nfile:///m/%4x%4\r\n#EXTINF:1,D\r\nfile://server/m/d.mp3\r\n"
         "#EXTINF:1,E\r\nhttp://radio.example/strom\r\ncdda://7\r\n",
         true,
         {rec("A", "/m/a b\r\n\x1A\xE4.mp3"), rec("c", "/m/c.mp3"), rec("100%", "/m/100%.mp3"),
          rec("%", "/m/%4x%4"), rec("D", "file://server/m/d.mp3"),
          rec("E", "http://radio.example/strom"), rec("7", "cdda://7")}},
    };
}

TEST(ReadPlaylist, Cases) {
    TempDir dir;
    for (const ReadCase& c : readCases()) {
        SCOPED_TRACE(c.name);
        // Each case's bytes are written under its own file name, since the name ending can decide
        // whether the file counts as a playlist.
        const PlaylistReadResult result = readPlaylist(dir.write(c.fileName, c.bytes));
        EXPECT_EQ(result.isPlaylist, c.isPlaylist);
        EXPECT_EQ(result.records, c.records);
        // Every case must read without an error code, the refused ones included.
        EXPECT_EQ(result.readError, 0);
    }
}

TEST(ReadPlaylist, ExampleFixture) {
    const PlaylistReadResult result = readPlaylist(kFixtures + "/example.m3u");
    ASSERT_TRUE(result.isPlaylist);
    EXPECT_EQ(result.records, (std::vector{rec("Band - Lied", "/musik/lied.mp3"),
                                           rec("Band, Die - Lied", "/musik/die.mp3")}));
}

TEST(ReadPlaylist, RelativePathsJoinThePlaylistsFolder) {
    TempDir dir;
    const std::string bytes =
        "#EXTM3U\r\n#EXTINF:1,A\r\nsub/a.mp3\r\n../b.mp3\r\n./c d.mp3\r\n/abs/e.mp3\r\n";
    ::mkdir((dir.path() + "/lists").c_str(), 0755);
    const auto expectedIn = [](const std::string& base) {
        return std::vector{rec("A", base + "/lists/sub/a.mp3"), rec("b", base + "/lists/../b.mp3"),
                           rec("c d", base + "/lists/./c d.mp3"), rec("e", "/abs/e.mp3")};
    };
    // Relative paths are joined to the playlist's folder without normalising, so ../ and ./ stay
    // in the path. An absolute path is kept as it is.
    EXPECT_EQ(readPlaylist(dir.write("lists/x.m3u", bytes)).records, expectedIn(dir.path()));

    // A playlist named relative to the working directory still gives absolute
    // paths, so they do not depend on where the program stands later.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // The expected base is read back from the system rather than taken from dir.path(), since the
    // working directory as reported may spell the same folder differently.
    const std::string cwd = fs::current_path().string();
    PlaylistReadResult relative;
    EXPECT_NO_THROW(relative = readPlaylist("lists/x.m3u"));
    fs::current_path(before);
    EXPECT_EQ(relative.records, expectedIn(cwd));
}

TEST(ReadPlaylist, HugeLinesBinaryJunkAndSpecialFilesDoNotBreakIt) {
    TempDir dir;
    // A 10 MiB title on one line must come back at full length.
    const std::string title(10 * 1024 * 1024, 'x');
    const PlaylistReadResult big =
        readPlaylist(dir.write("big.m3u", "#EXTINF:1," + title + "\n/m/a.mp3"));
    ASSERT_EQ(big.records.size(), 1u);
    EXPECT_EQ(big.records[0].title.size(), title.size());
    EXPECT_EQ(big.records[0].path, "/m/a.mp3");

    // A name that says playlist on binary bytes: lines are whatever the bytes give.
    std::string junk;
    for (int i = 0; i < 200000; ++i) {
        // (i·7919) mod 251 spreads the byte values 0 to 250. The value 26 is Ctrl-Z, which would
        // end the file at once, so it is replaced with 0 to keep the junk read to its end.
        junk.push_back(static_cast<char>((i * 7919) % 251 == 26 ? 0 : (i * 7919) % 251));
    }
    const PlaylistReadResult noise = readPlaylist(dir.write("noise.m3u", junk));
    // The .m3u name alone makes it a playlist, whatever the bytes are.
    EXPECT_TRUE(noise.isPlaylist);
    EXPECT_FALSE(noise.records.empty());
}

// A path line with a NUL byte would name the file before the NUL, another
// song: it names no file at all.
TEST(ReadPlaylist, PathLineWithANulNamesNoFile) {
    TempDir dir;
    const std::string other = dir.write("a.mp3", "x");
    const PlaylistReadResult result =
        readPlaylist(dir.write("liste.m3u", "#EXTM3U\n#EXTINF:1,Falsch\n" + other +
                                                std::string(1, '\0') + "b.mp3\nzwei.mp3\n"));
    ASSERT_EQ(result.records.size(), 2u);
    EXPECT_EQ(result.records[0].title, "Falsch");
    // The kept path has no NUL in it and names nothing on disk.
    EXPECT_EQ(result.records[0].path.find('\0'), std::string::npos);
    EXPECT_NE(::access(result.records[0].path.c_str(), F_OK), 0);
    // The line after the bad one is still read as its own record.
    EXPECT_EQ(result.records[1].path, dir.path() + "/zwei.mp3");  // the next line is itself again
}

// What is no playlist file is refused at once with a German text, never read:
// a pipe whose writer keeps it open would block, a device never end, and a
// file past the size limit would take all memory.
TEST(ReadPlaylist, SpecialAndHugeFilesAreRefusedAtOnce) {
    TempDir dir;
    const std::string fifo = dir.path() + "/fifo.m3u";
    // A FIFO, a symlink to /dev/zero and a sparse file one byte over kMaxPlaylistBytes all carry
    // playlist names.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.path() + "/x.m3u";
    fs::create_symlink("/dev/zero", zero);
    const std::string huge = dir.write("riesig.m3u", "#EXTM3U\n");
    // truncate() makes the file large without writing its bytes.
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxPlaylistBytes + 1)), 0);

    // A writer holds the pipe open without writing, until the read has ended
    // or a bounded wait has passed (then it writes a header and lets go).
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::mutex mutex;
    std::condition_variable readEnded;
    bool ended = false;
    // If the read has not ended after 5 s, the holder writes a header and closes the FIFO, so a
    // blocking read returns and the test fails instead of hanging.
    std::thread holder([&] {
        std::unique_lock lock(mutex);
        if (!readEnded.wait_for(lock, std::chrono::seconds(5), [&] { return ended; })) {
            (void)!::write(writer, "#EXTM3U\n", 8);
        }
        ::close(writer);
    });

    const struct {
        std::string path;
        int code;
    } cases[] = {{fifo, kNotARegularFile}, {zero, kNotARegularFile}, {huge, EFBIG}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            readPlaylist(c.path);
            ADD_FAILURE() << "read without an error";
        } catch (const IoError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.path(), c.path);
            // The message must be specific, not the generic I/O error text.
            EXPECT_EQ(std::string(error.what()).find("E/A-Fehler"), std::string::npos);
        } catch (const std::exception& error) {
            // Any other exception, such as running out of memory on the huge file or /dev/zero,
            // counts as a failure.
            ADD_FAILURE() << error.what();  // out of memory, for one
        }
        // Once the FIFO case is done, the holder is woken to close its end without writing.
        if (c.path == fifo) {
            const std::lock_guard lock(mutex);
            ended = true;
            readEnded.notify_one();
        }
    }
    // The holder must be joined before `mutex`, `ended` and `writer` go out of scope.
    holder.join();
}

TEST(ReadPlaylist, OpenFailuresThrowWithErrnoAndPath) {
    TempDir dir;
    const std::string file = dir.write("liste.m3u", "#EXTM3U\r\n");
    const std::string missing = dir.path() + "/fehlt.m3u";
    const struct {
        std::string path;
        int code;
    } cases[] = {{missing, ENOENT}, {file + "/x.m3u", ENOTDIR}, {dir.path(), EISDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            readPlaylist(c.path);
            ADD_FAILURE() << "no error";
        } catch (const IoError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.path(), c.path);
        }
    }

    ::chmod(dir.path().c_str(), 0755);
    ::chmod(file.c_str(), 0200);
    // The read runs through runInChild, and errorOf gives the error code the read raised.
    EXPECT_EQ(runInChild([&] { return errorOf([&] { readPlaylist(file); }); }, true), EACCES);
}

TEST(PlaylistEntry, CdTrackUrisGiveCdEntriesEverythingElseSongEntries) {
    const struct {
        std::string path;
        std::string entry;
    } cases[] = {
        {"cdda://7", MakeCDEntry(7)},
        {"cdda://12", MakeCDEntry(12)},
        {"cdda://0", MakeCDEntry(0)},
        {"cdda://99", MakeCDEntry(99)},
        {"cdda://07", MakeSongEntry("Titel", "cdda://07")},
        {"cdda://100", MakeSongEntry("Titel", "cdda://100")},
        {"cdda://", MakeSongEntry("Titel", "cdda://")},
        {"cdda://7x", MakeSongEntry("Titel", "cdda://7x")},
        {"/m/cdda://7", MakeSongEntry("Titel", "/m/cdda://7")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(playlistEntry(rec("Titel", c.path)), c.entry);
    }
}

// ---- category tags ---------------------------------------------------------

TEST(CategoryTag, RemovesFiveBytesAndGivesTheLetter) {
    // A tag starts at "(x1" and takes up to five bytes, ending early at the end of the title. Only
    // a following lowercase a to d gives a letter. Any other byte there is still removed, with 0
    // returned.
    const struct {
        std::string title;
        std::string rest;
        char letter;
    } cases[] = {
        {"Lied (x1a) live", "Lied  live", 'a'},
        {"Lied (x1b)", "Lied ", 'b'},
        {"(x1c)Lied", "Lied", 'c'},
        {"Lied (x1d)(x1a)", "Lied (x1a)", 'd'},  // only the first tag counts
        {"Lied (x1e)", "Lied ", 0},
        {"Lied (x1A)", "Lied ", 0},
        {"Lied (x17)", "Lied ", 0},
        {"Lied (x1a", "Lied ", 'a'},  // ends before the fifth byte
        {"Lied (x1", "Lied ", 0},     // no letter at all
        {"Lied (x2a)", "Lied (x2a)", 0},
        {"Lied", "Lied", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::string title = c.title;
        EXPECT_EQ(removeCategoryTag(title), c.letter);
        EXPECT_EQ(title, c.rest);
    }
}

// ---- placement -------------------------------------------------------------

// The placement rule one record at a time, as the overview list takes it.
std::vector<std::string> placeOneByOne(std::vector<std::string> list,
                                       const std::vector<PlaylistRecord>& records,
                                       std::array<std::size_t, 4>& counters) {
    // counters[k] is the row where the next letter-k entry goes. Inserting there pushes every
    // later group down by one, so counters k to 3 all rise. From {0,0,0,0}, a 'b' at row 0 gives
    // {0,1,1,1}, and then an 'a' at row 0 gives {1,2,2,2}. Untagged and non-a..d records go to the
    // end.
    for (const PlaylistRecord& record : records) {
        const std::string entry = MakeSongEntry(record.title, record.path);
        if (record.category >= 'a' && record.category <= 'd') {
            const std::size_t letter = static_cast<std::size_t>(record.category - 'a');
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(counters[letter]), entry);
            for (std::size_t later = letter; later < 4; ++later) {
                ++counters[later];
            }
        } else {
            list.push_back(entry);
        }
    }
    return list;
}

std::vector<std::string> applyBlocks(std::vector<std::string> list,
                                     const std::vector<InsertBlock>& blocks) {
    // Blocks apply in order, each row counted in the list as it stands after the earlier blocks.
    // The EXPECT flags a row past the end, and the min keeps the insert in range anyway.
    for (const InsertBlock& block : blocks) {
        EXPECT_LE(block.row, list.size());
        const std::size_t row = std::min(block.row, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(row), block.entries.begin(),
                    block.entries.end());
    }
    return list;
}

std::vector<std::string> titlesOf(const std::vector<std::string>& entries) {
    std::vector<std::string> titles;
    for (const std::string& entry : entries) {
        titles.push_back(EntryTitle(entry));
    }
    return titles;
}

TEST(OverviewPlacement, TaggedFixtureOrdersByLetterAndQueueKeepsFileOrder) {
    const PlaylistReadResult result = readPlaylist(kFixtures + "/tagged.m3u");
    ASSERT_EQ(result.records.size(), 5u);

    CategoryCounters counters;
    const std::vector<std::string> overview =
        applyBlocks({}, planOverviewPlacement(0, result.records, counters));
    // EntryTitle stops at the first run of five blanks, so "Drei " reads as "Drei".
    EXPECT_EQ(titlesOf(overview),
              (std::vector<std::string>{"Eins", "Lied  live", "Zwei", "Drei", "Ohne"}));
    // The counters end where each letter group ends in the finished list.
    EXPECT_EQ(counters.value, (std::array<std::size_t, 4>{2, 3, 4, 4}));
    EXPECT_EQ(overview[0], MakeSongEntry("Eins", "/musik/eins.mp3"));

    // The queue takes the records in file order, with no grouping by letter.
    EXPECT_EQ(titlesOf(queueEntries(result.records)),
              (std::vector<std::string>{"Drei", "Eins", "Ohne", "Zwei", "Lied  live"}));
}

// Letters, no letters, letters outside a..d and tags at odd places, mixed.
const char kMixed[] =
    "#EXTM3U\r\n"
    "#EXTINF:1,d1 (x1d)\r\n/m/d1.mp3\r\n"
    "#EXTINF:1,u1\r\n/m/u1.mp3\r\n"
    "#EXTINF:1,b1 (x1b)\r\n/m/b1.mp3\r\n"
    "#EXTINF:1,a1 (x1a)\r\n/m/a1.mp3\r\n"
    "#EXTINF:1,e1 (x1e)\r\n/m/e1.mp3\r\n"
    "#EXTINF:1,c1 (x1c)\r\n/m/c1.mp3\r\n"
    "#EXTINF:1,b2 (x1b)\r\n/m/b2.mp3\r\n"
    "/m/u2.mp3\r\n"
    "#EXTINF:1,(x1a)a2\r\n/m/a2.mp3\r\n"
    "#EXTINF:1,d2(x1d)\r\n/m/d2.mp3\r\n"
    "#EXTINF:1,x1 (x1\r\n/m/x1.mp3\r\n"
    "#EXTINF:1,a3 (x1a)\r\n/m/a3.mp3\r\n"
    "#EXTINF:1,D1 (x1D)\r\n/m/D1.mp3\r\n"
    "#EXTINF:1,c2 (x1c)\r\n/m/c2.mp3\r\n"
    "#EXTINF:1,b3 (x1b)\r\n/m/b3.mp3\r\n";

TEST(OverviewPlacement, BlocksGiveTheSameListAsOneByOne) {
    TempDir dir;
    const std::vector<PlaylistRecord> records =
        readPlaylist(dir.write("mixed.m3u", kMixed)).records;
    ASSERT_EQ(records.size(), 15u);

    const struct {
        std::size_t existing;
        std::array<std::size_t, 4> counters;
    } cases[] = {
        {0, {0, 0, 0, 0}},  // an emptied list
        {6, {0, 0, 0, 0}},  // the append option: counters reset, rows already there
        {9, {1, 3, 3, 7}},  // counters left by an earlier load
        {9, {2, 2, 9, 9}}, {4, {4, 4, 4, 4}},
    };
    // The cases cover an empty list, existing rows with zeroed counters, and counters left over by
    // an earlier load.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "existing " << c.existing << ", counters " << c.counters[0] << c.counters[1]
                     << c.counters[2] << c.counters[3]);
        std::vector<std::string> existing;
        for (std::size_t i = 0; i < c.existing; ++i) {
            existing.push_back("alt " + std::to_string(i));
        }
        std::array<std::size_t, 4> referenceCounters = c.counters;
        const std::vector<std::string> expected =
            placeOneByOne(existing, records, referenceCounters);

        CategoryCounters counters{c.counters};
        const std::vector<InsertBlock> blocks =
            planOverviewPlacement(existing.size(), records, counters);
        // The whole load is placed in at most five block inserts.
        EXPECT_LE(blocks.size(), 5u);
        EXPECT_EQ(applyBlocks(existing, blocks), expected);
        EXPECT_EQ(counters.value, referenceCounters);

        // Loading the same file again without a reset goes on from those counters.
        std::vector<std::string> twice = placeOneByOne(expected, records, referenceCounters);
        EXPECT_EQ(applyBlocks(expected, planOverviewPlacement(expected.size(), records, counters)),
                  twice);
        EXPECT_EQ(counters.value, referenceCounters);
    }
}

TEST(OverviewPlacement, EmptyListLetterOrderThenUntaggedInFileOrder) {
    TempDir dir;
    CategoryCounters counters;
    const std::vector<std::string> list = applyBlocks(
        {}, planOverviewPlacement(0, readPlaylist(dir.write("m.m3u", kMixed)).records, counters));
    // Groups a to d come first, each in file order, then every other record in file order. That
    // includes e1, x1 with its cut-short tag, and D1 with its uppercase letter.
    EXPECT_EQ(titlesOf(list),
              (std::vector<std::string>{"a1", "a2", "a3", "b1", "b2", "b3", "c1", "c2", "d1", "d2",
                                        "u1", "e1", "u2", "x1", "D1"}));
    // The counters are cumulative: 3 a's, then 3 b's up to 6, 2 c's up to 8 and 2 d's up to 10.
    EXPECT_EQ(counters.value, (std::array<std::size_t, 4>{3, 6, 8, 10}));
}

TEST(OverviewPlacement, CountersPastTheEndAreClampedToIt) {
    TempDir dir;
    const std::vector<PlaylistRecord> records = readPlaylist(dir.write("m.m3u", kMixed)).records;
    const std::vector<std::string> existing{"alt 0", "alt 1", "alt 2", "alt 3", "alt 4"};

    CategoryCounters wild{{9, 2, 12, 3}};
    const std::vector<InsertBlock> blocks = planOverviewPlacement(existing.size(), records, wild);

    std::array<std::size_t, 4> atEnd{5, 5, 5, 5};
    // The result matches a placement that starts with every counter at the end, 5. So the counters
    // below 5 (2 and 3) are raised as well as 9 and 12 lowered.
    EXPECT_EQ(applyBlocks(existing, blocks), placeOneByOne(existing, records, atEnd));
    EXPECT_EQ(wild.value, atEnd);
}

TEST(OverviewPlacement, NoRecordsNoBlocks) {
    CategoryCounters counters{{1, 2, 3, 4}};
    // Without records there are no blocks, and the counters keep their values until reset() zeroes
    // them.
    EXPECT_TRUE(planOverviewPlacement(4, {}, counters).empty());
    EXPECT_EQ(counters.value, (std::array<std::size_t, 4>{1, 2, 3, 4}));
    counters.reset();
    EXPECT_EQ(counters.value, (std::array<std::size_t, 4>{}));
}

}  // namespace
}  // namespace sonavik
