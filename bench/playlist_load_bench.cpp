// Loading a 65,536-record extended M3U into the overview list of the real
// windows, against reading it with the core reader alone in the same run.
// Peak memory: run each benchmark on its own (bench/playlist_load.sh), since
// a process's peak resident size only grows.
#include <sys/resource.h>

#include <filesystem>

#include "app/sonavik_app.h"
#include "bench_main.h"
#include "core/playlist.h"
#include "m3u_generator.h"

using namespace sonavik;

namespace {

const std::string& playlistFile() {
    static const std::string path = bench::writeExtendedM3u(
        (std::filesystem::temp_directory_path() / "sonavik-load-65536.m3u").string(), 65536);
    return path;
}

void reportPeak(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void CoreRead(benchmark::State& state) {
    const std::string& path = playlistFile();
    for (auto _ : state) {
        PlaylistReadResult result = readPlaylist(path);
        benchmark::DoNotOptimize(result.records.data());
    }
    reportPeak(state);
}

void LoadIntoOverview(benchmark::State& state) {
    const std::string& path = playlistFile();
    SonavikApp app{PlayerDevices{}};
    app.start({});
    TForm1& overview = app.overview();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        overview.LoadOverviewPlaylist(path);
        QCoreApplication::processEvents();  // the repaint that follows a drop
        state.PauseTiming();
        overview.LeereListe1Click();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    reportPeak(state);
}

}  // namespace

BENCHMARK(CoreRead)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(LoadIntoOverview)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

SONAVIK_BENCHMARK_MAIN();
