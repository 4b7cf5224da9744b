// Soak: the playback engine, unattended, round after round over 200
// one-second MP3 songs of which 10 % are broken (random bytes, empty, text)
// or missing, and 10 more on a medium that has been pulled out (their
// folder is gone).
// Each round the queue holds every entry once; the player plays it through
// on its own (end of stream → PlayNext), and between rounds everything that
// came back to the overview list is queued again.
//
// Checked, and the run fails (SkipWithError) when one does not hold:
//  - every playable song starts exactly once per round;
//  - no entry is lost: at the end the two lists and the current entry hold
//    every song, every broken entry and every entry of the vanished medium
//    exactly once (missing files are dropped, as they must be, and queued
//    again each round);
//  - the history log holds exactly one record per started song, in order;
//  - every broken entry tried is reported, and the vanished folder once;
//  - resident memory after the last round exceeds that after the first
//    round by at most 5 MB (counter rss_growth_kb).
//
// Argument 0 is the sink: 0 "fakesink sync=false" (as fast as the machine
// decodes), 1 "fakesink sync=true" (real time, 200 s a round); argument 1 the
// number of rounds. Run with a release build.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <unistd.h>

#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_main.h"
#include "core/entry.h"
#include "engine/jukebox_engine.h"
#include "media/gst_song_device.h"
#include "support/log_lines.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;
using sonavik::EntryListModel;

constexpr int kPlayable = 180;
constexpr int kBroken = 10;
constexpr int kMissing = 10;
constexpr int kVanished = 10;
constexpr double kMaxGrowthKb = 5 * 1024;
// A round with no start for this long has hung.
constexpr int kStallMs = 20000;

std::int64_t residentKb() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0;
    std::int64_t resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / 1024;
}

// The song device, counting what the player asks of it.
class CountingDevice : public sonavik::MediaDevice {
  public:
    std::function<void(const std::string&)> onPlay;  // runs inside play()
    int openFailures = 0;

    CountingDevice() {
        sonavik::MediaEvents forward;
        forward.ended = [this] { report(m_events.ended); };
        forward.failed = [this](const sonavik::DeviceError& error) {
            report(m_events.failed, error);
        };
        forward.lengthChanged = [this](std::int64_t length) {
            report(m_events.lengthChanged, length);
        };
        forward.silentOutput = [this](const std::string& text) {
            report(m_events.silentOutput, text);
        };
        m_inner.setEvents(std::move(forward));
    }

    void open(const std::string& source) override {
        try {
            m_inner.open(source);
            m_source = source;
        } catch (const sonavik::DeviceError&) {
            ++openFailures;
            throw;
        }
    }
    void close() override { m_inner.close(); }
    bool isOpen() const override { return m_inner.isOpen(); }
    std::int64_t length() override { return m_inner.length(); }
    std::int64_t position() override { return m_inner.position(); }
    sonavik::MediaMode mode() override { return m_inner.mode(); }
    void play() override {
        m_inner.play();
        if (onPlay) {
            onPlay(m_source);
        }
    }
    void pauseOrResume() override { m_inner.pauseOrResume(); }
    void stop() override { m_inner.stop(); }

  private:
    sonavik::GstSongDevice m_inner;
    std::string m_source;
};

struct Library {
    QTemporaryDir dir;
    std::vector<std::string> playable;  // entries
    std::vector<std::string> broken;
    std::vector<std::string> missing;
    std::vector<std::string> vanished;  // on a medium whose folder is gone

    Library() {
        const fs::path folder(dir.path().toStdString());
        const fs::path model = folder / "model.mp3";
        sonavik::test::makeMp3(model, 1000);
        for (int i = 0; i < kPlayable; ++i) {
            const fs::path song = folder / ("song " + std::to_string(i) + ".mp3");
            fs::copy_file(model, song);
            playable.push_back(sonavik::MakeSongEntry("song " + std::to_string(i), song.string()));
        }
        for (int i = 0; i < kBroken; ++i) {
            const fs::path song = folder / ("broken " + std::to_string(i) + ".mp3");
            switch (i % 3) {
                case 0:
                    sonavik::test::writeRandomBytes(song, 32 * 1024, static_cast<std::uint32_t>(i));
                    break;
                case 1:
                    sonavik::test::writeBytes(song, "");
                    break;
                default:
                    sonavik::test::writeBytes(song, "Dies ist kein Lied.\n");
                    break;
            }
            broken.push_back(sonavik::MakeSongEntry("broken " + std::to_string(i), song.string()));
        }
        for (int i = 0; i < kMissing; ++i) {
            const fs::path song = folder / ("missing " + std::to_string(i) + ".mp3");
            missing.push_back(
                sonavik::MakeSongEntry("missing " + std::to_string(i), song.string()));
        }
        for (int i = 0; i < kVanished; ++i) {
            const fs::path song = folder / "stick" / ("away " + std::to_string(i) + ".mp3");
            vanished.push_back(sonavik::MakeSongEntry("away " + std::to_string(i), song.string()));
        }
    }
};

std::vector<std::string> rows(const EntryListModel& list) {
    return list.entries();
}

std::vector<std::string> loggedPaths(const std::string& log) {
    const std::vector<std::string> lines = sonavik::test::crlfLines(log);
    std::vector<std::string> paths;
    for (std::size_t i = 1; i + 1 < lines.size(); i += 2) {
        if (lines[i].starts_with("#EXTINF:")) {
            paths.push_back(lines[i + 1]);
        }
    }
    return paths;
}

void BM_Soak(benchmark::State& state) {
    const bool realTime = state.range(0) == 1;
    const auto rounds = static_cast<int>(state.range(1));
    setenv("SONAVIK_AUDIO_SINK", realTime ? "fakesink sync=true" : "fakesink sync=false", 1);
    const Library library;
    const QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());

    for (auto _ : state) {
        auto device = std::make_unique<CountingDevice>();
        CountingDevice& counting = *device;
        sonavik::PlayerDevices devices;
        devices.song = std::move(device);
        EntryListModel queue;
        EntryListModel pool;
        sonavik::JukeboxEngine engine(std::move(devices), pool, queue);
        engine.start();
        int reports = 0;
        QObject::connect(&engine, &sonavik::JukeboxEngine::errorReported,
                         [&](const QString&, const QString&) { ++reports; });

        // The first round's queue: everything, shuffled.
        std::vector<std::string> all = library.playable;
        all.insert(all.end(), library.broken.begin(), library.broken.end());
        all.insert(all.end(), library.missing.begin(), library.missing.end());
        all.insert(all.end(), library.vanished.begin(), library.vanished.end());
        std::shuffle(all.begin(), all.end(), std::mt19937(5));
        // A round ends when its last song starts, so the queue must end in one.
        const auto lastSong = std::find(all.rbegin(), all.rend(), library.playable.front());
        std::iter_swap(lastSong, all.rbegin());
        queue.insertEntries(0, all);

        std::vector<std::string> started;  // paths, in order
        std::map<std::string, int> roundStarts;
        int round = 0;
        bool carry = false;
        std::string failure;
        std::int64_t rssAfterFirstRound = 0;
        QEventLoop loop;
        QTimer stall;
        stall.setSingleShot(true);
        QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
            failure = "playback stalled in round " + std::to_string(round + 1);
            loop.quit();
        });

        const auto closeRound = [&] {
            if (roundStarts.size() != static_cast<std::size_t>(kPlayable)) {
                failure = "round " + std::to_string(round + 1) + " started " +
                          std::to_string(roundStarts.size()) + " different songs";
            }
            for (const auto& [path, count] : roundStarts) {
                if (count != 1 && failure.empty()) {
                    failure = path + " started " + std::to_string(count) + " times in a round";
                }
            }
            roundStarts.clear();
            ++round;
            if (round == 1) {
                rssAfterFirstRound = residentKb();
            }
        };

        // Runs inside PlayNext, once the song plays and before anything else
        // touches the lists.
        counting.onPlay = [&](const std::string& path) {
            stall.start(kStallMs);
            started.push_back(path);
            ++roundStarts[path];
            if (carry) {
                // The last song of the round before came back to the pool
                // just now: it closes the new round's queue.
                carry = false;
                queue.add(pool.at(pool.size() - 1));
                pool.removeEntries(pool.size() - 1, 1);
            }
            if (queue.size() > 0) {
                return;
            }
            // The round's last song has started.
            closeRound();
            if (round == rounds || !failure.empty()) {
                QTimer::singleShot(0, &loop, &QEventLoop::quit);
                return;
            }
            std::vector<std::string> next = rows(pool);
            next.insert(next.end(), library.missing.begin(), library.missing.end());
            pool.clear();
            queue.insertEntries(0, next);
            carry = true;
        };

        const auto start = std::chrono::steady_clock::now();
        engine.playNext();
        stall.start(kStallMs);
        loop.exec();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::int64_t rssGrowth = residentKb() - rssAfterFirstRound;
        engine.shutdown();

        // Nothing lost: every song and every broken entry once.
        std::vector<std::string> held = rows(queue);
        const std::vector<std::string> inPool = rows(pool);
        held.insert(held.end(), inPool.begin(), inPool.end());
        held.push_back(engine.currentEntry());
        std::vector<std::string> expected = library.playable;
        expected.insert(expected.end(), library.broken.begin(), library.broken.end());
        expected.insert(expected.end(), library.vanished.begin(), library.vanished.end());
        std::sort(held.begin(), held.end());
        std::sort(expected.begin(), expected.end());
        if (failure.empty() && held != expected) {
            failure = "the lists hold " + std::to_string(held.size()) + " entries, not the " +
                      std::to_string(expected.size()) + " songs, broken and vanished files";
        }
        if (failure.empty() && loggedPaths(engine.historyLog()) != started) {
            failure = "the history log does not hold one record per started song";
        }
        // Each broken file tried is told, and the vanished folder once.
        if (failure.empty() && reports != counting.openFailures + 1) {
            failure = std::to_string(counting.openFailures) + " broken files tried, " +
                      std::to_string(reports) + " reports";
        }
        if (failure.empty() && rounds > 1 && static_cast<double>(rssGrowth) > kMaxGrowthKb) {
            failure = "resident memory grew by " + std::to_string(rssGrowth) + " kB";
        }
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["rounds"] = round;
        state.counters["songs_started"] = static_cast<double>(started.size());
        state.counters["broken_reported"] = reports;
        state.counters["rss_growth_kb"] = static_cast<double>(rssGrowth);
        state.counters["rss_kb"] = static_cast<double>(residentKb());
        state.counters["ms_per_song"] = 1000 * seconds / static_cast<double>(started.size());
    }
}
BENCHMARK(BM_Soak)
    ->Args({0, 10})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

SONAVIK_BENCHMARK_MAIN();
