// Playback with fake devices and a virtual clock: the play order, the
// progress tick, the buttons, and the music going on past broken entries,
// an unwritable history log and the error reports.
#include <QLabel>
#include <QMessageBox>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/entry.h"
#include "support/fake_media_device.h"
#include "support/test_windows.h"
#include "ui/error_report.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

using namespace sonavik;
using sonavik::test::closeMessageBoxes;
using sonavik::test::FakeCdDevice;
using sonavik::test::FakeMediaDevice;
using sonavik::test::visibleMessageBoxes;

namespace fs = std::filesystem;

namespace {

const QString kCaptionTail = QStringLiteral(" Songs; bitte per Drag&Drop hinzufügen!");

// The two windows over fake devices, with songs as empty files in a
// temporary folder that is also HOME (so the history log lives there).
struct Rig {
    QTemporaryDir dir;
    FakeMediaDevice* song = nullptr;
    FakeCdDevice* cd = nullptr;
    std::unique_ptr<TForm2> player;
    std::unique_ptr<TForm1> overview;

    explicit Rig(std::uint64_t seed = 1) {
        qputenv("HOME", dir.path().toUtf8());
        auto songDevice = std::make_unique<FakeMediaDevice>();
        auto cdDevice = std::make_unique<FakeCdDevice>();
        song = songDevice.get();
        cd = cdDevice.get();
        player =
            std::make_unique<TForm2>(PlayerDevices{std::move(songDevice), std::move(cdDevice)});
        Guarded([&] { player->FormCreate(); });
        player->show();
        overview = std::make_unique<TForm1>(*player);
        player->setOverview(overview.get());
        Guarded([&] { overview->FormCreate({}); });
        overview->show();
        player->seedRandom(seed);  // after show(), which seeds from the clock
    }
    ~Rig() { overview.reset(); }  // before the player it points to

    TForm2& p() { return *player; }
    EntryList& queue() { return *player->ListBox1; }
    EntryList& pool() { return *overview->ListBox1; }

    std::string pathOf(const std::string& title) const {
        return (fs::path(dir.path().toStdString()) / (title + ".mp3")).string();
    }
    // A song entry whose file exists; the fake plays it for `lengthMs`.
    std::string songEntry(const std::string& title, std::int64_t lengthMs = 180000) {
        const std::string path = pathOf(title);
        std::ofstream(path).flush();
        song->setLength(path, lengthMs);
        return MakeSongEntry(title, path);
    }
    void toQueue(const std::vector<std::string>& titles) {
        for (const std::string& title : titles) {
            queue().Add(songEntry(title));
        }
    }
    void toPool(const std::vector<std::string>& titles) {
        for (const std::string& title : titles) {
            pool().Add(songEntry(title));
        }
    }

    void click(MediaButton button) { player->MediaPlayer1->button(button)->click(); }
    void tick() {
        Guarded([&] { player->Timer1Timer(); });
    }
    // Runs what the devices' reports queued (the next song at a song's end).
    void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    // Lets the song play to its end and the player move on.
    void finishSong() {
        song->finish();
        settle();
    }

    // Title of the song file open now; empty when none.
    std::string playing() const {
        return song->source().empty() ? std::string() : FileTitle(song->source());
    }
    static std::vector<std::string> titles(const EntryList& list) { return test::titles(list); }
    std::vector<std::string> historyLines() const {
        std::ifstream in(player->historyLog(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::vector<std::string> lines;
        std::string all = text.str();
        for (std::size_t start = 0; start < all.size();) {
            const std::size_t end = all.find("\r\n", start);
            lines.push_back(all.substr(start, end - start));
            start = end == std::string::npos ? all.size() : end + 2;
        }
        return lines;
    }
};

using Titles = std::vector<std::string>;

}  // namespace

class PlaybackTest : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { closeMessageBoxes(); }

    // --- The play order ------------------------------------------------------

    void queueIsPlayedBeforeThePool() {
        Rig r;
        r.toQueue({"q1", "q2"});
        r.toPool({"p1", "p2", "p3"});
        r.click(MediaButton::Play);
        QCOMPARE(r.playing(), "q1");
        QCOMPARE(r.titles(r.queue()), Titles({"q2"}));
        QCOMPARE(r.titles(r.pool()), Titles({"p1", "p2", "p3"}));
        QCOMPARE(r.p().CurrentEntry, MakeSongEntry("q1", r.pathOf("q1")));
        QCOMPARE(r.p().Label2->text(), QStringLiteral("q1"));
        QCOMPARE(r.p().CDTrackPlaying, 0);
        QVERIFY(r.p().Timer1->isActive());
        // From the first start on, Play is greyed and Pause and Next react.
        QVERIFY(!r.p().MediaPlayer1->isEnabled(MediaButton::Play));
        QVERIFY(r.p().MediaPlayer1->isEnabled(MediaButton::Pause));
        QVERIFY(r.p().MediaPlayer1->isEnabled(MediaButton::Next));

        r.finishSong();
        QCOMPARE(r.playing(), "q2");
        QCOMPARE(r.titles(r.pool()), Titles({"p1", "p2", "p3", "q1"}));
        QCOMPARE(r.overview->windowTitle(), QStringLiteral("4") + kCaptionTail);

        // The queue is empty: a random pool row, never the song that just ended.
        r.finishSong();
        QVERIFY(r.playing() != "q2");
        QCOMPARE(r.queue().Count(), 0);
        QCOMPARE(r.pool().Count(), 4);
        // The count was taken before the draw: one more than the rows now.
        QCOMPARE(r.overview->windowTitle(), QStringLiteral("5") + kCaptionTail);
        QCOMPARE(r.historyLines(), std::vector<std::string>({
                                       "#EXTM3U",
                                       "#EXTINF:180,q1",
                                       r.pathOf("q1"),
                                       "#EXTINF:180,q2",
                                       r.pathOf("q2"),
                                       "#EXTINF:180," + r.playing(),
                                       r.pathOf(r.playing()),
                                   }));
    }

    void aSinglePoolEntryRepeats() {
        Rig r;
        r.toPool({"solo"});
        r.click(MediaButton::Play);
        for (int round = 0; round < 3; ++round) {
            QCOMPARE(r.playing(), "solo");
            QCOMPARE(r.pool().Count(), 0);
            r.finishSong();
        }
        QCOMPARE(r.song->count("open"), 4);
    }

    void theSongThatJustEndedIsNeverDrawn() {
        // Two entries alternate, whatever the seed; with five, no song follows itself.
        for (std::uint64_t seed = 0; seed < 40; ++seed) {
            Rig r(seed);
            r.toPool({"a", "b"});
            r.click(MediaButton::Play);
            Titles order{r.playing()};
            for (int i = 0; i < 5; ++i) {
                r.finishSong();
                order.push_back(r.playing());
            }
            QCOMPARE(order, Titles({"a", "b", "a", "b", "a", "b"}));
        }
        Rig r(99);
        r.toPool({"a", "b", "c", "d", "e"});
        r.click(MediaButton::Play);
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            const std::string before = r.playing();
            seen.insert(before);
            r.finishSong();
            QVERIFY(r.playing() != before);
            QCOMPARE(r.pool().Count(), 4);
        }
        QCOMPARE(seen.size(), std::size_t{5});
    }

    void bothListsEmpty() {
        Rig r;
        const int errors = ErrorReport::errorCount();
        r.click(MediaButton::Play);
        QVERIFY(r.p().MediaPlayer1->isEnabled(MediaButton::Play));
        QVERIFY(!r.p().MediaPlayer1->isEnabled(MediaButton::Next));
        QCOMPARE(r.p().Label2->text(), QString());  // was "###"
        QCOMPARE(r.p().Label1->text(), QStringLiteral("MM:SS"));
        QCOMPARE(r.overview->windowTitle(), QStringLiteral("0") + kCaptionTail);
        QVERIFY(!r.p().Timer1->isActive());
        QVERIFY(r.p().CurrentEntry.empty());
        QCOMPARE(r.song->count("open"), 0);
        QCOMPARE(ErrorReport::errorCount(), errors);
        QCOMPARE(r.historyLines(), std::vector<std::string>({"#EXTM3U"}));
    }

    // --- Length label and bar --------------------------------------------------

    void lengthLabelAndBar_data() {
        QTest::addColumn<qint64>("lengthMs");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("maximum");
        QTest::newRow("185 s") << qint64{185000} << QStringLiteral(" 3:05") << 185;
        QTest::newRow("185.5 s") << qint64{185500} << QStringLiteral(" 3:05") << 185;
        QTest::newRow("59 s") << qint64{59000} << QStringLiteral(" 0:59") << 59;
        QTest::newRow("605 s") << qint64{605000} << QStringLiteral("10:05") << 605;
        QTest::newRow("6005 s") << qint64{6005000} << QStringLiteral("100:05") << 6005;
        QTest::newRow("under a second") << qint64{400} << QStringLiteral(" 0:00") << 0;
    }
    void lengthLabelAndBar() {
        QFETCH(qint64, lengthMs);
        QFETCH(QString, label);
        QFETCH(int, maximum);
        Rig r;
        r.queue().Add(r.songEntry("song", lengthMs));
        r.click(MediaButton::Play);
        QCOMPARE(r.p().Label1->text(), label);
        QCOMPARE(r.p().TrackBar1->maximum(), maximum);
        QCOMPARE(r.p().TrackBar1->minimum(), 0);
        QCOMPARE(r.p().TrackBar1->tickInterval(), 10);
        QCOMPARE(r.p().TrackBar1->value(), 0);
        QCOMPARE(r.historyLines().at(1), "#EXTINF:" + std::to_string(maximum) + ",song");
    }

    void theBarFollowsThePositionAndTheSongEndsAtItsRealEnd() {
        Rig r;
        r.queue().Add(r.songEntry("long", 185500));
        r.toQueue({"next"});
        r.click(MediaButton::Play);
        r.song->advance(1999);
        r.tick();
        QCOMPARE(r.p().TrackBar1->value(), 1);
        r.song->advance(185400 - 1999);
        r.tick();
        // The bar stands at its end, but the song still plays: it is not cut short.
        QCOMPARE(r.p().TrackBar1->value(), 185);
        QCOMPARE(r.p().TrackBar1->maximum(), 185);
        r.settle();
        QCOMPARE(r.playing(), "long");
        QVERIFY(r.p().Timer1->isActive());
        r.song->advance(100);  // its real end
        r.settle();
        QCOMPARE(r.playing(), "next");
        QCOMPARE(r.p().TrackBar1->value(), 0);
        QCOMPARE(r.p().TrackBar1->maximum(), 180);
        QVERIFY(r.p().Timer1->isActive());
    }

    void aSongShorterThanOneSecond() {
        Rig r;
        r.queue().Add(r.songEntry("blip", 400));
        r.toQueue({"after"});
        r.click(MediaButton::Play);
        r.song->advance(1000);
        r.settle();
        QCOMPARE(r.playing(), "after");
        QCOMPARE(r.titles(r.pool()), Titles({"blip"}));
    }

    void anEstimatedLengthGivesWayToTheRealOne() {
        Rig r;
        const std::string shortSong = r.songEntry("estimated-long");
        r.song->setLength(r.pathOf("estimated-long"), 3000, 10000);
        const std::string longSong = r.songEntry("estimated-short");
        r.song->setLength(r.pathOf("estimated-short"), 20000, 12000);
        r.queue().Add(shortSong);
        r.queue().Add(longSong);
        r.toQueue({"last"});

        r.click(MediaButton::Play);
        QCOMPARE(r.p().Label1->text(), QStringLiteral(" 0:10"));
        QCOMPARE(r.p().TrackBar1->maximum(), 10);
        r.song->advance(1000);  // the real length comes as soon as it plays
        QCOMPARE(r.p().Label1->text(), QStringLiteral(" 0:03"));
        QCOMPARE(r.p().TrackBar1->maximum(), 3);
        // The end of stream comes before the estimate: the next song starts at once.
        r.song->advance(2000);
        r.settle();
        QCOMPARE(r.playing(), "estimated-short");

        QCOMPARE(r.p().TrackBar1->maximum(), 12);
        r.song->advance(15000);
        r.tick();
        QCOMPARE(r.p().TrackBar1->maximum(), 20);
        QCOMPARE(r.p().TrackBar1->value(), 15);
        QCOMPARE(r.playing(), "estimated-short");
        r.song->advance(5000);
        r.settle();
        QCOMPARE(r.playing(), "last");
    }

    // --- Buttons ----------------------------------------------------------------

    void pauseFreezesTheBarAndASecondPauseResumes() {
        Rig r;
        r.toQueue({"a", "b"});
        r.click(MediaButton::Play);
        r.song->advance(5000);
        r.tick();
        QCOMPARE(r.p().TrackBar1->value(), 5);
        r.click(MediaButton::Pause);
        QCOMPARE(r.song->mode(), MediaMode::Paused);
        for (int i = 0; i < 300; ++i) {  // long past the song's end
            r.song->advance(1000);
            r.tick();
        }
        r.settle();
        QCOMPARE(r.p().TrackBar1->value(), 5);
        QCOMPARE(r.playing(), "a");
        QVERIFY(r.p().Timer1->isActive());
        r.click(MediaButton::Pause);
        r.song->advance(3000);
        r.tick();
        QCOMPARE(r.p().TrackBar1->value(), 8);
        QCOMPARE(r.playing(), "a");
    }

    void nextDuringASong() {
        Rig r;
        r.toQueue({"a", "b"});
        r.click(MediaButton::Play);
        r.song->advance(3000);
        r.song->clearCalls();
        r.click(MediaButton::Next);
        QCOMPARE(r.song->calls(),
                 std::vector<std::string>({"close", "open " + r.pathOf("b"), "play"}));
        QCOMPARE(r.titles(r.pool()), Titles({"a"}));
        QCOMPARE(r.p().TrackBar1->value(), 0);
        // Play is greyed now: clicking it, or calling its handler, changes nothing.
        r.click(MediaButton::Play);
        Guarded([&] { r.p().MediaPlayer1Click(MediaButton::Play); });
        QCOMPARE(r.playing(), "b");
        QCOMPARE(r.song->count("open"), 1);
    }

    void closingTheWindowClosesTheSong() {
        Rig r;
        r.toQueue({"a"});
        r.click(MediaButton::Play);
        r.p().FormClose();
        QVERIFY(!r.song->isOpen());
    }

    // --- The music keeps going ---------------------------------------------------

    void aMissingFileIsDroppedAndThePassGoesOn() {
        Rig r;
        const int errors = ErrorReport::errorCount();
        r.toQueue({"gone1", "gone2", "here"});
        r.toPool({"gone3"});
        fs::remove(r.pathOf("gone1"));
        fs::remove(r.pathOf("gone2"));
        fs::remove(r.pathOf("gone3"));
        r.click(MediaButton::Play);
        QCOMPARE(r.playing(), "here");
        QCOMPARE(r.queue().Count(), 0);
        QCOMPARE(r.titles(r.pool()), Titles({"gone3"}));  // not tried: the queue had a song
        QCOMPARE(ErrorReport::errorCount(), errors);
        // The pool's missing file goes the same way at the next change.
        r.finishSong();
        QCOMPARE(r.playing(), "here");
        QCOMPARE(r.pool().Count(), 0);
        QCOMPARE(r.song->count("open"), 2);
    }

    void aBrokenFileIsReportedAndReturnedToThePool() {
        Rig r;
        const int errors = ErrorReport::errorCount();
        r.toQueue({"broken", "good", "later"});
        r.toPool({"p"});
        r.song->setOpenFailure(r.pathOf("broken"), "Kein passender Decoder");
        r.click(MediaButton::Play);
        QCOMPARE(r.playing(), "good");
        QCOMPARE(ErrorReport::errorCount(), errors + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Kein passender Decoder."));
        QCOMPARE(r.titles(r.pool()), Titles({"p", "broken"}));
        QCOMPARE(r.p().Label2->text(), QStringLiteral("good"));
        QCOMPARE(r.historyLines().size(), std::size_t{3});  // header and one record
        // The box is open, and the music goes on under it.
        QCOMPARE(visibleMessageBoxes(), 1);
        r.finishSong();
        QCOMPARE(r.playing(), "later");
    }

    void aListOfBrokenFilesEndsThePass() {
        Rig r;
        const int errors = ErrorReport::errorCount();
        r.toQueue({"q"});
        r.toPool({"b1", "b2", "b3"});
        for (const char* title : {"q", "b1", "b2", "b3"}) {
            r.song->setOpenFailure(r.pathOf(title));
        }
        r.click(MediaButton::Play);
        // Each entry was tried once and is back at the pool's end, in the
        // order tried: the queue's first, the pool's last row last.
        QCOMPARE(r.song->count("open"), 4);
        const Titles pool = r.titles(r.pool());
        QCOMPARE(pool.size(), std::size_t{4});
        QCOMPARE(pool.front(), "q");
        QCOMPARE(pool.back(), "b3");
        QCOMPARE(r.queue().Count(), 0);
        QVERIFY(r.p().MediaPlayer1->isEnabled(MediaButton::Play));
        QVERIFY(!r.p().Timer1->isActive());
        QCOMPARE(r.p().Label2->text(), QString());
        QCOMPARE(r.p().Label1->text(), QStringLiteral("MM:SS"));
        // Four failures, one box.
        QCOMPARE(ErrorReport::errorCount(), errors + 4);
        QCOMPARE(visibleMessageBoxes(), 1);
        QCOMPARE(r.historyLines(), std::vector<std::string>({"#EXTM3U"}));
    }

    void anUnwritableHistoryLogIsReportedAndTheSongPlays_data() {
        QTest::addColumn<bool>("folderInItsPlace");
        QTest::newRow("log deleted") << false;
        QTest::newRow("a folder in its place") << true;
    }
    void anUnwritableHistoryLogIsReportedAndTheSongPlays() {
        QFETCH(bool, folderInItsPlace);
        Rig r;
        r.toQueue({"a", "b"});
        fs::remove(r.p().historyLog());
        if (folderInItsPlace) {
            fs::create_directory(r.p().historyLog());
        }
        const int errors = ErrorReport::errorCount();
        r.click(MediaButton::Play);
        QCOMPARE(ErrorReport::errorCount(), errors + 1);
        QVERIFY(ErrorReport::currentErrorBox() != nullptr);
        QCOMPARE(r.playing(), "a");
        QCOMPARE(r.song->mode(), MediaMode::Playing);
        QVERIFY(r.p().Timer1->isActive());
        QCOMPARE(r.p().Label1->text(), QStringLiteral(" 3:00"));
        r.finishSong();
        QCOMPARE(r.playing(), "b");
        QCOMPARE(ErrorReport::errorCount(), errors + 2);
        QCOMPARE(visibleMessageBoxes(), 1);
    }

    void aFailureWhilePlayingIsReportedAndTheNextSongStarts() {
        Rig r;
        r.toQueue({"a", "b"});
        r.click(MediaButton::Play);
        const int errors = ErrorReport::errorCount();
        r.song->advance(2000);
        r.song->failPlayback("Interner Datenstromfehler");
        QCOMPARE(r.playing(), "a");  // not inside the device's report
        r.settle();
        QCOMPARE(ErrorReport::errorCount(), errors + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Interner Datenstromfehler."));
        QCOMPARE(r.playing(), "b");
        QCOMPARE(r.titles(r.pool()), Titles({"a"}));
    }

    void aStaleEndOfStreamIsIgnored() {
        Rig r;
        r.toQueue({"a", "b", "c"});
        r.click(MediaButton::Play);
        r.song->finish();            // the end of "a" is reported and queued...
        r.click(MediaButton::Next);  // ...but Next moves on first
        QCOMPARE(r.playing(), "b");
        r.settle();
        QCOMPARE(r.playing(), "b");
        QCOMPARE(r.queue().Count(), 1);
        // A tick that comes between the end and its report moves on once, not twice.
        r.song->finish();
        r.tick();
        QCOMPARE(r.playing(), "c");
        r.settle();
        QCOMPARE(r.playing(), "c");
        QCOMPARE(r.song->count("open"), 3);
    }

    void aTickWithNothingOpenStopsTheTimerAndLeavesTheBar() {
        Rig r;
        r.toQueue({"a"});
        r.click(MediaButton::Play);
        r.song->advance(7000);
        r.tick();
        QCOMPARE(r.p().TrackBar1->value(), 7);
        // Next with nothing left to play: "a" comes back, but its file is gone.
        fs::remove(r.pathOf("a"));
        r.click(MediaButton::Next);
        QVERIFY(!r.song->isOpen());
        QVERIFY(r.p().Timer1->isActive());  // the pass leaves the timer alone
        r.tick();
        QVERIFY(!r.p().Timer1->isActive());
        QCOMPARE(r.p().TrackBar1->value(), 7);
        // Pause has no song to act on: the error report, nothing else.
        const int errors = ErrorReport::errorCount();
        r.click(MediaButton::Pause);
        QCOMPARE(ErrorReport::errorCount(), errors + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Kein Gerät geöffnet."));
    }

    void silentOutputIsToldOnce() {
        Rig r;
        r.toQueue({"a"});
        r.click(MediaButton::Play);
        r.song->reportSilentOutput();
        r.song->reportSilentOutput();
        QCOMPARE(visibleMessageBoxes(), 1);
        QCOMPARE(r.p().Label2->text(), QStringLiteral("a"));
        QCOMPARE(r.p().Label2->toolTip(), QString::fromUtf8(kSilentOutputText));
        QCOMPARE(r.playing(), "a");
    }

    void aCdEntryWithoutADiscWaitsInThePool() {
        Rig r;
        r.queue().Add(MakeCDEntry(2));
        r.toQueue({"a"});
        r.click(MediaButton::Play);
        QCOMPARE(r.playing(), "a");
        QCOMPARE(r.titles(r.pool()), Titles({MakeCDEntry(2)}));
        // With a disc in, the track plays, and the bar spans all of it.
        r.cd->insertDisc({100000, 185000});
        r.queue().Add(MakeCDEntry(2));
        r.click(MediaButton::Next);
        QCOMPARE(r.p().CDTrackPlaying, 2);
        QVERIFY(!r.song->isOpen());
        QCOMPARE(r.p().TrackBar1->maximum(), 185);
        QCOMPARE(r.p().Label1->text(), QStringLiteral(" 3:05"));
        QCOMPARE(r.historyLines().size(), std::size_t{3});  // CD tracks are not logged
    }
};

QTEST_MAIN(PlaybackTest)
#include "playback_test.moc"
