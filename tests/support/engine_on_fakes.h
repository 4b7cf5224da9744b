#pragma once
// The playback engine over two list models and fake devices, without any
// window, with HOME in a temporary folder (where the history log goes).

#include <QTemporaryDir>

#include <cstdint>
#include <memory>

#include "engine/jukebox_engine.h"
#include "support/fake_media_device.h"

namespace sonavik::test {

struct EngineOnFakes {
    QTemporaryDir dir;
    FakeMediaDevice* song = nullptr;
    FakeCdDevice* cd = nullptr;
    EntryListModel pool;
    EntryListModel queue;
    std::unique_ptr<JukeboxEngine> engine;

    EngineOnFakes() {
        qputenv("HOME", dir.path().toUtf8());
        auto songDevice = std::make_unique<FakeMediaDevice>();
        auto cdDevice = std::make_unique<FakeCdDevice>();
        song = songDevice.get();
        cd = cdDevice.get();
        engine = std::make_unique<JukeboxEngine>(
            PlayerDevices{std::move(songDevice), std::move(cdDevice)}, pool, queue);
    }
    // Start-up (the history log), with a random source that repeats itself.
    void startEngine(std::uint64_t seed = 1) {
        engine->start();
        engine->seedRandom(seed);
    }
};

}  // namespace sonavik::test
