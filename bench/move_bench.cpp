// Moving entries by drag and drop on the list widget: every row of a list of
// 65,536 within it, and 10,000 rows spread over a list of 65,536 into the
// other list, each as one drop; the Delete key on 10,000 spread rows.
//
// Baselines in the same run: the entry-by-entry walk with single-row list
// operations (one model change per entry), on 4,096 rows since it grows with
// the square of the size, beside the drop on the same 4,096 rows; and the
// order computation alone (plain vectors, no widget) on 65,536 rows.
#include <QItemSelection>
#include <QItemSelectionModel>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.h"
#include "core/entry.h"
#include "core/move_order.h"
#include "ui/entry_list.h"
#include "ui/stored_top_rows.h"

namespace {

using sonavik::EntryList;

std::vector<std::string> songEntries(const std::string& artist, int count) {
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string title = artist + " - Lied " + std::to_string(i);
        rows.push_back(
            sonavik::MakeSongEntry(title, "/home/musik/" + artist + "/" + title + ".mp3"));
    }
    return rows;
}

// Two shown lists wired to each other as the windows wire theirs.
struct TwoLists {
    std::unique_ptr<EntryList> target = std::make_unique<EntryList>();
    std::unique_ptr<EntryList> source = std::make_unique<EntryList>();
    sonavik::StoredTopRows topRows;

    TwoLists() {
        for (EntryList* list : {target.get(), source.get()}) {
            list->resize(392, 400);
            list->show();
        }
        topRows.attach(target.get(), source.get());
        target->setDragPartner(source.get(), &topRows, {});
        source->setDragPartner(target.get(), &topRows, {});
    }
};

void selectAll(EntryList& list) {
    list.selectAll();
}

// `count` rows spread evenly over the list.
void selectSpread(EntryList& list, int count) {
    QItemSelection selection;
    const int rows = list.Count();
    for (int i = 0; i < count; ++i) {
        const QModelIndex index =
            list.entries().index(static_cast<int>(static_cast<long long>(i) * rows / count));
        selection.append(QItemSelectionRange(index, index));
    }
    list.selectionModel()->select(selection, QItemSelectionModel::Select);
}

const QPoint kOnTopRow(20, 6);
const QPoint kOnTenthRow(20, 9 * EntryList::kRowHeight + 6);

void BM_DropWithinAll(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    TwoLists lists;
    const std::vector<std::string> rows = songEntries("Anna", count);
    for (auto _ : state) {
        state.PauseTiming();
        lists.target->entries().replaceAll(rows);
        selectAll(*lists.target);
        lists.target->ListBox1StartDrag(kOnTopRow);
        state.ResumeTiming();
        lists.target->ListBox1DragDrop(kOnTopRow);
        state.PauseTiming();
        lists.target->ListBox1EndDrag();
        if (lists.target->Strings(0) != rows.back()) {
            state.SkipWithError("the list did not come back reversed");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DropWithinAll)->Arg(65536)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_DropBetweenSpread(benchmark::State& state) {
    const int moved = static_cast<int>(state.range(0));
    TwoLists lists;
    const std::vector<std::string> sourceRows = songEntries("Bert", 65536);
    const std::vector<std::string> targetRows = songEntries("Clara", 65536 - moved);
    for (auto _ : state) {
        state.PauseTiming();
        lists.source->entries().replaceAll(sourceRows);
        lists.target->entries().replaceAll(targetRows);
        selectSpread(*lists.source, moved);
        state.ResumeTiming();
        lists.target->ListBox1DragDrop(kOnTenthRow);
        state.PauseTiming();
        if (lists.target->Count() != 65536 || lists.source->Count() != 65536 - moved) {
            state.SkipWithError("wrong row counts after the drop");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DropBetweenSpread)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DeleteSpread(benchmark::State& state) {
    const int deleted = static_cast<int>(state.range(0));
    TwoLists lists;
    const std::vector<std::string> rows = songEntries("Dora", 65536);
    for (auto _ : state) {
        state.PauseTiming();
        lists.target->entries().replaceAll(rows);
        selectSpread(*lists.target, deleted);
        state.ResumeTiming();
        lists.target->ListBox1KeyDown(Qt::Key_Delete);
        state.PauseTiming();
        if (lists.target->Count() != 65536 - deleted) {
            state.SkipWithError("wrong row count after Delete");
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DeleteSpread)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: the move written out with one list operation per entry.
void BM_WalkWithinAll(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    TwoLists lists;
    EntryList& list = *lists.target;
    const std::vector<std::string> rows = songEntries("Anna", count);
    for (auto _ : state) {
        state.PauseTiming();
        list.entries().replaceAll(rows);
        selectAll(list);
        state.ResumeTiming();
        lists.topRows.SaveTopIndexes();
        std::deque<std::string> scratch;
        for (int i = list.Count() - 1; i >= 0; --i) {
            if (list.Selected(i)) {
                scratch.push_front(list.Strings(i));
                list.Delete(i);
            }
        }
        for (std::string& entry : scratch) {
            list.Insert(list.ItemAtPos(kOnTopRow, false), std::move(entry));
        }
        lists.topRows.RestoreTopIndexes();
    }
}
BENCHMARK(BM_WalkWithinAll)->Arg(4096)->Unit(benchmark::kMillisecond);

// Baseline: the order computation alone, without the widget.
void BM_OrderWithinAll(benchmark::State& state) {
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> rows = songEntries("Anna", static_cast<int>(count));
    std::vector<std::size_t> selected(count);
    for (std::size_t i = 0; i < count; ++i) {
        selected[i] = i;
    }
    const sonavik::ReleaseSpot spot{false, 0, 0, 30};
    for (auto _ : state) {
        std::vector<std::string> copy = rows;
        std::vector<std::string> result;
        result.reserve(copy.size());
        for (const std::size_t row : sonavik::orderAfterMoveWithin(count, selected, spot)) {
            result.push_back(std::move(copy[row]));
        }
        benchmark::DoNotOptimize(result.data());
    }
}
BENCHMARK(BM_OrderWithinAll)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

SONAVIK_BENCHMARK_MAIN();
