// Loading playlists into the overview list at start-up, and the history log
// the player window makes sure of.
#include <QAction>
#include <QMessageBox>
#include <QtTest>

#include <fstream>

#include "core/entry.h"
#include "ui/error_report.h"
#include "ui/file_drop.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

#include "support/event_wait.h"
#include "support/test_windows.h"

using namespace sonavik;
using Windows = sonavik::test::TestWindows;
using sonavik::test::closeMessageBoxes;
using sonavik::test::plainMessages;
using sonavik::test::titles;

namespace {}  // namespace

// Starts the program's windows with playlists, song files or folders named at start-up, and checks
// what reaches the overview list, its sorting, scroll positions and caption, and the history log
// kept under HOME. Each test points HOME at the class's one temporary folder and writes its input
// files there with write(); files persist between tests because the folder lives as long as the
// test object. Playlists are loaded either through the constructor's argument list or by calling
// LoadOverviewPlaylist on a running overview. cleanup() closes any message boxes, so one test's
// errors do not leak into the next test's checks.
class PlaylistLoadTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    QString write(const QString& name, const std::string& bytes) {
        const QString path = m_dir.filePath(name);
        // Written in binary mode so the bytes, CR LF endings and embedded NULs included, reach the
        // file unchanged.
        std::ofstream(path.toStdString(), std::ios::binary) << bytes;
        return path;
    }

  private slots:
    // HOME is where the history log goes, so every test starts with it pointing back at the
    // temporary folder, even after a test that moved it.
    void init() { qputenv("HOME", m_dir.path().toUtf8()); }
    void cleanup() { closeMessageBoxes(); }

    void commandLinePlaylistFillsTheOverviewByCategory() {
        const QString path = write(QStringLiteral("party.m3u"),
                                   "#EXTM3U\r\n"
                                   "#EXTINF:1,Cee (x1c)\r\n/m/c.mp3\r\n"
                                   "#EXTINF:1,Ay one (x1a)\r\n/m/a1.mp3\r\n"
                                   "#EXTINF:1,None\r\n/m/n.mp3\r\n"
                                   "#EXTINF:1,Bee (x1b)\r\n/m/b.mp3\r\n"
                                   "#EXTINF:1,Ay two (x1a)\r\n/m/a2.mp3\r\n");
        // Only the first argument is loaded; the second names no file and must raise no error box.
        Windows w(std::vector<std::string>{path.toStdString(), "ignored-second-argument.m3u"});
        QCOMPARE(ErrorReport::currentErrorBox(), nullptr);
        // The rows end up sorted by the tag in brackets (x1a, x1b, x1c) with untagged songs last,
        // keeping file order within a tag, and the tag itself is stripped from the title.
        const std::vector<std::string> expected{"Ay one", "Ay two", "Bee", "Cee", "None"};
        QCOMPARE(titles(*w.overview.ListBox1), expected);
        QCOMPARE(EntryPath(w.overview.ListBox1->Strings(0)), std::string("/m/a1.mp3"));
        QCOMPARE(w.overview.windowTitle(),
                 QStringLiteral("5 Songs; bitte per Drag&Drop hinzufügen!"));
        const auto& counters = w.overview.categoryCounters().value;
        QCOMPARE(counters[0], std::size_t{2});
        QCOMPARE(counters[3], std::size_t{4});
    }

    void loadingSwitchesSortingOffAndKeepsScrollPositions() {
        Windows w;
        std::vector<std::string> rows;
        for (int i = 0; i < 200; ++i) {
            rows.push_back(MakeSongEntry("z" + std::to_string(i), "/m/z.mp3"));
        }
        w.overview.ListBox1->insertBlock(0, rows);
        // Sorting is switched on after the rows are in, so the load below has something to switch
        // off.
        w.overview.Alphsortieren1->trigger();
        QVERIFY(w.overview.ListBox1->Sorted());
        w.overview.ListBox1->setTopIndex(50);
        w.player.ListBox1->insertBlock(0, rows);
        w.player.ListBox1->setTopIndex(20);

        // No #EXTINF lines here, so each title comes from the file name without its extension:
        // /m/y.mp3 becomes "y", appended after the 200 rows at index 201.
        const QString path = write(QStringLiteral("more.m3u"), "#EXTM3U\n/m/x.mp3\n/m/y.mp3\n");
        w.overview.LoadOverviewPlaylist(path.toStdString());
        QVERIFY(!w.overview.ListBox1->Sorted());
        QVERIFY(!w.overview.Alphsortieren1->isChecked());
        QCOMPARE(w.overview.ListBox1->Count(), 202);
        QCOMPARE(EntryTitle(w.overview.ListBox1->Strings(201)), std::string("y"));
        QCOMPARE(w.overview.ListBox1->TopIndex(), 50);
        QCOMPARE(w.player.ListBox1->TopIndex(), 20);
    }

    void aFileThatIsNoPlaylistChangesNothing() {
        Windows w;
        w.overview.Alphsortieren1->trigger();
        const QString mp3 =
            write(QStringLiteral("song.mp3"), std::string("ID3\x03\0\0\0binary", 13));
        w.overview.LoadOverviewPlaylist(mp3.toStdString());
        QCOMPARE(w.overview.ListBox1->Count(), 0);
        QVERIFY(w.overview.Alphsortieren1->isChecked());  // sorting untouched
        // A rejected file leaves even the caption at its initial text, so the count is not
        // refreshed either.
        QCOMPARE(w.overview.windowTitle(), TForm1::kInitialCaption);
    }

    // The desktop opens a song file or a folder with Sonavik: it goes into
    // the overview as if dropped there.
    void songOrFolderNamedAtStartUpFillsTheOverview_data() {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("song") << QStringLiteral("musik/b.mp3") << QStringList{QStringLiteral("b")};
        QTest::newRow("folder") << QStringLiteral("musik")
                                << QStringList{QStringLiteral("a"), QStringLiteral("b")};
    }
    void songOrFolderNamedAtStartUpFillsTheOverview() {
        QFETCH(QString, argument);
        QFETCH(QStringList, titles);
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("musik")));
        write(QStringLiteral("musik/a.mp3"), "");
        write(QStringLiteral("musik/b.mp3"), "");
        Windows w(std::vector<std::string>{m_dir.filePath(argument).toStdString()});
        // The dropped song or folder is handled while the file drop is busy, so the list is read
        // only after it finishes.
        QVERIFY(sonavik::test::waitUntil([&] { return !w.overview.fileDrop().busy(); }));
        QStringList found;
        for (const std::string& title : sonavik::test::titles(*w.overview.ListBox1)) {
            found << QString::fromStdString(title);
        }
        QCOMPARE(found, titles);
        QCOMPARE(ErrorReport::currentErrorBox(), nullptr);
    }

    void historyLogIsCreatedOnceAtStartUp() {
        const QString log = m_dir.filePath(QStringLiteral("log.m3u"));
        // The folder outlives single tests, so an earlier log is removed to see a fresh one made.
        QFile::remove(log);
        { Windows w; }
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A new log holds only the header line with CR LF.
        QCOMPARE(file.readAll(), QByteArray("#EXTM3U\r\n"));
        file.close();
        // An existing log is left as it is.
        write(QStringLiteral("log.m3u"), "#EXTM3U\r\n#EXTINF:1,x\r\n/x.mp3\r\n");
        { Windows w; }
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The three lines written above are still all there: the start-up neither rewrote nor
        // extended the log.
        QCOMPARE(file.readAll().count('\n'), 3);
    }

    void historyLogThatCannotBeCreatedIsReported() {
        // HOME pointing into a file: the log cannot be created there.
        const QString notAFolder = write(QStringLiteral("plain-file"), "x");
        qputenv("HOME", notAFolder.toUtf8());
        const int before = ErrorReport::errorCount();
        Windows w;
        QCOMPARE(ErrorReport::errorCount(), before + 1);
        // The failure is reported once, and both windows still open.
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Pfad nicht gefunden."));
        QVERIFY(w.player.isVisible());
        QVERIFY(w.overview.isVisible());
    }
};

QTEST_MAIN(PlaylistLoadTest)
#include "playlist_load_test.moc"
