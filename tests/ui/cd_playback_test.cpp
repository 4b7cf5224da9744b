// Playing audio-CD tracks from the lists: the right track, to its own end,
// the tray opened during a track, Next, closing the window; and one track
// through libcdio and GStreamer compared sample for sample.
#include <gst/gst.h>

#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <fstream>

#include "media/cd_device.h"
#include "support/disc_image.h"
#include "support/fake_media_device.h"
#include "support/test_windows.h"
#include "support/wav_capture.h"

using namespace sonavik;
using sonavik::test::closeMessageBoxes;
using sonavik::test::FakeCdDevice;
using sonavik::test::FakeMediaDevice;
using sonavik::test::TestWindows;

namespace {

// The windows over a fake song device and the given CD device; songs are
// empty files in `dir` (the fake decides their lengths).
struct CdRig {
    // Raw pointers to devices owned by the windows; they stay valid only while `windows` lives.
    FakeMediaDevice* song;
    CdDevice* cd;
    std::unique_ptr<TestWindows> windows;

    // The pointers are taken before the unique_ptrs are moved into the windows.
    explicit CdRig(std::unique_ptr<CdDevice> cdDevice) {
        auto songDevice = std::make_unique<FakeMediaDevice>();
        song = songDevice.get();
        cd = cdDevice.get();
        windows = std::make_unique<TestWindows>(
            PlayerDevices{std::move(songDevice), std::move(cdDevice)});
    }
    TForm2& player() { return windows->player; }
    // Creates an empty file and gives the fake a length of 60000 for it. Calling it again with the
    // same title yields the same entry text, which is what the comparisons rely on.
    std::string songEntry(const QTemporaryDir& dir, const std::string& title) {
        const std::string path = dir.filePath(QString::fromStdString(title + ".mp3")).toStdString();
        std::ofstream(path).flush();
        song->setLength(path, 60000);
        return MakeSongEntry(title, path);
    }
    // Runs the player's timer handler once, right away, instead of waiting for the timer.
    void tick() {
        Guarded([&] { player().Timer1Timer(); });
    }
    void settle() {
        // Posted events are delivered first, so queued reactions to a device's end (such as
        // starting the next entry) have run before the checks.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

// Valid only for rigs built over a FakeCdDevice.
FakeCdDevice& fakeCd(CdRig& rig) {
    return static_cast<FakeCdDevice&>(*rig.cd);
}

}  // namespace

class CdPlaybackTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

  private slots:
    void initTestCase() {
        qputenv("HOME", m_dir.path().toUtf8());
        gst_init(nullptr, nullptr);
    }
    void cleanup() { closeMessageBoxes(); }

    void twoDigitEntryPlaysItsTrackToItsOwnEnd() {
        auto cd = std::make_unique<FakeCdDevice>();
        std::vector<std::int64_t> lengths(12, 60000);
        // Track 12 lasts 185500: the label shows 185 s as " 3:05", and the bar's maximum is the
        // 185 whole seconds.
        lengths[11] = 185500;
        cd->insertDisc(lengths);
        CdRig rig(std::move(cd));
        rig.windows->queue().Add(MakeCDEntry(12));
        rig.windows->queue().Add(rig.songEntry(m_dir, "after"));
        rig.player().MediaPlayer1->button(MediaButton::Play)->click();

        QCOMPARE(fakeCd(rig).startTrack(), 12);
        QCOMPARE(rig.windows->engine.cdTrackPlaying(), 12);
        QCOMPARE(rig.windows->engine.currentEntry(), MakeCDEntry(12));
        QCOMPARE(rig.player().Label2->text(), QStringLiteral("CD-Track #12  "));
        QCOMPARE(rig.player().Label1->text(), QStringLiteral(" 3:05"));
        QCOMPARE(rig.player().TrackBar1->maximum(), 185);  // the whole track, no early cut

        // Ticks up to the last second leave the track playing.
        for (int second = 1; second <= 185; ++second) {
            fakeCd(rig).advance(1000);
            rig.tick();
        }
        QCOMPARE(rig.windows->engine.cdTrackPlaying(), 12);
        QCOMPARE(rig.player().TrackBar1->value(), 185);
        QVERIFY(!rig.song->isOpen());
        // Its real end starts the next entry at once.
        fakeCd(rig).finish();
        rig.settle();
        QCOMPARE(rig.song->source(), EntryPath(rig.songEntry(m_dir, "after")));
        QCOMPARE(rig.windows->engine.cdTrackPlaying(), 0);
        // The track went back to the pool; CD tracks are not logged.
        QCOMPARE(rig.windows->pool().Strings(0), MakeCDEntry(12));
        std::ifstream log(rig.windows->engine.historyLog());
        const std::string text((std::istreambuf_iterator<char>(log)), {});
        QVERIFY(text.find("CD-Track") == std::string::npos);
    }

    void trayOpenedDuringATrackMovesOnAtTheNextTick() {
        auto cd = std::make_unique<FakeCdDevice>();
        cd->insertDisc({100000, 100000});
        CdRig rig(std::move(cd));
        rig.windows->queue().Add(MakeCDEntry(1));
        rig.windows->queue().Add(rig.songEntry(m_dir, "next"));
        rig.player().MediaPlayer1->button(MediaButton::Play)->click();
        // 3000 advanced and one tick put the bar at 3 s.
        fakeCd(rig).advance(3000);
        rig.tick();
        QCOMPARE(rig.player().TrackBar1->value(), 3);
        fakeCd(rig).openTray();
        QVERIFY(!rig.song->isOpen());  // nothing happens before the tick
        // The opened tray is noticed only on this tick, which skips straight to the song entry.
        rig.tick();
        QCOMPARE(rig.windows->engine.cdTrackPlaying(), 0);
        QCOMPARE(FileTitle(rig.song->source()), std::string("next"));
        QVERIFY(rig.song->mode() == MediaMode::Playing);
    }

    void nextAndClosingStopTheDisc() {
        auto cd = std::make_unique<FakeCdDevice>();
        cd->insertDisc({100000, 100000});
        CdRig rig(std::move(cd));
        rig.windows->queue().Add(MakeCDEntry(1));
        rig.windows->queue().Add(MakeCDEntry(2));
        rig.windows->queue().Add(rig.songEntry(m_dir, "last"));
        rig.player().MediaPlayer1->button(MediaButton::Play)->click();
        QCOMPARE(fakeCd(rig).startTrack(), 1);
        rig.player().MediaPlayer1->button(MediaButton::Next)->click();
        // Next stops track 1, moves it to the top of the pool and starts track 2; at least one
        // stop or close must have reached the drive.
        QCOMPARE(fakeCd(rig).startTrack(), 2);
        QCOMPARE(rig.windows->engine.cdTrackPlaying(), 2);
        QCOMPARE(rig.windows->pool().Strings(0), MakeCDEntry(1));
        QVERIFY(fakeCd(rig).count("stop") + fakeCd(rig).count("close") >= 1);

        // Closing the player window must leave the disc not playing.
        rig.player().close();
        QVERIFY(fakeCd(rig).mode() != MediaMode::Playing);
    }

    void realDiscTrackPlaysWholeThenTheNextEntryStarts() {
        test::DiscImage disc({1.0, 1.5, 1.0});
        const std::filesystem::path wav = disc.dir() / "capture.wav";
        qputenv("SONAVIK_CD_DEVICE", QByteArray::fromStdString(disc.cuePath()));
        // Routes the device's output into a WAV file so the played samples can be compared
        // afterwards.
        qputenv("SONAVIK_AUDIO_SINK", QByteArray::fromStdString(test::wavCapture(wav)));
        CdRig rig(std::make_unique<GstCdDevice>());
        rig.windows->queue().Add(MakeCDEntry(2));
        rig.windows->queue().Add(rig.songEntry(m_dir, "song"));
        rig.player().MediaPlayer1->button(MediaButton::Play)->click();
        QCOMPARE(rig.windows->engine.cdTrackPlaying(), 2);
        // Track 2 of the image has length 1.5, and the bar's maximum counts whole seconds: 1.
        QCOMPARE(rig.player().TrackBar1->maximum(), 1);
        // The song device opening marks the end of the CD track; the wait allows up to 30 s of
        // real playback.
        QTRY_VERIFY_WITH_TIMEOUT(rig.song->isOpen(), 30000);
        qunsetenv("SONAVIK_CD_DEVICE");
        qunsetenv("SONAVIK_AUDIO_SINK");
        QCOMPARE(FileTitle(rig.song->source()), std::string("song"));
        const std::string played = test::wavData(wav);
        // The captured data chunk must match the image's track 2 byte for byte, in size and
        // content.
        QCOMPARE(played.size(), disc.trackBytes(2).size());
        QVERIFY(played == disc.trackBytes(2));
    }
};

QTEST_MAIN(CdPlaybackTest)
#include "cd_playback_test.moc"
