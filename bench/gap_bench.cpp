// What the song-file device costs beside plain GStreamer:
//  - CPU time to play a song, against gst-launch-1.0 playing it with playbin
//    into the same sink (BM_GstLaunchStartup is gst-launch's start-up alone,
//    to be taken off the baseline);
//  - the gap between two songs: open() and play() of the next song, against
//    the same steps on a bare playbin;
//  - the silence a listener hears between three songs (WAV, MP3 with a LAME
//    header, or CD tracks from a disc image) played by the whole
//    player, joined without a gap or (argument 1 = 0) each opened at the end
//    of the one before, measured on a
//    WAV file captured in real time (see "The silence between two songs, as
//    heard" below), against a bare playbin that changes
//    songs the same way without the player around it (BM_SilenceBetweenSongs_*,
//    the benchmark's time is the silence; argument 0: WAV songs, so the
//    silence is the player's alone; 1: MP3 songs made by lame, whose own
//    encoder padding adds to it).
// Both play into "fakesink sync=true", so playback runs in real time as it
// would on a sound card. Run with --benchmark_repetitions=5 and compare the
// medians.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/sonavik_app.h"
#include "bench_main.h"
#include "core/entry.h"
#include "cpu_time.h"
#include "media/cd_device.h"
#include "media/gst_song_device.h"
#include "media/gst_util.h"
#include "rtp_capture.h"
#include "support/disc_image.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;
using sonavik::bench::Capture;
using sonavik::bench::cpuMs;
using sonavik::bench::measureSilence;
using sonavik::bench::Silence;

constexpr int kSongMs = 5000;
constexpr int kSecondSongMs = 600;  // how long the second song is heard
constexpr const char* kSink = "fakesink sync=true";

struct Songs {
    QTemporaryDir dir;
    fs::path song = fs::path(dir.path().toStdString()) / "song.mp3";
    Songs() { sonavik::test::makeMp3(song, kSongMs); }
};

const Songs& songs() {
    static const Songs instance;
    return instance;
}

void BM_PlaySong_Device(benchmark::State& state) {
    setenv("SONAVIK_AUDIO_SINK", kSink, 1);
    sonavik::GstSongDevice device;
    QEventLoop loop;
    sonavik::MediaEvents events;
    events.ended = [&] { loop.quit(); };
    device.setEvents(events);
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuMs(RUSAGE_SELF);
        device.open(songs().song.string());
        device.play();
        QTimer::singleShot(kSongMs * 3, &loop, &QEventLoop::quit);  // bound, should it hang
        loop.exec();
        device.close();
        cpu += cpuMs(RUSAGE_SELF) - before;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlaySong_Device)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlaySong_GstLaunchBaseline(benchmark::State& state) {
    const std::string location = "uri=file://" + songs().song.string();
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuMs(RUSAGE_CHILDREN);
        const bool ok =
            sonavik::test::runProgram({"gst-launch-1.0", "-q", "playbin", location,
                                       std::string("audio-sink=") + kSink, "flags=0x2"});
        cpu += cpuMs(RUSAGE_CHILDREN) - before;
        if (!ok) {
            state.SkipWithError("gst-launch-1.0 failed");
            break;
        }
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlaySong_GstLaunchBaseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// gst-launch's own start-up (registry, parsing), to take out of the baseline.
void BM_GstLaunchStartup(benchmark::State& state) {
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuMs(RUSAGE_CHILDREN);
        const bool ok = sonavik::test::runProgram(
            {"gst-launch-1.0", "-q", "fakesrc", "num-buffers=0", "!", "fakesink"});
        cpu += cpuMs(RUSAGE_CHILDREN) - before;
        if (!ok) {
            state.SkipWithError("gst-launch-1.0 failed");
            break;
        }
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GstLaunchStartup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The silence between two songs is mostly the next song's open (the preroll)
// and the start of its playback.
void BM_SongChange_Device(benchmark::State& state) {
    setenv("SONAVIK_AUDIO_SINK", kSink, 1);
    sonavik::GstSongDevice device;
    for (auto _ : state) {
        device.open(songs().song.string());
        device.play();
        state.PauseTiming();
        device.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SongChange_Device)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SongChange_BarePlaybinBaseline(benchmark::State& state) {
    using sonavik::adoptElement;
    sonavik::GCharPtr uri(gst_filename_to_uri(songs().song.c_str(), nullptr));
    for (auto _ : state) {
        const sonavik::GstElementPtr playbin =
            adoptElement(gst_element_factory_make("playbin", nullptr));
        const sonavik::GstElementPtr sink =
            adoptElement(gst_parse_bin_from_description(kSink, TRUE, nullptr));
        g_object_set(playbin.get(), "uri", uri.get(), "audio-sink", sink.get(), "flags", 0x2,
                     nullptr);
        gst_element_set_state(playbin.get(), GST_STATE_PAUSED);
        gst_element_get_state(playbin.get(), nullptr, nullptr, 5 * GST_SECOND);
        gst_element_set_state(playbin.get(), GST_STATE_PLAYING);
        state.PauseTiming();
        gst_element_set_state(playbin.get(), GST_STATE_NULL);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SongChange_BarePlaybinBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

struct TwoSongs {
    QTemporaryDir dir;
    fs::path first;
    fs::path second;
    fs::path third;  // played only by the whole player
    explicit TwoSongs(bool mp3) {
        const fs::path folder(dir.path().toStdString());
        first = folder / (mp3 ? "first.mp3" : "first.wav");
        second = folder / (mp3 ? "second.mp3" : "second.wav");
        third = folder / (mp3 ? "third.mp3" : "third.wav");
        for (const fs::path& song : {first, second, third}) {
            if (mp3) {
                sonavik::test::makeMp3(song, 1000);
            } else {
                sonavik::test::writeSineWav(song, 1000);
            }
        }
    }
};

void reportSilence(benchmark::State& state, const Silence& silence, double& total,
                   int songsBefore = 1) {
    // Every song must have been heard, else the "gap" means nothing.
    if (silence.soundMs < 1000 * songsBefore + kSecondSongMs / 2) {
        fprintf(stderr, "sound %f gap %f\n", silence.soundMs, silence.gapMs);
        state.SkipWithError("the songs were not both heard");
    }
    state.SetIterationTime(silence.gapMs / 1000);
    total += silence.gapMs;
}

// Three songs through the whole player. Argument 0: WAV files (0), MP3
// files with a LAME header (1), or the tracks of a CD image (2, a BIN/CUE
// made on the spot); argument 1: gapless changes (1, the default) or the
// change that closes one song and opens the next (0).
void BM_SilenceBetweenSongs_Player(benchmark::State& state) {
    const bool cd = state.range(0) == 2;
    const TwoSongs songs(state.range(0) == 1);
    const bool gapless = state.range(1) == 1;
    const QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    std::unique_ptr<sonavik::test::DiscImage> disc;
    std::vector<std::string> entries;
    if (cd) {
        disc = std::make_unique<sonavik::test::DiscImage>(std::vector<double>{1.0, 1.0, 1.0});
        setenv("SONAVIK_CD_DEVICE", disc->cuePath().c_str(), 1);
        entries = {sonavik::MakeCDEntry(1), sonavik::MakeCDEntry(2), sonavik::MakeCDEntry(3)};
    } else {
        entries = {sonavik::MakeSongEntry("first", songs.first.string()),
                   sonavik::MakeSongEntry("second", songs.second.string()),
                   sonavik::MakeSongEntry("third", songs.third.string())};
    }
    double total = 0;
    for (auto _ : state) {
        const fs::path wav = fs::path(home.path().toStdString()) / "capture.wav";
        Capture capture(wav);
        setenv("SONAVIK_AUDIO_SINK", capture.sink().c_str(), 1);
        {
            sonavik::PlayerDevices devices;
            devices.song = std::make_unique<sonavik::GstSongDevice>();
            if (cd) {
                devices.cd = std::make_unique<sonavik::GstCdDevice>();
            }
            sonavik::SonavikApp app(std::move(devices));
            app.start({});
            app.engine().setGapless(gapless);
            sonavik::TForm2& player = app.player();
            for (const std::string& entry : entries) {
                player.ListBox1->Add(entry);
            }
            player.MediaPlayer1Click(sonavik::MediaButton::Play);
            // Runs until the third song has been heard for a while, at most 10 s.
            QEventLoop loop;
            QTimer watch;
            bool secondStarted = false;
            QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
                if (!secondStarted && app.engine().currentEntry() == entries[2]) {
                    secondStarted = true;
                    QTimer::singleShot(kSecondSongMs, &loop, &QEventLoop::quit);
                }
            });
            watch.start(5);
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
            player.FormClose();
        }
        capture.finish();
        reportSilence(state, measureSilence(wav), total, 2);
    }
    state.counters["gap_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SilenceBetweenSongs_Player)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same change of songs on bare playbins, one per song as the device
// makes them: at the end of stream the old one goes, the next one prerolls
// and plays.
void BM_SilenceBetweenSongs_BarePlaybinBaseline(benchmark::State& state) {
    using sonavik::adoptElement;
    const TwoSongs songs(state.range(0) == 1);
    const QTemporaryDir dir;
    double total = 0;
    for (auto _ : state) {
        const fs::path wav = fs::path(dir.path().toStdString()) / "capture.wav";
        Capture capture(wav);
        const auto start = [&](const fs::path& song) {
            const sonavik::GCharPtr uri(gst_filename_to_uri(song.c_str(), nullptr));
            sonavik::GstElementPtr playbin =
                adoptElement(gst_element_factory_make("playbin", nullptr));
            const sonavik::GstElementPtr sink =
                adoptElement(gst_parse_bin_from_description(capture.sink().c_str(), TRUE, nullptr));
            g_object_set(playbin.get(), "uri", uri.get(), "audio-sink", sink.get(), "flags", 0x2,
                         nullptr);
            gst_element_set_state(playbin.get(), GST_STATE_PAUSED);
            gst_element_get_state(playbin.get(), nullptr, nullptr, 5 * GST_SECOND);
            gst_element_set_state(playbin.get(), GST_STATE_PLAYING);
            return playbin;
        };
        const auto waitForEnd = [](GstElement* playbin, GstClockTime timeout) {
            const sonavik::GstBusPtr bus(gst_element_get_bus(playbin));
            const sonavik::GstMessagePtr end(gst_bus_timed_pop_filtered(
                bus.get(), timeout,
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        };
        sonavik::GstElementPtr first = start(songs.first);
        waitForEnd(first.get(), 10 * GST_SECOND);
        gst_element_set_state(first.get(), GST_STATE_NULL);
        first.reset();
        const sonavik::GstElementPtr second = start(songs.second);
        waitForEnd(second.get(), kSecondSongMs * GST_MSECOND);
        gst_element_set_state(second.get(), GST_STATE_NULL);
        capture.finish();
        reportSilence(state, measureSilence(wav), total);
    }
    state.counters["gap_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SilenceBetweenSongs_BarePlaybinBaseline)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

SONAVIK_BENCHMARK_MAIN();
