// The song-file device through real GStreamer, into a fake audio sink that
// keeps real time ("fakesink sync=true") unless a test says otherwise.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/gst_song_device.h"
#include "support/event_wait.h"
#include "support/scratch.h"
#include "support/test_audio.h"

namespace sonavik {
namespace {

using test::runEventLoopFor;
using test::ScopedEnv;
using test::waitUntil;

namespace fs = std::filesystem;

// One MP3 frame at 44.1 kHz lasts 26 ms.
constexpr std::int64_t kFrameMs = 27;

// The test songs, made once for all tests.
struct Songs {
    QTemporaryDir dir;
    fs::path root = dir.path().toStdString();
    fs::path oneSecond = root / "one second.mp3";
    fs::path short400 = root / "short.mp3";
    fs::path twoSeconds = root / "two seconds.mp3";
    fs::path noHeader = root / "no header.mp3";  // 20 s CBR without Xing/LAME header

    Songs() {
        test::makeMp3(oneSecond, 1000);
        test::makeMp3(short400, 400);
        test::makeMp3(twoSeconds, 2000);
        test::makeMp3(noHeader, 20000, {.lameTag = false});
    }
};

const Songs& songs() {
    static const Songs instance;
    return instance;
}

class GstSongDeviceTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(songs().dir.isValid());
        MediaEvents events;
        events.ended = [this] {
            ++m_ended;
            m_positionAtEnd = m_device.position();
            if (m_onEnded) {
                m_onEnded();
            }
        };
        events.failed = [this](const DeviceError& error) { m_failures.push_back(error.what()); };
        events.lengthChanged = [this](std::int64_t length) { m_lengths.push_back(length); };
        events.silentOutput = [this](const std::string& text) { m_silent.push_back(text); };
        m_device.setEvents(events);
    }
    void TearDown() override { EXPECT_TRUE(m_failures.empty()) << m_failures.front(); }

    ScopedEnv m_sink{"SONAVIK_AUDIO_SINK", "fakesink sync=true"};
    GstSongDevice m_device;
    int m_ended = 0;
    std::int64_t m_positionAtEnd = -1;
    std::function<void()> m_onEnded;
    std::vector<std::string> m_failures;
    std::vector<std::int64_t> m_lengths;
    std::vector<std::string> m_silent;
};

TEST_F(GstSongDeviceTest, OpenReadsTheExactLengthAndPlaysToTheRealEndTwice) {
    m_device.open(songs().oneSecond.string());
    EXPECT_TRUE(m_device.isOpen());
    EXPECT_EQ(m_device.mode(), MediaMode::Stopped);
    EXPECT_NEAR(m_device.length(), 1000, kFrameMs);
    EXPECT_EQ(m_device.position(), 0);

    m_device.play();
    EXPECT_EQ(m_device.mode(), MediaMode::Playing);
    ASSERT_TRUE(waitUntil([&] { return m_ended == 1; }));
    EXPECT_NEAR(m_positionAtEnd, 1000, kFrameMs);
    EXPECT_EQ(m_device.mode(), MediaMode::Stopped);
    EXPECT_TRUE(m_device.isOpen());

    // Played again, the song starts over and ends once more.
    m_device.play();
    EXPECT_TRUE(waitUntil([&] {
        const std::int64_t position = m_device.position();
        return position >= 100 && position <= 900;
    })) << "the song does not play from its start again";
    ASSERT_TRUE(waitUntil([&] { return m_ended == 2; }));
    EXPECT_NEAR(m_positionAtEnd, 1000, kFrameMs);
    EXPECT_TRUE(m_lengths.empty()) << "the length was exact from the start";
    EXPECT_TRUE(m_silent.empty()) << "a fakesink chosen on purpose is no missing audio device";
}

// A song replaced while it plays must not end the song that replaced it:
// its end would come when the new song has played only about 200 ms.
TEST_F(GstSongDeviceTest, TheEndOfAReplacedSongNeverEndsTheNextOne) {
    for (const bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "close, then open" : "open over the playing song");
        m_ended = 0;
        m_device.open(songs().short400.string());
        m_device.play();
        ASSERT_TRUE(waitUntil([&] { return m_device.position() >= 200; }));
        if (closeFirst) {
            m_device.close();
            EXPECT_EQ(m_device.mode(), MediaMode::NotOpen);
        }
        m_device.open(songs().oneSecond.string());
        m_device.play();
        ASSERT_TRUE(waitUntil([&] { return m_ended > 0; }));
        EXPECT_EQ(m_ended, 1);
        EXPECT_NEAR(m_positionAtEnd, 1000, kFrameMs);
    }
}

// The player starts the next song from the end report of the last one.
TEST_F(GstSongDeviceTest, TheEndHandlerCanOpenAndPlayTheNextSong) {
    m_onEnded = [this] {
        if (m_ended == 1) {
            m_device.open(songs().short400.string());
            m_device.play();
        }
    };
    m_device.open(songs().short400.string());
    m_device.play();
    ASSERT_TRUE(waitUntil([&] { return m_ended == 2; }));
    EXPECT_NEAR(m_positionAtEnd, 400, kFrameMs);
    EXPECT_EQ(m_device.mode(), MediaMode::Stopped);
}

TEST_F(GstSongDeviceTest, ClosingSilencesTheSongAndItsEnd) {
    m_device.open(songs().short400.string());
    m_device.play();
    m_device.close();
    EXPECT_FALSE(m_device.isOpen());
    EXPECT_EQ(m_device.length(), 0);
    EXPECT_EQ(m_device.position(), 0);
    runEventLoopFor(800);
    EXPECT_EQ(m_ended, 0);
    m_device.close();  // closing twice is harmless
}

TEST_F(GstSongDeviceTest, PauseFreezesThePositionAndResumePlaysOnToTheEnd) {
    m_device.open(songs().twoSeconds.string());
    m_device.play();
    ASSERT_TRUE(waitUntil([&] { return m_device.position() >= 300; }));

    m_device.pauseOrResume();
    EXPECT_EQ(m_device.mode(), MediaMode::Paused);
    runEventLoopFor(100);  // lets the sink settle in its paused state
    const std::int64_t paused = m_device.position();
    runEventLoopFor(600);
    EXPECT_EQ(m_device.position(), paused);
    EXPECT_EQ(m_ended, 0);

    m_device.pauseOrResume();
    EXPECT_EQ(m_device.mode(), MediaMode::Playing);
    ASSERT_TRUE(waitUntil([&] { return m_ended == 1; }));
    EXPECT_NEAR(m_positionAtEnd, 2000, kFrameMs);
}

TEST_F(GstSongDeviceTest, PauseAndPlayWithNothingOpenAreRefused) {
    for (const bool openedBefore : {false, true}) {
        if (openedBefore) {
            m_device.open(songs().short400.string());
            m_device.close();
        }
        EXPECT_EQ(m_device.mode(), MediaMode::NotOpen);
        try {
            m_device.pauseOrResume();
            ADD_FAILURE() << "pauseOrResume did not throw";
        } catch (const DeviceError& error) {
            EXPECT_STREQ(error.what(), kNoDeviceOpenText);
        }
        EXPECT_THROW(m_device.play(), DeviceError);
        EXPECT_NO_THROW(m_device.stop());
    }
}

// Files that are no songs: each open fails with a text of its own and leaves
// the device closed (and the song open before it closed too), ready for the
// next file.
TEST_F(GstSongDeviceTest, FilesThatAreNoSongsFailToOpenWithAText) {
    const fs::path root = songs().root / "broken";
    fs::create_directories(root);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* text;  // German, whatever GStreamer says in English
    };
    const char* const notASong = "Unbekanntes Dateiformat – keine Musikdatei";
    const std::vector<Case> cases{
        {"random bytes.mp3", [](const fs::path& p) { test::writeRandomBytes(p, 20000); }, notASong},
        {"empty.mp3", [](const fs::path& p) { test::writeBytes(p, ""); }, notASong},
        {"text.mp3",
         [](const fs::path& p) { test::writeBytes(p, "Das ist kein Lied.\nNur Text.\n"); },
         notASong},
        {"picture.mp3", [](const fs::path& p) { test::writePngImage(p); },
         "Die Datei enthält keine Tonspur"},
        {"missing.mp3", [](const fs::path&) {}, "Datei nicht gefunden"},
        {"folder.mp3", [](const fs::path& p) { fs::create_directory(p); },
         "Die Datei kann nicht gelesen werden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = root / c.name;
        c.make(path);
        m_device.open(songs().short400.string());
        m_device.play();
        try {
            m_device.open(path.string());
            ADD_FAILURE() << "open did not throw";
        } catch (const DeviceError& error) {
            EXPECT_STREQ(error.what(), c.text);
            EXPECT_EQ(error.fault(), DeviceFault::Source);
        }
        EXPECT_FALSE(m_device.isOpen());
        EXPECT_EQ(m_device.mode(), MediaMode::NotOpen);
        EXPECT_EQ(m_device.length(), 0);
        EXPECT_EQ(m_device.position(), 0);
    }
    // Still usable afterwards, and none of the songs closed on the way reports its end.
    m_device.open(songs().oneSecond.string());
    m_device.play();
    ASSERT_TRUE(waitUntil([&] { return m_ended == 1; }));
    EXPECT_NEAR(m_positionAtEnd, 1000, kFrameMs);
}

// Without a length header the parser learns the length only while it plays:
// open gives an estimate from the file size, playback reports the better one.
// The sink does not keep real time here, so the 20 s play in a moment.
TEST_F(GstSongDeviceTest, AnEstimatedLengthIsCorrectedWhilePlaying) {
    const ScopedEnv fast("SONAVIK_AUDIO_SINK", "fakesink sync=false");
    m_device.open(songs().noHeader.string());
    // lame adds up to two frames of delay and padding, which the estimate counts.
    EXPECT_NEAR(m_device.length(), 20000 + kFrameMs, 2 * kFrameMs);
    m_device.play();
    ASSERT_TRUE(waitUntil([&] { return m_ended == 1; }));
    ASSERT_FALSE(m_lengths.empty());
    EXPECT_NEAR(m_lengths.back(), m_positionAtEnd, kFrameMs);
    EXPECT_EQ(m_device.length(), m_lengths.back());
}

// The sink description in SONAVIK_AUDIO_SINK really receives the sound:
// a WAV capture of a one-second song holds one second of audio.
TEST_F(GstSongDeviceTest, TheConfiguredSinkReceivesTheWholeSong) {
    const fs::path capture = songs().root / "capture.wav";
    const std::string description =
        "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! wavenc "
        "! filesink location=\"" +
        capture.string() + "\"";
    const ScopedEnv sink("SONAVIK_AUDIO_SINK", description.c_str());
    m_device.open(songs().oneSecond.string());
    m_device.play();
    ASSERT_TRUE(waitUntil([&] { return m_ended == 1; }));
    m_device.close();
    const auto frames = static_cast<std::int64_t>(fs::file_size(capture) - 44) / 4;
    EXPECT_NEAR(frames, 44100, 1152);
}

TEST_F(GstSongDeviceTest, AnUnusableSinkDescriptionFailsToOpen) {
    const ScopedEnv sink("SONAVIK_AUDIO_SINK", "no_such_element_anywhere");
    try {
        m_device.open(songs().short400.string());
        ADD_FAILURE() << "open did not throw";
    } catch (const DeviceError& error) {
        EXPECT_NE(std::string(error.what()).find("SONAVIK_AUDIO_SINK"), std::string::npos);
    }
    EXPECT_FALSE(m_device.isOpen());
}

// Hides every audio output from autoaudiosink's choice (rank NONE) while it
// lives, so that it falls back to discarding the sound on any machine.
class HiddenAudioOutputs {
  public:
    HiddenAudioOutputs() {
        GList* factories = gst_element_factory_list_get_elements(
            GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_NONE);
        for (GList* item = factories; item != nullptr; item = item->next) {
            auto* feature = GST_PLUGIN_FEATURE(item->data);
            m_ranks.emplace_back(GST_PLUGIN_FEATURE(gst_object_ref(feature)),
                                 gst_plugin_feature_get_rank(feature));
            gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
        }
        gst_plugin_feature_list_free(factories);
    }
    ~HiddenAudioOutputs() {
        for (auto& [feature, rank] : m_ranks) {
            gst_plugin_feature_set_rank(feature, rank);
            gst_object_unref(feature);
        }
    }
    HiddenAudioOutputs(const HiddenAudioOutputs&) = delete;
    HiddenAudioOutputs& operator=(const HiddenAudioOutputs&) = delete;

  private:
    std::vector<std::pair<GstPluginFeature*, guint>> m_ranks;
};

// With no audio device, GStreamer's automatic output discards the sound
// silently; the device says so, once.
// Each file tells it; the engine shows it once.
TEST_F(GstSongDeviceTest, SilentOutputIsReportedForEachFile) {
    const ScopedEnv sink("SONAVIK_AUDIO_SINK", nullptr);
    const HiddenAudioOutputs hidden;
    m_device.open(songs().short400.string());
    m_device.play();
    ASSERT_TRUE(waitUntil([&] { return m_ended == 1; }));
    m_device.open(songs().short400.string());
    m_device.play();
    ASSERT_TRUE(waitUntil([&] { return m_ended == 2; }));
    ASSERT_EQ(m_silent.size(), 2u);
    EXPECT_EQ(m_silent.front(), kSilentOutputText);
}

// --- The length estimate from the frames ------------------------------------------

TEST(EstimateMp3Length, MatchesTheEncodedLengthWithinAFewFrames) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    struct Case {
        const char* name;
        int milliseconds;
        test::Mp3Options options;
        std::int64_t frameMs;  // one frame of this sample rate
        std::int64_t slack;    // besides the frames lame adds
    };
    // lame adds its delay, its padding and the frame of the LAME header: up
    // to four frames more than what was encoded, which the estimate counts.
    const std::vector<Case> cases{
        {"cbr 128", 5000, {.lameTag = false}, 26, 0},
        {"cbr with lame header", 5000, {}, 26, 0},
        {"id3v2 tag with padding", 5000, {.lameTag = false, .id3v2Padding = 5000}, 26, 0},
        {"id3v1 tag", 5000, {.lameTag = false, .id3v1 = true}, 26, 0},
        {"320 kbps at 48 kHz", 3000, {.bitrateKbps = 320, .sampleRate = 48000}, 24, 0},
        {"MPEG 2 at 22.05 kHz", 3000, {.bitrateKbps = 64, .sampleRate = 22050}, 26, 0},
        {"MPEG 2.5 at 8 kHz", 3000, {.bitrateKbps = 16, .sampleRate = 8000}, 72, 0},
        // A steady tone gives VBR frames of nearly one size: the estimate holds.
        {"vbr", 5000, {.vbr = true, .lameTag = false}, 26, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = root / (std::string(c.name) + ".mp3");
        test::makeMp3(path, c.milliseconds, c.options);
        const std::int64_t estimate = estimateMp3Length(path.string());
        EXPECT_GE(estimate, c.milliseconds - c.slack);
        EXPECT_LE(estimate, c.milliseconds + 4 * c.frameMs + c.slack);
    }
}

TEST(EstimateMp3Length, IsZeroForFilesWithoutMpegFrames) {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    test::writeRandomBytes(root / "random.mp3", 100000, 7);
    test::writeBytes(root / "empty.mp3", "");
    test::writeBytes(root / "text.mp3", std::string(5000, 'x'));
    test::writeBytes(root / "id3 only.mp3",
                     std::string("ID3\x04\x00\x00\x00\x00\x00\x10", 10) + std::string(16, '\0'));
    for (const char* name :
         {"random.mp3", "empty.mp3", "text.mp3", "id3 only.mp3", "missing.mp3"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(estimateMp3Length((root / name).string()), 0);
    }
    EXPECT_EQ(estimateMp3Length(root.string()), 0);  // a folder
}

}  // namespace
}  // namespace sonavik
