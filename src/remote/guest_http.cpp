/*
 * Implements GuestHttpServer: one Connection per accepted socket reads into a bounded buffer,
 * finds the blank line that ends a request's head, checks and parses the head, waits for the
 * Content-Length body, and hands the request to the server's dispatch, which calls the handler and
 * turns an exception into a 500. Each answer carries a fixed set of headers and a length; a final
 * answer marks the connection closing, half-closes it once written and throws away further input
 * until a linger timer ends it. The server owns the listener and the connection list, and
 * connections leave it through forget(). decodeForm is a separate helper for urlencoded text.
 */
#include "remote/guest_http.h"

#include <sys/socket.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace sonavik {

namespace {

constexpr int kPortsTried = 21;  // the port asked for and the 20 after it
// After a last answer the client has this long to close its side, and may
// send this much more, which is read and thrown away: closing with unread
// input would reset the connection and could cost the client the answer.
constexpr int kLingerMs = 2000;
constexpr qint64 kMaxDiscardedBytes = 1024 * 1024;

// The characters HTTP allows in a token, here a header name: letters, digits and the listed marks.
bool isTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Printable ASCII without blanks: what a request target may hold.
bool isTargetText(QByteArrayView text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// Strips only spaces and tabs, the blanks allowed around a header value.
QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t')) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) {
        text.chop(1);
    }
    return text;
}

// The refusal texts of this layer, for a person reading them in a browser.
QByteArray refusalText(int status) {
    // Statuses without a text of their own, such as 400, get the general one.
    switch (status) {
        case 408:
            return QStringLiteral("Die Anfrage kam nicht rechtzeitig an.").toUtf8();
        case 411:
            return QStringLiteral("Die Anfrage braucht eine Längenangabe.").toUtf8();
        case 413:
            return QStringLiteral("Die Anfrage ist zu groß.").toUtf8();
        case 414:
            return QStringLiteral("Die Adresse ist zu lang.").toUtf8();
        case 431:
            return QStringLiteral("Die Kopfzeilen sind zu groß.").toUtf8();
        case 500:
            return QStringLiteral("Interner Fehler.").toUtf8();
        default:
            return QStringLiteral("Ungültige Anfrage.").toUtf8();
    }
}

// '+' becomes a blank before %-decoding, so "a+b%2Bc" gives "a b+c"; a '%' not followed by two hex
// digits, as in "%4" or "%zz", fails the part.
std::optional<QString> decodeFormPart(QByteArrayView part) {
    QByteArray bytes = part.toByteArray();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto isHex = [&](qsizetype at) {
            return at < bytes.size() && std::isxdigit(static_cast<unsigned char>(bytes[at])) != 0;
        };
        if (bytes[i] == '+') {
            bytes[i] = ' ';
        } else if (bytes[i] == '%' && !(isHex(i + 1) && isHex(i + 2))) {
            return std::nullopt;
        }
    }
    bytes = QByteArray::fromPercentEncoding(bytes);
    // The decoded bytes must be UTF-8: a lone "%FF" fails.
    if (!QByteArrayView(bytes).isValidUtf8()) {
        return std::nullopt;
    }
    return QString::fromUtf8(bytes);
}

}  // namespace

// Empty pieces, as in "a=1&&b=2", are skipped and not counted; a piece without '=' has an empty
// value.
bool decodeForm(const QByteArray& text, QList<QPair<QString, QString>>& out, int maxPairs) {
    out.clear();
    if (text.isEmpty()) {
        return true;
    }
    for (const QByteArray& pair : text.split('&')) {
        if (pair.isEmpty()) {
            continue;
        }
        // The limit is checked before a pair is added, so with maxPairs 16 the 17th non-empty pair
        // fails.
        if (out.size() >= maxPairs) {
            return false;
        }
        const qsizetype equals = pair.indexOf('=');
        const std::optional<QString> name =
            decodeFormPart(QByteArrayView(pair).first(equals < 0 ? pair.size() : equals));
        const std::optional<QString> value =
            decodeFormPart(equals < 0 ? QByteArrayView() : QByteArrayView(pair).sliced(equals + 1));
        if (!name || !value) {
            return false;
        }
        // Names are compared after decoding, so "a=1&%61=2" counts as a repeat.
        const bool repeated = std::any_of(out.begin(), out.end(),
                                          [&](const auto& known) { return known.first == *name; });
        if (repeated) {
            return false;
        }
        out.append({*name, *value});
    }
    return true;
}

// One client's connection: reads requests one after the other (also when
// they come in one go), answers each through the server's handler, and
// closes on a refusal, a timeout or the client's wish.
class GuestHttpServer::Connection : public QObject {
  public:
    // The socket becomes this connection's child and the connection the server's, so deleting the
    // server frees both; the timer starts at once, so a client that sends nothing is dropped after
    // kRequestTimeoutMs.
    Connection(GuestHttpServer& server, QTcpSocket* socket)
        : QObject(&server), m_server(server), m_socket(socket), m_peer(socket->peerAddress()) {
        m_socket->setParent(this);
        // What the socket keeps beyond what is taken stays bounded as well.
        m_socket->setReadBufferSize(kMaxHeadBytes + kMaxBodyBytes);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { onTimeout(); });
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { process(); });
        // While closing, written bytes may complete the last answer and allow the half-close;
        // otherwise they may free room for a process() that paused on kMaxUnsentBytes.
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
            if (m_closing) {
                endSendingWhenWritten();
            } else {
                process();
            }
        });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { m_server.forget(this); });
        m_timer.start(kRequestTimeoutMs);
    }

    const QHostAddress& peer() const { return m_peer; }

    // Ends the connection at once; nothing more is read or answered.
    void drop() {
        m_closing = true;
        m_timer.stop();
        // Cutting the socket's signals first keeps abort() from calling back into process() or
        // forget().
        m_socket->disconnect(this);
        m_socket->abort();
    }

  private:
    // The loop serves requests that arrived together one after another, and returns when a head or
    // body is incomplete, the client is not reading, or the connection is closing.
    void process() {
        if (m_closing) {
            discardInput();
            return;
        }
        while (!m_closing) {
            if (m_socket->bytesToWrite() > kMaxUnsentBytes) {
                return;  // goes on once the client has read (bytesWritten)
            }
            // The buffer never grows past 8192 + 4096 = 12288 bytes, one head and one body at
            // their bounds.
            const qsizetype room = kMaxHeadBytes + kMaxBodyBytes - m_buffer.size();
            if (room > 0 && m_socket->bytesAvailable() > 0) {
                // The request timer restarts only when bytes come into an empty buffer, so a
                // request's time counts from its first byte.
                if (m_buffer.isEmpty() && !m_headDone) {
                    m_timer.start(kRequestTimeoutMs);  // a new request begins
                }
                m_buffer += m_socket->read(room);
            }
            if (!m_headDone && !readHead()) {
                return;
            }
            // For example a 200-byte head with Content-Length 50 waits until 250 bytes are
            // buffered.
            if (m_buffer.size() < m_headLength + m_bodyLength) {
                return;  // the rest of the body is still to come
            }
            m_request.body = m_buffer.mid(m_headLength, m_bodyLength);
            // Bytes past this request stay buffered as the start of the next one.
            m_buffer.remove(0, m_headLength + m_bodyLength);
            m_headDone = false;
            m_scanFrom = 0;
            // Counted before answering, so the 1000th request's answer already says close.
            ++m_served;
            const HttpResponse response = m_server.dispatch(m_request);
            if (m_closing) {
                return;  // the handler closed the server
            }
            answer(response, m_keepAlive && m_served < kMaxRequestsPerConnection);
            if (!m_closing) {
                // Idle timeout when nothing of a next request is buffered, request timeout when
                // part of it already is.
                m_timer.start(m_buffer.isEmpty() ? kIdleTimeoutMs : kRequestTimeoutMs);
            }
        }
    }

    // Looks for the end of the head; parses it once it is there. False while
    // it is incomplete or when the request was refused.
    bool readHead() {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n", m_scanFrom);
        if (end < 0) {
            // Resuming three bytes back finds an end split across reads: a 100-byte buffer ending
            // in "\r\n\r" is searched again from 97.
            m_scanFrom = std::max<qsizetype>(0, m_buffer.size() - 3);
            // No end within 8192 bytes: a request line that never ends or runs past the target
            // bound plus 32 bytes gets 414, anything else 431.
            if (m_buffer.size() >= kMaxHeadBytes) {
                const qsizetype lineEnd = m_buffer.indexOf("\r\n");
                refuse(lineEnd < 0 || lineEnd > kMaxTargetBytes + 32 ? 414 : 431);
            }
            return false;
        }
        // The buffer may hold up to 12288 bytes, so an end is also found past the head bound: one
        // at 8190 makes 8194 bytes and is refused.
        if (end + 4 > kMaxHeadBytes) {
            refuse(431);
            return false;
        }
        const int status = parseHead(QByteArrayView(m_buffer).first(end));
        if (status != 0) {
            refuse(status);
            return false;
        }
        m_headLength = end + 4;
        m_headDone = true;
        return true;
    }

    // Fills m_request from the head (without its blank line); returns 0, or
    // the status of the refusal.
    int parseHead(QByteArrayView head) {
        m_request = HttpRequest{};
        m_request.peer = m_peer;
        m_bodyLength = 0;
        QList<QByteArrayView> lines;
        // The head has no final CRLF, so the last line runs to its end; an empty head yields one
        // empty line and fails at the request line.
        for (qsizetype start = 0; start <= head.size();) {
            const qsizetype end = head.indexOf(QByteArrayView("\r\n"), start);
            const qsizetype stop = end < 0 ? head.size() : end;
            lines.append(head.sliced(start, stop - start));
            start = stop + 2;
        }
        // Exactly one space between the three parts: "GET  / HTTP/1.1" splits into four and gets
        // 400.
        const QList<QByteArray> parts = lines.front().toByteArray().split(' ');
        if (parts.size() != 3) {
            return 400;
        }
        const QByteArray& method = parts[0];
        const QByteArray& target = parts[1];
        const QByteArray& version = parts[2];
        if (method.isEmpty() || method.size() > 16 ||
            !std::all_of(method.begin(), method.end(),
                         [](char c) { return c >= 'A' && c <= 'Z'; })) {
            return 400;
        }
        // Length is checked before form, so an over-long target gets 414 rather than 400.
        if (target.size() > kMaxTargetBytes) {
            return 414;
        }
        if (!target.startsWith('/') || !isTargetText(target)) {
            return 400;
        }
        if (version != "HTTP/1.1" && version != "HTTP/1.0") {
            return 400;
        }
        // Header lines are all lines but the request line.
        if (lines.size() - 1 > kMaxHeaders) {
            return 431;
        }
        m_request.method = method;
        const qsizetype question = target.indexOf('?');
        m_request.path = question < 0 ? target : target.first(question);
        m_request.query = question < 0 ? QByteArray() : target.sliced(question + 1);
        // HTTP/1.1 keeps the connection by default, HTTP/1.0 closes it; a Connection header below
        // may change that.
        m_keepAlive = version == "HTTP/1.1";

        bool lengthSeen = false;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArrayView line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !isToken(line.first(colon))) {
                return 400;  // also a folded line, which begins with a blank
            }
            const QByteArray name = line.first(colon).toByteArray().toLower();
            const QByteArrayView value = trimmed(line.sliced(colon + 1));
            if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\0'; })) {
                return 400;
            }
            if (name == "content-length") {
                // At most 12 digits keeps toLongLong within range before the 4096-byte bound; a
                // second Content-Length, even an equal one, gets 400.
                const bool digits = !value.isEmpty() && value.size() <= 12 &&
                                    std::all_of(value.begin(), value.end(),
                                                [](char c) { return c >= '0' && c <= '9'; });
                if (lengthSeen || !digits) {
                    return 400;
                }
                const qlonglong length = value.toLongLong();
                if (length > kMaxBodyBytes) {
                    return 413;
                }
                lengthSeen = true;
                m_bodyLength = static_cast<qsizetype>(length);
            } else if (name == "transfer-encoding") {
                return 411;
            } else if (name == "connection") {
                // Each comma-separated option is read in turn: "close" ends keep-alive,
                // "keep-alive" turns it on only for HTTP/1.0.
                for (const QByteArray& option : value.toByteArray().split(',')) {
                    const QByteArray word = trimmed(option).toByteArray().toLower();
                    if (word == "close") {
                        m_keepAlive = false;
                    } else if (word == "keep-alive" && version == "HTTP/1.0") {
                        m_keepAlive = true;
                    }
                }
            } else if (name == "content-type") {
                // Parameters are dropped: "Text/Plain; charset=utf-8" becomes "text/plain".
                const qsizetype semicolon = value.indexOf(';');
                m_request.contentType =
                    trimmed(semicolon < 0 ? value : value.first(semicolon)).toByteArray().toLower();
            }
        }
        return 0;
    }

    // Every refusal closes the connection after its answer.
    void refuse(int status) {
        HttpResponse response;
        response.status = status;
        response.body = refusalText(status);
        answer(response, false);
    }

    // Content-Length is always sent, so a client on a kept connection can tell where each answer
    // ends; the handler's headers follow the fixed ones.
    void answer(const HttpResponse& response, bool keepOpen) {
        QByteArray out;
        out.reserve(512 + response.body.size());
        out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
               reasonPhrase(response.status) + "\r\n";
        out += "Content-Type: " + response.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        // Nothing here is kept by a browser or a proxy: the key is in the address.
        out +=
            "Cache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "X-Frame-Options: DENY\r\n";
        for (const auto& [name, value] : response.headers) {
            out += name + ": " + value + "\r\n";
        }
        out += keepOpen ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        out += response.body;
        m_socket->write(out);
        // A final answer starts the linger: input is discarded and the write side shuts once the
        // answer is out.
        if (!keepOpen) {
            m_closing = true;
            m_timer.start(kLingerMs);  // then the connection ends, read or not
            discardInput();
            endSendingWhenWritten();
        }
    }

    // Once the last answer is out, tells the client that nothing more comes
    // (its read ends); the connection ends when the client closes its side.
    void endSendingWhenWritten() {
        // Runs again on each bytesWritten until nothing is left to send.
        if (m_socket->bytesToWrite() == 0 && m_socket->state() == QAbstractSocket::ConnectedState) {
            ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
        }
    }

    // More than kMaxDiscardedBytes thrown away in all ends the connection at once.
    void discardInput() {
        const qint64 available = m_socket->bytesAvailable();
        m_discarded += available;
        m_socket->skip(available);
        if (m_discarded > kMaxDiscardedBytes) {
            drop();
            m_server.forget(this);
        }
    }

    // A connection that is closing or has nothing of a request is dropped without an answer; a
    // request cut short gets 408 and then the linger.
    void onTimeout() {
        if (m_closing || (m_buffer.isEmpty() && !m_headDone)) {
            drop();
            m_server.forget(this);
            return;
        }
        refuse(408);
    }

    GuestHttpServer& m_server;
    QTcpSocket* m_socket;
    QHostAddress m_peer;
    QTimer m_timer;
    QByteArray m_buffer;
    // Where the search for the head's end resumes in m_buffer.
    qsizetype m_scanFrom = 0;
    HttpRequest m_request;
    bool m_headDone = false;
    qsizetype m_headLength = 0;
    qsizetype m_bodyLength = 0;
    bool m_keepAlive = false;
    bool m_closing = false;
    qint64 m_discarded = 0;
    int m_served = 0;
};

GuestHttpServer::GuestHttpServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {}

GuestHttpServer::~GuestHttpServer() {
    close();
}

quint16 GuestHttpServer::listen(const QHostAddress& address, quint16 port) {
    close();
    // Owned here until it listens; then by this object, as its child.
    auto listener = std::make_unique<QTcpServer>();
    for (int i = 0; i < kPortsTried; ++i) {
        // Port 0 is tried once with a system-chosen port; otherwise port to port+20, stopping
        // above 65535, so 65530 tries six ports.
        const int candidate = port == 0 ? 0 : port + i;
        if (candidate > 65535) {
            break;
        }
        // On success the listener becomes a child; on failure the unique_ptr deletes it when
        // listen returns.
        if (listener->listen(address, static_cast<quint16>(candidate))) {
            listener->setParent(this);
            m_listener = listener.release();
            connect(m_listener, &QTcpServer::newConnection, this, &GuestHttpServer::acceptPending);
            return m_listener->serverPort();
        }
        if (port == 0) {
            break;
        }
    }
    return 0;
}

void GuestHttpServer::close() {
    if (m_listener != nullptr) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener->disconnect(this);
        m_listener = nullptr;
    }
    // The list is emptied first, so a forget() reached while dropping finds nothing to remove.
    const std::vector<Connection*> connections = std::exchange(m_connections, {});
    for (Connection* connection : connections) {
        connection->drop();
        connection->deleteLater();
    }
}

bool GuestHttpServer::isListening() const {
    return m_listener != nullptr && m_listener->isListening();
}

void GuestHttpServer::acceptPending() {
    if (m_listener == nullptr) {
        return;
    }
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        const QHostAddress peer = socket->peerAddress();
        const auto fromPeer = std::count_if(m_connections.begin(), m_connections.end(),
                                            [&](const Connection* c) { return c->peer() == peer; });
        // Over either cap the socket is aborted at once: with 16 connections from one address its
        // 17th is refused.
        if (static_cast<int>(m_connections.size()) >= kMaxConnections ||
            fromPeer >= kMaxConnectionsPerPeer) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections.push_back(new Connection(*this, socket));  // a child of this server
    }
}

void GuestHttpServer::forget(Connection* connection) {
    const auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    // Only a listed connection is dropped and deleted, so a second call for the same one does
    // nothing.
    if (it != m_connections.end()) {
        m_connections.erase(it);
        connection->drop();
        connection->deleteLater();
    }
}

HttpResponse GuestHttpServer::dispatch(const HttpRequest& request) {
    try {
        return m_handler(request);
    } catch (...) {
        emit exceptionRaised(std::current_exception());
        HttpResponse response;
        response.status = 500;
        response.body = refusalText(500);
        return response;
    }
}

QByteArray GuestHttpServer::reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        // Codes not listed get the phrase "Status".
        default:
            return "Status";
    }
}

}  // namespace sonavik
