// Files dropped from the file manager onto both windows: real drag events
// with a "text/uri-list", sent to the widget under the point (the list's
// viewport, a button, the options strip), reach the window's handler.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/entry.h"
#include "core/folder_scan.h"
#include "ui/error_report.h"
#include "ui/file_drop.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

#include "support/test_windows.h"

using namespace sonavik;
using Windows = sonavik::test::TestWindows;
using sonavik::test::closeMessageBoxes;
using sonavik::test::plainMessages;
using sonavik::test::titles;
namespace fs = std::filesystem;

namespace {

using Titles = std::vector<std::string>;

// Rows "r0".."r<n-1>" as song entries.
void fill(EntryList& list, int rows) {
    std::vector<std::string> entries;
    for (int i = 0; i < rows; ++i) {
        entries.push_back(MakeSongEntry("r" + std::to_string(i), "/m/r.mp3"));
    }
    list.insertBlock(list.Count(), std::move(entries));
}

// The middle of `row` as it is shown now, in the list's viewport coordinates.
QPoint rowPoint(const EntryList& list, int row) {
    return {20, (row - list.TopIndex()) * EntryList::kRowHeight + EntryList::kRowHeight / 2};
}

// Inside the list, below its last row (the list must not be full).
QPoint belowLastRow(const EntryList& list) {
    return {20, list.viewport()->height() - 3};
}

std::unique_ptr<QMimeData> uriList(const QByteArray& lines) {
    auto mime = std::make_unique<QMimeData>();
    mime->setData(QStringLiteral("text/uri-list"), lines);
    return mime;
}

std::unique_ptr<QMimeData> fileUrls(const std::vector<std::string>& paths) {
    QList<QUrl> urls;
    for (const std::string& path : paths) {
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    }
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    return mime;
}

struct DragResult {
    bool entered = false;
    bool dropped = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// A file manager's drag of `mime` arriving over `target` at `point` (in the
// target's coordinates) and dropped there: enter, move, drop, each sent to
// the widget under the point as the platform does.
DragResult dragAndDrop(QWidget* target, QPoint point, const QMimeData& mime,
                       Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) {
    DragResult result;
    QDragEnterEvent enter(point, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    result.entered = enter.isAccepted();
    if (!result.entered) {
        return result;
    }
    QDragMoveEvent move(point, actions, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(point), actions, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    result.dropped = drop.isAccepted();
    result.action = drop.dropAction();
    return result;
}

DragResult dropFiles(QWidget* target, QPoint point, const std::vector<std::string>& paths) {
    return dragAndDrop(target, point, *fileUrls(paths));
}

// Waits, bounded, until every drop onto the window has been handled.
bool waitIdle(FileDrop& drop) {
    QDeadlineTimer deadline(60000);
    while (drop.busy() && !deadline.hasExpired()) {
        QTest::qWait(5);
    }
    return !drop.busy();
}

// Permission bits do not stop root. While this lives, the calling thread
// (the GUI thread, which runs the scan) is without the capabilities that
// pass them, so a folder with mode 0 cannot be read even as root.
class WithoutPermissionOverride {
  public:
    WithoutPermissionOverride() {
        if (geteuid() != 0) {
            m_works = true;
            return;
        }
        if (syscall(SYS_capget, &m_header, m_saved) != 0) {
            return;
        }
        __user_cap_data_struct lowered[2];
        std::memcpy(lowered, m_saved, sizeof lowered);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        }
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
        m_works = m_lowered;
    }
    ~WithoutPermissionOverride() {
        if (m_lowered) {
            syscall(SYS_capset, &m_header, m_saved);
        }
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;
    bool works() const { return m_works; }

  private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
    bool m_works = false;
};

}  // namespace

class FileDropTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    QTemporaryDir m_dir;

    std::string path(const std::string& relative) const {
        return m_dir.path().toStdString() + "/" + relative;
    }
    std::string file(const std::string& relative, const std::string& bytes = {}) const {
        const std::string full = path(relative);
        fs::create_directories(fs::path(full).parent_path());
        std::ofstream(full, std::ios::binary) << bytes;
        return full;
    }

    // The folder of the examples: a.mp3, b.MP3, c.txt, x/d.mp3 (x also links
    // back to the root), Best.Of/e.mp3, README, a hidden folder with a song,
    // a hidden song, a link to the root, and `locked` (mode 0) with a song.
    std::string exampleTree() const {
        const std::string root = path("tree");
        file("tree/a.mp3");
        file("tree/b.MP3");
        file("tree/c.txt");
        file("tree/x/d.mp3");
        file("tree/Best.Of/e.mp3");
        file("tree/README");
        file("tree/.versteckt/h.mp3");
        file("tree/.g.mp3");
        file("tree/locked/l.mp3");
        fs::create_directory_symlink("..", root + "/x/zurück");
        fs::create_directory_symlink(".", root + "/schleife");
        chmod((root + "/locked").c_str(), 0);
        return root;
    }

  private slots:
    void init() { qputenv("HOME", m_home.path().toUtf8()); }
    void cleanup() {
        closeMessageBoxes();
        // Make every folder removable again for the next test.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_dir.path().toStdString(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                chmod(it->path().c_str(), 0755);
            }
        }
        for (const auto& entry : fs::directory_iterator(m_dir.path().toStdString())) {
            fs::remove_all(entry.path(), ec);
        }
    }

    void firstLocalFileOfAUriList_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("path");  // empty: none
        QTest::newRow("three files, the first counts")
            << QByteArray("file:///m/a.mp3\r\nfile:///m/b.mp3\r\nfile:///m/c.mp3\r\n")
            << QByteArray("/m/a.mp3");
        QTest::newRow("other schemes and hosts passed over")
            << QByteArray(
                   "# comment\r\nhttp://example.org/x.mp3\r\nfile://elsewhere/m/y.mp3\r\n"
                   "smb://host/m/z.mp3\r\nfile://localhost/m/b.mp3\r\n")
            << QByteArray("/m/b.mp3");
        QTest::newRow("raw bytes, blanks and reserved characters")
            << QByteArray("file:///m/L%C3%A4nder%20%FF%23%3F.mp3\n")
            << QByteArray("/m/Länder \xFF#?.mp3");
        QTest::newRow("no authority, query cut off")
            << QByteArray("FILE:/m/a.mp3?x=1\r\n") << QByteArray("/m/a.mp3");
        QTest::newRow("broken percent sign kept")
            << QByteArray("file:///m/100%.mp3") << QByteArray("/m/100%.mp3");
        QTest::newRow("only remote") << QByteArray("https://example.org/a.mp3\r\n") << QByteArray();
        QTest::newRow("a NUL byte is no path")
            << QByteArray("file:///m/a%00b.mp3\r\n") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void firstLocalFileOfAUriList() {
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, path);
        const std::optional<std::string> found = FileDrop::firstLocalFile(*uriList(list));
        QCOMPARE(found.has_value(), !path.isEmpty());
        if (found) {
            QCOMPARE(QByteArray::fromStdString(*found), path);
        }
    }

    void songLandsAtTheDropPoint_data() {
        QTest::addColumn<bool>("onPlayer");
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("expectedRow");
        for (const bool onPlayer : {true, false}) {
            const char* window = onPlayer ? "queue" : "overview";
            QTest::addRow("%s: onto row 1", window) << onPlayer << QStringLiteral("row1") << 1;
            QTest::addRow("%s: below the last row", window)
                << onPlayer << QStringLiteral("below") << 3;
            QTest::addRow("%s: outside the list", window)
                << onPlayer << QStringLiteral("outside") << 3;
        }
    }
    void songLandsAtTheDropPoint() {
        QFETCH(bool, onPlayer);
        QFETCH(QString, where);
        QFETCH(int, expectedRow);
        Windows w;
        EntryList& list = onPlayer ? *w.player.ListBox1 : *w.overview.ListBox1;
        fill(list, 3);
        const QString caption = w.overview.windowTitle();
        const std::string song = file("Musik/Lied.MP3");

        QWidget* target = list.viewport();
        QPoint point = where == QLatin1String("row1") ? rowPoint(list, 1) : belowLastRow(list);
        if (where == QLatin1String("outside")) {
            // Over the player's Play button, or the overview's options strip.
            target = onPlayer
                         ? static_cast<QWidget*>(w.player.MediaPlayer1->button(MediaButton::Play))
                         : w.overview.Panel1;
            point = target->rect().center();
        }
        const DragResult result = dropFiles(target, point, {song});

        QVERIFY(result.entered);
        QVERIFY(result.dropped);
        QCOMPARE(result.action, Qt::CopyAction);  // never a move: the file stays where it is
        QCOMPARE(list.Count(), 4);
        // The title is the file name less ".MP3", filled with blanks to 124 bytes.
        QCOMPARE(list.Strings(expectedRow), "Lied" + std::string(120, ' ') + "#>" + song);
        QCOMPARE(w.overview.windowTitle(), caption);  // songs leave the caption alone
        EntryList& other = onPlayer ? *w.overview.ListBox1 : *w.player.ListBox1;
        QCOMPARE(other.Count(), 0);
    }

    void onlyTheFirstFileOfADropCounts() {
        Windows w;
        const std::string first = file("eins.mp3");
        const std::string second = file("zwei.mp3");
        const std::string third = file("drei.mp3");
        EntryList& queue = *w.player.ListBox1;
        QVERIFY(dropFiles(queue.viewport(), belowLastRow(queue), {first, second, third}).dropped);
        QCOMPARE(titles(queue), Titles{"eins"});

        // A web address before the file is passed over; the file still counts.
        const auto mime =
            uriList("https://example.org/x.mp3\r\n" +
                    QUrl::fromLocalFile(QString::fromStdString(second)).toEncoded() + "\r\n");
        QVERIFY(dragAndDrop(queue.viewport(), belowLastRow(queue), *mime).dropped);
        QCOMPARE(titles(queue), (Titles{"eins", "zwei"}));
    }

    void dragsThatAddNothingAreRefused_data() {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<int>("actions");
        const QByteArray song = "file://" + QByteArray("/nonexistent/lied.mp3");
        QTest::newRow("only a web address") << QByteArray("https://example.org/a.mp3") << 7;
        QTest::newRow("a text file") << QByteArray("TEXT") << 7;
        QTest::newRow("a file without extension") << QByteArray("README") << 7;
        QTest::newRow("a song offered only for moving") << song << int(Qt::MoveAction);
    }
    void dragsThatAddNothingAreRefused() {
        QFETCH(QByteArray, list);
        QFETCH(int, actions);
        if (list == "TEXT") {
            list = QUrl::fromLocalFile(QString::fromStdString(file("c.txt"))).toEncoded();
        } else if (list == "README") {
            list = QUrl::fromLocalFile(QString::fromStdString(file("README"))).toEncoded();
        }
        Windows w;
        for (EntryList* target : {w.player.ListBox1, w.overview.ListBox1}) {
            const DragResult result = dragAndDrop(target->viewport(), belowLastRow(*target),
                                                  *uriList(list), Qt::DropActions(actions));
            QVERIFY(!result.entered);
            QCOMPARE(target->Count(), 0);
        }
        QCOMPARE(ErrorReport::currentErrorBox(), nullptr);
    }

    void playlistOntoTheOverview_data() {
        QTest::addColumn<bool>("append");
        QTest::addColumn<Titles>("expected");
        // The list holds "Alt (x1a)" loaded before, counters a..d = 1.
        QTest::newRow("replaces the list") << false << Titles{"Ay", "Bee", "Ohne"};
        // The counters start from zero again: the new tagged entries go to the top.
        QTest::newRow("appended with the check mark") << true << Titles{"Ay", "Bee", "Alt", "Ohne"};
    }
    void playlistOntoTheOverview() {
        QFETCH(bool, append);
        QFETCH(Titles, expected);
        Windows w;
        TForm1& o = w.overview;
        o.LoadOverviewPlaylist(file("alt.m3u", "#EXTM3U\n#EXTINF:1,Alt (x1a)\n/m/alt.mp3\n"));
        QCOMPARE(o.categoryCounters().value[0], std::size_t{1});
        o.neuelisten1->setChecked(append);
        const std::string playlist = file("Neu.M3U",
                                          "#EXTM3U\n#EXTINF:1,Ohne\n/m/o.mp3\n"
                                          "#EXTINF:1,Bee (x1b)\n/m/b.mp3\n"
                                          "#EXTINF:1,Ay (x1a)\n/m/a.mp3\n");

        // Over the list's viewport; the list passes the drag on to the window.
        QVERIFY(dropFiles(o.ListBox1->viewport(), rowPoint(*o.ListBox1, 0), {playlist}).dropped);

        QCOMPARE(titles(*o.ListBox1), expected);
        const auto& counters = o.categoryCounters().value;
        QCOMPARE(counters[0], std::size_t{1});
        QCOMPARE(counters[1], std::size_t{2});
        QCOMPARE(counters[3], std::size_t{2});
        QCOMPARE(o.windowTitle(), QString::number(expected.size()) +
                                      QStringLiteral(" Songs; bitte per Drag&Drop hinzufügen!"));
        QCOMPARE(w.player.ListBox1->Count(), 0);
    }

    void playlistOntoThePlayerIsAppendedToTheQueue() {
        for (const bool append : {false, true}) {
            Windows w;
            w.overview.neuelisten1->setChecked(append);
            fill(*w.player.ListBox1, 1);
            const std::string playlist =
                file("queue.m3u8",
                     "#EXTM3U\n#EXTINF:1,Cee (x1c)\n/m/c.mp3\n/m/Ohne Titel.mp3\n"
                     "#EXTINF:1,Ay (x1a)\n/m/a.mp3\n");
            QVERIFY(dropFiles(w.player.SpeedButton1, {5, 5}, {playlist}).dropped);
            QCOMPARE(titles(*w.player.ListBox1), (Titles{"r0", "Cee", "Ohne Titel", "Ay"}));
            QCOMPARE(w.overview.categoryCounters().value[3], std::size_t{0});
            QCOMPARE(w.overview.windowTitle(), TForm1::kInitialCaption);
        }
    }

    void missingPlaylistIsReportedAndTheDropFinished() {
        Windows w;
        fill(*w.player.ListBox1, 2);
        const int errors = ErrorReport::errorCount();
        const DragResult result =
            dropFiles(w.player.ListBox1->viewport(), {5, 5}, {path("fehlt/weg.m3u")});
        QVERIFY(result.dropped);
        QCOMPARE(ErrorReport::errorCount(), errors + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Datei nicht gefunden."));
        QCOMPARE(w.player.ListBox1->Count(), 2);
    }

    void folderTree_data() {
        QTest::addColumn<bool>("onPlayer");
        QTest::addColumn<bool>("ontoRow");
        QTest::addColumn<std::size_t>("sliceWork");  // 0: the default slices
        QTest::addColumn<Titles>("expected");
        // Found in the order e, d, .g, a, b: sub-folders first, in file-manager
        // order ("Best.Of" is a folder like any other; the hidden one, the
        // unreadable one and the links back are left out), then the folder's
        // own songs, the hidden one among them.
        const Titles below{"r0", "r1", "r2", "e", "d", ".g", "a", "b"};
        const Titles onto{"r0", "b", "a", ".g", "d", "e", "r1", "r2"};
        for (const bool onPlayer : {true, false}) {
            const char* window = onPlayer ? "queue" : "overview";
            QTest::addRow("%s: below the last row", window)
                << onPlayer << false << std::size_t{0} << below;
            QTest::addRow("%s: onto a row", window) << onPlayer << true << std::size_t{0} << onto;
            QTest::addRow("%s: onto a row, one entry per slice", window)
                << onPlayer << true << std::size_t{1} << onto;
            QTest::addRow("%s: below, one entry per slice", window)
                << onPlayer << false << std::size_t{1} << below;
        }
    }
    void folderTree() {
        QFETCH(bool, onPlayer);
        QFETCH(bool, ontoRow);
        QFETCH(std::size_t, sliceWork);
        QFETCH(Titles, expected);
        const std::string root = exampleTree();
        const WithoutPermissionOverride unprivileged;
        if (!unprivileged.works()) {
            QSKIP("running as root and unable to give up the permission override");
        }
        Windows w;
        EntryList& list = onPlayer ? *w.player.ListBox1 : *w.overview.ListBox1;
        FileDrop& drop = onPlayer ? w.player.fileDrop() : w.overview.fileDrop();
        if (sliceWork != 0) {
            drop.setSliceLimits(std::chrono::seconds(10), sliceWork);
        }
        fill(list, 3);
        const QString caption = w.overview.windowTitle();
        const int errors = ErrorReport::errorCount();

        const QPoint point = ontoRow ? rowPoint(list, 1) : belowLastRow(list);
        QVERIFY(dropFiles(list.viewport(), point, {root}).dropped);
        if (sliceWork != 0) {
            QVERIFY(drop.busy());  // goes on from the event loop
        }
        QVERIFY(waitIdle(drop));

        QCOMPARE(titles(list), expected);
        QCOMPARE(EntryPath(list.Strings(ontoRow ? 5 : 3)), root + "/Best.Of/e.mp3");
        QCOMPARE(w.overview.windowTitle(), caption);
        // The unreadable folder is named in one report; the rest was added.
        QCOMPARE(ErrorReport::errorCount(), errors + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Zugriff verweigert."));
        QVERIFY(ErrorReport::currentErrorBox() != nullptr);
        QCOMPARE(ErrorReport::currentErrorBox()->informativeText(),
                 QString::fromStdString(root + "/locked"));
        // The process's current directory is never changed by a scan.
        QCOMPARE(fs::current_path().string(), m_startDirectory);
    }

    void droppedItemsThatAreNoFolderOfSongs() {
        exampleTree();
        const WithoutPermissionOverride unprivileged;
        if (!unprivileged.works()) {
            QSKIP("running as root and unable to give up the permission override");
        }
        Windows w;
        EntryList& queue = *w.player.ListBox1;
        // A folder whose name has a dot is a folder all the same.
        QVERIFY(dropFiles(queue.viewport(), {5, 5}, {path("tree/Best.Of")}).dropped);
        QVERIFY(waitIdle(w.player.fileDrop()));
        QCOMPARE(titles(queue), Titles{"e"});
        // A file without extension is not taken for a folder: nothing, no error.
        const int errors = ErrorReport::errorCount();
        w.player.fileDrop().WMDropFiles(path("tree/README"), {5, 5});
        w.player.fileDrop().WMDropFiles(path("tree/c.txt"), {5, 5});
        QCOMPARE(titles(queue), Titles{"e"});
        QCOMPARE(ErrorReport::errorCount(), errors);
        // A folder that cannot be read: reported, nothing added.
        QVERIFY(dropFiles(queue.viewport(), {5, 5}, {path("tree/locked")}).dropped);
        QVERIFY(waitIdle(w.player.fileDrop()));
        QCOMPARE(titles(queue), Titles{"e"});
        QCOMPARE(ErrorReport::errorCount(), errors + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Zugriff verweigert."));
        QCOMPARE(ErrorReport::currentErrorBox()->informativeText(),
                 QString::fromStdString(path("tree/locked")));
    }

    void largeFolderKeepsTheWindowResponsive() {
        // 2,000 songs in 200 folders, in slices of 100 directory entries.
        for (int folder = 0; folder < 200; ++folder) {
            for (int song = 0; song < 10; ++song) {
                file("gross/Album " + std::to_string(folder) + "/" + std::to_string(song) +
                     " Lied.mp3");
            }
        }
        const std::string root = path("gross");
        Windows w;
        QVERIFY(QTest::qWaitForWindowExposed(&w.player));
        TForm2& p = w.player;
        FileDrop& drop = p.fileDrop();
        drop.setSliceLimits(std::chrono::seconds(10), 100);
        fill(*p.ListBox1, 3);
        QTest::qWait(50);  // the paints of the filled queue are done

        // Paints of the queue while the scan runs show the window is alive.
        struct PaintCounter : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override {
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } counter;
        p.ListBox1->viewport()->installEventFilter(&counter);

        // What the window shows after each slice: the count over the list,
        // the busy cursor. Between slices the event loop runs (paints, input).
        std::vector<std::size_t> counts;
        int paintsBetweenSlices = 0;
        bool rowRemoved = false;
        connect(&drop, &FileDrop::scanProgress, this, [&](std::size_t songs) {
            QVERIFY(drop.progressLabel()->isVisible());
            QCOMPARE(drop.progressLabel()->text(),
                     QStringLiteral("Ordner wird gelesen: %1 Songs").arg(songs));
            QCOMPARE(p.cursor().shape(), Qt::BusyCursor);
            counts.push_back(songs);
            paintsBetweenSlices = counter.paints;
            if (!rowRemoved && p.ListBox1->Count() > 3) {
                // As a song starting from the queue would: the rest still
                // goes to the same place.
                p.ListBox1->Delete(0);
                rowRemoved = true;
            }
        });

        QVERIFY(dropFiles(p.ListBox1->viewport(), rowPoint(*p.ListBox1, 1), {root}).dropped);
        QVERIFY(drop.busy());
        QVERIFY(waitIdle(drop));
        QVERIFY(rowRemoved);

        QVERIFY2(counts.size() > 10, "the scan did not go on in slices");
        QVERIFY(std::is_sorted(counts.begin(), counts.end()));
        QVERIFY(counts.back() > counts.front());
        QVERIFY2(paintsBetweenSlices > 0, "the queue was not repainted during the scan");
        QVERIFY(!drop.progressLabel()->isVisible());
        QCOMPARE(p.cursor().shape(), Qt::ArrowCursor);
        // Batches give the order of one-by-one insertion before row r1.
        std::vector<std::string> found = scanFolder(root).songs;
        QCOMPARE(found.size(), std::size_t{2000});
        QCOMPARE(p.ListBox1->Count(), 2002);
        for (std::size_t i = 0; i < found.size(); ++i) {
            QCOMPARE(EntryPath(p.ListBox1->Strings(static_cast<int>(i))),
                     found[found.size() - 1 - i]);
        }
        QCOMPARE(titles(*p.ListBox1).back(), std::string("r2"));
    }

    // Rows deleted or moved while a folder is scanned into the list: the rest
    // of the songs still goes above the entry it was dropped on.
    void scanKeepsItsPlaceWhileTheListChanges_data() {
        QTest::addColumn<bool>("deleteRows");
        QTest::newRow("Delete key") << true;
        QTest::newRow("move within the list") << false;
    }
    void scanKeepsItsPlaceWhileTheListChanges() {
        QFETCH(bool, deleteRows);
        for (int folder = 0; folder < 30; ++folder) {
            file("baum/" + std::to_string(100 + folder) + "/lied.mp3");
        }
        const std::string root = path("baum");
        Windows w;
        EntryList& queue = *w.player.ListBox1;
        FileDrop& drop = w.player.fileDrop();
        drop.setSliceLimits(std::chrono::seconds(10), 4);
        fill(queue, 6);
        const auto rowOf = [&](const std::string& title) {
            const Titles shown = titles(queue);
            return static_cast<int>(std::find(shown.begin(), shown.end(), title) - shown.begin());
        };
        bool changed = false;
        connect(&drop, &FileDrop::scanProgress, this, [&] {
            if (changed) {
                return;
            }
            changed = true;
            queue.clearSelection();
            queue.setSelected(rowOf("r0"), true);
            queue.setSelected(rowOf("r4"), true);
            if (deleteRows) {
                queue.ListBox1KeyDown(Qt::Key_Delete);
            } else {
                queue.ListBox1StartDrag(rowPoint(queue, rowOf("r0")));
                queue.ListBox1DragDrop(belowLastRow(queue));
                queue.ListBox1EndDrag();
            }
        });

        QVERIFY(dropFiles(queue.viewport(), rowPoint(queue, 2), {root}).dropped);
        QVERIFY(waitIdle(drop));
        QVERIFY(changed);

        const std::vector<std::string> found = scanFolder(root).songs;
        const int anchor = rowOf("r2");
        QCOMPARE(anchor, static_cast<int>(found.size()) + 1);  // r1, the songs, r2
        for (std::size_t i = 0; i < found.size(); ++i) {
            QCOMPARE(EntryPath(queue.Strings(anchor - 1 - static_cast<int>(i))), found[i]);
        }
        QCOMPARE(queue.Count(), static_cast<int>(found.size()) + (deleteRows ? 4 : 6));
    }

    void dropsDuringAScanWaitTheirTurn() {
        const std::string root = exampleTree();
        fs::remove_all(root + "/locked");
        const std::string single = file("solo.mp3");
        const std::string second = file("zweiter/z.mp3");
        Windows w;
        EntryList& queue = *w.player.ListBox1;
        FileDrop& drop = w.player.fileDrop();
        drop.setSliceLimits(std::chrono::seconds(10), 1);
        fill(queue, 3);
        QSignalSpy finished(&drop, &FileDrop::finished);

        QVERIFY(dropFiles(queue.viewport(), rowPoint(queue, 1), {root}).dropped);
        // The first slice only opened the folder; the queue is as before, and
        // the song's place, before r2, is fixed now.
        QCOMPARE(queue.Count(), 3);
        QVERIFY(dropFiles(queue.viewport(), rowPoint(queue, 2), {single}).dropped);
        QVERIFY(dropFiles(queue.viewport(), belowLastRow(queue), {second}).dropped);
        QCOMPARE(queue.Count(), 3);
        QVERIFY(finished.wait(60000));
        QVERIFY(waitIdle(drop));

        QCOMPARE(titles(queue), (Titles{"r0", "b", "a", ".g", "d", "e", "r1", "solo", "r2", "z"}));
        QCOMPARE(finished.count(), 1);
    }

    void closingDuringAScanIsSafe() {
        for (int folder = 0; folder < 50; ++folder) {
            file("viele/" + std::to_string(folder) + "/a.mp3");
        }
        {
            Windows w;
            w.overview.fileDrop().setSliceLimits(std::chrono::seconds(10), 1);
            w.player.fileDrop().setSliceLimits(std::chrono::seconds(10), 1);
            QVERIFY(dropFiles(w.overview.ListBox1->viewport(), {5, 5}, {path("viele")}).dropped);
            QVERIFY(dropFiles(w.player.ListBox1->viewport(), {5, 5}, {path("viele")}).dropped);
            QCoreApplication::processEvents();
            QVERIFY(w.overview.fileDrop().busy());
            QVERIFY(w.player.fileDrop().busy());
        }
        // Nothing of the windows is left to run.
        QTest::qWait(20);
    }

    void initTestCase() { m_startDirectory = fs::current_path().string(); }

  private:
    std::string m_startDirectory;
};

QTEST_MAIN(FileDropTest)
#include "file_drop_test.moc"
