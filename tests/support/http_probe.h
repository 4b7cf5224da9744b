#pragma once
// A raw HTTP client for tests of the guests' service: sends exactly the
// bytes given (so malformed requests reach the server as they are) over a
// new connection from a chosen local address, and reads one answer, with
// bounded waits on the event loop.
#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

#include "support/event_wait.h"

namespace sonavik::test {

struct HttpReply {
    int status = 0;   // 0: no answer
    QByteArray head;  // status line and headers
    QByteArray body;
    bool closed = false;  // the server closed the connection after it

    // A header's value (name in any case); empty when absent.
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.first(colon).trimmed().toLower() == name.toLower()) {
                return line.sliced(colon + 1).trimmed();
            }
        }
        return {};
    }
};

// One connection to the server on 127.0.0.1:`port`.
class HttpProbe {
  public:
    explicit HttpProbe(quint16 port, const QHostAddress& from = QHostAddress::LocalHost)
        : m_socket(std::make_unique<QTcpSocket>()) {
        if (from != QHostAddress::LocalHost) {
            m_socket->bind(from);
        }
        m_socket->connectToHost(QHostAddress::LocalHost, port);
        waitUntil(
            [this] {
                return m_socket->state() == QAbstractSocket::ConnectedState ||
                       m_socket->state() == QAbstractSocket::UnconnectedState;
            },
            5000);
    }

    bool connected() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

    // Sends `raw` and reads one answer on this connection.
    HttpReply exchange(const QByteArray& raw, int timeoutMs = 5000) {
        m_socket->write(raw);
        return read(timeoutMs);
    }

    // Reads one answer (already sent for, or the next of several).
    HttpReply read(int timeoutMs = 5000) {
        HttpReply reply;
        const auto complete = [&] {
            m_buffer += m_socket->readAll();
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                return m_socket->state() == QAbstractSocket::UnconnectedState;
            }
            reply.head = m_buffer.first(end);
            const qsizetype length = reply.header("Content-Length").toLongLong();
            return m_buffer.size() >= end + 4 + length ||
                   m_socket->state() == QAbstractSocket::UnconnectedState;
        };
        waitUntil(complete, timeoutMs);
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return reply;
        }
        reply.head = m_buffer.first(end);
        const qsizetype length = reply.header("Content-Length").toLongLong();
        reply.body = m_buffer.mid(end + 4, length);
        m_buffer.remove(0, end + 4 + length);
        const QList<QByteArray> statusLine = reply.head.split(' ');
        reply.status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
        if (reply.header("Connection") == "close") {
            waitUntil([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; },
                      timeoutMs);
        }
        reply.closed = m_socket->state() == QAbstractSocket::UnconnectedState;
        return reply;
    }

    // Whether the server has closed this connection (waits at most `timeoutMs`).
    bool closedByServer(int timeoutMs = 5000) {
        return waitUntil(
            [this] {
                m_socket->readAll();
                return m_socket->state() == QAbstractSocket::UnconnectedState;
            },
            timeoutMs);
    }

  private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_buffer;
};

// A GET request for `target` (path and query).
inline QByteArray getRequest(const QByteArray& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A form POST of `body` to `target`.
inline QByteArray postRequest(const QByteArray& target, const QByteArray& body,
                              const QByteArray& type = "application/x-www-form-urlencoded") {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

}  // namespace sonavik::test
