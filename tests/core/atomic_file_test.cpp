/*
 * Tests for replacing files as a set, making folders and clearing leftover temporaries.
 * replaceFiles writes each given file's content and puts it in place of the old file. A failure
 * before any rename leaves the old files and no temporary. A failing rename keeps the files
 * renamed before it. The last test forks a writer that replaces two lists in a loop and kills it
 * at a different point each round. It then checks that each list reads back as exactly one written
 * version, and that removeLeftoverTemporaries clears what the kill left.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/entry.h"
#include "core/kept_lists.h"
#include "core/m3u_writer.h"
#include "support/child_process.h"
#include "support/scratch.h"

namespace sonavik {
namespace {

using test::errorOf;
using test::readFile;
using test::runInChild;
using test::TempDir;

namespace fs = std::filesystem;

// The names form a set, so the order of the directory listing does not matter; comparing the whole
// set shows any temporary left behind.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
        names.insert(item.path().filename().string());
    }
    return names;
}

TEST(ReplaceFiles, ReplacesEveryFileAndLeavesNothingElse) {
    TempDir dir;
    const std::string a = dir.write("a.m3u", "alt a");
    const std::string b = dir.path() + "/b.m3u";  // new
    replaceFiles({{a, "neu a"}, {b, std::string(100000, 'b')}});
    EXPECT_EQ(readFile(a), "neu a");
    EXPECT_EQ(readFile(b), std::string(100000, 'b'));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.m3u", "b.m3u"}));

    // Empty content still replaces the file: it is left empty, not removed.
    replaceFiles({{a, ""}});
    EXPECT_EQ(readFile(a), "");
}

// Each way a write can fail leaves the old files and no temporary behind.
TEST(ReplaceFiles, FailuresKeepTheOldFilesAndLeaveNoTemporary) {
    const struct {
        const char* name;
        // Runs the replacement the way that fails; returns its IoError code.
        std::function<int(const std::string& folder, const std::vector<FileContent>&)> fail;
        int code;
    } cases[] = {
        {"the folder is read-only",
         [](const std::string& folder, const std::vector<FileContent>& files) {
             ::chmod(folder.c_str(), 0555);
             // Write permission on the folder is taken away before the call and given back
             // afterwards, so that TempDir can still remove the folder.
             const int code =
                 runInChild([&] { return errorOf([&] { replaceFiles(files); }); }, true);
             ::chmod(folder.c_str(), 0755);
             return code;
         },
         EACCES},
        {"the disk is full (a file-size limit)",
         [](const std::string&, const std::vector<FileContent>& files) {
             return runInChild(
                 [&] {
                     // By default SIGXFSZ kills a process that writes past RLIMIT_FSIZE; ignored,
                     // the write fails with EFBIG instead. The limit is set in a child so the test
                     // process keeps writing freely.
                     std::signal(SIGXFSZ, SIG_IGN);
                     const rlimit limit{4096, 4096};
                     ::setrlimit(RLIMIT_FSIZE, &limit);
                     return errorOf([&] { replaceFiles(files); });
                 },
                 false);
         },
         EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ::chmod(dir.path().c_str(), 0755);
        const std::string a = dir.write("a.m3u", "alt a");
        const std::string b = dir.write("b.m3u", "alt b");
        // Each file is 64 KiB, sixteen times the 4096-byte limit, so the first file's write
        // already fails.
        const std::string big(64 * 1024, 'n');
        EXPECT_EQ(c.fail(dir.path(), {{a, big}, {b, big}}), c.code);
        EXPECT_EQ(readFile(a), "alt a");
        EXPECT_EQ(readFile(b), "alt b");
        EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.m3u", "b.m3u"}));
    }
}

// Renames cannot be undone: the files before the one that fails are new.
TEST(ReplaceFiles, ANameTakenByAFolderFailsAtItsRename) {
    TempDir dir;
    const std::string a = dir.write("a.m3u", "alt a");
    const std::string b = dir.path() + "/b.m3u";
    ::mkdir(b.c_str(), 0755);
    try {
        replaceFiles({{a, "neu a"}, {b, "neu b"}});
        ADD_FAILURE() << "no error";
    } catch (const IoError& error) {
        // Renaming onto a directory fails for b, after a was already renamed into place.
        EXPECT_EQ(error.code(), EISDIR);
        EXPECT_EQ(error.path(), b);
    }
    EXPECT_EQ(readFile(a), "neu a");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"a.m3u", "b.m3u"}));
}

TEST(ReplaceFiles, MissingFolderIsAnErrorNamingTheFile) {
    TempDir dir;
    const std::string file = dir.path() + "/fehlt/a.m3u";
    try {
        replaceFiles({{file, "x"}});
        ADD_FAILURE() << "no error";
    } catch (const IoError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.path(), file);
    }
}

TEST(MakeFolders, MakesEveryMissingPartAndRefusesAFileOnTheWay) {
    TempDir dir;
    // A doubled slash and a trailing slash must both be accepted.
    const std::string deep = dir.path() + "/a/b//c/";
    makeFolders(deep);
    EXPECT_TRUE(fs::is_directory(dir.path() + "/a/b/c"));
    // A second call on an existing tree is no error.
    makeFolders(deep);  // already there

    const std::string file = dir.write("datei", "x");
    // A regular file in the way gives ENOTDIR, both for the file itself and for a path below it.
    EXPECT_EQ(errorOf([&] { makeFolders(file); }), ENOTDIR);
    EXPECT_EQ(errorOf([&] { makeFolders(file + "/unter"); }), ENOTDIR);
}

TEST(RemoveLeftoverTemporaries, RemovesOnlyTheTemporariesOfThatFile) {
    TempDir dir;
    // The expected result keeps ".pool.m3u.kurz" (4 characters after the name) and
    // ".pool.m3u.zulang7" (7 characters). Only the two six-character suffixes go, and never
    // another file's temporaries or names with a prefix.
    for (const char* name : {"pool.m3u", ".pool.m3u.a1B2c3", ".pool.m3u.ZZZZZZ", ".pool.m3u.kurz",
                             ".pool.m3u.zulang7", ".queue.m3u.a1B2c3", "x.pool.m3u.a1B2c3"}) {
        dir.write(name, "x");
    }
    removeLeftoverTemporaries(dir.path() + "/pool.m3u");
    EXPECT_EQ(namesIn(dir.path()),
              (std::set<std::string>{"pool.m3u", ".pool.m3u.kurz", ".pool.m3u.zulang7",
                                     ".queue.m3u.a1B2c3", "x.pool.m3u.a1B2c3"}));
    // A missing folder means nothing to remove and raises no error.
    removeLeftoverTemporaries(dir.path() + "/fehlt/pool.m3u");  // no folder: nothing to do
}

// A process killed at any moment of its writes leaves each list whole: as
// one of the versions it wrote, never a mix or a part.
TEST(ReplaceFiles, AKillDuringWritesLeavesWholeFiles) {
    TempDir dir;
    const std::string folder = dir.path() + "/state";
    // Version v: 20,000 entries that all name v, so a mix shows.
    const auto version = [](int v) {
        std::vector<std::string> entries;
        for (int i = 0; i < 20000; ++i) {
            entries.push_back(
                MakeSongEntry("Lied " + std::to_string(v),
                              "/musik/" + std::to_string(v) + "/" + std::to_string(i) + ".mp3"));
        }
        return entries;
    };
    // Any list that is not exactly one of the three versions gives -1, so both a mix and a cut-off
    // file count as a failure.
    const auto versionOf = [&](const std::vector<std::string>& entries) {
        for (int v = 0; v < 3; ++v) {
            if (entries == version(v)) {
                return v;
            }
        }
        return -1;
    };
    makeFolders(folder);
    // Made before the writes, so that the writes fill the writer's time.
    const std::vector<std::string> texts{playlistText(version(0)), playlistText(version(1)),
                                         playlistText(version(2))};

    // Reads one progress byte, waiting at most `ms`; false when none came.
    const auto progressed = [](int fd, int ms) {
        pollfd ready{fd, POLLIN, 0};
        char byte = 0;
        return ::poll(&ready, 1, ms) == 1 && ::read(fd, &byte, 1) == 1;
    };
    // Ten rounds spread the kill over ten points of one write cycle.
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t writer = ::fork();
        if (writer == 0) {
            ::close(progress[0]);
            for (int n = 0;; ++n) {
                // The writer cycles through versions 0, 1 and 2, so each write changes what the
                // files hold.
                const std::string& text = texts[static_cast<std::size_t>(n % 3)];
                replaceFiles({{folder + "/pool.m3u", text}, {folder + "/queue.m3u", text}});
                // Tells the test that a write is complete; the next begins.
                if (::write(progress[1], "w", 1) != 1) {
                    ::_exit(1);
                }
            }
        }
        ::close(progress[1]);
        // One write cycle timed, then the kill lands at another point of the
        // next one each round.
        ASSERT_TRUE(progressed(progress[0], 60000)) << "the writer does not write";
        const auto begin = std::chrono::steady_clock::now();
        ASSERT_TRUE(progressed(progress[0], 60000)) << "the writer does not write";
        const auto cycle = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - begin)
                               .count();
        // The wait is round/kRounds of the measured cycle; with a 200 ms cycle, round 3 kills 60
        // ms after a write ended. A progress byte that comes sooner ends the wait early, and the
        // result is ignored.
        progressed(progress[0], static_cast<int>(cycle * round / kRounds));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
        ::close(progress[0]);

        // readError 0 means both lists exist and were read whole, whatever version each is.
        const KeptLists kept = readKeptLists(folder);
        EXPECT_EQ(kept.readError, 0);
        EXPECT_NE(versionOf(kept.pool), -1);
        EXPECT_NE(versionOf(kept.queue), -1);
        // A killed writer may leave temporaries behind; after removing them only the two lists
        // remain.
        removeLeftoverTemporaries(folder + "/pool.m3u");
        removeLeftoverTemporaries(folder + "/queue.m3u");
        EXPECT_EQ(namesIn(folder), (std::set<std::string>{"pool.m3u", "queue.m3u"}));
    }
}

}  // namespace
}  // namespace sonavik
