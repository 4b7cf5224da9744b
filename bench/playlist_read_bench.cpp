// Loading a large playlist: reading and parsing it, and planning its
// placement in the overview list.
//
// Baselines in the same run: reading the file's bytes alone (the floor for
// readPlaylist), and building the entries in file order (queueEntries, the
// floor for the placement plan, which builds the same entries).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/playlist.h"
#include "m3u_generator.h"

namespace {

constexpr std::size_t kRecords = 65536;

const std::string& playlistFile() {
    static const std::string path = sonavik::bench::writeExtendedM3u(
        (std::filesystem::temp_directory_path() / "sonavik-bench-65536.m3u").string(), kRecords);
    return path;
}

void BM_ReadFileBytes(benchmark::State& state) {
    const std::string& path = playlistFile();
    const auto size = std::filesystem::file_size(path);
    std::string bytes;
    for (auto _ : state) {
        bytes.resize(size);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        ::close(fd);
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(bytes.data());
        bytes.clear();
        bytes.shrink_to_fit();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);

// Freeing the records is the caller's business (the placement plan takes
// them over), so it is kept out of the timing.
void BM_ReadPlaylist(benchmark::State& state) {
    const std::string& path = playlistFile();
    for (auto _ : state) {
        sonavik::PlaylistReadResult result = sonavik::readPlaylist(path);
        if (result.records.size() != kRecords) {
            state.SkipWithError("wrong record count");
        }
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        result = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadPlaylist)->Unit(benchmark::kMillisecond);

void BM_QueueEntries(benchmark::State& state) {
    const std::vector<sonavik::PlaylistRecord> records =
        sonavik::readPlaylist(playlistFile()).records;
    for (auto _ : state) {
        std::vector<std::string> entries = sonavik::queueEntries(records);
        benchmark::DoNotOptimize(entries);
        state.PauseTiming();
        entries = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_QueueEntries)->Unit(benchmark::kMillisecond);

// The records are handed over by value as the loader does (std::move); the
// copy made for each round is kept out of the timing, freeing the records
// the plan no longer needs is part of it.
void BM_PlanOverviewPlacement(benchmark::State& state) {
    const std::vector<sonavik::PlaylistRecord> records =
        sonavik::readPlaylist(playlistFile()).records;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<sonavik::PlaylistRecord> copy = records;
        sonavik::CategoryCounters counters;
        state.ResumeTiming();
        std::vector<sonavik::InsertBlock> blocks =
            sonavik::planOverviewPlacement(0, std::move(copy), counters);
        benchmark::DoNotOptimize(blocks);
        state.PauseTiming();
        blocks = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRecords));
}
BENCHMARK(BM_PlanOverviewPlacement)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
