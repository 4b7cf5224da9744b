// Keeping the lists on disk: the pool and the queue of 65,536 entries each,
// written by the keeper after a change (copy on the GUI thread, write with
// flush and rename on its worker), against a plain write of the same bytes
// in the same run. Meanwhile a 1 ms timer on the GUI thread measures the
// longest time its event loop was kept from running (target: 10 ms).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONAVIK_TESTS=OFF
//   cmake --build build-bench --target list_keeper_bench
//   build-bench/bench/list_keeper_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/entry.h"
#include "core/file_handle.h"
#include "core/m3u_writer.h"
#include "engine/entry_list_model.h"
#include "engine/list_keeper.h"
#include "median_reporter.h"

using namespace sonavik;

namespace {

constexpr int kEntries = 65536;
std::string g_folder;
double g_longestGap = 0;  // over all runs
double g_mostWork = 0;

std::vector<std::string> makeEntries(const std::string& prefix) {
    std::vector<std::string> entries;
    entries.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        const std::string title = prefix + " - Lied Nummer " + std::to_string(i);
        entries.push_back(
            MakeSongEntry(title, "/home/gast/Musik/" + prefix + "/Album " + std::to_string(i / 12) +
                                     "/" + std::to_string(i % 12 + 1) + " " + title + ".mp3"));
    }
    return entries;
}

// What a 1 ms timer on the GUI thread sees between two of its ticks: the
// longest gap less the 1 ms (on a busy machine this includes the time the
// thread waited for a core), and the most CPU time the thread spent between
// two ticks (the work that kept the loop from its timer).
class LoopWatch {
  public:
    LoopWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double cpu = threadCpuMs();
            m_longestGap = std::max(m_longestGap, now - m_last);
            m_mostWork = std::max(m_mostWork, cpu - m_lastCpu);
            m_last = now;
            m_lastCpu = cpu;
        });
    }
    void start() {
        m_longestGap = 0;
        m_mostWork = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuMs();
        m_timer.start(1);
    }
    void stop() { m_timer.stop(); }
    double longestGapMs() const {
        return std::max<double>(0, static_cast<double>(m_longestGap) / 1e6 - 1.0);
    }
    double mostWorkMs() const { return m_mostWork; }

  private:
    static double threadCpuMs() {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longestGap = 0;
    double m_lastCpu = 0;
    double m_mostWork = 0;
};

void BM_KeeperWritesBothLists(benchmark::State& state) {
    EntryListModel pool;
    EntryListModel queue;
    pool.replaceAll(makeEntries("Pool"));
    queue.replaceAll(makeEntries("Wunsch"));
    ListKeeper keeper(pool, queue, g_folder);
    keeper.setWriteDelay(std::chrono::milliseconds(0));
    keeper.flushNow();
    LoopWatch watch;
    double longestGap = 0;
    double mostWork = 0;
    bool ok = true;
    for (auto _ : state) {
        QEventLoop loop;
        const auto done =
            QObject::connect(&keeper, &ListKeeper::writeFinished, &loop, [&](bool succeeded) {
                ok = ok && succeeded;
                loop.quit();
            });
        // A song change: one entry leaves the queue, one goes to the pool.
        // (Their own cost is the lists', not the keeper's.)
        std::string moved = queue.at(0);
        queue.removeEntries(0, 1);
        pool.add(std::move(moved));
        queue.add(MakeSongEntry("neu", "/home/gast/Musik/neu.mp3"));
        watch.start();
        loop.exec();
        watch.stop();
        longestGap = std::max(longestGap, watch.longestGapMs());
        mostWork = std::max(mostWork, watch.mostWorkMs());
        QObject::disconnect(done);
    }
    if (!ok) {
        state.SkipWithError("a write failed");
    }
    state.counters["loop_gap_ms"] = longestGap;
    state.counters["loop_work_ms"] = mostWork;
    g_longestGap = std::max(g_longestGap, longestGap);
    g_mostWork = std::max(g_mostWork, mostWork);
}

// The same two texts written the plainest way (Arg 0), and flushed to the
// disk as well (Arg 1), without temporary files or renames.
void BM_PlainWriteSameBytes(benchmark::State& state) {
    const bool flush = state.range(0) != 0;
    const std::string poolText = playlistText(makeEntries("Pool"));
    const std::string queueText = playlistText(makeEntries("Wunsch"));
    for (auto _ : state) {
        for (const auto* text : {&poolText, &queueText}) {
            const std::string path =
                g_folder + (text == &poolText ? "/plain-pool" : "/plain-queue");
            FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            int error = 0;
            writeAll(file.get(), *text, error);
            if (file.get() < 0 || error != 0 || (flush && ::fsync(file.get()) != 0)) {
                state.SkipWithError("plain write failed");
                return;
            }
        }
    }
}

// The keeper's own part on the GUI thread: the copy of both lists.
void BM_CopyOfBothLists(benchmark::State& state) {
    const std::vector<std::string> pool = makeEntries("Pool");
    const std::vector<std::string> queue = makeEntries("Wunsch");
    for (auto _ : state) {
        std::vector<std::string> poolCopy(pool);
        std::vector<std::string> queueCopy(queue);
        benchmark::DoNotOptimize(poolCopy.data());
        benchmark::DoNotOptimize(queueCopy.data());
    }
}

BENCHMARK(BM_KeeperWritesBothLists)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteSameBytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyOfBothLists)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!sonavik::bench::initializeBenchmark(argc, argv, {"--benchmark_repetitions=9"})) {
        return 1;
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sonavik-bench-keep-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    g_folder = pattern;

    sonavik::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);

    const double keeper = reporter.median("BM_KeeperWritesBothLists");
    const double plain = reporter.median("BM_PlainWriteSameBytes/0");
    const double flushed = reporter.median("BM_PlainWriteSameBytes/1");
    const double copy = reporter.median("BM_CopyOfBothLists");
    if (keeper > 0 && plain > 0) {
        std::printf(
            "\nmedians: keeper %.2f ms, plain write %.2f ms, plain write flushed %.2f ms, copy of "
            "both lists %.2f ms\n",
            keeper, plain, flushed, copy);
        std::printf("ratio keeper / plain write: %.2f, keeper / plain write flushed: %.2f\n",
                    keeper / plain, flushed > 0 ? keeper / flushed : 0.0);
        std::printf(
            "event loop over all runs: most work between two ticks %.2f ms (target <= "
            "10), longest gap %.2f ms\n",
            g_mostWork, g_longestGap);
    }
    return 0;
}
