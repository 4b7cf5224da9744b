#pragma once
// The guests' service: while it is switched on, guests on the same network
// open the page whose address (with its access key) the host shows, see
// what plays and what comes next, search the pool's titles and wish songs
// to the end of the queue. It is a thin adapter between the small HTTP
// server and the engine; every change goes through the engine, on the GUI
// thread, so the windows follow as they follow a drag.
//
// Nothing is answered without the key: 128 random bits, new at every
// switch-on, compared in constant time, never logged. Each client address
// may ask 10 times a second and wish 30 songs an hour.

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <exception>
#include <stdexcept>

#include "remote/guest_http.h"
#include "remote/guest_wishes.h"

namespace sonavik {

class JukeboxEngine;

// The service cannot be switched on; the text says why, in German.
class GuestServiceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class GuestService : public QObject {
    Q_OBJECT
  public:
    static constexpr quint16 kDefaultPort = 8390;
    static constexpr double kRequestsPerSecond = 10;
    static constexpr int kWishesPerHour = 30;
    static constexpr std::size_t kMaxSearchLength = 100;
    static constexpr std::size_t kNextShown = 10;

    explicit GuestService(JukeboxEngine& engine, QObject* parent = nullptr);
    ~GuestService() override;

    // Switches the service on with a new key, listening at the address in
    // SONAVIK_GUEST_ADDRESS, else the machine's LAN address, on the port in
    // SONAVIK_GUEST_PORT, else 8390, or the next free port. Throws
    // GuestServiceError when there is no address or no free port.
    void start();
    // Switches it off at once: no connection stays open, the key is void.
    void stop();
    bool isRunning() const { return m_http.isListening(); }
    // The page's address with the key; empty while off. Secret: show it to
    // the host only.
    QString url() const { return m_url; }
    quint16 port() const { return m_port; }

    // Tests move time themselves (milliseconds, steady).
    void setClock(GuestWishes::Clock clock);

  signals:
    // Something failed while a request was answered (the guest got a 500).
    void exceptionRaised(std::exception_ptr error);

  private:
    struct PeerBudget {
        double tokens = kRequestsPerSecond;
        std::int64_t lastRefill = 0;
        std::deque<std::int64_t> wishes;  // times of lined-up wishes, last hour
    };

    HttpResponse handle(const HttpRequest& request);
    HttpResponse page();
    HttpResponse state(const QString& guest);
    HttpResponse search(const QString& text);
    HttpResponse wish(const HttpRequest& request);
    bool takeRequestToken(const QHostAddress& peer);
    bool keyMatches(const QString& given) const;
    void sweepPeers();

    JukeboxEngine& m_engine;
    GuestWishes m_wishes;
    GuestHttpServer m_http;
    GuestWishes::Clock m_clock;
    QByteArray m_keyDigest;  // SHA-256 of the key; empty while off
    QString m_url;
    quint16 m_port = 0;
    QHash<QHostAddress, PeerBudget> m_peers;
    QTimer m_sweep;
};

}  // namespace sonavik
