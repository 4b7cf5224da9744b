// One loudness for all, heard: the whole program plays two songs whose
// loudness differs by 12 dB, one with ReplayGain tags and one measured in the
// background, through real GStreamer into a capture of what a listener
// would hear. Each song sounds at -18 LUFS there, and nothing reaches full
// scale.
#include <gst/gst.h>

#include <QSettings>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <string>

#include "core/entry.h"
#include "core/loudness.h"
#include "media/gst_song_device.h"
#include "support/event_wait.h"
#include "support/scratch.h"
#include "support/test_audio.h"
#include "support/test_windows.h"
#include "support/wav_capture.h"

using namespace sonavik;
using sonavik::test::TestWindows;
using sonavik::test::waitUntil;

namespace fs = std::filesystem;

namespace {

constexpr int kSongMs = 3000;
constexpr std::size_t kSongBytes = 44100 * kSongMs / 1000 * 4;  // 16-bit stereo
constexpr int kTimeoutMs = 60000;

}  // namespace

class LoudnessPlaybackTest : public QObject {
    Q_OBJECT
  private:
    QTemporaryDir m_dir;

  private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QCoreApplication::setOrganizationName(QStringLiteral("Sonavik"));
        QCoreApplication::setApplicationName(QStringLiteral("Sonavik"));
        qputenv("HOME", m_dir.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_dir.path() + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (m_dir.path() + QStringLiteral("/cache")).toUtf8());
    }

    void twoSongs12DecibelsApartSoundEquallyLoud() {
        const fs::path root = m_dir.path().toStdString();
        // Loud: -12 LUFS, tagged as a ReplayGain 2.0 scanner would (-18 - -12).
        const fs::path loud = root / "laut.flac";
        test::makeSong(loud, kSongMs,
                       {.amplitude = 0.25,
                        .frequency = 997,
                        .tags = "replaygain-track-gain=-5.98,replaygain-track-peak=0.25"});
        // Quiet: -24 LUFS, no tags: measured, then boosted by 6 dB.
        const fs::path quiet = root / "leise.flac";
        test::makeSong(quiet, kSongMs, {.amplitude = 0.0625, .frequency = 997});
        // Raw samples, appended: a song joined without a gap and one that
        // opens the output anew both land in the same file, in order.
        const fs::path capture = root / "capture.raw";
        qputenv("SONAVIK_AUDIO_SINK",
                QByteArray::fromStdString(
                    "audioconvert ! "
                    "audio/x-raw,format=S16LE,layout=interleaved,rate=44100,channels=2 ! "
                    "filesink sync=true append=true location=" +
                    capture.string()));

        PlayerDevices devices;
        devices.song = std::make_unique<GstSongDevice>();
        TestWindows w(std::move(devices));
        QVERIFY(w.overview.Lautstrkeangleichen1->isChecked());
        w.queue().Add(MakeSongEntry("laut", loud.string()));
        w.queue().Add(MakeSongEntry("leise", quiet.string()));
        // The queue's songs are measured before their turn.
        QVERIFY(
            waitUntil([&] { return w.app.loudness().measuredGainDb(quiet.string()).has_value(); },
                      kTimeoutMs));
        w.player.MediaPlayer1->button(MediaButton::Play)->click();
        QVERIFY(waitUntil(
            [&] { return fs::exists(capture) && fs::file_size(capture) >= 2 * kSongBytes; },
            kTimeoutMs));
        w.engine.shutdown();

        const std::string heard = test::readFile(capture.string());
        for (int song = 0; song < 2; ++song) {
            const test::CapturedLevels levels =
                test::capturedLevels(std::string_view(heard).substr(song * kSongBytes, kSongBytes));
            QVERIFY(levels.lufs);
            QVERIFY2(qAbs(*levels.lufs - kTargetLufs) <= 1.0,
                     qPrintable(QStringLiteral("song %1: %2 LUFS").arg(song).arg(*levels.lufs)));
            QVERIFY2(levels.peak < 32767, qPrintable(QString::number(levels.peak)));
        }
    }
};

QTEST_MAIN(LoudnessPlaybackTest)
#include "loudness_playback_test.moc"
