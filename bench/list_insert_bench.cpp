// 65,536 entries into a shown list widget: one by one at the top, one by one
// at the end, and as one batch. The event loop runs once at the end, as it
// would after a handler returns.
#include <QApplication>

#include "bench_main.h"
#include "core/entry.h"
#include "ui/entry_list.h"

using namespace sonavik;

namespace {

constexpr int kRows = 65536;

std::vector<std::string> makeEntries() {
    std::vector<std::string> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        rows.push_back(MakeSongEntry("Song " + std::to_string(i), "/music/song.mp3"));
    }
    return rows;
}

template <typename Fill>
void runFill(benchmark::State& state, Fill fill) {
    const std::vector<std::string> rows = makeEntries();
    for (auto _ : state) {
        EntryList list;
        list.resize(400, 700);
        list.show();
        QCoreApplication::processEvents();
        fill(list, rows);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(list.Count());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void InsertAtTop(benchmark::State& state) {
    runFill(state, [](EntryList& list, const std::vector<std::string>& rows) {
        for (const auto& row : rows) {
            list.Insert(0, row);
        }
    });
}

void InsertAtEnd(benchmark::State& state) {
    runFill(state, [](EntryList& list, const std::vector<std::string>& rows) {
        for (const auto& row : rows) {
            list.Insert(-1, row);
        }
    });
}

void InsertBatch(benchmark::State& state) {
    runFill(state, [](EntryList& list, const std::vector<std::string>& rows) {
        list.insertBlock(0, rows);
    });
}

}  // namespace

BENCHMARK(InsertAtTop)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(InsertAtEnd)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(InsertBatch)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

SONAVIK_BENCHMARK_MAIN();
