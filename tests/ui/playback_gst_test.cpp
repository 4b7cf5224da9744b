// Playback through real GStreamer, in real time, into a fake audio sink:
// songs follow one another unattended, and files that only pretend to be
// MP3 are reported and skipped while the music goes on.
#include <gst/gst.h>

#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/entry.h"
#include "media/gst_song_device.h"
#include "support/log_lines.h"
#include "support/test_audio.h"
#include "support/test_windows.h"
#include "ui/error_report.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

using namespace sonavik;
using sonavik::test::closeMessageBoxes;
using sonavik::test::visibleMessageBoxes;

namespace fs = std::filesystem;

namespace {

// Two one-second songs take two seconds; the rest is slack for a loaded machine.
constexpr int kTimeoutMs = 30000;

PlayerDevices gstDevices() {
    PlayerDevices devices;
    devices.song = std::make_unique<GstSongDevice>();
    return devices;
}

struct Windows : test::TestWindows {
    Windows() : TestWindows(gstDevices()) {}

    // The titles in the history log's records, in the order played.
    std::vector<std::string> loggedTitleLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : test::crlfLines(engine.historyLog())) {
            if (line.starts_with("#EXTINF:")) {
                lines.push_back(line);
            }
        }
        return lines;
    }
};

using Lines = std::vector<std::string>;

}  // namespace

class PlaybackGstTest : public QObject {
    Q_OBJECT
  private:
    QTemporaryDir m_dir;
    fs::path m_music;

    std::string song(const std::string& title) const {
        return MakeSongEntry(title, (m_music / (title + ".mp3")).string());
    }

  private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        qputenv("SONAVIK_AUDIO_SINK", "fakesink sync=true");
        m_music = fs::path(m_dir.path().toStdString()) / "music";
        fs::create_directories(m_music);
        test::makeMp3(m_music / "one.mp3", 1000);
        test::makeMp3(m_music / "two.mp3", 1000);
        test::makeMp3(m_music / "three.mp3", 1000);
        test::writeRandomBytes(m_music / "noise.mp3", 64 * 1024);
        test::writeBytes(m_music / "empty.mp3", "");
        test::writeBytes(m_music / "letter.mp3", "Liebe Gäste,\nbitte nicht tanzen.\n");
    }
    void init() {
        // A fresh history log for each test.
        qputenv("HOME", m_dir.path().toUtf8());
        fs::remove(fs::path(m_dir.path().toStdString()) / "log.m3u");
    }
    void cleanup() { closeMessageBoxes(); }

    void songsFollowOneAnotherUnattended() {
        Windows w;
        const int errors = ErrorReport::errorCount();
        w.player.ListBox1->Add(song("one"));
        w.player.ListBox1->Add(song("two"));
        w.player.MediaPlayer1->button(MediaButton::Play)->click();
        QCOMPARE(w.player.Label2->text(), QStringLiteral("one"));
        QCOMPARE(w.player.Label1->text(), QStringLiteral(" 0:01"));
        QCOMPARE(w.loggedTitleLines(), Lines({"#EXTINF:1,one"}));

        QTRY_COMPARE_WITH_TIMEOUT(w.player.Label2->text(), QStringLiteral("two"), kTimeoutMs);
        QCOMPARE(w.loggedTitleLines(), Lines({"#EXTINF:1,one", "#EXTINF:1,two"}));
        QCOMPARE(w.overview.ListBox1->Count(), 1);
        // After the queue, the pool: "one" plays again, "two" waits at the end.
        QTRY_COMPARE_WITH_TIMEOUT(w.loggedTitleLines().size(), std::size_t{3}, kTimeoutMs);
        QCOMPARE(w.player.Label2->text(), QStringLiteral("one"));
        QCOMPARE(EntryTitle(w.overview.ListBox1->Strings(0)), "two");
        QCOMPARE(ErrorReport::errorCount(), errors);
    }

    void filesThatOnlyPretendToBeMp3AreReportedAndSkipped() {
        Windows w;
        const int errors = ErrorReport::errorCount();
        for (const char* title : {"one", "noise", "empty", "letter", "two"}) {
            w.player.ListBox1->Add(song(title));
        }
        w.player.ListBox1->Add(song("three"));
        w.player.MediaPlayer1->button(MediaButton::Play)->click();
        QCOMPARE(w.player.Label2->text(), QStringLiteral("one"));
        // At the end of "one" the pass tries the three fakes and plays "two".
        QTRY_COMPARE_WITH_TIMEOUT(w.player.Label2->text(), QStringLiteral("two"), kTimeoutMs);
        QCOMPARE(ErrorReport::errorCount(), errors + 3);
        QCOMPARE(visibleMessageBoxes(), 1);  // collapsed into one box
        std::vector<std::string> pool;
        for (int row = 0; row < w.overview.ListBox1->Count(); ++row) {
            pool.push_back(EntryTitle(w.overview.ListBox1->Strings(row)));
        }
        QCOMPARE(pool, Lines({"one", "noise", "empty", "letter"}));
        // The box stays open, and the music goes on under it.
        QTRY_COMPARE_WITH_TIMEOUT(w.player.Label2->text(), QStringLiteral("three"), kTimeoutMs);
        // One-second songs: on a busy machine the next may have begun already.
        Lines logged = w.loggedTitleLines();
        logged.resize(std::min<std::size_t>(logged.size(), 3));
        QCOMPARE(logged, Lines({"#EXTINF:1,one", "#EXTINF:1,two", "#EXTINF:1,three"}));
        QVERIFY(ErrorReport::currentErrorBox() != nullptr);
    }
};

QTEST_MAIN(PlaybackGstTest)
#include "playback_gst_test.moc"
