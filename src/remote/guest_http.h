#pragma once
// A small HTTP/1.1 server on the GUI thread's event loop, for the guests'
// page. It serves only what that page needs and bounds everything a client
// can send before anything else sees it: the request line and headers
// (8 kB together), the body (4 kB, by Content-Length only), the number of
// connections (in all and per address), the time a request may take to
// arrive and a connection may idle, and the answers waiting for a client
// that does not read. A request over a bound or out of form gets a 4xx and
// its connection is closed; nothing reaches the handler then.
//
// Qt HttpServer 6.4 reads a whole request, however long, before its
// handler can look at it, and cpp-httplib would run the handlers on threads
// of its own; the lists belong to the GUI thread, so this one stays small
// and runs there.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>

#include <exception>
#include <functional>
#include <vector>

class QTcpServer;

namespace sonavik {

struct HttpRequest {
    QByteArray method;       // as sent: "GET", "POST" …
    QByteArray path;         // the target before '?', as sent (not decoded)
    QByteArray query;        // the target after '?', as sent (not decoded)
    QByteArray contentType;  // lower case, without parameters; empty when not sent
    QByteArray body;
    QHostAddress peer;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // beside those every answer carries
};

class GuestHttpServer : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxHeadBytes = 8 * 1024;  // request line and headers
    static constexpr int kMaxTargetBytes = 2 * 1024;
    static constexpr int kMaxBodyBytes = 4 * 1024;
    static constexpr int kMaxHeaders = 64;
    static constexpr int kMaxConnections = 128;
    static constexpr int kMaxConnectionsPerPeer = 16;
    static constexpr int kMaxRequestsPerConnection = 1000;
    static constexpr int kRequestTimeoutMs = 10000;  // from a request's first byte to its end
    static constexpr int kIdleTimeoutMs = 30000;     // between requests
    static constexpr qint64 kMaxUnsentBytes = 256 * 1024;

    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit GuestHttpServer(Handler handler, QObject* parent = nullptr);
    ~GuestHttpServer() override;

    // Listens on `address` at `port`, else at the next free one of the 20
    // ports after it (port 0: one the system picks). Returns the port; 0 when
    // none was free. Listening again first closes.
    quint16 listen(const QHostAddress& address, quint16 port);
    // Stops listening and drops every connection at once; the handler is not
    // called again until listen().
    void close();
    bool isListening() const;
    int connectionCount() const { return static_cast<int>(m_connections.size()); }

    // The text of a status code's line ("Not Found").
    static QByteArray reasonPhrase(int status);

  signals:
    // The handler threw; the client got a 500.
    void exceptionRaised(std::exception_ptr error);

  private:
    class Connection;
    friend class Connection;

    void acceptPending();
    void forget(Connection* connection);
    HttpResponse dispatch(const HttpRequest& request);

    Handler m_handler;
    QTcpServer* m_listener = nullptr;  // a child while listening
    std::vector<Connection*> m_connections;
};

// Decodes an application/x-www-form-urlencoded text (a query or a body):
// pairs split at '&', name and value at the first '=', '+' read as a blank,
// %XX as that byte. Fails (false) on a bad %-sequence, text that is not
// UTF-8, a name given twice, or more than `maxPairs` pairs; `out` then holds
// nothing useful.
bool decodeForm(const QByteArray& text, QList<QPair<QString, QString>>& out, int maxPairs = 16);

}  // namespace sonavik
