// Load on the guests' service while the party plays: the program's parts
// (windows, engine, service) with songs of 5 s playing into
// SONAVIK_AUDIO_SINK (default "fakesink sync=true", real time), and 50
// simulated guests on 127.0.0.1, each a phone with one kept-open connection
// from its own loopback address (127.0.0.2 …), refreshing every 2 s and now
// and then searching and wishing a song from the results, for 60 s
// (SONAVIK_LOAD_SECONDS). The guests run on a thread of their own, so their
// work does not count as the program's.
//
// Reported (counters): the median, 99th percentile and longest response
// time seen by the guests; the longest time the GUI thread's event loop was
// blocked (a 5 ms timer's lateness, loop_block_ms) and how much of it the
// thread was running (loop_busy_ms; the rest it waited for a core); the
// latest song change (a song's start after the previous song's end);
// requests, wishes lined up, refusals. The run with 0 guests is the
// baseline for the event loop and song changes.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONAVIK_TESTS=OFF
//   cmake --build build-bench --target guest_load_bench && build-bench/bench/guest_load_bench
#include <benchmark/benchmark.h>

#include <QAction>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/sonavik_app.h"
#include "bench_main.h"
#include "core/entry.h"
#include "media/gst_song_device.h"
#include "support/test_audio.h"
#include "ui/media_buttons.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSongMs = 5000;
constexpr int kSongFiles = 12;
constexpr int kPoolEntries = 3000;
constexpr int kRefreshMs = 2000;
constexpr double kSearchChance = 0.2;  // per refresh: search, then wish one of the results
constexpr int kLoopTickMs = 5;

const char* const kAdjectives[] = {"Blaue",  "Rote",    "Stille", "Wilde",
                                   "Letzte", "Goldene", "Dunkle", "Helle"};
const char* const kNouns[] = {"Nacht", "Sonne", "Regen", "Stunde", "Reise", "Liebe",
                              "Stadt", "Meer",  "Wind",  "Traum",  "Feuer", "Himmel"};

// What the guests saw; touched only on the guests' thread until they stop.
struct GuestStats {
    std::vector<double> latencyMs;
    int lined = 0;    // wishes that went to the queue
    int refused = 0;  // 409 and 429: the rules said no
    int failed = 0;   // anything else that was not 200
};

// One phone: a kept-open connection, one request at a time.
class Guest : public QObject {
  public:
    Guest(int number, quint16 port, QByteArray key, GuestStats& stats, std::uint32_t seed,
          QObject* parent)
        : QObject(parent), m_key(std::move(key)), m_stats(stats), m_random(seed) {
        m_id = "gast" + QByteArray::number(number).rightJustified(8, '0');
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(&m_socket, &QTcpSocket::connected, this, [this] { sendNext(); });
        m_socket.bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + number)));
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_pending.push_back(get("/?k=" + m_key));
        m_refresh.setInterval(kRefreshMs);
        connect(&m_refresh, &QTimer::timeout, this, [this] { refresh(); });
        // Phones do not all refresh in the same millisecond.
        QTimer::singleShot(std::uniform_int_distribution<int>(0, kRefreshMs)(m_random), this,
                           [this] { m_refresh.start(); });
    }

  private:
    static QByteArray get(const QByteArray& target) {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }

    void refresh() {
        m_pending.push_back(get("/api/state?k=" + m_key + "&g=" + m_id));
        if (std::bernoulli_distribution(kSearchChance)(m_random)) {
            auto pick = std::uniform_int_distribution<std::size_t>(0, std::size(kNouns) - 1);
            const QByteArray word = QByteArray(kNouns[pick(m_random)]).toLower();
            m_pending.push_back(get("/api/search?k=" + m_key + "&q=" + word));
        }
        sendNext();
    }

    void sendNext() {
        if (m_inFlight || m_pending.empty() ||
            m_socket.state() != QAbstractSocket::ConnectedState) {
            return;
        }
        m_sent = m_pending.front();
        m_pending.pop_front();
        m_inFlight = true;
        m_clock.start();
        m_socket.write(m_sent);
    }

    void onReadyRead() {
        m_buffer += m_socket.readAll();
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (!m_inFlight || end < 0) {
            return;
        }
        const QByteArray head = m_buffer.first(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        const qsizetype length =
            at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        if (m_buffer.size() < end + 4 + length) {
            return;
        }
        m_stats.latencyMs.push_back(static_cast<double>(m_clock.nsecsElapsed()) / 1e6);
        const int status = head.mid(9, 3).toInt();
        const QByteArray body = m_buffer.mid(end + 4, length);
        m_buffer.remove(0, end + 4 + length);
        m_inFlight = false;
        answered(status, body);
        sendNext();
    }

    void answered(int status, const QByteArray& body) {
        const bool wish = m_sent.startsWith("POST");
        if (status == 409 || status == 429) {
            ++m_stats.refused;
            return;
        }
        if (status != 200) {
            ++m_stats.failed;
            return;
        }
        if (wish) {
            ++m_stats.lined;
        } else if (m_sent.contains("/api/search")) {
            std::vector<QByteArray> ids;
            for (const QJsonValue song :
                 QJsonDocument::fromJson(body).object()[QStringLiteral("results")].toArray()) {
                if (song[QStringLiteral("note")].toString().isEmpty()) {
                    ids.push_back(song[QStringLiteral("id")].toString().toLatin1());
                }
            }
            if (!ids.empty()) {
                const QByteArray form =
                    "id=" +
                    ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(m_random)] +
                    "&g=" + m_id;
                m_pending.push_back("POST /api/wish?k=" + m_key +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                    "application/x-www-form-urlencoded\r\nContent-Length: " +
                                    QByteArray::number(form.size()) + "\r\n\r\n" + form);
            }
        }
    }

    QByteArray m_key;
    QByteArray m_id;
    GuestStats& m_stats;
    std::mt19937 m_random;
    QTcpSocket m_socket;
    QTimer m_refresh;
    std::deque<QByteArray> m_pending;
    QByteArray m_sent;
    QByteArray m_buffer;
    bool m_inFlight = false;
    QElapsedTimer m_clock;
};

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index =
        static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, index == 0 ? 0 : index - 1)];
}

void BM_GuestLoad(benchmark::State& state) {
    const auto guests = static_cast<int>(state.range(0));
    const int seconds = qEnvironmentVariableIsSet("SONAVIK_LOAD_SECONDS")
                            ? qEnvironmentVariableIntValue("SONAVIK_LOAD_SECONDS")
                            : 60;
    if (qEnvironmentVariableIsEmpty("SONAVIK_AUDIO_SINK")) {
        qputenv("SONAVIK_AUDIO_SINK", "fakesink sync=true");
    }
    qputenv("SONAVIK_GUEST_ADDRESS", "127.0.0.1");
    qputenv("SONAVIK_GUEST_PORT", "0");
    const QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    std::vector<std::string> files;
    for (int i = 0; i < kSongFiles; ++i) {
        const fs::path file =
            fs::path(home.path().toStdString()) / ("song" + std::to_string(i) + ".wav");
        sonavik::test::writeSineWav(file, kSongMs, 8000, 1);
        files.push_back(file.string());
    }
    std::vector<std::string> pool;
    for (int i = 0; i < kPoolEntries; ++i) {
        const std::string title = std::string(kAdjectives[i % std::size(kAdjectives)]) + " " +
                                  kNouns[(i / std::size(kAdjectives)) % std::size(kNouns)] + " " +
                                  std::to_string(i);
        pool.push_back(
            sonavik::MakeSongEntry(title, files[static_cast<std::size_t>(i) % files.size()]));
    }

    for (auto _ : state) {
        sonavik::PlayerDevices devices;
        devices.song = std::make_unique<sonavik::GstSongDevice>();
        sonavik::SonavikApp program(std::move(devices));
        program.start({});
        program.overview().ListBox1->insertBlock(0, pool);

        // Song changes: when each song started and how long it was.
        QElapsedTimer since;
        since.start();
        std::vector<std::pair<double, double>> starts;  // start ms, length ms
        QObject::connect(&program.engine(), &sonavik::JukeboxEngine::songStarted,
                         [&](const QString&, qint64 lengthMs) {
                             starts.emplace_back(static_cast<double>(since.nsecsElapsed()) / 1e6,
                                                 static_cast<double>(lengthMs));
                         });
        // The event loop: how late a 5 ms timer comes at the worst, and how
        // much of that time the GUI thread was running (on a busy machine
        // the rest is time the thread waited for a core).
        double longestBlockMs = 0;
        double longestBusyMs = 0;
        QElapsedTimer tickClock;
        double tickCpuMs = threadCpuMs();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const double gap = static_cast<double>(tickClock.nsecsElapsed()) / 1e6;
            const double cpu = threadCpuMs();
            longestBlockMs = std::max(longestBlockMs, gap - kLoopTickMs);
            longestBusyMs = std::max(longestBusyMs, cpu - tickCpuMs);
            tickClock.restart();
            tickCpuMs = cpu;
        });

        program.player().MediaPlayer1->button(sonavik::MediaButton::Play)->click();
        program.overview().Gstewnscheerlauben1->trigger();
        const QByteArray key =
            QUrlQuery(QUrl(program.guests().url())).queryItemValue(QStringLiteral("k")).toLatin1();
        const quint16 port = program.guests().port();

        GuestStats stats;
        QThread phones;
        QObject crowd;
        crowd.moveToThread(&phones);
        phones.start();
        QMetaObject::invokeMethod(
            &crowd,
            [&] {
                for (int i = 0; i < guests; ++i) {
                    new Guest(i, port, key, stats, static_cast<std::uint32_t>(i + 1), &crowd);
                }
            },
            Qt::BlockingQueuedConnection);

        tickClock.start();
        tickCpuMs = threadCpuMs();
        tick.start(kLoopTickMs);
        QEventLoop party;
        QTimer::singleShot(seconds * 1000, &party, &QEventLoop::quit);
        party.exec();
        tick.stop();

        QThread* const here = QThread::currentThread();
        QMetaObject::invokeMethod(
            &crowd,
            [&] {
                qDeleteAll(crowd.children());
                crowd.moveToThread(here);
            },
            Qt::BlockingQueuedConnection);
        phones.quit();
        phones.wait();
        program.overview().Gstewnscheerlauben1->trigger();
        program.engine().shutdown();

        double latestChangeMs = 0;
        for (std::size_t i = 1; i < starts.size(); ++i) {
            latestChangeMs = std::max(
                latestChangeMs, starts[i].first - (starts[i - 1].first + starts[i - 1].second));
        }
        state.counters["requests"] = static_cast<double>(stats.latencyMs.size());
        state.counters["median_ms"] = percentile(stats.latencyMs, 0.5);
        state.counters["p99_ms"] = percentile(stats.latencyMs, 0.99);
        state.counters["max_ms"] = percentile(stats.latencyMs, 1.0);
        state.counters["wishes_lined_up"] = stats.lined;
        state.counters["refused"] = stats.refused;
        state.counters["failed"] = stats.failed;
        state.counters["loop_block_ms"] = longestBlockMs;
        state.counters["loop_busy_ms"] = longestBusyMs;
        state.counters["songs"] = static_cast<double>(starts.size());
        state.counters["latest_change_ms"] = latestChangeMs;
        if (stats.failed > 0) {
            state.SkipWithError("some requests failed");
        }
    }
}

BENCHMARK(BM_GuestLoad)
    ->ArgName("guests")
    ->Arg(0)
    ->Arg(50)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

SONAVIK_BENCHMARK_MAIN();
