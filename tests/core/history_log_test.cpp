/*
 * Checks the history log end to end: historyLogPath picks the file under HOME or, when HOME is
 * unset or empty, under the password-database home; ensureHistoryLog creates it holding only the
 * M3U header; appendHistoryRecord adds two-line EXTINF records with CRLF endings. Failures that
 * need a changed process state (folder modes, a file-size rlimit, an ignored SIGXFSZ) go through
 * runInChild, and errorOf turns a thrown IoError into its errno. What was appended is also read
 * back through readPlaylist. A failed append must leave the log byte for byte as it was.
 */
#include "core/history_log.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/io_error.h"
#include "core/playlist.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace sonavik {
namespace {

using test::errorOf;
using test::readFile;
using test::runInChild;
using test::ScopedEnv;
using test::TempDir;

namespace fs = std::filesystem;

TEST(HistoryLogPath, HomeFolderOrPasswordDatabase) {
    {
        // With HOME set, the log is log.m3u directly inside that folder.
        ScopedEnv home("HOME", "/tmp/sonavik-home");
        EXPECT_EQ(historyLogPath(), "/tmp/sonavik-home/log.m3u");
    }
    {
        // A trailing slash on HOME is not doubled in the joined path.
        ScopedEnv home("HOME", "/tmp/sonavik-home/");
        EXPECT_EQ(historyLogPath(), "/tmp/sonavik-home/log.m3u");
    }
    // The expected fallback is built the same way from the password-database entry of the current
    // uid, trimming one trailing slash.
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    std::string fromDatabase = user->pw_dir;
    if (fromDatabase.ends_with('/')) {
        fromDatabase.pop_back();
    }
    fromDatabase += "/log.m3u";
    // Both an unset HOME (nullptr) and an empty one must fall back to the database folder.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv home("HOME", value);
        EXPECT_EQ(historyLogPath(), fromDatabase);
    }
}

TEST(EnsureHistoryLog, CreatesHeaderOnlyWhenMissing) {
    TempDir dir;
    const std::string log = dir.path() + "/log.m3u";
    // A missing log gets exactly the header line and nothing else.
    ensureHistoryLog(log);
    EXPECT_EQ(readFile(log), "#EXTM3U\r\n");

    // An existing log, whatever it holds, is left exactly as it is.
    const std::string kept = "#EXTM3U\r\n#EXTINF:1,A\r\n/m/a.mp3\r\nno line end";
    std::ofstream(log, std::ios::binary | std::ios::trunc) << kept;
    ensureHistoryLog(log);
    EXPECT_EQ(readFile(log), kept);
}

TEST(EnsureHistoryLog, FailuresThrowWithErrnoAndPath) {
    TempDir dir;
    // The parent folder does not exist, so creation fails with ENOENT; ensureHistoryLog makes no
    // folders, and the IoError carries the exact path it was given.
    const std::string inMissingFolder = dir.path() + "/fehlt/log.m3u";
    try {
        ensureHistoryLog(inMissingFolder);
        ADD_FAILURE() << "no error";
    } catch (const IoError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.path(), inMissingFolder);
    }

    ::chmod(dir.path().c_str(), 0555);
    // The folder was just made read-only (0555), so creating a file in it must fail with EACCES
    // and leave no file behind.
    const std::string inReadOnlyFolder = dir.path() + "/log.m3u";
    EXPECT_EQ(
        runInChild([&] { return errorOf([&] { ensureHistoryLog(inReadOnlyFolder); }); }, true),
        EACCES);
    EXPECT_FALSE(fs::exists(inReadOnlyFolder));
}

TEST(AppendHistoryRecord, WritesWholeRecordsThatReadBack) {
    TempDir dir;
    const std::string log = dir.path() + "/log.m3u";
    ensureHistoryLog(log);
    // Durations are given in milliseconds and cut down to whole seconds, not rounded: 215999 gives
    // 215 and 999 gives 0. Commas after the first one stay part of the title.
    appendHistoryRecord(log, 215999, "Band - Lied", "/musik/lied.mp3");
    appendHistoryRecord(log, 999, "Band, Die - Lied", "/musik/die.mp3");
    // Two songs: the header and two lines for each.
    EXPECT_EQ(readFile(log),
              "#EXTM3U\r\n"
              "#EXTINF:215,Band - Lied\r\n/musik/lied.mp3\r\n"
              "#EXTINF:0,Band, Die - Lied\r\n/musik/die.mp3\r\n");

    // Line breaks and Ctrl-Z inside a field would tear the record apart.
    appendHistoryRecord(log, 1000, "Zwei\r\nZeilen\x1A", "/m/a\nb.mp3");
    // 1000 ms gives 1; each CR, LF and Ctrl-Z becomes one blank, so "Zwei\r\nZeilen\x1A" turns
    // into "Zwei  Zeilen " and the path loses its LF the same way.
    EXPECT_TRUE(readFile(log).ends_with("#EXTINF:1,Zwei  Zeilen \r\n/m/a b.mp3\r\n"));
    // A NUL byte is no text: it never reaches the log.
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL in the strings; a plain char pointer would end them at
    // that byte.
    appendHistoryRecord(log, 1000, "Null\0Byte"s, "/m/a\0b.mp3"s);
    EXPECT_EQ(readFile(log).find('\0'), std::string::npos);
}

TEST(AppendHistoryRecord, LogReadsBackAsTheSameTitlesAndPaths) {
    TempDir dir;
    const std::string log = dir.path() + "/log.m3u";
    ensureHistoryLog(log);
    // Cases include commas, raw non-UTF-8 bytes, an empty title and a 300-byte title and path;
    // each must come back unchanged.
    const std::vector<PlaylistRecord> played{
        {"Band - Lied", "/musik/lied.mp3", 0},
        {"Band, Die - Lied", "/musik/die.mp3", 0},
        {"Ünïcödé \xE4 Latin-1", "/musik/\xC3\xA4/\xE4.mp3", 0},
        {"", "/musik/ohne titel.mp3", 0},
        {std::string(300, 't'), "/musik/" + std::string(300, 'p') + ".mp3", 0},
    };
    for (const PlaylistRecord& song : played) {
        appendHistoryRecord(log, 180000, song.title, song.path);
    }
    const PlaylistReadResult back = readPlaylist(log);
    EXPECT_TRUE(back.isPlaylist);
    EXPECT_EQ(back.readError, 0);
    EXPECT_EQ(back.records, played);
}

TEST(AppendHistoryRecord, FailuresLeaveTheLogByteIdentical) {
    TempDir dir;
    const std::string log = dir.path() + "/log.m3u";
    ensureHistoryLog(log);
    appendHistoryRecord(log, 1000, "Erstes", "/m/erstes.mp3");
    const std::string before = readFile(log);
    const auto append = [&] {
        return errorOf([&] { appendHistoryRecord(log, 2000, "Zweites", "/m/zweites.mp3"); });
    };

    // The file grows past its size limit in the middle of the record: the
    // part that went out is taken back.
    const int tooBig = runInChild(
        [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            // The limit sits 10 bytes past the current size, less than the second record needs, so
            // the write stops partway. SIGXFSZ is ignored at 145 so that the write reports EFBIG
            // instead of ending the process.
            const rlimit limit{static_cast<rlim_t>(before.size() + 10),
                               static_cast<rlim_t>(before.size() + 10)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            return append();
        },
        false);
    EXPECT_EQ(tooBig, EFBIG);
    // The bytes that did get written were removed again, so the file equals its earlier contents.
    EXPECT_EQ(readFile(log), before);

    ::chmod(log.c_str(), 0444);
    ::chmod(dir.path().c_str(), 0755);
    // The folder is writable again, but the log itself is 0444, so opening it for append fails
    // with EACCES.
    EXPECT_EQ(runInChild(append, true), EACCES);
    EXPECT_EQ(readFile(log), before);
}

// The failures a log meets are told in words: a log that is a folder, a
// link loop, a name too long, a file-size limit.
TEST(AppendHistoryRecord, FailuresAreToldInWords) {
    TempDir dir;
    const std::string folder = dir.path() + "/ordner.m3u";
    fs::create_directory(folder);
    const std::string loop = dir.path() + "/schleife.m3u";
    // A link that points at itself, so any open of it hits a link loop.
    fs::create_symlink(loop, loop);
    const std::string full = dir.path() + "/voll.m3u";
    ensureHistoryLog(full);
    const struct {
        const char* what;
        std::string log;
        bool sizeLimit;
    } cases[] = {{"a folder", folder, false},
                 {"a link loop", loop, false},
                 {"a name too long", dir.path() + "/" + std::string(300, 'x') + ".m3u", false},
                 {"a file-size limit", full, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // 0: a sentence; 1: the bare number; 2: no error at all.
        const int told = runInChild(
            [&] {
                if (c.sizeLimit) {
                    std::signal(SIGXFSZ, SIG_IGN);
                    // A 1-byte limit is below the header already in the file, so any append
                    // exceeds it.
                    const rlimit limit{1, 1};
                    ::setrlimit(RLIMIT_FSIZE, &limit);
                }
                try {
                    appendHistoryRecord(c.log, 1000, "Lied", "/m/lied.mp3");
                } catch (const IoError& error) {
                    const std::string text = error.what();
                    // An empty message, or one that starts with the generic prefix, counts as the
                    // bare number; only other text counts as told in words.
                    return text.empty() || text.starts_with("E/A-Fehler") ? 1 : 0;
                }
                return 2;
            },
            false);
        EXPECT_EQ(told, 0);
    }
}

TEST(AppendHistoryRecord, MissingLogIsAnErrorAndNotCreated) {
    TempDir dir;
    const std::string log = dir.path() + "/log.m3u";
    try {
        appendHistoryRecord(log, 1000, "Lied", "/m/lied.mp3");
        ADD_FAILURE() << "no error";
    } catch (const IoError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.path(), log);
    }
    // Unlike ensureHistoryLog, appending never creates a missing log.
    EXPECT_FALSE(fs::exists(log));
    // Appending to a folder's path fails with EISDIR.
    EXPECT_EQ(errorOf([&] { appendHistoryRecord(dir.path(), 1000, "Lied", "/m/lied.mp3"); }),
              EISDIR);
}

}  // namespace
}  // namespace sonavik
