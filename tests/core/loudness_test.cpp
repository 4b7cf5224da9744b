/*
 * Checks the loudness pieces: how songGainDb picks a playback gain from gain tags, then a
 * measurement, then a fixed fallback, and bounds it; how gainFactor turns decibels into a factor;
 * and that TruePeakMeter, fed interleaved stereo in chunks, finds peaks that fall between samples.
 * It also checks where the cache file lies for each XDG_CACHE_HOME setting. For LoudnessCache it
 * covers the serialize/parse round trip, lookups keyed by path plus FileStamp, the dropping of
 * lines that do not parse, and save/load with the changed flag. fileStampOf supplies the size and
 * nanosecond modification time that key those lookups.
 */
#include "core/loudness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "core/loudness_cache.h"
#include "core/true_peak.h"
#include "core/user_folders.h"
#include "support/scratch.h"

namespace sonavik {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// --- The gain a song plays with -------------------------------------------------

TEST(SongGain, TagsThenMeasurementThenSafeGainAlwaysBelowTheCeiling) {
    using Tags = std::optional<TrackGainTags>;
    using Measured = std::optional<LoudnessMeasurement>;
    // The expected gains follow two rules that can be traced in the rows: a measured loudness L
    // gives -18 - L (-24 gives 6, -8 gives -10), and no boost may lift the peak above -1 dB. With
    // a linear tag peak of 0.5 (about -6.02 dB), a 9 dB tag is cut to -1 + 6.02 = 5.02 dB. With a
    // measured peak of -3.5 dB, the 6 dB boost is cut to 2.5. A NaN tag gain falls through to the
    // measurement: -20 gives 2.
    const struct {
        const char* what;
        // Tag gain in decibels and tag peak as a linear sample value, either of which may be
        // absent.
        Tags tags;
        // Integrated loudness and true peak, both in decibels. Absent loudness with a peak of
        // minus infinity stands for silence.
        Measured measured;
        double gain;
    } cases[] = {
        {"track gain tag", TrackGainTags{-7.5, 0.5}, std::nullopt, -7.5},
        {"the tag wins over a measurement", TrackGainTags{-7.5, 0.5},
         LoudnessMeasurement{-6.0, -3.0}, -7.5},
        {"a boost from the tag, peak far below", TrackGainTags{4.0, 0.25}, std::nullopt, 4.0},
        {"a boost from the tag, cut to the peak", TrackGainTags{9.0, 0.5}, std::nullopt,
         -1.0 - 20 * std::log10(0.5)},
        {"tag without peak: the measured peak limits", TrackGainTags{9.0, std::nullopt},
         LoudnessMeasurement{-30.0, -4.0}, 3.0},
        {"tag without any peak: no boost", TrackGainTags{9.0, std::nullopt}, std::nullopt, 0.0},
        {"tag without peak, a cut stays", TrackGainTags{-5.0, std::nullopt}, std::nullopt, -5.0},
        {"only a peak tag: measured loudness", TrackGainTags{std::nullopt, 0.1},
         LoudnessMeasurement{-24.0, -20.0}, 6.0},
        {"measured loud", std::nullopt, LoudnessMeasurement{-8.0, -0.2}, -10.0},
        {"measured quiet, boost", std::nullopt, LoudnessMeasurement{-24.0, -12.0}, 6.0},
        {"measured quiet, boost cut to the true peak", std::nullopt,
         LoudnessMeasurement{-24.0, -3.5}, 2.5},
        {"measured above full scale", std::nullopt, LoudnessMeasurement{-9.0, 0.7}, -9.0},
        {"silent: safe gain", std::nullopt, LoudnessMeasurement{std::nullopt, -HUGE_VAL},
         kUnmeasuredGainDb},
        {"not measured: safe gain", std::nullopt, std::nullopt, kUnmeasuredGainDb},
        {"not measured, loud peak: lower still", TrackGainTags{std::nullopt, 2.0}, std::nullopt,
         -1.0 - 20 * std::log10(2.0)},
        {"huge boost: the volume's limit", TrackGainTags{45.0, 0.0001}, std::nullopt, kMaxGainDb},
        {"huge cut: the lower limit", TrackGainTags{-99.0, 0.5}, std::nullopt, kMinGainDb},
        {"broken tag value", TrackGainTags{NAN, 0.5}, LoudnessMeasurement{-20.0, -6.0}, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The tolerance is tight because every expected value is exact arithmetic on the case's
        // numbers.
        EXPECT_NEAR(songGainDb(c.tags, c.measured), c.gain, 1e-9);
    }
}

// The factor is 10^(dB/20): 20 dB gives 10, and -6.0206 dB gives about 0.5.
TEST(SongGain, FactorOfDecibels) {
    EXPECT_DOUBLE_EQ(gainFactor(0), 1.0);
    EXPECT_NEAR(gainFactor(20), 10.0, 1e-12);
    EXPECT_NEAR(gainFactor(-6.0206), 0.5, 1e-5);
}

// --- True peak ---------------------------------------------------------------------

// `seconds` of a stereo sine, both channels alike.
std::vector<float> sine(double amplitude, double frequency, double phase, int rate = 48000,
                        double seconds = 1.0) {
    // The count is in frames: 48000 Hz for 1 s gives 48000 frames and 96000 floats.
    const auto frames = static_cast<std::size_t>(rate * seconds);
    // Interleaved stereo: frame i keeps left at 2*i and right at 2*i + 1.
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * t + phase));
    }
    return samples;
}

// Feeds the meter `chunk` frames at a time, so a test can check that the split does not change the
// result. The last chunk takes only the frames that remain.
double peakOf(const std::vector<float>& samples, std::size_t chunk = 1000) {
    // The meter is built for two channels, matching the interleaved layout that sine() produces.
    TruePeakMeter meter(2);
    for (std::size_t at = 0; at < samples.size() / 2; at += chunk) {
        // The pointer moves two floats per frame, while the count passed is in frames.
        meter.add(samples.data() + 2 * at, std::min(chunk, samples.size() / 2 - at));
    }
    return meter.peak();
}

TEST(TruePeak, FindsThePeakBetweenTheSamples) {
    // A quarter of the sample rate, 45° off: every sample lies at 0.707 of
    // the sine's crest, which falls between them.
    const std::vector<float> between = sine(0.5, 12000, std::numbers::pi / 4);
    double samplePeak = 0;
    for (const float s : between) {
        samplePeak = std::max(samplePeak, static_cast<double>(std::fabs(s)));
    }
    // The samples themselves reach only 0.5·√0.5 ≈ 0.354, so a meter that just took the largest
    // sample would miss the crest by about 3 dB.
    EXPECT_NEAR(samplePeak, 0.5 * std::sqrt(0.5), 1e-4);
    // The true peak must come within 0.3 dB of the sine's real amplitude of 0.5.
    EXPECT_NEAR(20 * std::log10(peakOf(between) / 0.5), 0.0, 0.3);

    // A slow sine's crest is met by the samples themselves.
    EXPECT_NEAR(peakOf(sine(0.8, 997, 0.3)), 0.8, 0.002);
    // Pure silence must give exactly zero, not a tiny value.
    EXPECT_EQ(peakOf(std::vector<float>(2000, 0.0F)), 0.0);
}

TEST(TruePeak, TheSameWhateverTheChunksAndWhereThePeakLies) {
    // A fixed seed makes the noise, and so the expected peak, the same on every run.
    std::mt19937 generator(7);
    std::normal_distribution<float> noise(0.0F, 0.1F);
    std::vector<float> samples(2 * 48000);
    for (float& s : samples) {
        s = noise(generator);
    }
    // Points are passed over only when they cannot beat the peak, so the
    // chunks do not change it.
    const double whole = peakOf(samples, samples.size() / 2);
    // The sizes include single frames, an odd size, and sizes on both sides of 256.
    for (const std::size_t chunk : {1u, 7u, 255u, 256u, 257u, 4096u}) {
        EXPECT_DOUBLE_EQ(peakOf(samples, chunk), whole) << chunk;
    }
    // A loud click late in the signal, after a long quiet stretch.
    samples[2 * 40000 + 1] = 0.9F;
    samples[2 * 40001 + 1] = -0.9F;
    // The chunk size 333 leaves the click somewhere inside a chunk rather than at its start.
    EXPECT_GT(peakOf(samples, 333), 0.9);
}

// --- Where the cache lies -----------------------------------------------------------------

TEST(CacheFolder, XdgCacheHomeElseHome) {
    // HOME is given with a trailing slash, and the expected folders show that the slash is not
    // doubled.
    const ScopedEnv home("HOME", "/home/anna/");
    // An unset, empty or relative XDG_CACHE_HOME falls back to HOME/.cache. An absolute one is
    // used with its trailing slashes trimmed.
    const struct {
        const char* xdg;
        const char* folder;
    } cases[] = {
        {nullptr, "/home/anna/.cache/sonavik"},
        {"", "/home/anna/.cache/sonavik"},
        {"relativ/cache", "/home/anna/.cache/sonavik"},
        {"/var/cache/anna", "/var/cache/anna/sonavik"},
        {"/var/cache/anna//", "/var/cache/anna/sonavik"},
    };
    for (const auto& c : cases) {
        const ScopedEnv xdg("XDG_CACHE_HOME", c.xdg);
        EXPECT_EQ(cacheFolder(), c.folder) << (c.xdg ? c.xdg : "(unset)");
    }
    const ScopedEnv xdg("XDG_CACHE_HOME", "/c");
    // The cache file is loudness.tsv inside the same program folder that cacheFolder() returns.
    EXPECT_EQ(loudnessCacheFile(), "/c/sonavik/loudness.tsv");
}

// --- The kept measurements ----------------------------------------------------------------

TEST(LoudnessCache, ReadsBackWhatItWroteWhateverThePath) {
    // The paths hold a tab, a newline, a carriage return and a backslash, all of which must
    // survive the line-based text form. The stamps include a negative time and a nanosecond value
    // above 10^18.
    LoudnessCache cache;
    const std::vector<std::pair<std::string, LoudnessCache::Result>> results = {
        {"/m/Lied.mp3", {{123, 1'700'000'000'123'456'789}, LoudnessMeasurement{-9.25, -0.5}}},
        {"/m/Tab\tund\nZeile\r\\.flac", {{1, -5}, LoudnessMeasurement{-23.125, -12.0}}},
        {"/m/Stille.wav", {{44, 0}, LoudnessMeasurement{std::nullopt, -HUGE_VAL}}},
        {"/m/kaputt.mp3", {{7, 8}, std::nullopt}},
        {"/m/genau.ogg", {{9, 9}, LoudnessMeasurement{-17.123456789012345, 0.1}}},
    };
    for (const auto& [path, result] : results) {
        cache.store(path, result);
    }
    LoudnessCache again;
    // A fresh cache parses the text, so nothing found afterwards can come from memory.
    again.parse(cache.serialize());
    EXPECT_EQ(again.size(), results.size());
    for (const auto& [path, result] : results) {
        // A lookup needs both the path and the stamp that was stored with it.
        const LoudnessCache::Result* found = again.find(path, result.stamp);
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(found->measurement, result.measurement) << path;
    }
}

// A FileStamp that differs in size or in modification time counts as another version of the file
// and finds nothing.
TEST(LoudnessCache, AnotherVersionOfTheFileIsNotFound) {
    LoudnessCache cache;
    cache.store("/m/a.mp3", {{100, 5000}, LoudnessMeasurement{-10, -1}});
    EXPECT_NE(cache.find("/m/a.mp3", {100, 5000}), nullptr);
    EXPECT_EQ(cache.find("/m/a.mp3", {101, 5000}), nullptr);
    EXPECT_EQ(cache.find("/m/a.mp3", {100, 5001}), nullptr);
    EXPECT_EQ(cache.find("/m/b.mp3", {100, 5000}), nullptr);
    // Storing the same path again replaces the old stamp, so the earlier version is no longer
    // found.
    cache.store("/m/a.mp3", {{101, 6000}, LoudnessMeasurement{-12, -2}});
    EXPECT_EQ(cache.find("/m/a.mp3", {100, 5000}), nullptr);
    // The pointer is dereferenced directly, because this is the stamp that was just stored.
    EXPECT_EQ(cache.find("/m/a.mp3", {101, 6000})->measurement, (LoudnessMeasurement{-12, -2}));
}

// The format is a header line followed by lines of size, modification time, loudness, peak and
// escaped path, separated by tabs. Each bad line is dropped on its own, so the good line after it
// is still kept. A missing or other header drops everything, and so does a final line with no
// newline.
TEST(LoudnessCache, LinesThatDoNotParseAreLeftOut) {
    const std::string good = "10\t20\t-9.5\t-1\t/m/gut.mp3\n";
    const struct {
        const char* what;
        std::string text;
        std::size_t kept;
    } cases[] = {
        {"good", "sonavik-loudness 1\n" + good, 1},
        {"no header", good, 0},
        {"another layout", "sonavik-loudness 2\n" + good, 0},
        {"too few fields", "sonavik-loudness 1\n10\t20\t-9.5\t/m/a.mp3\n" + good, 1},
        {"too many fields", "sonavik-loudness 1\n10\t20\t-9.5\t-1\t/m/a\tb.mp3\n" + good, 1},
        {"not a number", "sonavik-loudness 1\nzehn\t20\t-9.5\t-1\t/m/a.mp3\n" + good, 1},
        {"negative size", "sonavik-loudness 1\n-10\t20\t-9.5\t-1\t/m/a.mp3\n" + good, 1},
        {"number with rest", "sonavik-loudness 1\n10\t20\t-9.5dB\t-1\t/m/a.mp3\n" + good, 1},
        {"infinite loudness", "sonavik-loudness 1\n10\t20\t-inf\t-1\t/m/a.mp3\n" + good, 1},
        {"not a number peak", "sonavik-loudness 1\n10\t20\t-9\tnan\t/m/a.mp3\n" + good, 1},
        {"bad escape", "sonavik-loudness 1\n10\t20\t-9\t-1\t/m/a\\x.mp3\n" + good, 1},
        {"empty path", "sonavik-loudness 1\n10\t20\t-9\t-1\t\n" + good, 1},
        {"last line cut short", "sonavik-loudness 1\n" + good + "10\t20\t-9\t-1\t/m/b.mp3", 1},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        LoudnessCache cache;
        cache.parse(c.text);
        EXPECT_EQ(cache.size(), c.kept) << c.what;
    }
}

// The folders above the file do not exist yet, so save() must create them for the later load to
// find the entry.
TEST(LoudnessCache, SavedAndLoaded) {
    const TempDir dir;
    const std::string file = dir.path() + "/cache/sonavik/loudness.tsv";
    LoudnessCache cache;
    EXPECT_FALSE(cache.changed());
    // Loading a missing file leaves the cache empty and does not mark it changed.
    cache.load(file);  // missing: empty
    EXPECT_EQ(cache.size(), 0u);
    cache.store("/m/a.mp3", {{1, 2}, LoudnessMeasurement{-11, -3}});
    // store() sets the changed flag and save() clears it. A freshly loaded cache starts unchanged.
    EXPECT_TRUE(cache.changed());
    cache.save(file);
    EXPECT_FALSE(cache.changed());
    LoudnessCache loaded;
    loaded.load(file);
    ASSERT_NE(loaded.find("/m/a.mp3", {1, 2}), nullptr);
    EXPECT_FALSE(loaded.changed());
}

// A FileStamp holds the size in bytes and the modification time in nanoseconds.
TEST(FileStamp, SizeAndModificationTimeOfRegularFilesOnly) {
    const TempDir dir;
    const std::string path = dir.write("a.mp3", "12345");
    const std::optional<FileStamp> stamp = fileStampOf(path);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->size, 5u);
    // Moving the modification time 3 s forward must show as exactly 3,000,000,000 ns.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3));
    ASSERT_TRUE(fileStampOf(path));
    EXPECT_EQ(fileStampOf(path)->modifiedNs - stamp->modifiedNs, 3'000'000'000);
    // A directory, a missing file and an empty path give no stamp.
    EXPECT_FALSE(fileStampOf(dir.path()));
    EXPECT_FALSE(fileStampOf(dir.path() + "/fehlt.mp3"));
    EXPECT_FALSE(fileStampOf(""));
}

}  // namespace
}  // namespace sonavik
