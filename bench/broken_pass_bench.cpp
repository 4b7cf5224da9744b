// A pass over 2,000 broken files (random bytes named .mp3) before the one
// good song, through the real song device: how long the event loop is held
// at a time while the engine opens and fails them, against the whole pass.
// A 1 ms timer stands for the windows; its longest gap is the longest time
// the window could not repaint or take a click.
//
//   build-bench/bench/broken_pass_bench --benchmark_repetitions=5
//
// Counters: longest_block_ms (target ≤ 100), pass_ms (the baseline: what the
// window would have waited without slices), and their ratio.
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_main.h"
#include "core/entry.h"
#include "engine/jukebox_engine.h"
#include "media/gst_song_device.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;

constexpr int kBroken = 2000;

void BM_PassOverBrokenFiles(benchmark::State& state) {
    setenv("SONAVIK_AUDIO_SINK", "fakesink sync=false", 1);
    const QTemporaryDir dir;
    qputenv("HOME", dir.path().toUtf8());
    const fs::path folder(dir.path().toStdString());
    std::vector<std::string> entries;
    for (int i = 0; i < kBroken; ++i) {
        const fs::path path = folder / ("broken " + std::to_string(i) + ".mp3");
        sonavik::test::writeRandomBytes(path, 16 * 1024, static_cast<std::uint32_t>(i));
        entries.push_back(sonavik::MakeSongEntry("broken " + std::to_string(i), path.string()));
    }
    sonavik::test::makeMp3(folder / "good.mp3", 60000);
    entries.push_back(sonavik::MakeSongEntry("good", (folder / "good.mp3").string()));

    for (auto _ : state) {
        sonavik::EntryListModel pool;
        sonavik::EntryListModel queue;
        queue.insertEntries(0, entries);
        sonavik::PlayerDevices devices;
        devices.song = std::make_unique<sonavik::GstSongDevice>();
        sonavik::JukeboxEngine engine(std::move(devices), pool, queue);
        engine.start();

        QEventLoop loop;
        QObject::connect(&engine, &sonavik::JukeboxEngine::songStarted, &loop,
                         [&] { QTimer::singleShot(0, &loop, &QEventLoop::quit); });
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer window;
        window.setInterval(1);
        QObject::connect(&window, &QTimer::timeout,
                         [&] { longest = std::max(longest, sinceTick.restart()); });
        QElapsedTimer pass;
        window.start();
        sinceTick.start();
        pass.start();
        // Play is pressed from the event loop, as a click would be.
        QTimer::singleShot(0, &engine, [&] {
            sinceTick.restart();
            engine.playNext();
        });
        loop.exec();
        const double passMs = static_cast<double>(pass.elapsed());
        longest = std::max(longest, sinceTick.elapsed());
        window.stop();
        engine.shutdown();
        if (engine.nowPlaying().title != "good" ||
            pool.size() != static_cast<std::size_t>(kBroken)) {
            state.SkipWithError(
                "the pass did not end with the good song and every broken file kept");
            break;
        }
        state.SetIterationTime(static_cast<double>(longest) / 1000.0);
        state.counters["longest_block_ms"] = static_cast<double>(longest);
        state.counters["pass_ms"] = passMs;
        state.counters["block_to_pass"] = static_cast<double>(longest) / passMs;
    }
}
BENCHMARK(BM_PassOverBrokenFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

SONAVIK_BENCHMARK_MAIN();
