// What the song-file device costs beside plain GStreamer:
//  - CPU time to play a song, against gst-launch-1.0 playing it with playbin
//    into the same sink (BM_GstLaunchStartup is gst-launch's start-up alone,
//    to be taken off the baseline);
//  - the gap between two songs: open() and play() of the next song, against
//    the same steps on a bare playbin.
// Both play into "fakesink sync=true", so playback runs in real time as it
// would on a sound card. Run with --benchmark_repetitions=5 and compare the
// medians.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "media/gst_song_device.h"
#include "media/gst_util.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSongMs = 5000;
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

double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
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
                                       std::string("audio-sink=") + kSink, "flags=0x12"});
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
        g_object_set(playbin.get(), "uri", uri.get(), "audio-sink", sink.get(), "flags", 0x12,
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

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
