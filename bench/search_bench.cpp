// Searching and sorting a full overview list of 65,536 song entries.
//
// Search: one search that finds nothing, so every row is tested; with an
// ASCII find text (bytes compared directly) and with one holding an umlaut
// (each entry's encoding checked). Baseline in the same run: a plain
// std::string::find of one needle over every entry, the floor for any
// substring search over these bytes.
//
// Sorting: switching sorted mode on for the whole list (collation keys,
// sort, model reset) and one Add at its alphabetical place. Baseline: a
// std::sort of the same strings by their bytes.
//
// Run the Release build: search_bench --benchmark_repetitions=10
// --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/entry.h"
#include "core/list_search.h"
#include "ui/entry_list.h"

namespace {

constexpr std::size_t kRows = 65536;

// Song entries as a large collection gives them: artist, title and folder
// names, one in five with UTF-8 umlauts and one in fifty written by an old
// Windows player (Windows-1252), in a shuffled (unsorted) order.
const std::vector<std::string>& overviewRows() {
    static const std::vector<std::string> rows = [] {
        std::vector<std::string> out;
        out.reserve(kRows);
        char title[128];
        char path[256];
        for (std::size_t i = 0; i < kRows; ++i) {
            const std::size_t artist = i / 120;
            const std::size_t album = i / 12 % 10 + 1;
            const char* word = i % 50 == 7  ? "Gr\xFC\xDF"
                                              "e"
                               : i % 5 == 0 ? "Grüße"
                                            : "Lied";
            std::snprintf(title, sizeof title, "Künstler %03zu - %s %05zu", artist, word, i);
            std::snprintf(path, sizeof path,
                          "/home/musik/Sammlung/Künstler %03zu/Album %02zu/%02zu %s %05zu.mp3",
                          artist, album, i % 12 + 1, word, i);
            out.push_back(sonavik::MakeSongEntry(title, path));
        }
        std::shuffle(out.begin(), out.end(), std::mt19937(1));
        return out;
    }();
    return rows;
}

void BM_FindBaselinePlainFind(benchmark::State& state) {
    const auto& rows = overviewRows();
    const std::string needle = "Zugabe";
    for (auto _ : state) {
        std::size_t hits = 0;
        for (const std::string& row : rows) {
            hits += row.find(needle) != std::string::npos ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_FindBaselinePlainFind)->Unit(benchmark::kMillisecond);

void findNothing(benchmark::State& state, const char* findText) {
    const auto& rows = overviewRows();
    const sonavik::SearchNeedles needles = sonavik::makeSearchNeedles(findText);
    for (auto _ : state) {
        const auto found = sonavik::findNextMatch(rows, kRows / 2, needles);
        if (found) {
            state.SkipWithError("unexpected match");
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows.size()));
}

void BM_FindNoMatchAscii(benchmark::State& state) {
    findNothing(state, "zugabe");  // also tried as "Zugabe"
}
BENCHMARK(BM_FindNoMatchAscii)->Unit(benchmark::kMillisecond);

void BM_FindNoMatchUmlaut(benchmark::State& state) {
    findNothing(state, "grüße aus");  // also tried as "Grüße aus"
}
BENCHMARK(BM_FindNoMatchUmlaut)->Unit(benchmark::kMillisecond);

void BM_SortBaselineByteOrder(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> rows = overviewRows();
        state.ResumeTiming();
        std::sort(rows.begin(), rows.end());
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_SortBaselineByteOrder)->Unit(benchmark::kMillisecond);

void BM_SortedModeOn(benchmark::State& state) {
    sonavik::EntryList list;
    for (auto _ : state) {
        state.PauseTiming();
        list.setSorted(false);
        list.entries().replaceAll(overviewRows());
        state.ResumeTiming();
        list.setSorted(true);
    }
}
BENCHMARK(BM_SortedModeOn)->Unit(benchmark::kMillisecond);

void BM_AddWhileSorted(benchmark::State& state) {
    sonavik::EntryList list;
    list.entries().replaceAll(overviewRows());
    list.setSorted(true);
    const std::string entry = sonavik::MakeSongEntry("Künstler 300 - Lied", "/home/musik/x.mp3");
    for (auto _ : state) {
        const int row = list.Add(entry);
        state.PauseTiming();
        list.Delete(row);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_AddWhileSorted)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);  // the list widget needs one
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
