// The engine through real GStreamer, in real time, with an audio output that
// goes away and comes back: a TCP "sound server" run by the test, which the
// output (tcpclientsink, chosen through SONAVIK_AUDIO_SINK) streams to. The
// server stops while a song plays and listens again a moment later; the
// music must come back by itself, and be told lost only once.
#include <gst/gst.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/entry.h"
#include "engine/jukebox_engine.h"
#include "media/gst_song_device.h"
#include "support/event_wait.h"
#include "support/test_audio.h"

using namespace sonavik;

namespace fs = std::filesystem;

namespace {

// Accepts connections and reads what comes, like a sound server.
class SoundServer {
  public:
    bool listen(quint16 port = 0) {
        const bool ok = m_server.listen(QHostAddress::LocalHost, port);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [socket] { socket->readAll(); });
                m_clients.push_back(socket);
            }
        });
        return ok;
    }
    // The server goes away: every connection is cut and nobody listens.
    void stop() {
        m_server.close();
        QObject::disconnect(&m_server, nullptr, nullptr, nullptr);
        for (QTcpSocket* socket : m_clients) {
            socket->abort();
            socket->deleteLater();
        }
        m_clients.clear();
    }
    quint16 port() const { return m_server.serverPort(); }
    int clients() const { return static_cast<int>(m_clients.size()); }

  private:
    QTcpServer m_server;
    std::vector<QTcpSocket*> m_clients;
};

}  // namespace

class EngineGstTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

  private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        qputenv("HOME", m_dir.path().toUtf8());
    }

    void theOutputGoesAwayAndTheMusicComesBackByItself() {
        SoundServer server;
        QVERIFY(server.listen());
        const quint16 port = server.port();
        const std::string sink =
            "audioconvert ! audio/x-raw,format=S16LE ! tcpclientsink host=127.0.0.1 port=" +
            std::to_string(port) + " sync=true";
        qputenv("SONAVIK_AUDIO_SINK", QByteArray::fromStdString(sink));

        EntryListModel pool;
        EntryListModel queue;
        for (const char* title : {"one", "two", "three"}) {
            const fs::path path =
                fs::path(m_dir.path().toStdString()) / (std::string(title) + ".wav");
            test::writeSineWav(path, 3000);
            queue.add(MakeSongEntry(title, path.string()));
        }
        PlayerDevices devices;
        devices.song = std::make_unique<GstSongDevice>();
        JukeboxEngine engine(std::move(devices), pool, queue);
        engine.start();
        QStringList errors;
        QObject::connect(&engine, &JukeboxEngine::errorReported,
                         [&](const QString& text, const QString&) { errors << text; });
        QStringList started;
        QObject::connect(&engine, &JukeboxEngine::songStarted,
                         [&](const QString& title, qint64) { started << title; });

        engine.playNext();
        QCOMPARE(started, QStringList({QStringLiteral("one")}));
        QVERIFY(test::waitUntil([&] { return server.clients() == 1; }, 5000));
        test::runEventLoopFor(500);

        server.stop();
        // The song that played is told once; the engine waits and tries again.
        QVERIFY(test::waitUntil([&] { return engine.retryDelayMs() >= 2000; }, 10000));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(engine.state(), PlaybackState::Stopped);
        QCOMPARE(queue.size() + pool.size(), std::size_t{3});  // nothing lost

        QVERIFY(server.listen(port));
        const int pause = engine.retryDelayMs();
        QElapsedTimer back;
        back.start();
        QVERIFY(test::waitUntil([&] { return engine.state() == PlaybackState::Playing; },
                                pause + 2000));
        QVERIFY(back.elapsed() <= pause + 1000);
        QCOMPARE(started.last(), QStringLiteral("two"));
        QCOMPARE(errors.size(), 1);
        QVERIFY(test::waitUntil([&] { return started.size() >= 3; }, 15000));
        engine.shutdown();
    }
};

QTEST_GUILESS_MAIN(EngineGstTest)
#include "engine_gst_test.moc"
