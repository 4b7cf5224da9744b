#pragma once
// What a listener hears, captured in real time for the benchmarks.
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

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_audio.h"

namespace sonavik::bench {

namespace fs = std::filesystem;

constexpr int kCaptureRate = 44100;
constexpr int kQuietLevel = 300;  // the test tones peak at about 9,800

inline std::int64_t monotonicNs() {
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
            for (const Packet* packet : stream.packets) {
                const std::int64_t due =
                    stream.startNs + samplesIn(stream, *packet) * 1'000'000'000 / kCaptureRate;
                m_maxLatenessMs =
                    std::max(m_maxLatenessMs, static_cast<double>(packet->arrivalNs - due) / 1e6);
            }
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

    // After finish(): how much later than it was due the latest packet came,
    // against the song's own schedule. A sound card hides this much only
    // while it is below its buffer (about 200 ms); beyond, it stutters.
    double maxLatenessMs() const { return m_maxLatenessMs; }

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
    double m_maxLatenessMs = 0;
};

struct Silence {
    double gapMs = 0;    // the longest quiet stretch between sounds
    double soundMs = 0;  // all the sound captured
};

inline Silence measureSilence(const fs::path& wav) {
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

}  // namespace sonavik::bench
