#include "core/folder_scan.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sonavik {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

// A fresh folder under the temporary directory: `root` is the tree to scan,
// `outside` a sibling for link targets that must not be scanned on their own.
class FolderScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sonavik-scan-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        m_base = pattern;
        m_root = m_base + "/root";
        fs::create_directories(m_root);
        fs::create_directories(m_base + "/outside");
    }

    void TearDown() override {
        // Locked folders must be opened again to be removed.
        for (const std::string& path : m_locked) {
            chmod(path.c_str(), 0755);
        }
        std::error_code ec;
        fs::remove_all(m_base, ec);
    }

    std::string at(const std::string& relative) const { return m_root + "/" + relative; }

    void file(const std::string& relative) {
        fs::create_directories(fs::path(at(relative)).parent_path());
        std::ofstream(at(relative)).put('x');
        ASSERT_TRUE(fs::is_regular_file(at(relative))) << relative;
    }

    void folder(const std::string& relative) { fs::create_directories(at(relative)); }

    void link(const std::string& relative, const std::string& target) {
        fs::create_directories(fs::path(at(relative)).parent_path());
        ASSERT_EQ(symlink(target.c_str(), at(relative).c_str()), 0) << std::strerror(errno);
    }

    // The found paths relative to the root, so expectations stay readable.
    Paths relative(const Paths& paths) const {
        Paths result;
        for (const std::string& path : paths) {
            EXPECT_EQ(path.rfind(m_root + "/", 0), 0u) << path;
            result.push_back(path.substr(std::min(path.size(), m_root.size() + 1)));
        }
        return result;
    }

    std::string m_base;
    std::string m_root;
    std::vector<std::string> m_locked;
};

TEST_F(FolderScanTest, SubFoldersFirstThenOwnSongs) {
    file("a.mp3");
    file("b.MP3");
    file("c.txt");
    file("x/d.mp3");

    const ScanResult result = scanFolder(m_root);
    EXPECT_EQ(relative(result.songs), (Paths{"x/d.mp3", "a.mp3", "b.MP3"}));
    EXPECT_TRUE(result.unreadable.empty());
}

TEST_F(FolderScanTest, KindIsWhatTheEntryIsNotWhatItsNameSays) {
    file("Best.Of/e.mp3");      // dots in a folder's name: still a folder
    file("Album.mp3/f.mp3");    // a folder named like a song is entered, not added
    file("README");             // a file without extension is no folder
    file("Live.2001");          // nor is a file with a dotted name
    file("Doppel/CD 1/g.mp3");  // depth first through nested folders
    file("Doppel/h.mp3");
    file("../outside/real.mp3");
    file("../outside/folder/i.mp3");
    link("linked.mp3", m_base + "/outside/real.mp3");    // a link to a song is a song
    link("to-folder", m_base + "/outside/folder");       // a linked folder is followed
    link("gone.mp3", m_base + "/outside/nothing.mp3");   // dangling: nothing to add
    ASSERT_EQ(mkfifo(at("pipe.mp3").c_str(), 0644), 0);  // not a regular file
    link("pipe-link.mp3", at("pipe.mp3"));               // nor what a link points to

    const ScanResult result = scanFolder(m_root);
    EXPECT_EQ(relative(result.songs),
              (Paths{"Album.mp3/f.mp3", "Best.Of/e.mp3", "Doppel/CD 1/g.mp3", "Doppel/h.mp3",
                     "to-folder/i.mp3", "linked.mp3"}));
    EXPECT_TRUE(result.unreadable.empty());
}

TEST_F(FolderScanTest, HiddenFoldersAreSkippedHiddenSongsAdded) {
    file(".hidden/h.mp3");
    file("../outside/folder/j.mp3");
    link(".linked", m_base + "/outside/folder");
    file(".secret.mp3");
    file("a.mp3");

    const ScanResult result = scanFolder(m_root);
    EXPECT_EQ(relative(result.songs), (Paths{".secret.mp3", "a.mp3"}));
}

TEST_F(FolderScanTest, EntriesInFileManagerOrder) {
    for (const char* name :
         {"track10.mp3", "track2.mp3", "Track1.mp3", "track02.mp3", "b.mp3", "B.mp3", "a.mp3"}) {
        file(name);
    }
    for (const char* name : {"Disc 10/s.mp3", "Disc 9/s.mp3", "disc 1/s.mp3"}) {
        file(name);
    }

    const ScanResult result = scanFolder(m_root);
    EXPECT_EQ(relative(result.songs),
              (Paths{"disc 1/s.mp3", "Disc 9/s.mp3", "Disc 10/s.mp3", "a.mp3", "B.mp3", "b.mp3",
                     "Track1.mp3", "track02.mp3", "track2.mp3", "track10.mp3"}));
}

TEST(NaturalNameLess, OrdersLikeAFileManager) {
    // Each pair is in strict order: first < second and not second < first.
    const std::vector<std::pair<std::string, std::string>> ordered = {
        {"a", "B"},
        {"B", "b"},  // equal but for case: bytes decide, so the order is total
        {"track2", "track10"},
        {"track02", "track2"},  // equal value: bytes decide
        {"0", "00"},
        {"x9y", "x10"},
        {"2", "10"},
        {"", "a"},
        {"a", "a0"},
        {"Disc 9", "disc 10"},
        {"\xC3\xA4"
         "b",
         "\xC3\x84"
         "c"},  // "äb" < "Äc": umlauts fold too
        {"\xC3\x84"
         "pfel",
         "\xC3\xA4"
         "pfel"},
        // Digit runs longer than any integer type.
        {"t99999999999999999999998", "t99999999999999999999999"},
        {"t9999999999999999999999", "t10000000000000000000000"},
    };
    for (const auto& [first, second] : ordered) {
        EXPECT_TRUE(naturalNameLess(first, second)) << first << " < " << second;
        EXPECT_FALSE(naturalNameLess(second, first)) << second << " !< " << first;
    }
    for (const char* name : {"", "a", "track10", "\xC3\x84"}) {
        EXPECT_FALSE(naturalNameLess(name, name)) << name;
    }
}

TEST_F(FolderScanTest, LinkedFoldersAreEnteredOnceSoLoopsEnd) {
    file("x/d.mp3");
    link("x/loop", "..");  // back to the root
    link("y", "x");        // the same folder a second way, later in the order
    file("a.mp3");

    // Stepped with a bound, so a scan that keeps going round fails instead of
    // running until the paths grow too long.
    FolderScan scan(m_root);
    Paths songs;
    for (int steps = 0; scan.step(1, songs); ++steps) {
        ASSERT_LT(steps, 100) << "the scan goes round the loop";
    }
    EXPECT_EQ(relative(songs), (Paths{"x/d.mp3", "a.mp3"}));
    EXPECT_TRUE(scan.unreadable().empty());
}

// A drop of "/" or of a folder with a link into the kernel's pseudo file
// systems: /proc alone leads into every process's folders and back to the
// root. Those trees are left out, wherever the scan meets them.
TEST_F(FolderScanTest, PseudoFileSystemsAreNotEntered) {
    file("a.mp3");
    link("proc", "/proc");
    link("sys", "/sys");
    link("dev", "/dev");
    link("x/fd", "/proc/self/fd");
    const struct {
        std::string root;
        Paths songs;
    } cases[] = {{m_root, {"a.mp3"}}, {"/proc", {}}, {"/sys", {}}, {"/dev", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root);
        FolderScan scan(c.root);
        Paths songs;
        for (int steps = 0; scan.step(64, songs); ++steps) {
            ASSERT_LT(steps, 100) << "the scan went into a pseudo file system";
        }
        EXPECT_EQ(relative(songs), c.songs);
        EXPECT_TRUE(scan.unreadable().empty());
    }
}

TEST_F(FolderScanTest, RootThatCannotBeOpenedIsNamedAndYieldsNothing) {
    file("plain.mp3");
    const struct {
        std::string root;
        int error;
    } cases[] = {
        {at("missing"), ENOENT},
        {at("plain.mp3"), ENOTDIR},
        {"", ENOENT},
    };
    for (const auto& c : cases) {
        const ScanResult result = scanFolder(c.root);
        EXPECT_TRUE(result.songs.empty()) << c.root;
        EXPECT_EQ(result.unreadable, Paths{c.root});
        EXPECT_EQ(result.unreadableErrors, std::vector<int>{c.error}) << c.root;
    }
}

TEST_F(FolderScanTest, PathsAreRootSlashName) {
    file("x/d.mp3");
    link("../via-link", m_root);

    EXPECT_EQ(scanFolder(m_root + "/").songs, Paths{m_root + "/x/d.mp3"});
    // The root is taken as given, a link is not resolved.
    EXPECT_EQ(scanFolder(m_base + "/via-link").songs, Paths{m_base + "/via-link/x/d.mp3"});
}

// A folder that goes away between being listed and being entered: opening it
// fails, it is named, and the scan goes on with the rest of the tree.
TEST_F(FolderScanTest, SubFolderThatCannotBeOpenedIsNamedAndTheRestScanned) {
    file("a/s.mp3");
    file("b/t.mp3");
    file("c.mp3");

    FolderScan scan(m_root);
    Paths songs;
    // A folder's sub-folders are entered only after its whole listing was
    // read; with one unit per step we stop right after the listing's three
    // entries, before "a" (let alone "b") is opened.
    while (scan.visited() < 3) {
        ASSERT_TRUE(scan.step(1, songs));
    }
    ASSERT_TRUE(songs.empty());
    fs::remove_all(at("b"));
    while (scan.step(1, songs)) {
    }

    EXPECT_EQ(relative(songs), (Paths{"a/s.mp3", "c.mp3"}));
    EXPECT_EQ(scan.unreadable(), Paths{at("b")});
    EXPECT_EQ(scan.unreadableErrors(), std::vector<int>{ENOENT});
}

// Permission bits do not stop root, so as root the scan runs in a child
// process that has given up its privileges.
ScanResult scanWithoutPrivileges(const std::string& root) {
    if (geteuid() != 0) {
        return scanFolder(root);
    }
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const gid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
            _exit(3);
        }
        const ScanResult result = scanFolder(root);
        std::string out;
        for (const std::string& song : result.songs) {
            out += "S" + song + '\n';
        }
        for (std::size_t i = 0; i < result.unreadable.size(); ++i) {
            out += "U" + std::to_string(result.unreadableErrors[i]) + " " + result.unreadable[i] +
                   '\n';
        }
        const bool written = write(fds[1], out.data(), out.size()) == ssize_t(out.size());
        _exit(written ? 0 : 4);
    }
    close(fds[1]);
    std::string in;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        in.append(buffer, std::size_t(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 3) {
        return {{}, {"no-privilege-drop"}, {}};
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ScanResult result;
    std::size_t start = 0;
    while (start < in.size()) {
        const std::size_t end = in.find('\n', start);
        const std::string line = in.substr(start, end - start);
        start = end + 1;
        if (line[0] == 'S') {
            result.songs.push_back(line.substr(1));
        } else {
            const std::size_t blank = line.find(' ');
            result.unreadableErrors.push_back(std::stoi(line.substr(1, blank - 1)));
            result.unreadable.push_back(line.substr(blank + 1));
        }
    }
    return result;
}

TEST_F(FolderScanTest, SubFolderWithoutPermissionIsNamedAndTheRestScanned) {
    file("a/s.mp3");
    file("locked/t.mp3");
    file("z/u.mp3");
    file("c.mp3");
    ASSERT_EQ(chmod(m_base.c_str(), 0755), 0);  // mkdtemp made it private
    ASSERT_EQ(chmod(at("locked").c_str(), 0), 0);
    m_locked.push_back(at("locked"));

    const ScanResult result = scanWithoutPrivileges(m_root);
    if (result.unreadable == Paths{"no-privilege-drop"}) {
        GTEST_SKIP() << "running as root and unable to drop privileges";
    }
    EXPECT_EQ(relative(result.songs), (Paths{"a/s.mp3", "z/u.mp3", "c.mp3"}));
    EXPECT_EQ(result.unreadable, Paths{at("locked")});
    EXPECT_EQ(result.unreadableErrors, std::vector<int>{EACCES});
}

TEST_F(FolderScanTest, StepsOfAnySizeGiveTheSameList) {
    file("a.mp3");
    file("Z.MP3");
    file("notes.txt");
    file("CD 2/01 Intro.mp3");
    file("CD 2/10 Outro.mp3");
    file("CD 2/2 Mitte.mp3");
    file("CD 10/x.mp3");
    file("Tief/er/und/tiefer/y.mp3");
    folder("Leer/auch leer");
    link("Tief/er/zurück", "../..");
    const ScanResult whole = scanFolder(m_root);
    ASSERT_EQ(whole.songs.size(), 7u);

    for (const std::size_t budget : {0, 1, 2, 3, 7, 100000}) {
        FolderScan scan(m_root);
        Paths songs;
        std::size_t steps = 0;
        bool more = true;
        while (more) {
            const std::size_t before = scan.visited();
            more = scan.step(budget, songs);
            ++steps;
            // No step does more than it was allowed to.
            ASSERT_LE(scan.visited() - before, std::max<std::size_t>(budget, 1)) << budget;
            ASSERT_EQ(scan.done(), !more);
            ASSERT_LT(steps, 1000u) << "the scan does not end";
        }
        EXPECT_EQ(songs, whole.songs) << "budget " << budget;
        EXPECT_TRUE(scan.unreadable().empty());
        EXPECT_EQ(scan.visited(), 17u) << "budget " << budget;
        if (budget <= 1) {
            EXPECT_GT(steps, scan.visited()) << "one step per entry at least";
        }
        EXPECT_FALSE(scan.step(budget, songs));
        EXPECT_EQ(songs.size(), whole.songs.size());
    }
}

TEST_F(FolderScanTest, DroppedPathKinds) {
    file("Lied.mp3");
    file("LIED2.MP3");
    file("liste.m3u");
    file("Liste2.M3U8");
    file("Musik/a.mp3");
    folder("Best.Of");
    folder("Album.mp3");
    file("README");
    file("c.txt");
    file("x.mp3.txt");
    file("y.m3u8x");
    link("linkdir", at("Musik"));

    const struct {
        std::string path;
        DroppedKind kind;
    } cases[] = {
        {at("Lied.mp3"), DroppedKind::Song},
        {at("LIED2.MP3"), DroppedKind::Song},
        {at("liste.m3u"), DroppedKind::Playlist},
        {at("Liste2.M3U8"), DroppedKind::Playlist},
        {at("Musik"), DroppedKind::Folder},
        {at("Musik/"), DroppedKind::Folder},
        {at("Best.Of"), DroppedKind::Folder},
        {at("Album.mp3"), DroppedKind::Folder},
        {at("linkdir"), DroppedKind::Folder},
        {at("README"), DroppedKind::Other},
        {at("c.txt"), DroppedKind::Other},
        {at("x.mp3.txt"), DroppedKind::Other},
        {at("y.m3u8x"), DroppedKind::Other},
        {at("missing"), DroppedKind::Other},
        {at("missing.mp3"), DroppedKind::Song},  // by name; opening it reports the error
        {"", DroppedKind::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyDroppedPath(c.path), c.kind) << c.path;
    }
}

TEST(HasMp3Extension, LooksAtTheFileNameOnly) {
    const struct {
        const char* path;
        bool mp3;
    } cases[] = {
        {"a.mp3", true},     {"/m/A.Mp3", true}, {"/m/b.MP3", true}, {".mp3", true},
        {"mp3", false},      {"a.mp4", false},   {"a.mp3 ", false},  {"a.mp3/", false},
        {"/x.mp3/b", false}, {"/x.mp3/", false}, {"", false},        {"a.m3u", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasMp3Extension(c.path), c.mp3) << c.path;
    }
}

}  // namespace
}  // namespace sonavik
