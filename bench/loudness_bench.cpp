// What measuring the songs' loudness costs:
//  - CPU time to measure one minute of MP3 (measureLoudness: decoding plus
//    R128 loudness and true peak), against gst-launch-1.0 decoding the same
//    file into a fakesink, less gst-launch's own start-up, in the same run
//    (target: at most 1.5 times);
//  - a 1,000-song pool measured in the background while a song plays in
//    real time: the sound as heard (rtp_capture.h) must have no gap and no
//    packet late enough for a sound card to stutter, as when nothing is
//    measured (argument 0, the baseline); counters: gap_ms, late_ms (the
//    latest packet against the song's schedule), measured (songs of the pool
//    done while the song played).
//
//   loudness_bench [--benchmark_repetitions=N]   (default 5; the CPU ratio
//   is printed at the end). Use a release build.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cpu_time.h"
#include "engine/loudness_service.h"
#include "media/gst_song_device.h"
#include "media/loudness_analysis.h"
#include "median_reporter.h"
#include "rtp_capture.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;
using sonavik::bench::cpuMs;

constexpr int kMinuteMs = 60000;
constexpr int kPoolSongs = 1000;
constexpr int kDistinctPoolSongs = 50;  // each copied to make up the pool
constexpr int kPoolSongMs = 4000;
constexpr int kPlayMs = 40000;  // how long the song is heard

struct Files {
    QTemporaryDir dir;
    fs::path root = dir.path().toStdString();
    fs::path minute = root / "minute.mp3";
    fs::path song = root / "song.mp3";
    std::vector<std::string> pool;

    Files() {
        sonavik::test::makeMp3(minute, kMinuteMs, {.bitrateKbps = 192});
        sonavik::test::makeMp3(song, kPlayMs + 5000);
        fs::create_directories(root / "pool");
        for (int i = 0; i < kDistinctPoolSongs; ++i) {
            const fs::path made = root / "pool" / ("song " + std::to_string(i) + ".mp3");
            sonavik::test::makeMp3(made, kPoolSongMs, {.bitrateKbps = 128 + 32 * (i % 4)});
        }
        for (int i = 0; i < kPoolSongs; ++i) {
            const fs::path copy = root / "pool" / ("copy " + std::to_string(i) + ".mp3");
            fs::copy_file(
                root / "pool" / ("song " + std::to_string(i % kDistinctPoolSongs) + ".mp3"), copy);
            pool.push_back(copy.string());
        }
    }
};

const Files& files() {
    static const Files instance;
    return instance;
}

// The CPU time of measureLoudness, on a worker thread as in the program: the
// process's time counts every thread, the idle decoding threads too.
void BM_MeasureMinuteOfMp3(benchmark::State& state) {
    const std::atomic<bool> cancel{false};
    for (auto _ : state) {
        const double before = cpuMs(RUSAGE_SELF);
        sonavik::LoudnessAnalysis analysis;
        std::thread worker(
            [&] { analysis = sonavik::measureLoudness(files().minute.string(), cancel); });
        worker.join();
        state.SetIterationTime((cpuMs(RUSAGE_SELF) - before) / 1000);
        if (analysis.outcome != sonavik::AnalysisOutcome::Measured) {
            state.SkipWithError("not measured");
            break;
        }
    }
}
BENCHMARK(BM_MeasureMinuteOfMp3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void runGstLaunch(benchmark::State& state, const std::vector<std::string>& arguments) {
    for (auto _ : state) {
        const double before = cpuMs(RUSAGE_CHILDREN);
        const bool ok = sonavik::test::runProgram(arguments);
        state.SetIterationTime((cpuMs(RUSAGE_CHILDREN) - before) / 1000);
        if (!ok) {
            state.SkipWithError("gst-launch-1.0 failed");
            break;
        }
    }
}

void BM_DecodeMinuteOfMp3_GstLaunchBaseline(benchmark::State& state) {
    runGstLaunch(state, {"gst-launch-1.0", "-q", "filesrc", "location=" + files().minute.string(),
                         "!", "decodebin", "!", "fakesink"});
}
BENCHMARK(BM_DecodeMinuteOfMp3_GstLaunchBaseline)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// gst-launch's own start-up (registry, parsing), taken off the baseline.
void BM_GstLaunchStartup(benchmark::State& state) {
    runGstLaunch(state, {"gst-launch-1.0", "-q", "fakesrc", "num-buffers=0", "!", "fakesink"});
}
BENCHMARK(BM_GstLaunchStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A song heard for kPlayMs while the pool is measured (argument 1) or not (0).
void BM_PoolInTheBackgroundWhileASongPlays(benchmark::State& state) {
    const bool measuring = state.range(0) == 1;
    const Files& f = files();
    for (auto _ : state) {
        const QTemporaryDir scratch;
        const fs::path wav = fs::path(scratch.path().toStdString()) / "heard.wav";
        sonavik::bench::Capture capture(wav);
        setenv("SONAVIK_AUDIO_SINK", capture.sink().c_str(), 1);
        sonavik::LoudnessService service(
            (fs::path(scratch.path().toStdString()) / "loudness.tsv").string());
        std::size_t measured = 0;
        {
            sonavik::GstSongDevice device;
            device.open(f.song.string());
            device.play();
            if (measuring) {
                service.setEnabled(true);
                service.addBackground(f.pool);
            }
            QEventLoop loop;
            QTimer::singleShot(kPlayMs, &loop, &QEventLoop::quit);
            loop.exec();
            measured = service.measuredCount();
            device.close();
        }
        service.setEnabled(false);
        capture.finish();
        const sonavik::bench::Silence heard = sonavik::bench::measureSilence(wav);
        state.SetIterationTime(heard.gapMs / 1000);
        state.counters["gap_ms"] = heard.gapMs;
        state.counters["late_ms"] = capture.maxLatenessMs();
        state.counters["heard_s"] = heard.soundMs / 1000;
        state.counters["measured"] = static_cast<double>(measured);
        if (heard.soundMs < kPlayMs * 0.9) {
            state.SkipWithError("the song was not heard");
        }
    }
}
BENCHMARK(BM_PoolInTheBackgroundWhileASongPlays)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";  // the pool's runs are single
    bool given = false;
    for (int i = 1; i < argc; ++i) {
        given = given || std::string(argv[i]).starts_with("--benchmark_repetitions");
    }
    if (!given) {
        arguments.push_back(repetitions.data());
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    files();
    sonavik::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double measure = reporter.median("BM_MeasureMinuteOfMp3");
    const double decode = reporter.median("BM_DecodeMinuteOfMp3_GstLaunchBaseline");
    const double startup = reporter.median("BM_GstLaunchStartup");
    if (measure > 0 && decode > startup) {
        std::printf(
            "\nCPU medians: measuring %.1f ms, gst-launch decoding %.1f ms less start-up %.1f "
            "ms\nratio measuring / decoding: %.2f (target <= 1.50)\n",
            measure, decode, startup, measure / (decode - startup));
    }
    return 0;
}
