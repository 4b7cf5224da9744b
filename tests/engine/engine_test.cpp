// The playback engine on fake devices with a virtual clock, without any
// window: the play order, the tick, the history log, and the music going on
// past missing media, broken files, a lost audio output and the error reports.
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/entry.h"
#include "engine/jukebox_engine.h"
#include "support/engine_on_fakes.h"
#include "support/event_wait.h"
#include "support/fake_media_device.h"
#include "support/log_lines.h"

using namespace sonavik;

namespace fs = std::filesystem;

namespace {

using Titles = std::vector<std::string>;

// The engine over two list models and fake devices, with songs as empty
// files in a temporary folder that is also HOME (so the history log lives
// there), and a record of everything the engine says.
struct Rig : sonavik::test::EngineOnFakes {
    // What the engine said.
    QStringList errors;
    QStringList notices;
    QString title;
    qint64 lengthMs = -1;
    qint64 positionMs = -1;
    int poolCounts = 0;  // poolCountChanged signals
    int nothingToPlay = 0;

    // Every engine signal is connected before startEngine(seed) runs, so reports made while the
    // engine starts are already recorded; the seed fixes the random pool draw, so a given seed
    // repeats the same order.
    explicit Rig(std::uint64_t seed = 1) {
        JukeboxEngine* e = engine.get();
        QObject::connect(e, &JukeboxEngine::errorReported,
                         [this](const QString& text, const QString&) { errors << text; });
        // The exception is rethrown only to read its what() text, so thrown errors and reported
        // errors land in the same errors list and tests can count both together.
        QObject::connect(e, &JukeboxEngine::exceptionRaised, [this](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& caught) {
                errors << QString::fromUtf8(caught.what());
            }
        });
        QObject::connect(e, &JukeboxEngine::noticeReported,
                         [this](const QString& text) { notices << text; });
        QObject::connect(e, &JukeboxEngine::songStarted, [this](const QString& t, qint64 length) {
            title = t;
            lengthMs = length;
        });
        QObject::connect(e, &JukeboxEngine::songCleared, [this] {
            title.clear();
            lengthMs = -1;
        });
        // Only length and position reports update these fields between starts; songCleared puts
        // lengthMs back to -1, its value before any song has started.
        QObject::connect(e, &JukeboxEngine::lengthChanged, [this](qint64 l) { lengthMs = l; });
        QObject::connect(e, &JukeboxEngine::positionChanged, [this](qint64 p) { positionMs = p; });
        QObject::connect(e, &JukeboxEngine::poolCountChanged, [this] { ++poolCounts; });
        QObject::connect(e, &JukeboxEngine::nothingToPlay, [this] { ++nothingToPlay; });
        startEngine(seed);
    }

    // The name may hold a folder, so "stick/a" maps to <temporary folder>/stick/a.mp3; tests use
    // this both to make files and to compare device calls and log lines.
    std::string pathOf(const std::string& name) const {
        return (fs::path(dir.path().toStdString()) / (name + ".mp3")).string();
    }
    // A song entry whose file exists; the fake plays it for `lengthMs`.
    std::string songEntry(const std::string& name, std::int64_t length = 180000) {
        // The parent folders are made first so names such as "stick/gone1" work; the entry's title
        // is only the file-name part, so "stick/gone1" shows as "gone1" in the lists.
        const std::string path = pathOf(name);
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream creates an empty file and closes at the end of the statement; the
        // fake device never reads it, it only needs the file to exist.
        std::ofstream(path).flush();
        // The fake device reports this length for the path; the default 180000 ms appears in the
        // log as "#EXTINF:180".
        song->setLength(path, length);
        return MakeSongEntry(fs::path(name).filename().string(), path);
    }
    void toQueue(const Titles& names) {
        for (const std::string& name : names) {
            queue.add(songEntry(name));
        }
    }
    void toPool(const Titles& names) {
        for (const std::string& name : names) {
            pool.add(songEntry(name));
        }
    }

    // Next and the first start go through the same call: with a song open it ends that song and
    // starts the following one.
    void play() { engine->playNext(); }
    void tick() { engine->tick(); }
    // Runs what the devices' reports queued (the next song at a song's end).
    void settle() {
        // Several rounds let events posted while earlier ones are handled run too, such as a
        // song's end report that then starts the next song.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    void finishSong() {
        // The fake only reports the end here; the engine's reaction is queued, so settle() is
        // needed before checking what plays.
        song->finish();
        settle();
    }
    // Title of the song file open now; empty when none.
    std::string playing() const {
        // Goes by the device's open source rather than the engine's own record, so it shows what
        // the fake was really told to open.
        return song->source().empty() ? std::string() : FileTitle(song->source());
    }
    static Titles titles(const EntryListModel& list) {
        Titles result;
        for (const std::string& entry : list.entries()) {
            result.push_back(EntryTitle(entry));
        }
        return result;
    }
    // The history log file is read back and split into lines: the "#EXTM3U" header first, then two
    // lines for each logged song.
    std::vector<std::string> historyLines() const { return test::crlfLines(engine->historyLog()); }
};

}  // namespace

// Each slot builds its own Rig, so every test starts with empty lists, a fresh temporary folder
// and a new history log.
class EngineTest : public QObject {
    Q_OBJECT
  private slots:

    // --- The play order ------------------------------------------------------

    void queueIsPlayedBeforeThePool() {
        Rig r;
        r.toQueue({"q1", "q2"});
        r.toPool({"p1", "p2", "p3"});
        // The spy is attached before play() so it counts only the state changes that one start
        // causes.
        QSignalSpy states(r.engine.get(), &JukeboxEngine::stateChanged);
        r.play();
        QCOMPARE(r.playing(), "q1");
        QCOMPARE(r.titles(r.queue), Titles({"q2"}));
        QCOMPARE(r.titles(r.pool), Titles({"p1", "p2", "p3"}));
        QCOMPARE(r.engine->currentEntry(), MakeSongEntry("q1", r.pathOf("q1")));
        QCOMPARE(r.engine->nowPlaying().path, r.pathOf("q1"));
        QCOMPARE(r.title, QStringLiteral("q1"));
        QCOMPARE(r.engine->cdTrackPlaying(), 0);
        QVERIFY(r.engine->timer().isActive());
        QVERIFY(r.engine->hasStarted());
        QCOMPARE(r.engine->state(), PlaybackState::Playing);
        // One start from Stopped gives exactly one state change; a second signal here would mean
        // the engine passed through another state on the way.
        QCOMPARE(states.size(), 1);

        r.finishSong();
        QCOMPARE(r.playing(), "q2");
        // A song taken from the queue goes to the pool's end when it finishes, here after "p3",
        // because this pool is not sorted.
        QCOMPARE(r.titles(r.pool), Titles({"p1", "p2", "p3", "q1"}));

        // The queue is empty: a random pool row, never the song that just ended.
        r.finishSong();
        QVERIFY(r.playing() != "q2");
        QCOMPARE(r.queue.size(), std::size_t{0});
        QCOMPARE(r.pool.size(), std::size_t{4});
        // The header is written once; each start adds an "#EXTINF" line with the length in whole
        // seconds (180000 ms gives 180) and the title, then the file path.
        QCOMPARE(r.historyLines(), std::vector<std::string>({
                                       "#EXTM3U",
                                       "#EXTINF:180,q1",
                                       r.pathOf("q1"),
                                       "#EXTINF:180,q2",
                                       r.pathOf("q2"),
                                       "#EXTINF:180," + r.playing(),
                                       r.pathOf(r.playing()),
                                   }));
        QVERIFY(r.errors.isEmpty());
    }

    // With the pool sorted, the played "Caesar" goes between "Berta" and "Dora"; the following
    // draw takes one row out to play, so that title is removed from the expected list.
    void aPlayedSongGoesToItsSortedPlaceInASortedPool() {
        Rig r;
        r.toPool({"Anton", "Berta", "Dora", "Emil"});
        r.pool.setSorted(true);
        r.toQueue({"Caesar"});
        r.play();
        QCOMPARE(r.playing(), "Caesar");
        r.finishSong();
        QCOMPARE(r.pool.size(), std::size_t{4});
        Titles expected{"Anton", "Berta", "Caesar", "Dora", "Emil"};
        expected.erase(std::find(expected.begin(), expected.end(), r.playing()));
        QCOMPARE(r.titles(r.pool), expected);
    }

    // With one entry, the draw leaves the pool empty while it plays; at its end it goes back and
    // is drawn again, so one start and three ends give 4 opens.
    void aSinglePoolEntryRepeats() {
        Rig r;
        r.toPool({"solo"});
        r.play();
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(r.playing(), "solo");
            QCOMPARE(r.pool.size(), std::size_t{0});
            r.finishSong();
        }
        QCOMPARE(r.song->count("open"), 4);
    }

    // The song that just ended sits in the pool's last row, and the draw leaves that row out: with
    // pool [b, a] after "a" ends, only "b" can be drawn.
    void theDrawCoversAllRowsButTheLast() {
        // Two entries alternate, whatever the seed; with five, no song follows itself.
        for (std::uint64_t seed = 0; seed < 40; ++seed) {
            // Forty seeds check that the strict alternation holds for any draw, not just one lucky
            // sequence.
            Rig r(seed);
            r.toPool({"a", "b"});
            r.play();
            Titles order{r.playing()};
            for (int i = 0; i < 5; ++i) {
                r.finishSong();
                order.push_back(r.playing());
            }
            QCOMPARE(order, Titles({"a", "b", "a", "b", "a", "b"}));
        }
        Rig r(99);
        r.toPool({"a", "b", "c", "d", "e"});
        r.play();
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            const std::string before = r.playing();
            seen.insert(before);
            r.finishSong();
            QVERIFY(r.playing() != before);
            // One of the five entries is always out of the pool while it plays, so four rows
            // remain after each change.
            QCOMPARE(r.pool.size(), std::size_t{4});
        }
        // Over 200 changes every one of the five songs must come up at least once.
        QCOMPARE(seen.size(), std::size_t{5});
    }

    void bothListsEmpty() {
        Rig r;
        r.play();
        QVERIFY(!r.engine->hasStarted());
        QVERIFY(r.engine->currentEntry().empty());
        QVERIFY(r.title.isEmpty());
        QCOMPARE(r.song->count("open"), 0);
        // With nothing in either list the engine reports nothing to play once, opens no file, sets
        // no retry pause and logs nothing but the header.
        QCOMPARE(r.nothingToPlay, 1);
        QCOMPARE(r.engine->retryDelayMs(), 0);
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(r.historyLines(), std::vector<std::string>({"#EXTM3U"}));
    }

    void avoidingRepeatsOverManyDraws() {
        Rig r(7);
        // The avoid-repeats setting is turned on before the first draw so every one of the 10000
        // starts is checked against it.
        r.engine->setAvoidRepeats(true);
        const Titles songs{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9"};
        r.toPool(songs);
        r.play();
        // K = 10 / 5 = 2: no song starts again within two starts.
        std::vector<std::string> order{r.playing()};
        std::map<std::string, int> counts;
        for (int i = 0; i < 10000; ++i) {
            r.song->finish();
            r.settle();
            order.push_back(r.playing());
            ++counts[r.playing()];
        }
        // The check starts at 2 because it compares each start with the two before it, matching
        // the K of 2 for ten songs.
        for (std::size_t i = 2; i < order.size(); ++i) {
            QVERIFY2(order[i] != order[i - 1] && order[i] != order[i - 2],
                     ("repeat at " + std::to_string(i)).c_str());
        }
        QCOMPARE(counts.size(), songs.size());
        for (const auto& [name, count] : counts) {
            // Ten songs over 10000 draws give about 1000 each; above 700 shows the rule does not
            // starve any song.
            QVERIFY2(count > 700, name.c_str());  // still spread over all songs (1000 each)
        }

        // The queue is never affected: what the user lined up plays, in order.
        r.toQueue({"s3", "s3", "s4"});
        r.finishSong();
        QCOMPARE(r.playing(), "s3");
        r.finishSong();
        QCOMPARE(r.playing(), "s3");
        r.finishSong();
        QCOMPARE(r.playing(), "s4");
    }

    // --- Length and position ---------------------------------------------------

    void theTickFollowsThePositionAndTheSongEndsAtItsRealEnd() {
        Rig r;
        // 185500 ms is not a whole second, so the song's real end lies between two ticks.
        r.queue.add(r.songEntry("long", 185500));
        r.toQueue({"next"});
        r.play();
        QCOMPARE(r.lengthMs, qint64{185500});
        r.song->advance(1999);
        r.tick();
        QCOMPARE(r.positionMs, qint64{1999});
        // This brings the position to 185400 ms, 100 ms before the real end; the tick must not end
        // the song early.
        r.song->advance(185400 - 1999);
        r.tick();
        r.settle();
        // Past the bar's end, but the song still plays: it is not cut short.
        QCOMPARE(r.playing(), "long");
        // Reaching 185500 ms makes the fake report the end, and settle() lets the engine start
        // "next" with its default 180000 ms length.
        r.song->advance(100);  // its real end
        r.settle();
        QCOMPARE(r.playing(), "next");
        QCOMPARE(r.lengthMs, qint64{180000});
        // The timer keeps running across the change of song.
        QVERIFY(r.engine->timer().isActive());
    }

    void aSongShorterThanOneSecond() {
        Rig r;
        r.queue.add(r.songEntry("blip", 400));
        r.toQueue({"after"});
        r.play();
        // The 400 ms song ends inside the first second, with no tick at all; its end report alone
        // moves on to "after".
        r.song->advance(1000);
        r.settle();
        QCOMPARE(r.playing(), "after");
        QCOMPARE(r.titles(r.pool), Titles({"blip"}));
    }

    void anEstimatedLengthGivesWayToTheRealOne() {
        Rig r;
        r.queue.add(r.songEntry("estimated-long"));
        // The third argument is what is reported at the start (10000 ms); the second becomes the
        // length once playback begins (3000 ms).
        r.song->setLength(r.pathOf("estimated-long"), 3000, 10000);
        r.queue.add(r.songEntry("estimated-short"));
        r.song->setLength(r.pathOf("estimated-short"), 20000, 12000);
        r.toQueue({"last"});
        r.play();
        QCOMPARE(r.lengthMs, qint64{10000});
        r.song->advance(1000);  // the real length comes as soon as it plays
        QCOMPARE(r.lengthMs, qint64{3000});
        QCOMPARE(r.engine->nowPlaying().lengthMs, 3000);
        // The end of stream comes before the estimate: the next song starts at once.
        r.song->advance(2000);
        r.settle();
        QCOMPARE(r.playing(), "estimated-short");
        QCOMPARE(r.lengthMs, qint64{12000});
        // At 15000 ms "estimated-short" is past its 12000 ms estimate; the tick brings the real
        // 20000 ms and the song keeps playing.
        r.song->advance(15000);
        r.tick();
        QCOMPARE(r.lengthMs, qint64{20000});
        QCOMPARE(r.playing(), "estimated-short");
        // 15000 plus 5000 reaches the real 20000 ms end, so "last" starts.
        r.song->advance(5000);
        r.settle();
        QCOMPARE(r.playing(), "last");
    }

    // --- Commands -----------------------------------------------------------------

    void pauseHoldsTheSongAndASecondPauseResumes() {
        Rig r;
        r.toQueue({"a", "b"});
        r.play();
        r.song->advance(5000);
        r.engine->pauseOrResume();
        QCOMPARE(r.engine->state(), PlaybackState::Paused);
        // Three hundred one-second ticks while paused go far past the 180000 ms length; the
        // position must stay at 5000 and the song must not end.
        for (int i = 0; i < 300; ++i) {  // long past the song's end
            r.song->advance(1000);
            r.tick();
        }
        r.settle();
        QCOMPARE(r.positionMs, qint64{5000});
        QCOMPARE(r.playing(), "a");
        // The timer keeps running while paused; only the position stays put.
        QVERIFY(r.engine->timer().isActive());
        r.engine->pauseOrResume();
        QCOMPARE(r.engine->state(), PlaybackState::Playing);
        r.song->advance(3000);
        r.tick();
        // After resuming, 3000 ms more moves the position from 5000 to 8000.
        QCOMPARE(r.positionMs, qint64{8000});
    }

    void nextDuringASong() {
        Rig r;
        r.toQueue({"a", "b"});
        r.play();
        r.song->advance(3000);
        // Clearing the call record leaves only the calls that Next itself makes.
        r.song->clearCalls();
        r.play();
        QCOMPARE(r.song->calls(),
                 std::vector<std::string>({"close", "open " + r.pathOf("b"), "play"}));
        QCOMPARE(r.titles(r.pool), Titles({"a"}));
        QCOMPARE(r.playing(), "b");
    }

    void shutdownClosesTheSong() {
        Rig r;
        r.toQueue({"a"});
        r.play();
        r.engine->shutdown();
        QVERIFY(!r.song->isOpen());
        QVERIFY(!r.engine->timer().isActive());
    }

    void aStaleEndOfStreamIsIgnored() {
        Rig r;
        // Without gapless each song is opened on its own, so each end comes as a separate report
        // that can arrive after Next.
        r.engine->setGapless(false);  // each song opened by itself
        r.toQueue({"a", "b", "c"});
        r.play();
        r.song->finish();  // the end of "a" is reported and queued...
        // Next runs before the queued end report of "a"; when that report is handled later it must
        // not skip "b".
        r.play();          // ...but Next moves on first
        QCOMPARE(r.playing(), "b");
        r.settle();
        QCOMPARE(r.playing(), "b");
        QCOMPARE(r.queue.size(), std::size_t{1});
        // A tick that comes between the end and its report moves on once, not twice.
        r.song->finish();
        // The tick sees the end of "b" before its report is handled and starts "c"; the late
        // report must not move on a second time.
        r.tick();
        QCOMPARE(r.playing(), "c");
        r.settle();
        QCOMPARE(r.playing(), "c");
        // Three opens, one per song, show that no song was skipped or opened twice.
        QCOMPARE(r.song->count("open"), 3);
    }

    void aTickWithNothingOpenStopsTheTimer() {
        Rig r;
        r.toQueue({"a"});
        r.play();
        r.song->advance(7000);
        r.tick();
        // The file is removed while "a" plays, so when Next draws it again from the pool nothing
        // can be opened.
        fs::remove(r.pathOf("a"));
        r.play();  // "a" comes back to the pool, but its file is gone
        QVERIFY(!r.song->isOpen());
        // The failed pass does not stop the timer; the next tick finds nothing open and stops it,
        // and the position keeps its last value of 7000.
        QVERIFY(r.engine->timer().isActive());  // the pass leaves the timer alone
        r.tick();
        QVERIFY(!r.engine->timer().isActive());
        QCOMPARE(r.positionMs, qint64{7000});
        // With nothing open there is no device to pause, so the command throws DeviceError.
        QVERIFY_THROWS_EXCEPTION(DeviceError, r.engine->pauseOrResume());
    }

    // --- The music keeps going: a table of faults -------------------------------------

    void faults_data() {
        // Each row names a fault, the first title that plays, the pool after the first pass and
        // how many errors are reported.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("playsThen");  // titles started, in order
        QTest::addColumn<QStringList>("poolAfter");  // the pool after the first pass
        QTest::addColumn<int>("reports");
        // Missing files whose folder still exists are dropped without a report, so the pool stays
        // empty.
        QTest::newRow("missing file in a folder that is there: dropped")
            << QStringLiteral("missing") << QStringList{QStringLiteral("here")} << QStringList{}
            << 0;
        // When the whole folder is gone, both entries stay in the pool and one report covers them.
        QTest::newRow("missing file in a folder that is gone: held back, told once")
            << QStringLiteral("vanished") << QStringList{QStringLiteral("here")}
            << QStringList{QStringLiteral("gone1"), QStringLiteral("gone2")} << 1;
        // Files that exist but fail to open each get their own report and both stay in the pool.
        QTest::newRow("file that cannot open: held back, told per file")
            << QStringLiteral("broken") << QStringList{QStringLiteral("here")}
            << QStringList{QStringLiteral("gone1"), QStringLiteral("gone2")} << 2;
    }
    void faults() {
        QFETCH(QString, fault);
        QFETCH(QStringList, playsThen);
        QFETCH(QStringList, poolAfter);
        QFETCH(int, reports);
        Rig r;
        // Both "stick" songs come before "here", so the pass meets the fault twice before it finds
        // a song that plays.
        r.toQueue({"stick/gone1", "stick/gone2", "here"});
        if (fault == QStringLiteral("missing")) {
            fs::remove(r.pathOf("stick/gone1"));
            fs::remove(r.pathOf("stick/gone2"));
        } else if (fault == QStringLiteral("vanished")) {
            // Removing the parent folder removes both files and the folder they sat in.
            fs::remove_all(fs::path(r.pathOf("stick/gone1")).parent_path());
        } else {
            r.song->setOpenFailure(r.pathOf("stick/gone1"));
            r.song->setOpenFailure(r.pathOf("stick/gone2"));
        }
        r.play();
        // Only the first title in playsThen is checked.
        QCOMPARE(QString::fromStdString(r.playing()), playsThen.front());
        QStringList pool;
        for (const std::string& title : r.titles(r.pool)) {
            pool << QString::fromStdString(title);
        }
        QCOMPARE(pool, poolAfter);
        QCOMPARE(r.errors.size(), reports);
        // The caption's count follows what the pass dropped or held back.
        QCOMPARE(r.poolCounts, 2);
        // Three log lines are the header plus one song, so only "here" was logged.
        QCOMPARE(r.historyLines().size(), std::size_t{3});
        // The same fault at the next change is not told again for a vanished
        // folder; the songs stay in the pool for when the medium comes back.
        r.finishSong();
        QVERIFY(!r.playing().empty());
        if (fault == QStringLiteral("vanished")) {
            QCOMPARE(r.errors.size(), reports);
        }
    }

    void aVanishedMediumComesBack() {
        Rig r;
        r.toPool({"stick/a", "stick/b"});
        const fs::path stick = fs::path(r.pathOf("stick/a")).parent_path();
        // Renaming the folder away makes both files look like a vanished medium.
        fs::rename(stick, stick.string() + ".away");
        r.play();
        QVERIFY(r.playing().empty());
        QCOMPARE(r.pool.size(), std::size_t{2});  // nothing lost
        QCOMPARE(r.errors.size(), 1);
        // Nothing could play, so the engine waits 1000 ms before it tries the pool again.
        QCOMPARE(r.engine->retryDelayMs(), 1000);
        fs::rename(stick.string() + ".away", stick);
        // This waits on the real event loop, up to 3000 ms, for the retry to start a song once the
        // folder is back.
        QVERIFY(test::waitUntil([&] { return !r.playing().empty(); }, 3000));
        QCOMPARE(r.errors.size(), 1);
    }

    void aListOfBrokenFilesEndsThePassAndIsTriedAgainLater() {
        Rig r;
        r.toQueue({"q"});
        r.toPool({"b1", "b2", "b3"});
        // Every entry fails to open, both the queued one and all three pool rows.
        for (const char* name : {"q", "b1", "b2", "b3"}) {
            r.song->setOpenFailure(r.pathOf(name));
        }
        r.play();
        // Each entry was tried once and is back at the pool's end, in the
        // order tried: the queue's first, the pool's last row last.
        QCOMPARE(r.song->count("open"), 4);
        const Titles pool = r.titles(r.pool);
        QCOMPARE(pool.size(), std::size_t{4});
        QCOMPARE(pool.front(), "q");
        QCOMPARE(pool.back(), "b3");
        QCOMPARE(r.errors.size(), 4);
        // No song started, so only the header is in the log.
        QCOMPARE(r.historyLines(), std::vector<std::string>({"#EXTM3U"}));
        QCOMPARE(r.engine->state(), PlaybackState::Stopped);
        // The pool is tried again after a pause, without telling the same again.
        QCOMPARE(r.engine->retryDelayMs(), 1000);
        // A second pass over the four entries brings the opens from 4 to 8; it reports nothing new
        // and doubles the pause from 1000 to 2000 ms.
        QVERIFY(test::waitUntil([&] { return r.song->count("open") == 8; }, 3000));
        QCOMPARE(r.errors.size(), 4);
        QCOMPARE(r.engine->retryDelayMs(), 2000);
    }

    void theOutputLostAndBack() {
        Rig r;
        r.toQueue({"a", "b", "c"});
        r.play();
        r.song->advance(2000);
        // The fake loses its output while "a" plays; settle() lets the engine handle that report.
        r.song->setOutputLost(true);
        r.settle();
        // Told once; nothing lost: "a" went back to the pool, "b" waits on top of the queue.
        QCOMPARE(r.errors.size(), 1);
        QVERIFY(r.playing().empty());
        QCOMPARE(r.titles(r.queue), Titles({"b", "c"}));
        QCOMPARE(r.titles(r.pool), Titles({"a"}));
        QCOMPARE(r.engine->retryDelayMs(), 1000);
        // Tries with a growing pause, each told no more.
        QVERIFY(test::waitUntil([&] { return r.engine->retryDelayMs() == 2000; }, 3000));
        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(r.titles(r.queue), Titles({"b", "c"}));
        // Back: the music plays again within one pause.
        r.song->setOutputLost(false);
        // 2500 ms is enough for one 2000 ms pause; once a song plays, the pause is back to 0.
        QVERIFY(test::waitUntil([&] { return r.playing() == "b"; }, 2500));
        QCOMPARE(r.titles(r.queue), Titles({"c"}));
        QCOMPARE(r.engine->retryDelayMs(), 0);
    }

    void everySongFailingWhilePlayingMakesTheEngineWait() {
        Rig r;
        r.toPool({"a", "b", "c"});
        // Every song fails 500 ms after it starts playing.
        r.song->setPlaybackFailure(500);
        r.play();
        std::vector<int> pauses;
        // Each step plays 500 ms, one failure; the loop ends once two pauses are seen, or after 40
        // steps.
        for (int step = 0; step < 40 && pauses.size() < 2; ++step) {
            r.song->advance(500);
            r.settle();
            if (r.engine->retryDelayMs() > 0) {
                pauses.push_back(r.engine->retryDelayMs());
                // While it waits, nothing plays and no timer spins.
                QVERIFY(!r.engine->timer().isActive());
                const int opens = r.song->count("open");
                // During the pause, 50 ms of event loop must not open any file.
                test::runEventLoopFor(50);
                QCOMPARE(r.song->count("open"), opens);
                QVERIFY(test::waitUntil([&] { return r.engine->retryDelayMs() == 0; }, 5000));
            }
        }
        QCOMPARE(pauses, std::vector<int>({1000, 2000}));  // the pause grows
        // Each song is told once while none plays through.
        QVERIFY(!r.errors.isEmpty() && r.errors.size() <= 3);
        // Nothing is lost: the pool plus the current song, if one is set, still make three
        // entries.
        QCOMPARE(r.pool.size() + (r.engine->currentEntry().empty() ? 0 : 1), std::size_t{3});
        // A song that plays to its end makes the next round start without a pause.
        r.song->setPlaybackFailure(std::nullopt);
        QVERIFY(test::waitUntil([&] { return !r.playing().empty(); }, 5000));
        // One song that plays to its end resets the pause to 0.
        r.finishSong();
        QCOMPARE(r.engine->retryDelayMs(), 0);
    }

    void aFailureWhilePlayingIsReportedAndTheNextSongStarts() {
        Rig r;
        r.toQueue({"a", "b"});
        r.play();
        r.song->advance(2000);
        // The failure is reported with this exact message; the engine does not change songs inside
        // the device's call.
        r.song->failPlayback("Interner Datenstromfehler");
        QCOMPARE(r.playing(), "a");  // not inside the device's report
        r.settle();
        // The message is passed on unchanged as the one error.
        QCOMPARE(r.errors, QStringList({QStringLiteral("Interner Datenstromfehler")}));
        QCOMPARE(r.playing(), "b");
        QCOMPARE(r.titles(r.pool), Titles({"a"}));
    }

    void anUnwritableHistoryLogIsReportedAndTheSongPlays() {
        Rig r;
        r.toQueue({"a", "b"});
        // Replacing the log file with a folder of the same name makes every write to the log fail.
        fs::remove(r.engine->historyLog());
        fs::create_directory(r.engine->historyLog());
        r.play();
        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(r.playing(), "a");
        QCOMPARE(r.song->mode(), MediaMode::Playing);
        r.finishSong();
        QCOMPARE(r.playing(), "b");
        // Each start tries the log again and reports its failure again, one error per song, and
        // playback goes on.
        QCOMPARE(r.errors.size(), 2);
    }

    void silentOutputIsToldOnce() {
        Rig r;
        r.toQueue({"a"});
        r.play();
        // The fake reports silent output twice; the engine tells it once, as a notice, not an
        // error.
        r.song->reportSilentOutput();
        r.song->reportSilentOutput();
        QCOMPARE(r.notices, QStringList({QString::fromUtf8(kSilentOutputText)}));
        QCOMPARE(r.playing(), "a");
    }

    void cdTracks() {
        Rig r;
        // A CD entry for track 2 is queued before any disc is inserted.
        r.queue.add(MakeCDEntry(2));
        r.toQueue({"a"});
        r.play();
        // Without a disc the entry waits in the pool.
        QCOMPARE(r.playing(), "a");
        // With no disc, the CD entry moves to the pool without an error and the file behind it
        // plays.
        QCOMPARE(r.titles(r.pool), Titles({MakeCDEntry(2)}));
        QVERIFY(r.errors.isEmpty());
        // With a disc in, the track plays its own length; Pause pauses the disc.
        r.cd->insertDisc({100000, 185000});
        r.queue.add(MakeCDEntry(2));
        r.play();
        QCOMPARE(r.engine->cdTrackPlaying(), 2);
        // A CD track plays on the CD device; no file is open on the song device.
        QVERIFY(!r.song->isOpen());
        QCOMPARE(r.lengthMs, qint64{185000});
        r.engine->pauseOrResume();
        QCOMPARE(r.cd->mode(), MediaMode::Paused);
        r.engine->pauseOrResume();
        // Header plus "a" gives three lines; the CD track added none.
        QCOMPARE(r.historyLines().size(), std::size_t{3});  // CD tracks are not logged
        // The tray opened while it plays: the next tick moves on.
        r.cd->openTray();
        // With the tray open the tick moves on from the track; the position then reads 185000, the
        // track's length.
        r.tick();
        QCOMPARE(r.engine->cdTrackPlaying(), 0);
        QCOMPARE(r.positionMs, qint64{185000});
    }

    // --- Gapless changes ---------------------------------------------------------------

    void gaplessAndRestartEndTheSame() {
        // The arrays are indexed by the gapless flag: [0] holds the restart run, [1] the gapless
        // run.
        std::vector<std::string> logs[2];
        Titles pools[2];
        Titles queues[2];
        for (const bool gapless : {false, true}) {
            // Both runs use seed 3, so their random pool draws match and the results can be
            // compared entry by entry.
            Rig r(3);
            r.engine->setGapless(gapless);
            r.toQueue({"q1", "q2"});
            r.toPool({"p1", "p2", "p3"});
            r.play();
            for (int i = 0; i < 4; ++i) {
                r.finishSong();
            }
            // Gapless opens once and joins each of the four following songs; without it each of
            // the five songs is opened.
            QCOMPARE(r.song->count("join"), gapless ? 4 : 0);
            QCOMPARE(r.song->count("open"), gapless ? 1 : 5);
            for (const std::string& line : r.historyLines()) {
                // Each Rig has its own temporary folder, so only file names, not full paths, can
                // match across the two runs.
                logs[gapless].push_back(fs::path(line).filename().string());  // not the folder
            }
            pools[gapless] = r.titles(r.pool);
            queues[gapless] = r.titles(r.queue);
            // Five songs give the header plus two lines each, 11 lines in all.
            QCOMPARE(logs[gapless].size(), std::size_t{11});
            QCOMPARE(r.title, QString::fromStdString(r.playing()));
        }
        QCOMPARE(logs[1], logs[0]);
        QCOMPARE(pools[1], pools[0]);
        QCOMPARE(queues[1], queues[0]);
    }

    void gaplessChangesTellTheSongThatSounds() {
        Rig r;
        r.toQueue({"a"});
        r.queue.add(r.songEntry("estimated"));
        r.song->setLength(r.pathOf("estimated"), 3000, 10000);
        r.play();
        QSignalSpy cleared(r.engine.get(), &JukeboxEngine::songCleared);
        // Half a second before the end of "a" the device has taken the next file, but "a" still
        // sounds, so nothing may change yet.
        r.song->advance(180000 - 500);  // the next file is taken, "a" still sounds
        r.settle();
        QCOMPARE(r.title, QStringLiteral("a"));
        QCOMPARE(r.titles(r.queue), Titles({"estimated"}));
        QCOMPARE(r.historyLines().size(), std::size_t{3});
        r.song->advance(500);
        r.settle();
        // It sounds: lists, log and title change now, without a blank between.
        QCOMPARE(r.title, QStringLiteral("estimated"));
        QCOMPARE(r.lengthMs, qint64{10000});
        QCOMPARE(r.titles(r.pool), Titles({"a"}));
        QCOMPARE(r.queue.size(), std::size_t{0});
        // The log grows from 3 to 5 lines only when the next song is really heard.
        QCOMPARE(r.historyLines().size(), std::size_t{5});
        // No songCleared means the title went from one song to the next without a blank in
        // between.
        QCOMPARE(cleared.size(), 0);
        r.song->advance(1);  // the better length of the file that sounds
        // The first position report of the file that sounds brings its real 3000 ms length in
        // place of the 10000 ms estimate.
        QCOMPARE(r.lengthMs, qint64{3000});
    }

    void changesInTheLastSecond_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("plays");
        QTest::addColumn<QStringList>("queueAfter");
        // Next in the last half second plays "b" at once, so only "c" is left in the queue.
        QTest::newRow("Next") << QStringLiteral("next") << QStringLiteral("b")
                              << QStringList{QStringLiteral("c")};
        // A song lined up on top replaces "b" as the one that follows; "b" and "c" stay queued.
        QTest::newRow("a song lined up on top")
            << QStringLiteral("line up") << QStringLiteral("x")
            << QStringList{QStringLiteral("b"), QStringLiteral("c")};
        // Deleting "b" from the queue after the device took it makes "c" follow.
        QTest::newRow("the next song deleted")
            << QStringLiteral("delete") << QStringLiteral("c") << QStringList{};
        // A pause holds "a", so it does not reach its end and both queued songs stay.
        QTest::newRow("pause") << QStringLiteral("pause") << QStringLiteral("a")
                               << QStringList{QStringLiteral("b"), QStringLiteral("c")};
    }
    void changesInTheLastSecond() {
        QFETCH(QString, change);
        QFETCH(QString, plays);
        QFETCH(QStringList, queueAfter);
        Rig r;
        r.toQueue({"a", "b", "c"});
        r.play();
        // This stops 500 ms before the 180000 ms end of "a", inside the last second.
        r.song->advance(180000 - 500);  // "b" has been taken by the device
        if (change == QStringLiteral("next")) {
            r.play();
        } else if (change == QStringLiteral("line up")) {
            r.queue.insertEntries(0, {r.songEntry("x")});
        } else if (change == QStringLiteral("delete")) {
            r.queue.removeEntries(0, 1);
        } else {
            r.engine->pauseOrResume();
        }
        r.settle();
        r.song->advance(500);
        r.settle();
        QCOMPARE(QString::fromStdString(r.playing()), plays);
        QCOMPARE(r.title, plays);
        QStringList queue;
        for (const std::string& title : r.titles(r.queue)) {
            queue << QString::fromStdString(title);
        }
        QCOMPARE(queue, queueAfter);
        QCOMPARE(r.engine->state(), change == QStringLiteral("pause") ? PlaybackState::Paused
                                                                      : PlaybackState::Playing);
        // The last log line is always the path of what really sounds.
        QCOMPARE(r.historyLines().back(), r.pathOf(plays.toStdString()));
        // What follows joins on without a gap again.
        if (change != QStringLiteral("pause")) {
            const int joins = r.song->count("join");
            r.finishSong();
            QCOMPARE(r.song->count("join"), joins + 1);
        }
    }

    void aBrokenNextSongDoesNotStopTheMusic() {
        Rig r;
        r.toQueue({"a", "broken", "c"});
        // The broken file's open fails with this message.
        r.song->setOpenFailure(r.pathOf("broken"), "Kein passender Decoder");
        r.play();
        r.finishSong();
        // The join is tried once on the broken file; then "c" is chosen and plays.
        QCOMPARE(r.song->count("join " + r.pathOf("broken")), 1);
        QCOMPARE(r.playing(), "c");
        QCOMPARE(r.errors, QStringList({QStringLiteral("Kein passender Decoder")}));
        QCOMPARE(r.titles(r.pool), Titles({"a", "broken"}));
        // Only "a" and "c" started: header plus two songs of two lines each makes 5.
        QCOMPARE(r.historyLines().size(), std::size_t{5});  // a and c
    }

    // A pool entry lined up at the queue's end while a song plays: the lists
    // are bracketed for the views, the caption is told, the song plays on.
    void aPoolEntryIsLinedUpAtTheQueuesEnd() {
        Rig r;
        r.toQueue({"q1", "q2"});
        r.toPool({"p1", "p2", "p3"});
        r.play();
        QStringList order;
        QObject::connect(r.engine.get(), &JukeboxEngine::listsChanging,
                         [&] { order << QStringLiteral("changing"); });
        QObject::connect(&r.queue, &QAbstractItemModel::rowsInserted,
                         [&] { order << QStringLiteral("queue"); });
        QObject::connect(&r.pool, &QAbstractItemModel::rowsRemoved,
                         [&] { order << QStringLiteral("pool"); });
        QObject::connect(r.engine.get(), &JukeboxEngine::poolCountChanged,
                         [&] { order << QStringLiteral("count"); });
        QObject::connect(r.engine.get(), &JukeboxEngine::listsChanged,
                         [&] { order << QStringLiteral("changed"); });

        // Row 1 of the pool is "p2"; it moves to the queue's end.
        QCOMPARE(r.engine->lineUpFromPool(1), std::size_t{1});
        QCOMPARE(r.titles(r.queue), Titles({"q2", "p2"}));
        QCOMPARE(r.titles(r.pool), Titles({"p1", "p3"}));
        // The views see one bracket around both list changes, the count change inside it.
        QCOMPARE(order, QStringList({QStringLiteral("changing"), QStringLiteral("queue"),
                                     QStringLiteral("pool"), QStringLiteral("count"),
                                     QStringLiteral("changed")}));
        QCOMPARE(r.playing(), "q1");

        order.clear();
        // Row 2 does not exist once the pool has two rows; the call throws before any signal and
        // leaves both lists as they were.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, r.engine->lineUpFromPool(2));
        QVERIFY(order.isEmpty());
        QCOMPARE(r.titles(r.queue), Titles({"q2", "p2"}));
        QCOMPARE(r.titles(r.pool), Titles({"p1", "p3"}));

        r.finishSong();
        // Two ends play "q2" and then "p2", the lined-up pool entry, in queue order.
        r.finishSong();
        QCOMPARE(r.playing(), "p2");
    }

    void cdTracksThatFollowOnTheDiscJoin() {
        Rig r;
        // The disc's four tracks last 60, 70, 80 and 90 seconds.
        r.cd->insertDisc({60000, 70000, 80000, 90000});
        for (const int track : {1, 2, 4}) {
            r.queue.add(MakeCDEntry(track));
        }
        r.play();
        // Track 2 follows track 1 on the disc, so it is handed to the drive in advance to join.
        QCOMPARE(r.cd->next(), "2");
        r.cd->finish();
        r.settle();
        // Track 2 sounds right after track 1, without a new start.
        QCOMPARE(r.cd->count("join 2"), 1);
        QCOMPARE(r.cd->count("play"), 1);
        QCOMPARE(r.engine->cdTrackPlaying(), 2);
        // 70000 ms is the length of track 2, the second of the four.
        QCOMPARE(r.lengthMs, qint64{70000});
        QCOMPARE(r.titles(r.pool), Titles({MakeCDEntry(1)}));
        QCOMPARE(r.titles(r.queue), Titles({MakeCDEntry(4)}));
        // Track 4 does not follow track 2: it starts the long way.
        QCOMPARE(r.cd->next(), std::string());
        r.cd->finish();
        r.settle();
        QCOMPARE(r.engine->cdTrackPlaying(), 4);
        QCOMPARE(r.cd->count("play"), 2);
    }

    // --- Cross-fading ---------------------------------------------------------------

    void crossfadeChangesAsTheNextSongBeginsToSound_data() {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("fadeAt");
        // A 30000 ms song fades over its last 6 s, starting at 24000 ms.
        QTest::newRow("the last 6 s") << qint64{30000} << qint64{24000};
        // An 8000 ms song is too short for 6 s, so the fade starts at its half, 4000 ms.
        QTest::newRow("a short song: its second half") << qint64{8000} << qint64{4000};
    }
    void crossfadeChangesAsTheNextSongBeginsToSound() {
        QFETCH(qint64, length);
        QFETCH(qint64, fadeAt);
        Rig r;
        r.engine->setCrossfade(true);
        r.queue.add(r.songEntry("a", length));
        r.toQueue({"b"});
        r.play();
        QSignalSpy cleared(r.engine.get(), &JukeboxEngine::songCleared);
        // One millisecond before the fade, nothing has changed yet.
        r.song->advance(fadeAt - 1);
        r.settle();
        QCOMPARE(r.title, QStringLiteral("a"));
        QCOMPARE(r.titles(r.queue), Titles({"b"}));
        QCOMPARE(r.historyLines().size(), std::size_t{3});
        r.song->advance(1);
        r.settle();
        QCOMPARE(r.song->count("fade " + r.pathOf("b")), 1);
        QCOMPARE(r.title, QStringLiteral("b"));
        QCOMPARE(r.titles(r.pool), Titles({"a"}));
        QCOMPARE(r.queue.size(), std::size_t{0});
        QCOMPARE(r.historyLines().back(), r.pathOf("b"));
        QCOMPARE(cleared.size(), 0);
        // The fade starts the next song without a new open.
        QCOMPARE(r.song->count("open"), 1);
    }

    void nextFadesOutWhileCrossfading_data() {
        QTest::addColumn<bool>("crossfade");
        QTest::addColumn<QString>("ending");
        // With cross-fading on, Next fades the song out instead of closing it.
        QTest::newRow("cross-fading") << true << QStringLiteral("fade out");
        QTest::newRow("gapless") << false << QStringLiteral("close");
    }
    void nextFadesOutWhileCrossfading() {
        QFETCH(bool, crossfade);
        QFETCH(QString, ending);
        Rig r;
        r.engine->setCrossfade(crossfade);
        r.toQueue({"a", "b"});
        r.play();
        r.song->advance(5000);
        r.song->clearCalls();
        r.play();
        QCOMPARE(r.song->calls(),
                 (std::vector<std::string>{ending.toStdString(), "open " + r.pathOf("b"), "play"}));
        QCOMPARE(r.title, QStringLiteral("b"));
    }

    void aBrokenSongToFadeIntoDoesNotStopTheMusic() {
        Rig r;
        r.engine->setCrossfade(true);
        r.queue.add(r.songEntry("a", 30000));
        r.toQueue({"broken", "c"});
        r.song->setOpenFailure(r.pathOf("broken"), "Kein passender Decoder");
        r.play();
        r.song->clearCalls();
        // At 24000 ms, the start of the fade for a 30000 ms song, fading into "broken" fails; "a"
        // plays on and "c" is handed to the device in its place.
        r.song->advance(24000);
        r.settle();
        // "a" plays on; the broken song is held back and the next one chosen.
        QCOMPARE(r.playing(), "a");
        QCOMPARE(r.errors, QStringList({QStringLiteral("Kein passender Decoder")}));
        QCOMPARE(r.titles(r.pool), Titles({"broken"}));
        QCOMPARE(r.song->next(), r.pathOf("c"));
        r.song->advance(1);
        r.settle();
        QCOMPARE(r.title, QStringLiteral("c"));
        QCOMPARE(r.titles(r.pool), Titles({"broken", "a"}));
        // The call record holds both fade attempts, "broken" first and then "c".
        QCOMPARE(r.song->calls(),
                 (std::vector<std::string>{"fade " + r.pathOf("broken"), "fade " + r.pathOf("c")}));
    }

    void aPassOverManyBrokenFilesLetsTheEventLoopRun() {
        Rig r;
        r.toPool({"good"});
        // Three thousand broken files make a pass long enough that the engine must give the event
        // loop a turn.
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "broken" + std::to_string(i);
            r.queue.add(r.songEntry(name));
            r.song->setOpenFailure(r.pathOf(name));
        }
        r.play();
        // The pass goes on from the event loop when it takes long; it ends
        // with the good song, every broken one tried once and kept.
        QVERIFY(test::waitUntil([&] { return r.playing() == "good"; }, 30000));
        // 3001 opens are one for each broken file and one for "good".
        QCOMPARE(r.song->count("open"), 3001);
        QCOMPARE(r.pool.size(), std::size_t{3000});
        QCOMPARE(r.queue.size(), std::size_t{0});
    }
};

// The test runs with a non-GUI application object, since the engine runs on fake devices without a
// window.
QTEST_GUILESS_MAIN(EngineTest)
#include "engine_test.moc"
