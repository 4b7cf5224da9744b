// The folder scan against `find DIR -iname '*.mp3'` on the same tree of
// 20,000 empty MP3 files in 2,000 album folders, measured in the same run.
// The target is a scan no slower than twice find (find starts a process,
// the scan also sorts every folder). Run:
//   folder_scan_bench [--benchmark_repetitions=N]   (default 9; medians and
//   the ratio are printed at the end)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/folder_scan.h"
#include "median_reporter.h"
#include "tree_generator.h"

extern char** environ;

namespace {

constexpr std::size_t kSongs = 20000;
constexpr std::size_t kFolders = 2000;

std::string g_root;

void BM_ScanFolder(benchmark::State& state) {
    for (auto _ : state) {
        const sonavik::ScanResult result = sonavik::scanFolder(g_root);
        if (result.songs.size() != kSongs) {
            state.SkipWithError("the scan did not find every song");
            return;
        }
        benchmark::DoNotOptimize(result.songs.data());
    }
}

// The GUI runs the scan in slices from its event loop; this is the cost of
// slicing it.
void BM_ScanFolderInSlices(benchmark::State& state) {
    const auto budget = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        sonavik::FolderScan scan(g_root);
        std::vector<std::string> songs;
        while (scan.step(budget, songs)) {
        }
        if (songs.size() != kSongs) {
            state.SkipWithError("the sliced scan did not find every song");
            return;
        }
        benchmark::DoNotOptimize(songs.data());
    }
}

void BM_FindBaseline(benchmark::State& state) {
    for (auto _ : state) {
        if (!sonavik::bench::runFindMp3(g_root)) {
            state.SkipWithError("find failed");
            return;
        }
    }
}

BENCHMARK(BM_ScanFolder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanFolderInSlices)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!sonavik::bench::initializeBenchmark(argc, argv, {"--benchmark_repetitions=9"})) {
        return 1;
    }

    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && *tmp ? tmp : "/tmp";
    try {
        g_root = sonavik::bench::generateMp3Tree(base + "/sonavik-bench-tree-20000-2000", kSongs,
                                                 kFolders)
                     .root;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    sonavik::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double scan = reporter.median("BM_ScanFolder/");
    const double sliced = reporter.median("BM_ScanFolderInSlices/");
    const double find = reporter.median("BM_FindBaseline/");
    if (scan > 0 && find > 0) {
        std::printf("\nmedians: scanFolder %.2f ms, sliced(256) %.2f ms, find %.2f ms\n", scan,
                    sliced, find);
        std::printf("ratio scanFolder / find: %.2f (target <= 2.00)\n", scan / find);
        if (sliced > 0) {
            std::printf("ratio sliced / scanFolder: %.2f\n", sliced / scan);
        }
    }
    return 0;
}
