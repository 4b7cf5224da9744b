// The lists across runs with the real windows and engine over a fake song
// device: quit and start again, the start with and without a playlist and
// with the option off, a torn temporary file, and a write that fails while
// the music plays.
#include <QAction>
#include <QMenu>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/sonavik_app.h"
#include "core/entry.h"
#include "core/kept_lists.h"
#include "core/m3u_writer.h"
#include "core/user_folders.h"
#include "engine/list_keeper.h"
#include "support/event_wait.h"
#include "support/fake_media_device.h"
#include "support/scratch.h"
#include "support/test_windows.h"

using namespace sonavik;
using namespace std::chrono_literals;
using sonavik::test::FakeMediaDevice;
using sonavik::test::ScopedEnv;
using sonavik::test::TempDir;
using sonavik::test::TestWindows;
using sonavik::test::titles;

namespace fs = std::filesystem;

namespace {

// One run of the program as main() starts it, over a fake song device.
struct Run {
    FakeMediaDevice* song = nullptr;
    std::unique_ptr<SonavikApp> app;

    // Keeps a raw pointer to the fake device before ownership moves into the app, so it stays
    // valid only as long as app lives; no CD device is given, and an empty argument list means a
    // start without a playlist.
    explicit Run(const std::vector<std::string>& arguments = {}) {
        auto device = std::make_unique<FakeMediaDevice>();
        song = device.get();
        app = std::make_unique<SonavikApp>(PlayerDevices{std::move(device), nullptr});
        app->start(arguments, stateFolder());
    }
    EntryList& pool() { return *app->overview().ListBox1; }
    EntryList& queue() { return *app->player().ListBox1; }
    ListKeeper& keeper() { return *app->keeper(); }
    QString caption() const { return app->overview().windowTitle(); }
    void play() { app->player().MediaPlayer1->button(MediaButton::Play)->click(); }
    // The device's end report arrives as a posted event, so sending and processing events here
    // lets the player move to the next song before this returns.
    void finishSong() {
        song->finish();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

// Turns entry titles into a QStringList so they compare directly with the data rows' columns.
QStringList asList(const std::vector<std::string>& texts) {
    QStringList list;
    for (const std::string& text : texts) {
        list << QString::fromStdString(text);
    }
    return list;
}

}  // namespace

class ListKeepingTest : public QObject {
    Q_OBJECT

    TempDir m_home;
    // These overrides are made in initTestCase and held for the life of the test object, so every
    // test sees the same HOME, state and config folders.
    std::unique_ptr<ScopedEnv> m_homeEnv;
    std::unique_ptr<ScopedEnv> m_stateEnv;
    std::unique_ptr<ScopedEnv> m_configEnv;

    // A song entry whose file exists; the fake device plays it for 3 minutes.
    std::string songEntry(const std::string& title) const {
        // Creates an empty file under the temporary home's musik folder so the entry's path exists
        // when the player checks it.
        const std::string path = m_home.path() + "/musik/" + title + ".mp3";
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path).flush();
        return MakeSongEntry(title, path);
    }
    std::vector<std::string> songEntries(const std::vector<std::string>& names) const {
        std::vector<std::string> entries;
        for (const std::string& name : names) {
            entries.push_back(songEntry(name));
        }
        return entries;
    }
    // Sets the option as the user does, in a run that keeps no lists.
    static void setOption(bool on) {
        // The windows go away when this returns; the checked state must outlive them, because the
        // next Run reads it at start.
        TestWindows windows;
        windows.overview.Listenwiederherstellen1->setChecked(on);
    }

  private slots:
    void initTestCase() {
        // Settings and kept lists of this test only, read from the first use on.
        QCoreApplication::setOrganizationName(QStringLiteral("Sonavik"));
        QCoreApplication::setApplicationName(QStringLiteral("Sonavik"));
        m_homeEnv = std::make_unique<ScopedEnv>("HOME", m_home.path().c_str());
        m_stateEnv =
            std::make_unique<ScopedEnv>("XDG_STATE_HOME", (m_home.path() + "/state").c_str());
        m_configEnv =
            std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (m_home.path() + "/config").c_str());
    }

    // Closing leftover boxes keeps one test's error box from failing a later currentErrorBox() ==
    // nullptr check.
    void cleanup() { test::closeMessageBoxes(); }

    void optionIsOnAtFirstAndStandsAfterTheSeparator() {
        TestWindows windows;
        QAction* option = windows.overview.Listenwiederherstellen1;
        QVERIFY(option->isCheckable());
        QVERIFY(option->isChecked());
        QCOMPARE(option->text(), QStringLiteral("Listen beim Start wiederherstellen"));
        const QList<QAction*> items = windows.overview.PopupMenu1->actions();
        // Menu layout: ten items, the clear-list action at index 4, a separator at 5, then the
        // three play options, with the restore option last at 9.
        QCOMPARE(items.size(), 10);
        QCOMPARE(items.at(4), windows.overview.LeereListe1);
        QVERIFY(items.at(5)->isSeparator());
        QCOMPARE(items.at(6), windows.overview.Wiederholungenvermeiden1);
        QCOMPARE(items.at(7), windows.overview.Ueberblenden1);
        QCOMPARE(items.at(8), windows.overview.Lautstrkeangleichen1);
        QCOMPARE(items.at(9), option);
    }

    void startsFromTheKeptLists_data() {
        QTest::addColumn<bool>("optionOn");
        QTest::addColumn<bool>("withPlaylist");
        QTest::addColumn<bool>("tornTemporary");
        QTest::addColumn<bool>("filesKept");
        QTest::addColumn<QStringList>("pool");
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<QString>("caption");

        const QStringList kept{QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("k3")};
        const QStringList keptQueue{QStringLiteral("q1"), QStringLiteral("q2")};
        const QStringList playlist{QStringLiteral("p1"), QStringLiteral("p2")};
        // The caption counts pool rows only: the playlist row has two pool and two queue entries
        // and expects "2" followed by this tail.
        const QString tail = QStringLiteral(" Songs; bitte per Drag&Drop hinzufügen!");
        const QString three = QStringLiteral("3") + tail;
        const QString two = QStringLiteral("2") + tail;
        QTest::newRow("both lists come back")
            << true << false << false << true << kept << keptQueue << three;
        QTest::newRow("a playlist loads as the pool, the queue comes back")
            << true << true << false << true << playlist << keptQueue << two;
        QTest::newRow("a torn temporary file is ignored")
            << true << false << true << true << kept << keptQueue << three;
        QTest::newRow("no kept files: the empty start")
            << true << false << false << false << QStringList() << QStringList()
            << TForm1::kInitialCaption;
        QTest::newRow("option off: the empty start")
            << false << false << false << true << QStringList() << QStringList()
            << TForm1::kInitialCaption;
        QTest::newRow("option off, a playlist: only the playlist")
            << false << true << false << true << playlist << QStringList() << two;
    }
    void startsFromTheKeptLists() {
        QFETCH(bool, optionOn);
        QFETCH(bool, withPlaylist);
        QFETCH(bool, tornTemporary);
        QFETCH(bool, filesKept);
        QFETCH(QStringList, pool);
        QFETCH(QStringList, queue);
        QFETCH(QString, caption);

        const std::string folder = stateFolder();
        // Each row starts from an empty state folder, so kept files or flushes from an earlier row
        // cannot leak in.
        fs::remove_all(folder);
        if (filesKept) {
            const std::vector<std::string> keptPool = songEntries({"k1", "k2", "k3"});
            const std::vector<std::string> keptQueue = songEntries({"q1", "q2"});
            writeKeptLists(folder, &keptPool, &keptQueue);
        }
        // Leaves half-written temporaries beside the kept files: a pool text cut short by seven
        // bytes and a queue of arbitrary bytes; the start must read only the kept files and report
        // nothing.
        if (tornTemporary) {
            const std::string torn = playlistText(songEntries({"t1", "t2", "t3"}));
            std::ofstream(folder + "/.pool.m3u.tOrN42", std::ios::binary)
                << torn.substr(0, torn.size() - 7);
            std::ofstream(folder + "/.queue.m3u.GaRbAg", std::ios::binary) << "\x01\x02\xFF";
        }
        const std::string playlist = m_home.path() + "/party.m3u";
        // The playlist file is written for every row, but only rows with withPlaylist pass it as
        // an argument.
        std::ofstream(playlist, std::ios::binary) << playlistText(songEntries({"p1", "p2"}));
        // Set before the Run is built, since the start decides from the option whether to restore.
        setOption(optionOn);

        Run run(withPlaylist ? std::vector<std::string>{playlist} : std::vector<std::string>{});
        QCOMPARE(asList(titles(run.pool())), pool);
        QCOMPARE(asList(titles(run.queue())), queue);
        QCOMPARE(run.caption(), caption);
        QVERIFY(ErrorReport::currentErrorBox() == nullptr);
        // Nothing plays until Play.
        QVERIFY(!run.app->engine().hasStarted());
        QCOMPARE(run.song->count("open"), 0);
        // From now on the files hold these lists, not the ones of the last run.
        QVERIFY(run.keeper().flushNow());
        const KeptLists files = readKeptLists(folder);
        QVERIFY(files.pool == run.pool().entries().entries());
        QVERIFY(files.queue == run.queue().entries().entries());
        // The option persists in the settings, so it is switched back on for later rows and for
        // quitAndStartAgain, which relies on restoring.
        setOption(true);
    }

    void aFailedWriteIsReportedOnceAndTheMusicGoesOn() {
        // The state folder cannot be made: a file stands in its way.
        const std::string blocked = m_home.path() + "/kein-ordner";
        // A plain file where the state folder would be created makes every later directory
        // creation under it fail.
        std::ofstream(blocked) << "x";
        ScopedEnv state("XDG_STATE_HOME", blocked.c_str());

        // Reported at start: the kept lists cannot be read, nor written.
        const int errorsBefore = ErrorReport::errorCount();
        Run run;
        // Exactly two reports are expected at start, one for reading and one for writing, within
        // ten seconds.
        QVERIFY(
            test::waitUntil([&] { return ErrorReport::errorCount() == errorsBefore + 2; }, 10000));
        QVERIFY(ErrorReport::lastError().startsWith(
            QStringLiteral("Die Listen können nicht gesichert werden: Pfad nicht gefunden")));

        // The music plays, and the writes after each song change, failing
        // as well, stay quiet.
        run.keeper().setWriteDelay(20ms);
        for (const std::string& entry : songEntries({"a", "b", "c", "d"})) {
            run.pool().Add(entry);
        }
        run.play();
        // Six song ends over four pool songs: the player keeps drawing from the pool, with each
        // change scheduling a write that fails.
        for (int song = 0; song < 6; ++song) {
            run.finishSong();
            // With the 20 ms write delay, 60 ms of event loop is enough for each scheduled write
            // to run and fail before the next song ends.
            test::runEventLoopFor(60);  // a write, failing, after each change
        }
        // Still two: the failing writes during playback add no further reports.
        QCOMPARE(ErrorReport::errorCount(), errorsBefore + 2);
        // One start from Play plus six from the finished songs gives the seventh start.
        QCOMPARE(run.app->engine().nowPlaying().startNumber, std::uint64_t{7});
        QVERIFY(run.song->isOpen());
    }

    // Last: the quit runs the application's event loop to its end.
    void quitAndStartAgain() {
        fs::remove_all(stateFolder());
        std::vector<std::string> pool = songEntries({"eins", "zwei", "drei"});
        // A CD entry rides along in the pool to show that non-song entries are kept too, although
        // this run has no CD device.
        pool.push_back(MakeCDEntry(4));
        const std::vector<std::string> queue = songEntries({"vier", "fünf"});
        {
            Run run;
            run.pool().insertBlock(0, pool);
            run.queue().insertBlock(0, queue);
            run.play();
            // The queue plays before the pool, so its first entry starts and only queue[1] is left
            // queued.
            QCOMPARE(run.app->engine().currentEntry(), queue[0]);
            // The zero-delay quit is queued before exec() starts, so the event loop runs once and
            // ends, taking the quit path that keeps the lists.
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            // The block closes right after, so the first Run is destroyed before the second
            // starts.
            QCoreApplication::exec();
        }
        Run again;
        std::vector<std::string> expectedPool = pool;
        // A played song moves to the pool's end, as in normal play.
        expectedPool.push_back(queue[0]);  // the song that played, at the pool's end
        QVERIFY(again.pool().entries().entries() == expectedPool);
        QVERIFY(again.queue().entries().entries() == std::vector<std::string>{queue[1]});
        // Five pool rows: three songs, the CD entry and the song that played.
        QCOMPARE(again.caption(), QStringLiteral("5 Songs; bitte per Drag&Drop hinzufügen!"));
        // Restored lists do not start playback; that still waits for Play.
        QVERIFY(!again.app->engine().hasStarted());
    }
};

QTEST_MAIN(ListKeepingTest)
#include "list_keeping_test.moc"
