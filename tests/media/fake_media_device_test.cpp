// The fakes' clock and events: the player's tests rely on them to stand in
// for the real devices, so their timing must be right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_media_device.h"

namespace sonavik {
namespace {

using test::FakeCdDevice;
using test::FakeMediaDevice;

// a lasts 1500 ms and b 3000; the second advance spends 500 ms reaching a's end, where the handler
// opens and plays b, and the remaining 500 ms go to b.
TEST(FakeMediaDevice, TheClockEndsTheSongAtItsRealEndAndPlaysTheRestOnTheNextSong) {
    FakeMediaDevice device;
    device.setLength("/a.mp3", 1500);
    device.setLength("/b.mp3", 3000);
    std::vector<std::int64_t> endPositions;
    MediaEvents events;
    // Records the position when the end fires, which must equal the song's length; only the end of
    // a starts b, so b's end leaves the device stopped.
    events.ended = [&] {
        endPositions.push_back(device.position());
        if (device.source() == "/a.mp3") {
            device.close();
            device.open("/b.mp3");
            device.play();
        }
    };
    device.setEvents(events);

    device.open("/a.mp3");
    device.play();
    device.advance(1000);
    EXPECT_EQ(device.position(), 1000);
    EXPECT_TRUE(endPositions.empty());

    device.advance(1000);  // 500 ms to the end of a, 500 ms into b
    EXPECT_EQ(endPositions, (std::vector<std::int64_t>{1500}));
    EXPECT_EQ(device.source(), "/b.mp3");
    EXPECT_EQ(device.position(), 500);

    device.advance(10000);  // b ends; nothing else plays
    EXPECT_EQ(endPositions, (std::vector<std::int64_t>{1500, 3000}));
    EXPECT_EQ(device.mode(), MediaMode::Stopped);
    // Every device call is logged in order, including those made from the handler.
    EXPECT_EQ(device.calls(),
              (std::vector<std::string>{"open /a.mp3", "play", "close", "open /b.mp3", "play"}));
}

// The song really lasts 2000 ms while open reports the 5000 ms estimate; the first advance
// corrects it once, and the end comes after 1 + 1998 + 1 = 2000 ms.
TEST(FakeMediaDevice, AnEstimatedLengthIsCorrectedOnceTheSongPlaysAndTheRealEndCounts) {
    FakeMediaDevice device;
    device.setLength("/a.mp3", 2000, 5000);
    std::vector<std::int64_t> lengths;
    int ended = 0;
    MediaEvents events;
    events.lengthChanged = [&](std::int64_t length) { lengths.push_back(length); };
    events.ended = [&] { ++ended; };
    device.setEvents(events);

    device.open("/a.mp3");
    EXPECT_EQ(device.length(), 5000);
    device.play();
    device.advance(1);
    EXPECT_EQ(lengths, (std::vector<std::int64_t>{2000}));
    EXPECT_EQ(device.length(), 2000);
    device.advance(1998);
    EXPECT_EQ(ended, 0);
    device.advance(1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(lengths.size(), 1u);
}

// A refused call is still logged: open counts 2 with the failed one, and pause counts 3 with the
// call made on the closed device, the pause and the resume.
TEST(FakeMediaDevice, PauseStopsTheClockAndFailuresLeaveTheDeviceClosed) {
    FakeMediaDevice device;
    device.setOpenFailure("/broken.mp3", "kaputt");
    EXPECT_THROW(device.pauseOrResume(), DeviceError);

    device.open("/a.mp3");
    device.play();
    device.advance(100);
    device.pauseOrResume();
    device.advance(1000);
    EXPECT_EQ(device.mode(), MediaMode::Paused);
    EXPECT_EQ(device.position(), 100);
    device.pauseOrResume();
    device.advance(50);
    EXPECT_EQ(device.position(), 150);

    try {
        device.open("/broken.mp3");
        ADD_FAILURE() << "open did not throw";
    } catch (const DeviceError& error) {
        EXPECT_STREQ(error.what(), "kaputt");
    }
    EXPECT_EQ(device.mode(), MediaMode::NotOpen);
    EXPECT_EQ(device.count("open"), 2);
    EXPECT_EQ(device.count("pause"), 3);
}

// With length 0, each end reopens an empty song, so advance(1) would loop forever; the fake throws
// logic_error instead.
TEST(FakeMediaDevice, AHandlerThatKeepsStartingEmptySongsFailsTheTestInsteadOfHanging) {
    FakeMediaDevice device;
    device.setDefaultLength(0);
    MediaEvents events;
    events.ended = [&] {
        device.open("/empty.mp3");
        device.play();
    };
    device.setEvents(events);
    device.open("/empty.mp3");
    device.play();
    EXPECT_THROW(device.advance(1), std::logic_error);
}

// Track 3 starts at 185000 + 60000 = 245000; track 2 ends after exactly 60000 ms; opening the tray
// freezes the clock, so no further end comes, and closing it leaves no disc.
TEST(FakeCdDevice, TrayAndDiscDecideTheModeAndTracksPlayToTheirOwnEnd) {
    FakeCdDevice cd;
    int ended = 0;
    MediaEvents events;
    events.ended = [&] { ++ended; };
    cd.setEvents(events);

    cd.open("");
    EXPECT_EQ(cd.mode(), MediaMode::NotReady);
    EXPECT_EQ(cd.tracks(), 0);
    EXPECT_THROW(cd.play(), DeviceError);

    cd.insertDisc({185000, 60000, 4000});
    EXPECT_EQ(cd.mode(), MediaMode::Stopped);
    EXPECT_EQ(cd.tracks(), 3);
    EXPECT_EQ(cd.trackPosition(3), 245000);
    EXPECT_THROW(cd.setStartTrack(4), DeviceError);

    cd.setStartTrack(2);
    EXPECT_EQ(cd.length(), 60000);
    cd.play();
    cd.advance(59999);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(cd.position(), 59999);
    cd.advance(1);
    EXPECT_EQ(ended, 1);

    cd.play();
    cd.advance(1000);
    cd.openTray();
    EXPECT_EQ(cd.mode(), MediaMode::Open);
    cd.advance(100000);
    EXPECT_EQ(ended, 1);
    cd.closeTray();
    EXPECT_EQ(cd.mode(), MediaMode::NotReady);

    cd.close();
    // After setOpenFailure, open throws and the device stays NotOpen.
    cd.setOpenFailure();
    EXPECT_THROW(cd.open(""), DeviceError);
    EXPECT_EQ(cd.mode(), MediaMode::NotOpen);
}

}  // namespace
}  // namespace sonavik
