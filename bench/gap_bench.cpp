// What the song-file device costs beside plain GStreamer:
//  - CPU time to play a song, against gst-launch-1.0 playing it with playbin
//    into the same sink (BM_GstLaunchStartup is gst-launch's start-up alone,
//    to be taken off the baseline);
//  - the gap between two songs: open() and play() of the next song, against
//    the same steps on a bare playbin;
//  - the silence a listener hears between three songs played by the whole
//    player, joined without a gap or (argument 1 = 0) each opened at the end
//    of the one before, measured on a
//    WAV file captured in real time (see "The silence between two songs, as
//    heard" below), against a bare playbin that changes
//    songs the same way without the player around it (BM_SilenceBetweenSongs_*,
//    the benchmark's time is the silence; argument 0: WAV songs, so the
//    silence is the player's alone; 1: MP3 songs made by lame, whose own
//    encoder padding adds to it).
// Both play into "fakesink sync=true", so playback runs in real time as it
// would on a sound card. Run with --benchmark_repetitions=5 and compare the
// medians.
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/sonavik_app.h"
#include "bench_main.h"
#include "core/entry.h"
#include "media/gst_song_device.h"
#include "media/gst_util.h"
#include "support/test_audio.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSongMs = 5000;
constexpr const char* kSink = "fakesink sync=true";

struct Songs {
    QTemporaryDir dir;
    fs::path song = fs::path(dir.path().toStdString()) / "song.mp3";
    Songs() { sonavik::test::makeMp3(song, kSongMs); }
};

const Songs& songs() {
    static const Songs instance;
    return instance;
}

double cpuMs(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void BM_PlaySong_Device(benchmark::State& state) {
    setenv("SONAVIK_AUDIO_SINK", kSink, 1);
    sonavik::GstSongDevice device;
    QEventLoop loop;
    sonavik::MediaEvents events;
    events.ended = [&] { loop.quit(); };
    device.setEvents(events);
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuMs(RUSAGE_SELF);
        device.open(songs().song.string());
        device.play();
        QTimer::singleShot(kSongMs * 3, &loop, &QEventLoop::quit);  // bound, should it hang
        loop.exec();
        device.close();
        cpu += cpuMs(RUSAGE_SELF) - before;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlaySong_Device)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_PlaySong_GstLaunchBaseline(benchmark::State& state) {
    const std::string location = "uri=file://" + songs().song.string();
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuMs(RUSAGE_CHILDREN);
        const bool ok =
            sonavik::test::runProgram({"gst-launch-1.0", "-q", "playbin", location,
                                       std::string("audio-sink=") + kSink, "flags=0x2"});
        cpu += cpuMs(RUSAGE_CHILDREN) - before;
        if (!ok) {
            state.SkipWithError("gst-launch-1.0 failed");
            break;
        }
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlaySong_GstLaunchBaseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// gst-launch's own start-up (registry, parsing), to take out of the baseline.
void BM_GstLaunchStartup(benchmark::State& state) {
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuMs(RUSAGE_CHILDREN);
        const bool ok = sonavik::test::runProgram(
            {"gst-launch-1.0", "-q", "fakesrc", "num-buffers=0", "!", "fakesink"});
        cpu += cpuMs(RUSAGE_CHILDREN) - before;
        if (!ok) {
            state.SkipWithError("gst-launch-1.0 failed");
            break;
        }
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GstLaunchStartup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The silence between two songs is mostly the next song's open (the preroll)
// and the start of its playback.
void BM_SongChange_Device(benchmark::State& state) {
    setenv("SONAVIK_AUDIO_SINK", kSink, 1);
    sonavik::GstSongDevice device;
    for (auto _ : state) {
        device.open(songs().song.string());
        device.play();
        state.PauseTiming();
        device.close();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SongChange_Device)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SongChange_BarePlaybinBaseline(benchmark::State& state) {
    using sonavik::adoptElement;
    sonavik::GCharPtr uri(gst_filename_to_uri(songs().song.c_str(), nullptr));
    for (auto _ : state) {
        const sonavik::GstElementPtr playbin =
            adoptElement(gst_element_factory_make("playbin", nullptr));
        const sonavik::GstElementPtr sink =
            adoptElement(gst_parse_bin_from_description(kSink, TRUE, nullptr));
        g_object_set(playbin.get(), "uri", uri.get(), "audio-sink", sink.get(), "flags", 0x2,
                     nullptr);
        gst_element_set_state(playbin.get(), GST_STATE_PAUSED);
        gst_element_get_state(playbin.get(), nullptr, nullptr, 5 * GST_SECOND);
        gst_element_set_state(playbin.get(), GST_STATE_PLAYING);
        state.PauseTiming();
        gst_element_set_state(playbin.get(), GST_STATE_NULL);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SongChange_BarePlaybinBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- The silence between two songs, as heard -------------------------------
//
// The songs' sound leaves through SONAVIK_AUDIO_SINK as RTP (raw 16-bit PCM,
// one packet per buffer) over UDP on the loopback, each buffer sent when it
// is due (the sink syncs to the clock). A thread of this process receives
// the packets. Each song's pipeline is one RTP stream; its timestamps place
// every sample within the song, and the earliest arrival relative to them
// places the song on the wall clock (a packet is never sent before it is
// due, only sometimes late, when the machine is busy, as a sound card's
// buffer would hide). From that the capture is written as a WAV file, with
// silence wherever no song was due, and the longest quiet stretch between
// the first and the last sound in the file is the gap.

constexpr int kCaptureRate = 44100;
constexpr int kQuietLevel = 300;    // the test tones peak at about 9,800
constexpr int kSecondSongMs = 600;  // how long the second song is heard

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

class Capture {
  public:
    explicit Capture(fs::path wav) : m_wav(std::move(wav)) {
        m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        const timeval wake{0, 50'000};  // to notice the end
        const int buffer = 8 << 20;
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake) != 0) {
            throw std::runtime_error("no UDP socket for the capture");
        }
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        m_port = ntohs(address.sin_port);
        m_receiver = std::thread([this] { receive(); });
    }
    ~Capture() {
        stopReceiving();
        ::close(m_socket);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // What the songs play into.
    std::string sink() const {
        return "audioconvert ! audioresample ! audio/x-raw,format=S16BE,rate=" +
               std::to_string(kCaptureRate) +
               ",channels=2 ! rtpL16pay mtu=60000 ! udpsink host=127.0.0.1 sync=true port=" +
               std::to_string(m_port);
    }

    // Stops receiving and writes the WAV file.
    void finish() {
        stopReceiving();
        struct Stream {
            std::uint32_t firstTimestamp = 0;
            std::int64_t startNs = std::numeric_limits<std::int64_t>::max();
            std::vector<const Packet*> packets;
        };
        std::map<std::uint32_t, Stream> streams;  // by SSRC
        const auto samplesIn = [](const Stream& stream, const Packet& packet) {
            return static_cast<std::int64_t>(
                static_cast<std::uint32_t>(packet.timestamp - stream.firstTimestamp));
        };
        for (const Packet& packet : m_packets) {
            Stream& stream = streams[packet.ssrc];
            if (stream.packets.empty()) {
                stream.firstTimestamp = packet.timestamp;
            }
            stream.packets.push_back(&packet);
        }
        std::int64_t begin = std::numeric_limits<std::int64_t>::max();
        for (auto& [ssrc, stream] : streams) {
            for (const Packet* packet : stream.packets) {
                stream.startNs =
                    std::min(stream.startNs, packet->arrivalNs - samplesIn(stream, *packet) *
                                                                     1'000'000'000 / kCaptureRate);
            }
            begin = std::min(begin, stream.startNs);
        }
        std::vector<std::int16_t> samples;
        for (const auto& [ssrc, stream] : streams) {
            const std::int64_t first = (stream.startNs - begin) * kCaptureRate / 1'000'000'000;
            for (const Packet* packet : stream.packets) {
                const std::size_t at =
                    2 * static_cast<std::size_t>(first + samplesIn(stream, *packet));
                const std::size_t count = packet->payload.size() / 2;
                samples.resize(std::max(samples.size(), at + count));
                for (std::size_t i = 0; i < count; ++i) {  // big-endian in RTP
                    samples[at + i] = static_cast<std::int16_t>(
                        (static_cast<unsigned char>(packet->payload[2 * i]) << 8) |
                        static_cast<unsigned char>(packet->payload[2 * i + 1]));
                }
            }
        }
        sonavik::test::writeBytes(m_wav, wavHeader(samples.size() * 2));
        std::ofstream out(m_wav, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(samples.data()),
                  static_cast<std::streamsize>(samples.size() * 2));
    }

  private:
    struct Packet {
        std::int64_t arrivalNs = 0;
        std::uint32_t ssrc = 0;
        std::uint32_t timestamp = 0;
        std::string payload;
    };

    static std::uint32_t bigEndian32(const unsigned char* bytes) {
        return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
               (std::uint32_t{bytes[2]} << 8) | bytes[3];
    }

    static std::string wavHeader(std::size_t dataBytes) {
        std::string header;
        const auto put = [&header](std::uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                header.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
            }
        };
        header += "RIFF";
        put(static_cast<std::uint32_t>(36 + dataBytes), 4);
        header += "WAVEfmt ";
        put(16, 4);
        put(1, 2);
        put(2, 2);
        put(kCaptureRate, 4);
        put(kCaptureRate * 4, 4);
        put(4, 2);
        put(16, 2);
        header += "data";
        put(static_cast<std::uint32_t>(dataBytes), 4);
        return header;
    }

    void receive() {
        std::vector<unsigned char> datagram(65536);
        while (!m_stop) {
            const ssize_t size = ::recv(m_socket, datagram.data(), datagram.size(), 0);
            const std::int64_t arrival = monotonicNs();
            if (size < 12 || (datagram[0] >> 6) != 2) {
                continue;  // timeout, or not RTP
            }
            std::size_t header = 12 + 4 * std::size_t{datagram[0] & 0x0Fu};
            if ((datagram[0] & 0x10) != 0 && static_cast<std::size_t>(size) >= header + 4) {
                header += 4 + 4 * ((std::size_t{datagram[header + 2]} << 8) | datagram[header + 3]);
            }
            std::size_t end = static_cast<std::size_t>(size);
            if ((datagram[0] & 0x20) != 0) {
                end -= std::min<std::size_t>(end, datagram[end - 1]);
            }
            if (header >= end) {
                continue;
            }
            m_packets.push_back(Packet{
                arrival, bigEndian32(&datagram[8]), bigEndian32(&datagram[4]),
                std::string(reinterpret_cast<const char*>(&datagram[header]), end - header)});
        }
    }

    void stopReceiving() {
        m_stop = true;
        if (m_receiver.joinable()) {
            m_receiver.join();
        }
    }

    fs::path m_wav;
    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<Packet> m_packets;  // the receiver's until it has stopped
    std::thread m_receiver;
};

struct Silence {
    double gapMs = 0;    // the longest quiet stretch between sounds
    double soundMs = 0;  // all the sound captured
};

Silence measureSilence(const fs::path& wav) {
    std::ifstream in(wav, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    const char tag[] = {'d', 'a', 't', 'a'};
    const auto data = std::search(bytes.begin(), bytes.end(), std::begin(tag), std::end(tag));
    if (data == bytes.end() || bytes.end() - data < 8) {
        throw std::runtime_error("no audio captured");
    }
    const auto first = static_cast<std::size_t>(data - bytes.begin()) + 8;
    const std::size_t frames = (bytes.size() - first) / 4;
    std::vector<bool> loud(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t left = 0;
        std::int16_t right = 0;
        std::memcpy(&left, &bytes[first + 4 * i], 2);
        std::memcpy(&right, &bytes[first + 4 * i + 2], 2);
        loud[i] = std::abs(left) > kQuietLevel || std::abs(right) > kQuietLevel;
    }
    const auto begin = std::find(loud.begin(), loud.end(), true);
    const auto end = std::find(loud.rbegin(), loud.rend(), true).base();
    Silence result;
    std::size_t run = 0;
    std::size_t longest = 0;
    std::size_t sound = 0;
    for (auto it = begin; it < end; ++it) {
        if (*it) {
            ++sound;
            run = 0;
        } else {
            longest = std::max(longest, ++run);
        }
    }
    result.gapMs = 1000.0 * static_cast<double>(longest) / kCaptureRate;
    result.soundMs = 1000.0 * static_cast<double>(sound) / kCaptureRate;
    return result;
}

struct TwoSongs {
    QTemporaryDir dir;
    fs::path first;
    fs::path second;
    fs::path third;  // played only by the whole player
    explicit TwoSongs(bool mp3) {
        const fs::path folder(dir.path().toStdString());
        first = folder / (mp3 ? "first.mp3" : "first.wav");
        second = folder / (mp3 ? "second.mp3" : "second.wav");
        third = folder / (mp3 ? "third.mp3" : "third.wav");
        for (const fs::path& song : {first, second, third}) {
            if (mp3) {
                sonavik::test::makeMp3(song, 1000);
            } else {
                sonavik::test::writeSineWav(song, 1000);
            }
        }
    }
};

void reportSilence(benchmark::State& state, const Silence& silence, double& total,
                   int songsBefore = 1) {
    // Every song must have been heard, else the "gap" means nothing.
    if (silence.soundMs < 1000 * songsBefore + kSecondSongMs / 2) {
        fprintf(stderr, "sound %f gap %f\n", silence.soundMs, silence.gapMs);
        state.SkipWithError("the songs were not both heard");
    }
    state.SetIterationTime(silence.gapMs / 1000);
    total += silence.gapMs;
}

// Three songs through the whole player; argument 1 chooses gapless changes
// (1, the default) or the change that closes one file and opens the next (0).
void BM_SilenceBetweenSongs_Player(benchmark::State& state) {
    const TwoSongs songs(state.range(0) == 1);
    const bool gapless = state.range(1) == 1;
    const QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    double total = 0;
    for (auto _ : state) {
        const fs::path wav = fs::path(home.path().toStdString()) / "capture.wav";
        Capture capture(wav);
        setenv("SONAVIK_AUDIO_SINK", capture.sink().c_str(), 1);
        {
            sonavik::PlayerDevices devices;
            devices.song = std::make_unique<sonavik::GstSongDevice>();
            sonavik::SonavikApp app(std::move(devices));
            app.start({});
            app.engine().setGapless(gapless);
            sonavik::TForm2& player = app.player();
            player.ListBox1->Add(sonavik::MakeSongEntry("first", songs.first.string()));
            player.ListBox1->Add(sonavik::MakeSongEntry("second", songs.second.string()));
            player.ListBox1->Add(sonavik::MakeSongEntry("third", songs.third.string()));
            player.MediaPlayer1Click(sonavik::MediaButton::Play);
            // Runs until the third song has been heard for a while, at most 10 s.
            QEventLoop loop;
            QTimer watch;
            bool secondStarted = false;
            QObject::connect(&watch, &QTimer::timeout, &loop, [&] {
                if (!secondStarted && player.Label2->text() == QStringLiteral("third")) {
                    secondStarted = true;
                    QTimer::singleShot(kSecondSongMs, &loop, &QEventLoop::quit);
                }
            });
            watch.start(5);
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
            player.FormClose();
        }
        capture.finish();
        reportSilence(state, measureSilence(wav), total, 2);
    }
    state.counters["gap_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SilenceBetweenSongs_Player)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same change of songs on bare playbins, one per song as the device
// makes them: at the end of stream the old one goes, the next one prerolls
// and plays.
void BM_SilenceBetweenSongs_BarePlaybinBaseline(benchmark::State& state) {
    using sonavik::adoptElement;
    const TwoSongs songs(state.range(0) == 1);
    const QTemporaryDir dir;
    double total = 0;
    for (auto _ : state) {
        const fs::path wav = fs::path(dir.path().toStdString()) / "capture.wav";
        Capture capture(wav);
        const auto start = [&](const fs::path& song) {
            const sonavik::GCharPtr uri(gst_filename_to_uri(song.c_str(), nullptr));
            sonavik::GstElementPtr playbin =
                adoptElement(gst_element_factory_make("playbin", nullptr));
            const sonavik::GstElementPtr sink =
                adoptElement(gst_parse_bin_from_description(capture.sink().c_str(), TRUE, nullptr));
            g_object_set(playbin.get(), "uri", uri.get(), "audio-sink", sink.get(), "flags", 0x2,
                         nullptr);
            gst_element_set_state(playbin.get(), GST_STATE_PAUSED);
            gst_element_get_state(playbin.get(), nullptr, nullptr, 5 * GST_SECOND);
            gst_element_set_state(playbin.get(), GST_STATE_PLAYING);
            return playbin;
        };
        const auto waitForEnd = [](GstElement* playbin, GstClockTime timeout) {
            const sonavik::GstBusPtr bus(gst_element_get_bus(playbin));
            const sonavik::GstMessagePtr end(gst_bus_timed_pop_filtered(
                bus.get(), timeout,
                static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        };
        sonavik::GstElementPtr first = start(songs.first);
        waitForEnd(first.get(), 10 * GST_SECOND);
        gst_element_set_state(first.get(), GST_STATE_NULL);
        first.reset();
        const sonavik::GstElementPtr second = start(songs.second);
        waitForEnd(second.get(), kSecondSongMs * GST_MSECOND);
        gst_element_set_state(second.get(), GST_STATE_NULL);
        capture.finish();
        reportSilence(state, measureSilence(wav), total);
    }
    state.counters["gap_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SilenceBetweenSongs_BarePlaybinBaseline)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

SONAVIK_BENCHMARK_MAIN();
