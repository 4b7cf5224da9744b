// The audio-CD device on generated disc images: the table of contents, the
// played samples, the end of a track, and the drive states a test can only
// reach through a fake drive.

#include "media/cd_device.h"

#include <gtest/gtest.h>
#include <linux/cdrom.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "support/disc_image.h"
#include "support/event_wait.h"
#include "support/scratch.h"
#include "support/wav_capture.h"

namespace sonavik {
namespace {

using test::ScopedEnv;
using test::waitUntil;

using test::DiscImage;
using test::wavCapture;
using test::wavData;

// Lets reports that are still under way arrive.
void settle() {
    // Runs the event loop for 300 ms so that reports still queued reach the handlers before a
    // count is checked; callers use it to prove that no second or late report follows.
    test::runEventLoopFor(300);
}

// A drive whose state the test sets.
class FakeDriveStatus : public DriveStatus {
  public:
    // The test keeps the other handle to the same MediaMode, so writing through it changes what
    // this drive reports without touching the device.
    explicit FakeDriveStatus(std::shared_ptr<MediaMode> state) : m_state(std::move(state)) {}
    // Returns the current shared value on every call; the tray test expects cd.mode() to follow
    // each change at once, with no event loop in between.
    MediaMode read() override { return *m_state; }

  private:
    std::shared_ptr<MediaMode> m_state;
};

// Counts what the device reports.
struct Reports {
    // Incremented once per ended report, so a duplicated end shows up as 2 where the tests expect
    // exactly 1.
    int ended = 0;
    // The failure texts are streamed after EXPECT_TRUE(failures.empty()); gtest evaluates that
    // message only when the check fails, so front() is reached only on a non-empty list.
    std::vector<std::string> failures;

    // Holds the track names the device moved on to by itself, as strings like those setNext takes;
    // the position argument is dropped.
    std::vector<std::string> advanced;

    // The handlers capture this, so the Reports object must stay where it is for as long as a
    // device holds these events.
    MediaEvents events() {
        MediaEvents events;
        events.ended = [this] { ++ended; };
        events.advanced = [this](const std::string& track, std::int64_t) {
            advanced.push_back(track);
        };
        events.failed = [this](const DeviceError& error) { failures.push_back(error.what()); };
        return events;
    }
};

// A disc image opened in the device, with what it plays captured as WAV.
struct CapturedDisc {
    // Declared first because wav and both environment members read from it in their initializers,
    // and members are initialized in declaration order.
    DiscImage disc;
    std::filesystem::path wav = disc.dir() / "capture.wav";
    // Set before cd is constructed and opened; the device takes its disc from this variable, which
    // is why the tests can pass "" or "ignored" to open.
    ScopedEnv device{"SONAVIK_CD_DEVICE", disc.cuePath().c_str()};
    // wavCapture turns the path into a sink description that writes a WAV file, and wavData later
    // reads back only its samples for byte comparison.
    ScopedEnv sink{"SONAVIK_AUDIO_SINK", wavCapture(wav).c_str()};
    GstCdDevice cd;
    Reports reports;

    explicit CapturedDisc(const std::vector<double>& seconds, const std::set<int>& dataTracks = {})
        : disc(seconds, dataTracks) {
        // Events are set before open so that every report from open onward reaches reports.
        cd.setEvents(reports.events());
        cd.open("");
    }
    // Waits until what plays has ended or failed.
    bool waitForEnd() {
        // Stops waiting on a failure as well as an end, so a failing play is reported instead of
        // waiting out the full wait; callers ASSERT the result.
        const bool over = waitUntil([&] { return reports.ended > 0 || !reports.failures.empty(); });
        // The settle afterwards lets a duplicate end or a late failure arrive before the counts
        // are checked.
        settle();
        return over;
    }
};

TEST(CdDevice, ReadsTheTableOfContentsOfAnImage) {
    const DiscImage disc({2.0, 3.52, 2.6});
    const ScopedEnv device("SONAVIK_CD_DEVICE", disc.cuePath().c_str());
    GstCdDevice cd;
    // The argument is ignored in favour of SONAVIK_CD_DEVICE, as the table of the generated image
    // is what is read.
    cd.open("ignored");

    EXPECT_TRUE(cd.isOpen());
    EXPECT_EQ(cd.mode(), MediaMode::Stopped);
    ASSERT_EQ(cd.tracks(), 3);
    const std::int64_t lengths[] = {2000, 3520, 2600};
    // Each position is the sum of the lengths before it: 0, then 2000, then 2000 + 3520 = 5520.
    const std::int64_t positions[] = {0, 2000, 5520};
    for (int track = 1; track <= 3; ++track) {
        SCOPED_TRACE(track);
        EXPECT_EQ(cd.trackLength(track), lengths[track - 1]);
        EXPECT_EQ(cd.trackPosition(track), positions[track - 1]);
    }
    EXPECT_EQ(cd.length(), 2000);  // the start track is 1 after open
    cd.setStartTrack(3);
    EXPECT_EQ(cd.length(), 2600);
    EXPECT_EQ(cd.position(), 0);

    // 0 and -1 fall below the first track and 4 lies one past the last of 3, so every call must
    // throw.
    for (int bad : {0, 4, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(cd.trackLength(bad), DeviceError);
        EXPECT_THROW(cd.trackPosition(bad), DeviceError);
        EXPECT_THROW(cd.setStartTrack(bad), DeviceError);
    }
    EXPECT_EQ(cd.length(), 2600);  // a refused start track leaves the old one

    cd.close();
    EXPECT_FALSE(cd.isOpen());
    EXPECT_EQ(cd.mode(), MediaMode::NotOpen);
    // After close, length answers 0 rather than throwing, unlike the track queries.
    EXPECT_EQ(cd.length(), 0);
}

TEST(CdDevice, PlaysATrackBitExactToItsOwnEnd) {
    struct Case {
        const char* name;
        std::vector<double> seconds;
        std::set<int> dataTracks;
        int track;
    };
    // The data-track case checks that a data track 1 does not shift which samples track 3 plays.
    const Case cases[] = {
        {"middle of three", {2.0, 2.4, 2.0}, {}, 2},
        {"last of twelve", std::vector<double>(12, 2.0), {}, 12},
        {"after a data track", {2.0, 2.0, 2.2}, {1}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedDisc d(c.seconds, c.dataTracks);
        ASSERT_EQ(d.cd.tracks(), d.disc.tracks());

        d.cd.setStartTrack(c.track);
        d.cd.play();
        EXPECT_EQ(d.cd.mode(), MediaMode::Playing);
        ASSERT_TRUE(d.waitForEnd());

        EXPECT_EQ(d.reports.ended, 1);
        EXPECT_TRUE(d.reports.failures.empty()) << d.reports.failures.front();
        EXPECT_EQ(d.cd.mode(), MediaMode::Stopped);
        const std::string played = wavData(d.wav);
        // Sizes are compared first for a readable failure; the bytes are then compared with == so
        // a mismatch does not print the whole capture.
        EXPECT_EQ(played.size(), d.disc.trackBytes(c.track).size());
        EXPECT_TRUE(played == d.disc.trackBytes(c.track));
    }
}

TEST(CdDevice, JoinsTheTrackThatFollowsOnTheDiscSampleForSample) {
    struct Case {
        const char* name;
        std::string next;  // given while track 1 plays
        std::vector<int> heard;
    };
    // Only "2" is the track right after 1, so only it is joined and reported as advanced; "3" is
    // not followed and "" sets no next track, so playback ends after track 1.
    const Case cases[] = {
        {"the following track", "2", {1, 2}},
        {"a track further on", "3", {1}},
        {"none", "", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedDisc d({1.6, 1.2, 1.4});
        d.cd.play();
        // Given after play while track 1 (1.6 s) is still sounding.
        d.cd.setNext(c.next);
        ASSERT_TRUE(d.waitForEnd());

        EXPECT_TRUE(d.reports.failures.empty()) << d.reports.failures.front();
        EXPECT_EQ(d.reports.ended, 1);
        std::string expected;
        for (const int track : c.heard) {
            expected += d.disc.trackBytes(track);
        }
        const std::string played = wavData(d.wav);
        EXPECT_EQ(played.size(), expected.size());
        EXPECT_TRUE(played == expected);
        EXPECT_EQ(d.reports.advanced,
                  c.heard.size() > 1 ? std::vector<std::string>{"2"} : std::vector<std::string>{});
        if (c.heard.size() > 1) {
            EXPECT_EQ(d.cd.length(), d.cd.trackLength(2));  // the track that sounded last
        }
    }
}

TEST(CdDevice, AStoppedTrackNeverEndsTheNextOne) {
    CapturedDisc d({2.0, 2.0, 2.6});
    const DiscImage& disc = d.disc;
    const std::filesystem::path& wav = d.wav;
    GstCdDevice& cd = d.cd;
    Reports& reports = d.reports;

    // Stopped before its end was even read from the bus.
    cd.play();
    // Stopped at once, before the end of track 1 can have been read from the bus.
    cd.stop();
    EXPECT_EQ(cd.mode(), MediaMode::Stopped);
    settle();
    EXPECT_EQ(reports.ended, 0);

    // Stopped after its end was read from the bus but before the report ran:
    // start over with track 3 right after the device has read the bus, in
    // the same wake-up that found track 1 complete.
    cd.play();
    // The device reads its bus through this child notifier; this slot, connected after the
    // device's own, runs after it in the same activation, since Qt calls slots in connection
    // order.
    auto* notifier = cd.findChild<QSocketNotifier*>();
    ASSERT_NE(notifier, nullptr);
    bool switched = false;
    QObject::connect(notifier, &QSocketNotifier::activated, &cd, [&] {
        // A capture exactly track 1's size means that wake-up found track 1 complete; switched
        // makes the restart happen only once.
        if (!switched && wavData(wav).size() == disc.trackBytes(1).size()) {
            switched = true;
            cd.setStartTrack(3);
            cd.play();  // track 1's end must not count
        }
    });

    // Exactly one end and a capture of only track 3's bytes show that track 1's already-read end
    // was dropped.
    ASSERT_TRUE(waitUntil([&] { return reports.ended > 0; }));
    settle();
    EXPECT_EQ(reports.ended, 1);
    EXPECT_TRUE(wavData(wav) == disc.trackBytes(3));
}

TEST(CdDevice, PausesAndResumes) {
    // Track 2 lasts 30 s, so with a real-time sink it cannot end during the test.
    const DiscImage disc({2.0, 30.0});
    const ScopedEnv device("SONAVIK_CD_DEVICE", disc.cuePath().c_str());
    const ScopedEnv sink("SONAVIK_AUDIO_SINK", "fakesink sync=true");
    GstCdDevice cd;
    Reports reports;
    cd.setEvents(reports.events());
    cd.open("");

    cd.pauseOrResume();  // nothing plays: stays stopped
    EXPECT_EQ(cd.mode(), MediaMode::Stopped);
    cd.setStartTrack(2);
    EXPECT_EQ(cd.length(), 30000);
    cd.play();
    EXPECT_EQ(cd.mode(), MediaMode::Playing);
    cd.pauseOrResume();
    EXPECT_EQ(cd.mode(), MediaMode::Paused);
    cd.pauseOrResume();
    EXPECT_EQ(cd.mode(), MediaMode::Playing);
    // Waiting for a position above 0 makes the reset to 0 by stop observable.
    ASSERT_TRUE(waitUntil([&] { return cd.position() > 0; }));
    cd.stop();
    EXPECT_EQ(cd.mode(), MediaMode::Stopped);
    EXPECT_EQ(cd.position(), 0);
    cd.close();
    // Once closed, pauseOrResume throws, while stop and close do not.
    EXPECT_THROW(cd.pauseOrResume(), DeviceError);
    settle();
    EXPECT_EQ(reports.ended, 0);
    EXPECT_TRUE(reports.failures.empty());
}

TEST(CdDevice, TheFakeDriveReportsTrayAndReadiness) {
    const DiscImage disc({2.0, 2.0, 30.0});
    const ScopedEnv device("SONAVIK_CD_DEVICE", disc.cuePath().c_str());
    const ScopedEnv sink("SONAVIK_AUDIO_SINK", "fakesink sync=true");
    // Starts as Stopped so that open finds a disc.
    auto drive = std::make_shared<MediaMode>(MediaMode::Stopped);
    // The device builds its drive through this factory, given the device string; the fake ignores
    // the string and shares the test's state.
    GstCdDevice cd(
        [drive](const std::string&) { return std::make_unique<FakeDriveStatus>(drive); });
    cd.open("");

    // For each state without a usable disc, tracks and length read 0 and reading a track or
    // playing throws.
    for (MediaMode state : {MediaMode::Open, MediaMode::NotReady}) {
        SCOPED_TRACE(static_cast<int>(state));
        *drive = state;
        EXPECT_EQ(cd.mode(), state);
        EXPECT_EQ(cd.tracks(), 0);
        EXPECT_EQ(cd.length(), 0);
        EXPECT_THROW(cd.trackLength(1), DeviceError);
        EXPECT_THROW(cd.play(), DeviceError);
        EXPECT_EQ(cd.mode(), state);  // a refused play starts nothing

        *drive = MediaMode::Stopped;  // a disc is in again: read afresh
        EXPECT_EQ(cd.mode(), MediaMode::Stopped);
        // The table is read again: all 3 tracks return once the drive reports Stopped.
        EXPECT_EQ(cd.tracks(), 3);
    }

    // The tray opened while a track plays: the player stops it on seeing Open.
    cd.setStartTrack(3);
    cd.play();
    EXPECT_EQ(cd.mode(), MediaMode::Playing);
    *drive = MediaMode::Open;
    // The device only reports Open here; stopping the running track is left to its caller, which
    // the test does next.
    EXPECT_EQ(cd.mode(), MediaMode::Open);
    cd.stop();
    *drive = MediaMode::Stopped;
    EXPECT_EQ(cd.mode(), MediaMode::Stopped);
}

TEST(CdDevice, ADeletedImageIsAnEmptyDrive) {
    const DiscImage disc({2.0, 2.0});
    const ScopedEnv device("SONAVIK_CD_DEVICE", disc.cuePath().c_str());
    const ScopedEnv sink("SONAVIK_AUDIO_SINK", "fakesink");
    GstCdDevice cd;
    cd.open("");
    ASSERT_EQ(cd.mode(), MediaMode::Stopped);

    std::filesystem::remove(disc.binPath());  // the sheet is still there
    // With the sheet present but the samples gone, play fails while the mode still reads Stopped.
    EXPECT_THROW(cd.play(), DeviceError);
    EXPECT_EQ(cd.mode(), MediaMode::Stopped);

    std::filesystem::remove(disc.cuePath());
    // Without the sheet the image reads as an empty drive: NotReady with 0 tracks.
    EXPECT_EQ(cd.mode(), MediaMode::NotReady);
    EXPECT_EQ(cd.tracks(), 0);
}

TEST(CdDevice, WithoutADriveOpenFailsInGerman) {
    // On a machine with a drive, open would find it and not fail.
    for (const char* drive : {"/dev/cdrom", "/dev/sr0"}) {
        if (std::filesystem::exists(drive)) {
            GTEST_SKIP() << "this machine has a CD drive: " << drive;
        }
    }
    const ScopedEnv device("SONAVIK_CD_DEVICE", nullptr);
    GstCdDevice cd;
    try {
        cd.open("");
        FAIL() << "open() succeeded without a drive";
    } catch (const DeviceError& error) {
        // The exact German text is checked, not just the error type.
        EXPECT_STREQ(error.what(), "Kein CD-Laufwerk gefunden");
    }
    EXPECT_FALSE(cd.isOpen());
    EXPECT_EQ(cd.mode(), MediaMode::NotOpen);
}

TEST(CdDevice, RefusesDevicesThatAreNoDisc) {
    const DiscImage disc({2.0});
    const std::filesystem::path orphan = disc.dir() / "orphan.cue";  // no orphan.bin
    std::filesystem::copy_file(disc.cuePath(), orphan);
    const std::filesystem::path garbage = disc.dir() / "garbage.cue";
    // Readable text followed by non-text bytes that no cue sheet parser accepts.
    std::ofstream(garbage) << "this is not a cue sheet\n\x01\x02\xff";
    const std::filesystem::path empty = disc.dir() / "empty.cue";
    std::ofstream(empty).flush();
    // Only a path; no file is ever created there.
    const std::string missing = (disc.dir() / "missing.cue").string();

    struct Case {
        std::string device;
        std::string text;
    };
    // A missing path, a folder and three unreadable sheets each give their own German text ending
    // with the device path.
    const Case cases[] = {
        {missing, "CD-Laufwerk nicht gefunden: " + missing},
        {disc.dir().string(), "Weder ein CD-Laufwerk noch ein CD-Abbild: " + disc.dir().string()},
        {orphan.string(), "CD-Abbild kann nicht gelesen werden: " + orphan.string()},
        {garbage.string(), "CD-Abbild kann nicht gelesen werden: " + garbage.string()},
        {empty.string(), "CD-Abbild kann nicht gelesen werden: " + empty.string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const ScopedEnv device("SONAVIK_CD_DEVICE", c.device.c_str());
        GstCdDevice cd;
        try {
            cd.open("");
            ADD_FAILURE() << "open() succeeded";
        } catch (const DeviceError& error) {
            // what() is compared with a std::string, so the text is compared, not the pointer.
            EXPECT_EQ(error.what(), c.text);
        }
        EXPECT_FALSE(cd.isOpen());
    }
}

// Before any open, mode, length and position answer NotOpen or 0, queries and playing throw, and
// stop and close are harmless.
TEST(CdDevice, RefusesWorkWhileClosed) {
    GstCdDevice cd;
    EXPECT_EQ(cd.mode(), MediaMode::NotOpen);
    EXPECT_EQ(cd.length(), 0);
    EXPECT_EQ(cd.position(), 0);
    EXPECT_THROW(cd.tracks(), DeviceError);
    EXPECT_THROW(cd.trackLength(1), DeviceError);
    EXPECT_THROW(cd.setStartTrack(1), DeviceError);
    EXPECT_THROW(cd.play(), DeviceError);
    EXPECT_THROW(cd.pauseOrResume(), DeviceError);
    cd.stop();
    cd.close();
    EXPECT_FALSE(cd.isOpen());
}

// The tray state wins; a disc counts only as audio or mixed; when the drive reports no information
// or -1, which is what a failed ioctl returns, the disc status decides alone.
TEST(DriveStatus, MapsTheDriveIoctls) {
    struct Case {
        int drive;
        int disc;
        MediaMode mode;
    };
    const Case cases[] = {
        {CDS_TRAY_OPEN, -1, MediaMode::Open},
        {CDS_NO_DISC, -1, MediaMode::NotReady},
        {CDS_DRIVE_NOT_READY, -1, MediaMode::NotReady},
        {CDS_DISC_OK, CDS_AUDIO, MediaMode::Stopped},
        {CDS_DISC_OK, CDS_MIXED, MediaMode::Stopped},
        {CDS_DISC_OK, CDS_DATA_1, MediaMode::NotReady},
        {CDS_DISC_OK, CDS_XA_2_1, MediaMode::NotReady},
        {CDS_DISC_OK, CDS_NO_INFO, MediaMode::NotReady},
        {CDS_DISC_OK, -1, MediaMode::NotReady},
        {CDS_NO_INFO, CDS_AUDIO, MediaMode::Stopped},  // drive cannot tell; disc can
        {CDS_NO_INFO, CDS_NO_DISC, MediaMode::NotReady},
        {-1, CDS_AUDIO, MediaMode::Stopped},
        {-1, -1, MediaMode::NotReady},
    };
    for (const Case& c : cases) {
        // Both raw values are traced so a failing row can be found.
        SCOPED_TRACE(testing::Message() << c.drive << "/" << c.disc);
        EXPECT_EQ(driveModeFromStatus(c.drive, c.disc), c.mode);
    }
}

}  // namespace
}  // namespace sonavik
