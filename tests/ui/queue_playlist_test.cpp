// Playlists read into the queue: appended in file order, the queue never
// emptied, a read error in the middle of the file reported after what was
// read has been added.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAction>
#include <QMessageBox>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <fstream>

#include "core/entry.h"
#include "core/io_error.h"
#include "ui/error_report.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

#include "support/test_windows.h"

using namespace sonavik;
using Windows = sonavik::test::TestWindows;
using sonavik::test::closeMessageBoxes;
using sonavik::test::plainMessages;
using sonavik::test::titles;

// A disk that fails in the middle of a file is hard to come by, so this test
// program provides its own read(): while a file is marked, the first read of
// it returns only its first bytes and every later read fails with EIO. All
// other reads go straight to the system call.
namespace {
// Loads playlist files into the player's queue and checks the rows added, both lists' scroll
// positions, that the overview stays untouched, and how a missing file and a failed read are
// reported. The three atomics are shared between the tests and the read() replacement below: a
// nonzero inode arms it, the byte limit caps the first read of that file, and the counter tells
// the first read from later ones. The read-error test sets the limit and clears the counter before
// storing the inode, and clears the inode straight after the load, so no other read is touched.
// fill() appends numbered rows in one block to prepare a list.
std::atomic<ino_t> g_failingInode{0};
std::atomic<std::size_t> g_bytesBeforeFailure{0};
std::atomic<int> g_readsOfFailing{0};
}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    const ino_t failing = g_failingInode.load();
    struct stat st {};
    // read() sees only a descriptor, so the file is recognised by its inode through fstat; with
    // nothing marked no fstat is made.
    if (failing != 0 && fstat(fd, &st) == 0 && st.st_ino == failing) {
        // The post-increment lets the first read of the marked file through, shortened, and fails
        // every later one.
        if (g_readsOfFailing++ > 0) {
            errno = EIO;
            return -1;
        }
        count = std::min(count, g_bytesBeforeFailure.load());
    }
    // The system call is made directly, since calling read() here would enter this function again.
    return syscall(SYS_read, fd, buffer, count);
}

namespace {

using Titles = std::vector<std::string>;

void fill(EntryList& list, int rows, const std::string& prefix) {
    std::vector<std::string> entries;
    for (int i = 0; i < rows; ++i) {
        entries.push_back(MakeSongEntry(prefix + std::to_string(i), "/m/r.mp3"));
    }
    // Inserting at Count() appends the block after any existing rows.
    list.insertBlock(list.Count(), std::move(entries));
}

}  // namespace

class QueuePlaylistTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir.path().toStdString() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

  private slots:
    void init() { qputenv("HOME", m_dir.path().toUtf8()); }

    void appendsInFileOrderAndKeepsBothListsInPlace() {
        // The run is repeated with neuelisten1 unticked and ticked, and the same result is
        // expected both times.
        for (const bool append : {false, true}) {
            Windows w;
            TForm2& p = w.player;
            w.overview.neuelisten1->setChecked(append);
            fill(*p.ListBox1, 300, "q");
            fill(*w.overview.ListBox1, 300, "o");
            p.ListBox1->setTopIndex(20);
            w.overview.ListBox1->setTopIndex(30);
            const std::string playlist = write("party.m3u",
                                               "#EXTM3U\r\n#EXTINF:215,Cee (x1c)\r\n/m/c.mp3\r\n"
                                               "#EXTINF:1,Ohne\r\n/m/o.mp3\r\n"
                                               "#EXTINF:1,Ay (x1a)\r\nrelativ/a.mp3\r\n");

            p.LoadQueuePlaylist(playlist);

            QCOMPARE(p.ListBox1->Count(), 303);
            const Titles all = titles(*p.ListBox1);
            const Titles tail(all.end() - 4, all.end());
            // The playlist rows follow the last old row in file order, untouched by any category
            // sorting.
            QCOMPARE(tail, (Titles{"q299", "Cee", "Ohne", "Ay"}));
            QCOMPARE(EntryPath(p.ListBox1->Strings(302)),
                     m_dir.path().toStdString() + "/relativ/a.mp3");
            QCOMPARE(p.ListBox1->TopIndex(), 20);
            QCOMPARE(w.overview.ListBox1->TopIndex(), 30);
            // The overview is not touched: its caption, its counters.
            QCOMPARE(w.overview.windowTitle(), TForm1::kInitialCaption);
            QCOMPARE(w.overview.categoryCounters().value[3], std::size_t{0});
        }
    }

    void fileThatIsNoPlaylistAddsNothing() {
        Windows w;
        fill(*w.player.ListBox1, 2, "q");
        w.player.LoadQueuePlaylist(write("notizen.txt", "Einkaufen\n/m/a.mp3\n"));
        // Neither a text file without the header nor an empty file adds a row; neither throws
        // either.
        w.player.LoadQueuePlaylist(write("leer.txt", ""));
        QCOMPARE(titles(*w.player.ListBox1), (Titles{"q0", "q1"}));
    }

    void missingPlaylistThrowsAndAddsNothing() {
        Windows w;
        fill(*w.player.ListBox1, 2, "q");
        const std::string missing = m_dir.path().toStdString() + "/fehlt.m3u";
        try {
            w.player.LoadQueuePlaylist(missing);
            QFAIL("a missing playlist was not reported");
        } catch (const IoError& e) {
            QCOMPARE(e.code(), ENOENT);
            // The error carries the system code and the path that failed, and the queue keeps its
            // two rows.
            QCOMPARE(e.path(), missing);
        }
        QCOMPARE(w.player.ListBox1->Count(), 2);
    }

    void readErrorKeepsWhatWasReadThenReports() {
        Windows w;
        fill(*w.player.ListBox1, 1, "q");
        const std::string head = "#EXTM3U\n#EXTINF:1,Eins\n/m/1.mp3\n#EXTINF:1,Zwei\n/m/2.mp3\n";
        const std::string playlist =
            write("kaputt.m3u", head + "#EXTINF:1,Drei\n/m/3.mp3\n#EXTINF:1,Vier\n/m/4.mp3\n");
        struct stat st {};
        // The inode is taken from the finished file, since the read hook matches on it.
        QCOMPARE(stat(playlist.c_str(), &st), 0);
        g_readsOfFailing = 0;
        // head.size() + 10 ends the first read inside the third record, so only the two complete
        // records are added.
        g_bytesBeforeFailure = head.size() + 10;  // into the third record
        g_failingInode = st.st_ino;

        // Guarded catches the failure that LoadQueuePlaylist throws and returns false; the error
        // box checked below is open by then.
        const bool ok = Guarded([&] { w.player.LoadQueuePlaylist(playlist); });
        // Disarmed at once so no later read of any file is cut short.
        g_failingInode = 0;

        QVERIFY(!ok);
        // At least two reads: the shortened one and the failing one that ends the load.
        QVERIFY(g_readsOfFailing >= 2);
        QCOMPARE(titles(*w.player.ListBox1), (Titles{"q0", "Eins", "Zwei"}));
        QCOMPARE(ErrorReport::lastError(),
                 QStringLiteral("Lese- oder Schreibfehler auf dem Datenträger."));
        QVERIFY(ErrorReport::currentErrorBox() != nullptr);
        QCOMPARE(ErrorReport::currentErrorBox()->informativeText(),
                 QString::fromStdString(playlist));
        ErrorReport::currentErrorBox()->close();
    }
};

QTEST_MAIN(QueuePlaylistTest)
#include "queue_playlist_test.moc"
