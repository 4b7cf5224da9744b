// A folder of 20,000 empty MP3 files in 2,000 album folders dropped onto a
// shown list: the scan in slices from the event loop, the song entries, the
// batched inserts and the repaints in between, until the last song is in.
// Measured against `find DIR -iname '*.mp3'` on the same tree in the same
// run; the target is at most twice find. Run:
//   folder_drop_bench [--benchmark_repetitions=N]   (default 9, interleaved;
//   medians and the ratios are printed at the end)
// The window is shown on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise, so the repaints between slices are part of the time.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "median_reporter.h"
#include "tree_generator.h"
#include "ui/entry_list.h"
#include "ui/file_drop.h"
#include "ui/stored_top_rows.h"

extern char** environ;

namespace {

constexpr std::size_t kSongs = 20000;
constexpr std::size_t kFolders = 2000;

std::string g_root;

// A window like the player's: a shown list taking drops, and a second list
// for the stored pair of top rows.
struct DropWindow {
    QWidget window;
    sonavik::EntryList* list = new sonavik::EntryList(&window);
    sonavik::EntryList other;
    sonavik::StoredTopRows topRows;
    sonavik::FileDrop* drop = nullptr;

    DropWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(list);
        window.resize(400, 453);
        topRows.attach(&other, list);
        drop = new sonavik::FileDrop(window, *list, topRows, [](const std::string&) {});
        window.show();
        QApplication::processEvents();
    }

    // Drops the tree at `point` (viewport coordinates) and runs the event
    // loop until every song is in. False when songs are missing.
    bool dropTree(QPoint point, int rowsBefore) {
        drop->AddDroppedPath(g_root, point);
        while (drop->busy()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return list->Count() == static_cast<int>(kSongs) + rowsBefore;
    }
};

DropWindow* g_window = nullptr;

void BM_DropBelowLastRow(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        g_window->list->Clear();
        QApplication::processEvents();
        state.ResumeTiming();
        if (!g_window->dropTree({20, 400}, 0)) {
            state.SkipWithError("not every song was added");
            return;
        }
    }
}

// Onto a row: every batch goes in above the one before it.
void BM_DropOntoRow(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        g_window->list->Clear();
        g_window->list->insertBlock(0, {"erste", "zweite"});
        QApplication::processEvents();
        state.ResumeTiming();
        if (!g_window->dropTree({20, sonavik::EntryList::kRowHeight + 4}, 2)) {
            state.SkipWithError("not every song was added");
            return;
        }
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

BENCHMARK(BM_DropBelowLastRow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DropOntoRow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The repetitions of the drops and of find take turns, so that a change of
    // the machine's load during the run weighs on both alike.
    if (!sonavik::bench::initializeBenchmark(
            argc, argv,
            {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true"})) {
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

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const auto window = std::make_unique<DropWindow>();
    g_window = window.get();

    sonavik::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double below = reporter.median("BM_DropBelowLastRow");
    const double onto = reporter.median("BM_DropOntoRow");
    const double find = reporter.median("BM_FindBaseline");
    if (below > 0 && onto > 0 && find > 0) {
        std::printf(
            "\nmedians: drop below the last row %.2f ms, onto a row %.2f ms, find %.2f ms\n", below,
            onto, find);
        std::printf("ratio below / find: %.2f, onto / find: %.2f (target <= 2.00)\n", below / find,
                    onto / find);
    }
    return 0;
}
