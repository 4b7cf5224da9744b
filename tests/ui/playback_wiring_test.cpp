// The windows over the engine, on fake devices: what the player window shows
// of what plays, the buttons, the caption, the reports, and the options the
// engine takes from the menu.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/entry.h"
#include "support/fake_media_device.h"
#include "support/test_windows.h"

using namespace sonavik;
using sonavik::test::closeMessageBoxes;
using sonavik::test::FakeCdDevice;
using sonavik::test::FakeMediaDevice;
using sonavik::test::TestWindows;
using sonavik::test::visibleMessageBoxes;

namespace fs = std::filesystem;

namespace {

// Drives the player window and the overview window over an engine built on fake song and CD
// devices, and checks what they show of playback, which buttons react, the overview caption, the
// error reports, and which menu options reach the engine and survive a restart. Each test builds a
// Rig that points HOME at its own temporary folder, hands both fake devices to TestWindows and
// seeds the engine's random draw. Songs are empty files whose length is set on the fake device, so
// the windows read exactly the length the test chose. The caption tail is the fixed part of the
// overview caption; the tests compare only the count in front of it.
const QString kCaptionTail = QStringLiteral(" Songs; bitte per Drag&Drop hinzufügen!");

struct Rig {
    QTemporaryDir dir;
    FakeMediaDevice* song = nullptr;
    std::unique_ptr<TestWindows> w;

    Rig() {
        // HOME is set before TestWindows is built, so anything the windows keep under the home
        // folder lands in this Rig's temporary folder.
        qputenv("HOME", dir.path().toUtf8());
        auto songDevice = std::make_unique<FakeMediaDevice>();
        // The raw pointer is read before the move, because the unique_ptr is empty afterwards; the
        // test then steers the device through this pointer.
        song = songDevice.get();
        w = std::make_unique<TestWindows>(
            PlayerDevices{std::move(songDevice), std::make_unique<FakeCdDevice>()});
        // A fixed seed makes the draw from the pool repeat identically on every run.
        w->engine.seedRandom(1);
    }
    std::string pathOf(const std::string& title) const {
        return (fs::path(dir.path().toStdString()) / (title + ".mp3")).string();
    }
    std::string entry(const std::string& title, std::int64_t lengthMs = 180000) {
        const std::string path = pathOf(title);
        // Only the file's existence matters; its length comes from the fake device. The default
        // 180000 ms is the " 3:00" the player label shows later.
        std::ofstream(path).flush();
        song->setLength(path, lengthMs);
        return MakeSongEntry(title, path);
    }
    TForm2& p() { return w->player; }
    void click(MediaButton button) { p().MediaPlayer1->button(button)->click(); }
    // Reactions that the fake device queues, such as to finish(), arrive as posted events, so they
    // have run only after this returns.
    void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

}  // namespace

class PlaybackWiringTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral("Sonavik"));
        QCoreApplication::setApplicationName(QStringLiteral("Sonavik"));
        // QSettings on this platform reads XDG_CONFIG_HOME, so the option tests write to a
        // temporary folder that lives for the whole run, under the file named by the two names
        // above.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }
    // Boxes left open would be counted by visibleMessageBoxes() in the next test.
    void cleanup() { closeMessageBoxes(); }

    void thePlayerWindowShowsWhatPlays() {
        Rig r;
        r.w->queue().Add(r.entry("first", 185500));
        r.w->queue().Add(r.entry("second"));
        r.w->pool().Add(r.entry("pool"));
        r.click(MediaButton::Play);
        QCOMPARE(r.p().Label2->text(), QStringLiteral("first"));
        // 185500 ms is 185 whole seconds, 3 minutes 5 seconds; the label pads the minutes with a
        // space, and the track bar counts whole seconds, so its maximum is 185.
        QCOMPARE(r.p().Label1->text(), QStringLiteral(" 3:05"));
        QCOMPARE(r.p().TrackBar1->maximum(), 185);
        QCOMPARE(r.p().TrackBar1->value(), 0);
        QVERIFY(r.p().Timer1->isActive());
        QCOMPARE(r.p().Timer1->objectName(), QStringLiteral("Timer1"));
        // From the first start on, Play is greyed and Pause and Next react.
        QVERIFY(!r.p().MediaPlayer1->isEnabled(MediaButton::Play));
        QVERIFY(r.p().MediaPlayer1->isEnabled(MediaButton::Pause));
        QVERIFY(r.p().MediaPlayer1->isEnabled(MediaButton::Next));

        r.song->advance(7000);
        // The timer slot is called directly instead of waiting for Timer1, so the 7000 ms advanced
        // on the fake device reads as position 7 at once.
        r.p().Timer1Timer();
        QCOMPARE(r.p().TrackBar1->value(), 7);
        // Pause toggles: the first click pauses the fake device and the second resumes it.
        r.click(MediaButton::Pause);
        QCOMPARE(r.song->mode(), MediaMode::Paused);
        r.click(MediaButton::Pause);
        QCOMPARE(r.song->mode(), MediaMode::Playing);

        r.click(MediaButton::Next);
        QCOMPARE(r.p().Label2->text(), QStringLiteral("second"));
        QCOMPARE(r.p().Label1->text(), QStringLiteral(" 3:00"));
        QCOMPARE(r.p().TrackBar1->value(), 0);
        // The count was taken before the draw: one more than the rows now.
        QCOMPARE(r.w->overview.windowTitle(), QStringLiteral("2") + kCaptionTail);
        r.song->finish();
        // The song's end is reported through posted events, so settle() must run before the
        // caption and the pool are read.
        r.settle();
        QCOMPARE(r.w->overview.windowTitle(), QStringLiteral("3") + kCaptionTail);
        QCOMPARE(r.w->pool().Count(), 2);
    }

    void nothingToPlayAndItsReports() {
        Rig r;
        r.click(MediaButton::Play);
        // With both lists empty, Play stays clickable, Next stays grey and the labels keep their
        // placeholders.
        QVERIFY(r.p().MediaPlayer1->isEnabled(MediaButton::Play));
        QVERIFY(!r.p().MediaPlayer1->isEnabled(MediaButton::Next));
        QCOMPARE(r.p().Label2->text(), QString());  // was "###"
        QCOMPARE(r.p().Label1->text(), QStringLiteral("MM:SS"));
        QCOMPARE(r.w->overview.windowTitle(), QStringLiteral("0") + kCaptionTail);

        // Broken files: one box collects the reports; the caption tells the truth.
        for (const char* title : {"b1", "b2", "b3"}) {
            r.w->pool().Add(r.entry(title));
            r.song->setOpenFailure(r.pathOf(title));
        }
        // The error count is global to the process, so only the difference counts: three failed
        // opens add three reports but still show a single box.
        const int errors = ErrorReport::errorCount();
        r.click(MediaButton::Play);
        QCOMPARE(ErrorReport::errorCount(), errors + 3);
        QCOMPARE(visibleMessageBoxes(), 1);
        QCOMPARE(r.w->overview.windowTitle(), QStringLiteral("3") + kCaptionTail);
        // Pause has no song to act on: the error report, nothing else.
        r.p().MediaPlayer1->setPlayOnly(false);
        r.click(MediaButton::Pause);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Kein Gerät geöffnet."));
    }

    void silentOutputIsToldOnceBesideTheTitle() {
        Rig r;
        r.w->queue().Add(r.entry("a"));
        r.click(MediaButton::Play);
        r.song->reportSilentOutput();
        r.song->reportSilentOutput();
        // The fake reports twice, yet only one box appears, and the notice stays as the title's
        // tooltip.
        QCOMPARE(visibleMessageBoxes(), 1);
        QCOMPARE(r.p().Label2->text(), QStringLiteral("a"));
        QCOMPARE(r.p().Label2->toolTip(), QString::fromUtf8(kSilentOutputText));
    }

    // Options that start off, reach the engine when ticked, and are kept.
    void optionsOffAtFirstAreKeptAcrossStarts_data() {
        QTest::addColumn<QString>("item");
        // Each row's name is the menu text; its value is the action's object name that findChild
        // looks up.
        QTest::addRow("Wiederholungen vermeiden") << QStringLiteral("Wiederholungenvermeiden1");
        QTest::addRow("Überblenden") << QStringLiteral("Ueberblenden1");
    }
    void optionsOffAtFirstAreKeptAcrossStarts() {
        QFETCH(QString, item);
        const auto option = [&item](TestWindows& windows) {
            return windows.overview.PopupMenu1->findChild<QAction*>(item);
        };
        // What the engine was told.
        const auto inEngine = [&item](TestWindows& windows) {
            // The row decides which engine getter answers, so one test body serves both options.
            return item == QStringLiteral("Ueberblenden1") ? windows.engine.crossfade()
                                                           : windows.engine.avoidRepeats();
        };
        {
            // The Rig is scoped so its windows are gone, and their settings stored, before sync()
            // runs.
            Rig r;
            QAction* action = option(*r.w);
            QVERIFY(action != nullptr);
            QVERIFY(action->isCheckable());
            QVERIFY(!action->isChecked());
            QVERIFY(!inEngine(*r.w));
            action->trigger();
            QVERIFY(inEngine(*r.w));
        }
        // sync() writes pending settings to disk and rereads them, so the next windows start from
        // the ticked state.
        QSettings().sync();
        {
            TestWindows again;
            QVERIFY(option(again)->isChecked());
            QVERIFY(inEngine(again));
            // Unticking here lets the third start confirm that the cleared state is kept too.
            option(again)->trigger();
        }
        TestWindows third;
        QVERIFY(!inEngine(third));
    }

    void levellingLoudnessIsOnByDefaultAndKeptAcrossStarts() {
        {
            Rig r;
            QAction* option = r.w->overview.Lautstrkeangleichen1;
            QVERIFY(option->isCheckable());
            QVERIFY(option->isChecked());
            QVERIFY(r.w->app.loudness().enabled());
            // On: a song not measured yet starts at the safe gain, a tagged
            // one with its tag.
            r.w->queue().Add(r.entry("neu"));
            r.w->queue().Add(r.entry("markiert"));
            // Only the second song carries a gain tag; the first has none, so it starts at
            // kUnmeasuredGainDb.
            r.song->setGainTags(r.pathOf("markiert"), TrackGainTags{-4.0, 0.5});
            r.click(MediaButton::Play);
            r.click(MediaButton::Next);
            // startGains() records one gain per song start: the untagged song, then -4.0 from the
            // tag.
            QCOMPARE(r.song->startGains(), (std::vector<double>{kUnmeasuredGainDb, -4.0}));
            // Off: every song as recorded.
            option->trigger();
            QVERIFY(!r.w->app.loudness().enabled());
            r.click(MediaButton::Next);
            // With levelling off, the next start uses 0.0, whatever tag the song has.
            QCOMPARE(r.song->startGains().back(), 0.0);
        }
        QSettings().sync();
        TestWindows again;
        QVERIFY(!again.overview.Lautstrkeangleichen1->isChecked());
        QVERIFY(!again.app.loudness().enabled());
        again.overview.Lautstrkeangleichen1->trigger();
        // A fresh windows set built right after the tick must already read the option as on.
        QVERIFY(TestWindows().app.loudness().enabled());
    }

  private:
    QTemporaryDir m_config;
};

QTEST_MAIN(PlaybackWiringTest)
#include "playback_wiring_test.moc"
