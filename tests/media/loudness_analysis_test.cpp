// EBU R128 measuring of song files (loudness_analysis.h) and the song
// device's gain stage (song_gain.h), through real GStreamer with files made
// by its encoders: a 997 Hz sine of amplitude A in both channels measures
// 20·log10(A) LUFS, and its true peak is A.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "media/gst_song_device.h"
#include "media/loudness_analysis.h"
#include "support/event_wait.h"
#include "support/scratch.h"
#include "support/test_audio.h"
#include "support/wav_capture.h"

namespace sonavik {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::waitUntil;

double decibels(double factor) {
    return 20 * std::log10(factor);
}

// Files made once for all tests.
struct Files {
    QTemporaryDir dir;
    fs::path root = dir.path().toStdString();

    fs::path at(const std::string& name) const { return root / name; }

    Files() {
        const auto song = [&](const std::string& name, int ms, test::SongOptions options) {
            options.frequency = 997;
            test::makeSong(at(name), ms, options);
        };
        song("half.wav", 3000, {.amplitude = 0.5});
        song("half.flac", 3000, {.amplitude = 0.5});
        song("quarter.mp3", 3000, {.amplitude = 0.25});
        song("quarter.ogg", 3000, {.amplitude = 0.25});
        song("tenth.opus", 3000, {.amplitude = 0.1});
        song("tenth.m4a", 3000, {.amplitude = 0.1});
        song("mono.flac", 3000, {.amplitude = 0.5, .channels = 1});
        song("48k.flac", 3000, {.amplitude = 0.5, .sampleRate = 48000});
        song("silence.flac", 3000, {.amplitude = 0.0});
        song("tagged.flac", 3000,
             {.amplitude = 0.25, .tags = "replaygain-track-gain=-6.5,replaygain-track-peak=0.25"});
        song("long.mp3", 60000, {.amplitude = 0.5});
        test::writeBytes(at("text.mp3"), "Liebe Gäste,\nbitte nicht tanzen.\n");
        test::writeBytes(at("empty.flac"), "");
        test::writeRandomBytes(at("noise.m4a"), 64 * 1024);
    }
};

const Files& files() {
    static const Files instance;
    return instance;
}

// Measures on a thread of its own, as the program does.
LoudnessAnalysis measure(const fs::path& path, bool cancelled = false) {
    const std::atomic<bool> cancel{cancelled};
    LoudnessAnalysis analysis;
    std::thread worker([&] { analysis = measureLoudness(path.string(), cancel); });
    worker.join();
    return analysis;
}

TEST(LoudnessAnalysis, MeasuresEveryFormat) {
    const struct {
        const char* name;
        double amplitude;
        bool lossless;
    } cases[] = {
        {"half.wav", 0.5, true},
        {"half.flac", 0.5, true},
        {"quarter.mp3", 0.25, false},
        {"quarter.ogg", 0.25, false},
        {"tenth.opus", 0.1, false},
        {"tenth.m4a", 0.1, false},
        // Heard from both speakers: as loud as in stereo.
        {"mono.flac", 0.5, true},
        {"48k.flac", 0.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoudnessAnalysis analysis = measure(files().at(c.name));
        ASSERT_EQ(analysis.outcome, AnalysisOutcome::Measured);
        ASSERT_TRUE(analysis.measurement.integratedLufs);
        EXPECT_NEAR(*analysis.measurement.integratedLufs, decibels(c.amplitude), 0.3);
        // Lossy codecs overshoot where the tone sets in, and the peak with them.
        EXPECT_GT(analysis.measurement.truePeakDb, decibels(c.amplitude) - 0.2);
        if (c.lossless) {
            EXPECT_NEAR(analysis.measurement.truePeakDb, decibels(c.amplitude), 0.2);
        }
    }
}

TEST(LoudnessAnalysis, SilenceHasNoLoudness) {
    const LoudnessAnalysis analysis = measure(files().at("silence.flac"));
    ASSERT_EQ(analysis.outcome, AnalysisOutcome::Measured);
    EXPECT_FALSE(analysis.measurement.integratedLufs);
    EXPECT_TRUE(std::isinf(analysis.measurement.truePeakDb));
}

TEST(LoudnessAnalysis, WhatIsNoSoundIsUnreadable) {
    for (const char* name : {"text.mp3", "empty.flac", "noise.m4a", "missing.mp3"}) {
        EXPECT_EQ(measure(files().at(name)).outcome, AnalysisOutcome::Unreadable) << name;
    }
}

TEST(LoudnessAnalysis, GivenUpWhenCancelled) {
    EXPECT_EQ(measure(files().at("long.mp3"), true).outcome, AnalysisOutcome::Cancelled);
}

TEST(LoudnessAnalysis, RefusesTheGuiThread) {
    const std::atomic<bool> cancel{false};
    EXPECT_THROW(measureLoudness(files().at("half.wav").string(), cancel), std::logic_error);
}

// The scheduling policy and the cores allowed of each thread of the process.
struct ThreadInfo {
    int policy = 0;
    int cores = 0;
};
std::vector<ThreadInfo> threadsOfThisProcess() {
    std::vector<ThreadInfo> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(end + 2));
        std::string field;
        ThreadInfo info;
        // Field 41 of the stat line is the policy; the fields read here begin at 3.
        for (int number = 3; number <= 41 && fields >> field; ++number) {
            if (number == 41) {
                info.policy = std::stoi(field);
            }
        }
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(std::stoi(task.path().filename().string()), sizeof allowed,
                              &allowed) == 0) {
            info.cores = CPU_COUNT(&allowed);
        }
        threads.push_back(info);
    }
    return threads;
}

TEST(LoudnessAnalysis, DecodesOnIdleThreadsOfOneCore) {
    std::atomic<bool> done{false};
    int idleThreads = 0;
    int idleOnOneCore = 0;
    std::thread worker([&] {
        const std::atomic<bool> cancel{false};
        measureLoudness(files().at("long.mp3").string(), cancel);
        done = true;
    });
    waitUntil([&] {
        for (const ThreadInfo& thread : threadsOfThisProcess()) {
            if (thread.policy == SCHED_IDLE) {
                ++idleThreads;
                idleOnOneCore += thread.cores == 1 ? 1 : 0;
            }
        }
        return done.load();
    });
    worker.join();
    EXPECT_GT(idleThreads, 0);
    EXPECT_EQ(idleOnOneCore, idleThreads);
    // The threads end with the measuring; GStreamer's shared threads, which
    // playback uses, never were idle.
    for (const ThreadInfo& thread : threadsOfThisProcess()) {
        EXPECT_NE(thread.policy, SCHED_IDLE);
    }
}

// --- The song device's gain ---------------------------------------------------------

TEST(SongDeviceGain, AsksTheRuleWithTheFileAndItsTags) {
    const ScopedEnv sink("SONAVIK_AUDIO_SINK", "fakesink");
    struct Asked {
        std::string path;
        std::optional<TrackGainTags> tags;
    };
    std::vector<Asked> asked;
    GstSongDevice device;
    device.setGainRule([&](const std::string& path, const std::optional<TrackGainTags>& tags) {
        asked.push_back({path, tags});
        return 0.0;
    });
    device.open(files().at("tagged.flac").string());
    device.open(files().at("half.flac").string());
    device.close();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].path, files().at("tagged.flac").string());
    ASSERT_TRUE(asked[0].tags);
    EXPECT_NEAR(asked[0].tags->trackGainDb.value_or(0), -6.5, 1e-6);
    EXPECT_NEAR(asked[0].tags->trackPeak.value_or(0), 0.25, 1e-6);
    EXPECT_EQ(asked[1].path, files().at("half.flac").string());
    EXPECT_FALSE(asked[1].tags);
}

// The highest sample of a capture's start and of all of it, as a part of full scale.
struct CapturedPeaks {
    double start = 0;
    double whole = 0;
};
CapturedPeaks capturedPeaks(const fs::path& wav) {
    const std::string data = test::wavData(wav);
    CapturedPeaks peaks;
    constexpr std::size_t kStartSamples = 2 * 441;  // the first 10 ms, stereo
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        std::int16_t sample = 0;
        std::memcpy(&sample, &data[i], 2);
        const double level = std::abs(static_cast<double>(sample)) / 32768;
        peaks.whole = std::max(peaks.whole, level);
        if (i / 2 < kStartSamples) {
            peaks.start = std::max(peaks.start, level);
        }
    }
    return peaks;
}

TEST(SongDeviceGain, PlaysWithTheGainFromTheFirstSample) {
    const struct {
        double gainDb;
        double peak;  // the sine's amplitude is half of full scale
    } cases[] = {{0.0, 0.5}, {3.0103, 0.7071}, {-6.0206, 0.25}, {-12.0412, 0.125}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gainDb);
        const fs::path wav = files().root / "capture.wav";
        const ScopedEnv sink("SONAVIK_AUDIO_SINK", test::wavCapture(wav).c_str());
        GstSongDevice device;
        bool ended = false;
        MediaEvents events;
        events.ended = [&] { ended = true; };
        device.setEvents(events);
        device.setGainRule(
            [&](const std::string&, const std::optional<TrackGainTags>&) { return c.gainDb; });
        device.open(files().at("half.flac").string());
        device.play();
        ASSERT_TRUE(waitUntil([&] { return ended; }));
        device.close();
        const CapturedPeaks peaks = capturedPeaks(wav);
        EXPECT_NEAR(peaks.whole, c.peak, 0.005);
        EXPECT_NEAR(peaks.start, c.peak, 0.005);
    }
}

// ReplayGain's pitfall in gapless playback: a stage that sets the gain when
// tags arrive keeps the tagged song's gain for an untagged one after it.
// Here the song without tags gets its own gain, from its first sample on.
TEST(SongDeviceGain, AJoinedSongHasItsOwnGainFromItsFirstSample) {
    const fs::path wav = files().root / "joined.wav";
    const ScopedEnv sink("SONAVIK_AUDIO_SINK", test::wavCapture(wav).c_str());
    const std::string tagged = files().at("tagged.flac").string();  // 0.25, tag -6.5 dB
    const std::string untagged = files().at("half.flac").string();  // 0.5, no tags
    GstSongDevice device;
    bool ended = false;
    std::string advanced;
    MediaEvents events;
    events.ended = [&] { ended = true; };
    events.advanced = [&](const std::string& path, std::int64_t) { advanced = path; };
    device.setEvents(events);
    device.setGainRule([](const std::string&, const std::optional<TrackGainTags>& tags) {
        return tags && tags->trackGainDb ? *tags->trackGainDb : 0.0;
    });
    device.open(tagged);
    device.setNext(untagged);
    device.play();
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    device.close();
    EXPECT_EQ(advanced, untagged);

    // Both files hold exactly three seconds: the change lies at frame 132300.
    const std::string data = test::wavData(wav);
    ASSERT_EQ(data.size(), std::size_t{2 * 132300 * 4});
    const auto peakOf = [&](std::size_t firstFrame, std::size_t frames) {
        double peak = 0;
        for (std::size_t i = 2 * firstFrame; i < 2 * (firstFrame + frames); ++i) {
            std::int16_t sample = 0;
            std::memcpy(&sample, &data[2 * i], 2);
            peak = std::max(peak, std::abs(static_cast<double>(sample)) / 32768);
        }
        return peak;
    };
    const double taggedLevel = 0.25 * gainFactor(-6.5);
    EXPECT_NEAR(peakOf(0, 441), taggedLevel, 0.003);
    EXPECT_NEAR(peakOf(132300 - 441, 441), taggedLevel, 0.003);
    EXPECT_NEAR(peakOf(132300, 441), 0.5, 0.003);
    EXPECT_NEAR(peakOf(2 * 132300 - 441, 441), 0.5, 0.003);
}

}  // namespace
}  // namespace sonavik
