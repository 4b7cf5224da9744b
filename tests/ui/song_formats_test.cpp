// Song files of every format the player takes (FLAC, Ogg Vorbis, Opus, M4A,
// WAV), made by GStreamer's encoders: each is dropped, found by a folder
// scan, read from a playlist and played through GStreamer to its end, with
// its file name less the extension as title. Files of other types are left
// out wherever they come from.
#include <gst/gst.h>

#include <QLabel>
#include <QToolButton>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/entry.h"
#include "media/gst_song_device.h"
#include "support/event_wait.h"
#include "support/test_audio.h"
#include "support/test_windows.h"
#include "ui/error_report.h"
#include "ui/file_drop.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

using namespace sonavik;
using sonavik::test::closeMessageBoxes;
using sonavik::test::titles;
using sonavik::test::waitUntil;
namespace fs = std::filesystem;

namespace {

using Titles = std::vector<std::string>;

// A song plays in 1.5 seconds; the rest is slack for a loaded machine.
constexpr int kTimeoutMs = 30000;
constexpr QPoint kBelowEverything{20, 2000};  // below the last row: append

struct Windows : test::TestWindows {
    Windows() : test::TestWindows(devices()) {}
    static PlayerDevices devices() {
        PlayerDevices result;
        result.song = std::make_unique<GstSongDevice>();
        return result;
    }
    bool scanned() {
        return waitUntil([this] { return !overview.fileDrop().busy(); }, kTimeoutMs);
    }
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

class SongFormatsTest : public QObject {
    Q_OBJECT
  private:
    QTemporaryDir m_dir;
    fs::path m_music;

    fs::path at(const std::string& relative) const { return m_music / relative; }

  private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        qputenv("SONAVIK_AUDIO_SINK", "fakesink sync=true");
        qputenv("HOME", m_dir.path().toUtf8());
        m_music = fs::path(m_dir.path().toStdString()) / "music";
        for (const char* name :
             {"Flöte.flac", "Tanz.OGG", "Nacht.oga", "Stimme.opus", "Bass Linie.m4a", "Ton.Wav"}) {
            fs::create_directories(at(name).parent_path());
            test::makeSong(at(name), 1500);
        }
        // Sound, but not of a type the player takes.
        test::makeSong(at("other.m4a"), 1500);
        fs::rename(at("other.m4a"), at("Video.mp4"));
        fs::copy_file(at("Flöte.flac"), at("Flöte.flac.part"));
        fs::copy_file(at("Ton.Wav"), at("Ton.aiff"));
        fs::copy_file(at("Tanz.OGG"), at("Tanz.ogx"));
    }
    void cleanup() { closeMessageBoxes(); }

    void eachFormatIsAddedEveryWayAndPlaysToItsEnd_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::newRow("FLAC") << QStringLiteral("Flöte.flac") << QStringLiteral("Flöte");
        QTest::newRow("Ogg Vorbis") << QStringLiteral("Tanz.OGG") << QStringLiteral("Tanz");
        QTest::newRow("Ogg Vorbis, .oga") << QStringLiteral("Nacht.oga") << QStringLiteral("Nacht");
        QTest::newRow("Opus") << QStringLiteral("Stimme.opus") << QStringLiteral("Stimme");
        QTest::newRow("M4A (AAC)")
            << QStringLiteral("Bass Linie.m4a") << QStringLiteral("Bass Linie");
        QTest::newRow("WAV") << QStringLiteral("Ton.Wav") << QStringLiteral("Ton");
    }
    void eachFormatIsAddedEveryWayAndPlaysToItsEnd() {
        QFETCH(QString, name);
        QFETCH(QString, title);
        const std::string path = at(name.toStdString()).string();
        const std::string expected = MakeSongEntry(title.toStdString(), path);
        Windows w;
        const int errors = ErrorReport::errorCount();

        // Dropped onto the queue.
        w.player.fileDrop().WMDropFiles(path, kBelowEverything);
        QCOMPARE(w.queue().entries().entries(), std::vector<std::string>{expected});

        // Found in a folder, beside files of other types.
        const fs::path folder =
            fs::path(m_dir.path().toStdString()) / ("scan " + title.toStdString());
        fs::create_directories(folder);
        for (const char* other : {"Video.mp4", "Flöte.flac.part", "Ton.aiff", "Tanz.ogx"}) {
            fs::copy_file(at(other), folder / other, fs::copy_options::overwrite_existing);
        }
        fs::copy_file(path, folder / name.toStdString(), fs::copy_options::overwrite_existing);
        w.overview.fileDrop().WMDropFiles(folder.string(), kBelowEverything);
        QVERIFY(w.scanned());
        QCOMPARE(w.pool().entries().entries(),
                 std::vector<std::string>{
                     MakeSongEntry(title.toStdString(), (folder / name.toStdString()).string())});

        // Named by a playlist line without a title line.
        const fs::path playlist = folder / "liste.m3u";
        std::ofstream(playlist, std::ios::binary) << "#EXTM3U\n" << path << "\n";
        w.player.LoadQueuePlaylist(playlist.string());
        QCOMPARE(w.queue().entries().entries(), (std::vector<std::string>{expected, expected}));

        // Played to its end: after it the pool's copy of the song plays, so a
        // second record follows the first.
        w.queue().Clear();
        w.queue().Add(expected);
        w.pool().Clear();
        const std::string logBefore = readFile(w.engine.historyLog());
        w.player.MediaPlayer1->button(MediaButton::Play)->click();
        QCOMPARE(w.player.Label2->text(), title);
        const std::string record = "#EXTINF:1," + title.toStdString() + "\r\n" + path + "\r\n";
        const std::string logAfter = logBefore + record + record;
        waitUntil([&] { return readFile(w.engine.historyLog()).size() >= logAfter.size(); },
                  kTimeoutMs);
        QCOMPARE(
            QByteArray::fromStdString(readFile(w.engine.historyLog()).substr(logBefore.size())),
            QByteArray::fromStdString(record + record));
        QCOMPARE(ErrorReport::errorCount(), errors);
        w.player.FormClose();
    }

    void otherTypesAreIgnored_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"Video.mp4", "Flöte.flac.part", "Ton.aiff", "Tanz.ogx"}) {
            QTest::newRow(name) << QString::fromUtf8(name);
        }
    }
    void otherTypesAreIgnored() {
        QFETCH(QString, name);
        Windows w;
        const std::string path = at(name.toStdString()).string();
        w.player.fileDrop().WMDropFiles(path, kBelowEverything);
        w.overview.fileDrop().WMDropFiles(path, kBelowEverything);
        QCOMPARE(w.queue().Count(), 0);
        QCOMPARE(w.pool().Count(), 0);
    }
};

QTEST_MAIN(SongFormatsTest)
#include "song_formats_test.moc"
