/*
 * Answers every HTTP request the small server hands over. handle first charges the client address
 * a request token, then decodes the query and checks the key k against the stored SHA-256 digest;
 * only then does it route by path to the page, the state, the search or the wish. start takes the
 * address and port from the environment, opens the server, makes a fresh key and builds the
 * address shown to the host. stop closes the server and empties the key digest, the peer budgets
 * and the song ids, so nothing from one session works in the next. The per-address budgets in
 * m_peers are shared by the rate limit, the hourly wish limit and the sweep timer.
 */
#include "remote/guest_service.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <chrono>

#include "engine/jukebox_engine.h"
#include "remote/guest_page.h"

namespace sonavik {

namespace {

// One hour in milliseconds; wish times older than this no longer count against a client address.
constexpr std::int64_t kHourMs = 60 * 60 * 1000;
constexpr int kSweepIntervalMs = 60 * 1000;
// Above this many known addresses, takeRequestToken sweeps before adding another, so the map is
// thinned between timer ticks too and not only once a minute.
constexpr qsizetype kPeersBeforeSweep = 4096;
// 16 random bytes give the 128-bit key. Base64url without padding turns them into 22 URL-safe
// characters.
constexpr int kKeyBytes = 16;

const QByteArray kJson = "application/json; charset=utf-8";
const QByteArray kText = "text/plain; charset=utf-8";

// The steady clock does not jump when the wall clock is set, so token refills and hour windows
// measure real elapsed time.
std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where the service listens, and the address the guests are given.
struct Endpoint {
    // The address the server binds to; it may be an any-address.
    QHostAddress listen;
    // The address put into the guests' URL. It differs from listen when listen is an any-address.
    QHostAddress shown;
    quint16 port = GuestService::kDefaultPort;
};

// True inside the three private IPv4 blocks 10/8, 172.16/12 and 192.168/16.
bool isPrivateIpv4(const QHostAddress& address) {
    return address.isInSubnet(QHostAddress(QStringLiteral("10.0.0.0")), 8) ||
           address.isInSubnet(QHostAddress(QStringLiteral("172.16.0.0")), 12) ||
           address.isInSubnet(QHostAddress(QStringLiteral("192.168.0.0")), 16);
}

// The machine's address in the local network: an IPv4 address of an
// interface that is up, not the loopback and not a tunnel; a private one
// (home and party networks) before any other. Null when there is none.
QHostAddress lanAddress() {
    QHostAddress other;
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        const QNetworkInterface::InterfaceFlags flags = nic.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack) ||
            flags.testFlag(QNetworkInterface::IsPointToPoint)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
            const QHostAddress address = entry.ip();
            // Link-local addresses are skipped as well as every non-IPv4 address.
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLinkLocal()) {
                continue;
            }
            if (isPrivateIpv4(address)) {
                return address;
            }
            if (other.isNull()) {
                other = address;
            }
        }
    }
    return other;
}

// The one place that reads SONAVIK_GUEST_ADDRESS and SONAVIK_GUEST_PORT.
Endpoint endpointFromEnvironment() {
    Endpoint endpoint;
    const QString port = qEnvironmentVariable("SONAVIK_GUEST_PORT").trimmed();
    // An unset or blank variable keeps kDefaultPort. A set one must parse as a whole unsigned
    // number no larger than 65535, so "80x" or "70000" throws GuestServiceError.
    if (!port.isEmpty()) {
        bool ok = false;
        const uint value = port.toUInt(&ok);
        if (!ok || value > 65535) {
            throw GuestServiceError(
                QStringLiteral("SONAVIK_GUEST_PORT ist keine gültige Portnummer: „%1“")
                    .arg(port)
                    .toStdString());
        }
        endpoint.port = static_cast<quint16>(value);
    }
    const QString address = qEnvironmentVariable("SONAVIK_GUEST_ADDRESS").trimmed();
    if (!address.isEmpty()) {
        if (!endpoint.listen.setAddress(address)) {
            throw GuestServiceError(
                QStringLiteral("SONAVIK_GUEST_ADDRESS ist keine gültige Adresse: „%1“")
                    .arg(address)
                    .toStdString());
        }
        // An any-address accepts connections on every interface but is no destination a phone can
        // open, so the URL shows the LAN address instead.
        const bool anyAddress = endpoint.listen == QHostAddress::Any ||
                                endpoint.listen == QHostAddress::AnyIPv4 ||
                                endpoint.listen == QHostAddress::AnyIPv6;
        endpoint.shown = anyAddress ? lanAddress() : endpoint.listen;
    } else {
        endpoint.listen = lanAddress();
        endpoint.shown = endpoint.listen;
    }
    // Reached with a null shown address when no usable interface exists, whether or not an address
    // was configured.
    if (endpoint.shown.isNull()) {
        throw GuestServiceError(
            "Kein Netzwerk gefunden – die Gäste erreichen diesen Rechner nicht");
    }
    return endpoint;
}

// fillRange writes four quint32 words from the system generator; their 16 bytes are then read as a
// byte array for encoding.
QByteArray newKey() {
    std::array<quint32, kKeyBytes / 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.data()), kKeyBytes)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray digest(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

// Returns the first value for name, or a null QString when the name is absent, so a missing
// parameter behaves like an empty one in every check that follows.
QString formValue(const QList<QPair<QString, QString>>& form, const QString& name) {
    for (const auto& [key, value] : form) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

// A browser's own id: 8 to 64 letters, digits, '-' or '_'.
bool isGuestId(const QString& id) {
    // The 32 hex characters the page's script produces fall within this range.
    return id.size() >= 8 && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](QChar c) {
               return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                      (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
           });
}

// Serialises compactly; status defaults to 200 for ordinary answers.
HttpResponse json(const QJsonObject& object, int status = 200) {
    HttpResponse response;
    response.status = status;
    response.contentType = kJson;
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

// A refusal: JSON for the page's script, plain text for a person.
HttpResponse refusal(int status, const QString& text, bool forScript) {
    // Paths under /api/ are fetched by the script, which reads the error field of a JSON body and
    // shows it to the guest. Other paths get the sentence as plain text.
    if (forScript) {
        return json(QJsonObject{{QStringLiteral("error"), text}}, status);
    }
    HttpResponse response;
    response.status = status;
    response.contentType = kText;
    response.body = text.toUtf8();
    return response;
}

// The Allow header names the one method the path accepts.
HttpResponse methodNotAllowed(const QByteArray& allowed, bool forScript) {
    HttpResponse response =
        refusal(405, QStringLiteral("Diese Anfrage ist hier nicht erlaubt."), forScript);
    response.headers.append(qMakePair(QByteArray("Allow"), allowed));
    return response;
}

}  // namespace

// The server calls back into handle for each request. Both m_wishes and m_clock start on the
// steady clock until setClock replaces them.
GuestService::GuestService(JukeboxEngine& engine, QObject* parent)
    : QObject(parent),
      m_engine(engine),
      m_wishes(engine),
      m_http([this](const HttpRequest& request) { return handle(request); }),
      m_clock(steadyMs) {
    // Forwards failures raised while answering a request, so the owner learns of answers that
    // ended in a 500.
    connect(&m_http, &GuestHttpServer::exceptionRaised, this, &GuestService::exceptionRaised);
    // Kept also while the service is off, so that a song played before it
    // was switched on still counts as played.
    connect(&m_engine, &JukeboxEngine::songStarted, this,
            [this] { m_wishes.noteStarted(m_engine.currentEntry()); });
    // The timer runs only between start and stop; each tick drops the budgets of quiet addresses.
    m_sweep.setInterval(kSweepIntervalMs);
    connect(&m_sweep, &QTimer::timeout, this, &GuestService::sweepPeers);
}

GuestService::~GuestService() {
    stop();
}

// The service's budgets and the wishes' replay block must read the same clock, or a test that
// advances time would see them disagree.
void GuestService::setClock(GuestWishes::Clock clock) {
    m_clock = clock;
    m_wishes.setClock(std::move(clock));
}

void GuestService::start() {
    // Calling stop first makes a second start a full restart: the old server closes and the old
    // key stops matching before the new one exists.
    stop();
    const Endpoint endpoint = endpointFromEnvironment();
    // listen returns the port actually bound, or 0 when none could be bound.
    const quint16 port = m_http.listen(endpoint.listen, endpoint.port);
    if (port == 0) {
        throw GuestServiceError(QStringLiteral("Kein freier Port ab %1 – Gästewünsche sind aus")
                                    .arg(endpoint.port)
                                    .toStdString());
    }
    // Only the digest is kept for checking; the key itself survives only inside m_url.
    const QByteArray key = newKey();
    m_keyDigest = digest(key);
    m_port = port;
    const QString host = endpoint.shown.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + endpoint.shown.toString() + QLatin1Char(']')
                             : endpoint.shown.toString();
    m_url = QStringLiteral("http://%1:%2/?k=%3").arg(host).arg(port).arg(QString::fromLatin1(key));
    // Song ids from before the restart are dropped, so a page from an earlier session cannot wish
    // with them.
    m_wishes.renewIds();
    m_sweep.start();
}

void GuestService::stop() {
    m_http.close();
    m_sweep.stop();
    // With the digest empty, keyMatches refuses every key, an empty one included.
    m_keyDigest.clear();
    m_url.clear();
    m_port = 0;
    m_peers.clear();
    m_wishes.renewIds();
}

bool GuestService::keyMatches(const QString& given) const {
    // While off, nothing matches, so a missing or empty k never passes.
    if (m_keyDigest.isEmpty()) {
        return false;
    }
    // Digests of equal length, compared without an early end, so that the
    // time taken says nothing about how much of the key was right.
    const QByteArray other = digest(given.toUtf8());
    // Both sides are 32-byte SHA-256 digests, so indexing other up to m_keyDigest.size() stays in
    // range whatever length the given key has.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < m_keyDigest.size(); ++i) {
        difference |= static_cast<unsigned char>(m_keyDigest[i] ^ other[i]);
    }
    return difference == 0;
}

bool GuestService::takeRequestToken(const QHostAddress& peer) {
    // An entry this sweep removes was rested for at least a second and would have refilled to full
    // anyway, so recreating it below gives the same budget.
    if (m_peers.size() > kPeersBeforeSweep) {
        sweepPeers();
    }
    const std::int64_t now = m_clock();
    auto it = m_peers.find(peer);
    // A first request from an address starts with a full bucket of kRequestsPerSecond tokens.
    if (it == m_peers.end()) {
        it = m_peers.insert(peer, PeerBudget{});
        it->lastRefill = now;
    }
    PeerBudget& budget = *it;
    // Tokens refill continuously at kRequestsPerSecond per second. After 250 ms, 250 × 10 / 1000 =
    // 2.5 tokens come back, capped at 10 in total. A clock that ran backwards gives a negative
    // refill, which max clamps to zero.
    const double refill = static_cast<double>(now - budget.lastRefill) * kRequestsPerSecond / 1000;
    budget.tokens = std::min(kRequestsPerSecond, budget.tokens + std::max(0.0, refill));
    budget.lastRefill = now;
    // Tokens are fractional and a request needs one whole token: 0.7 tokens refuse the request,
    // while 1.2 allow it and leave 0.2.
    if (budget.tokens < 1) {
        return false;
    }
    budget.tokens -= 1;
    return true;
}

// Drops an address only when forgetting it changes nothing. A second since its last refill means
// its bucket would be full again, and a wish within the last hour must stay counted for the hourly
// limit.
void GuestService::sweepPeers() {
    const std::int64_t now = m_clock();
    m_peers.removeIf([&](const auto& peer) {
        const PeerBudget& budget = peer.value();
        const bool rested = now - budget.lastRefill >= 1000;
        const bool noRecentWish = budget.wishes.empty() || now - budget.wishes.back() >= kHourMs;
        return rested && noRecentWish;
    });
}

// The rate limit comes first, so even malformed or keyless requests cost a token. The key check
// comes before routing, so without the key an unknown path answers 403, not 404.
HttpResponse GuestService::handle(const HttpRequest& request) {
    const bool forScript = request.path.startsWith("/api/");
    if (!takeRequestToken(request.peer)) {
        HttpResponse response =
            refusal(429, QStringLiteral("Zu viele Anfragen – bitte kurz warten."), forScript);
        // One second refills the whole bucket, so the client may retry after it.
        response.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
        return response;
    }
    QList<QPair<QString, QString>> query;
    // The key arrives in the query string for every path. That includes the POST to /api/wish,
    // where the script puts k in the URL and the form body carries only id and g.
    if (!decodeForm(request.query, query)) {
        return refusal(400, QStringLiteral("Ungültige Anfrage."), forScript);
    }
    if (!keyMatches(formValue(query, QStringLiteral("k")))) {
        return refusal(403, QStringLiteral("Zugang verweigert – bitte den QR-Code neu scannen."),
                       forScript);
    }
    const bool get = request.method == "GET";
    if (request.path == "/") {
        return get ? page() : methodNotAllowed("GET", false);
    }
    if (request.path == "/api/state") {
        if (!get) {
            return methodNotAllowed("GET", true);
        }
        const QString guest = formValue(query, QStringLiteral("g"));
        // The guest id is optional here: without one, the answer simply has no own wishes. A
        // present but malformed id is refused.
        if (!guest.isEmpty() && !isGuestId(guest)) {
            return refusal(400, QStringLiteral("Ungültige Anfrage."), true);
        }
        return state(guest);
    }
    if (request.path == "/api/search") {
        if (!get) {
            return methodNotAllowed("GET", true);
        }
        const QString text = formValue(query, QStringLiteral("q"));
        // Mirrors the maxlength of 100 on the page's search input.
        if (static_cast<std::size_t>(text.size()) > kMaxSearchLength) {
            return refusal(400, QStringLiteral("Der Suchtext ist zu lang."), true);
        }
        return search(text);
    }
    if (request.path == "/api/wish") {
        return request.method == "POST" ? wish(request) : methodNotAllowed("POST", true);
    }
    // Unknown paths answer in the caller's format: JSON under /api/, text elsewhere.
    return refusal(404, QStringLiteral("Diese Seite gibt es nicht."), forScript);
}

HttpResponse GuestService::page() {
    HttpResponse response;
    response.contentType = "text/html; charset=utf-8";
    response.body = renderGuestPage(m_wishes.nowPlayingTitle(), m_wishes.nextTitles(kNextShown));
    // The policy is sent only with the HTML page; the JSON answers run no script.
    response.headers.append(
        qMakePair(QByteArray("Content-Security-Policy"), guestPageSecurityPolicy()));
    return response;
}

HttpResponse GuestService::state(const QString& guest) {
    QJsonArray next;
    for (const QString& title : m_wishes.nextTitles(kNextShown)) {
        next.append(title);
    }
    QJsonArray mine;
    if (!guest.isEmpty()) {
        for (const GuestWishes::Waiting& song : m_wishes.waitingFor(guest)) {
            mine.append(QJsonObject{{QStringLiteral("title"), song.title},
                                    {QStringLiteral("place"), static_cast<qint64>(song.place)}});
        }
    }
    return json(QJsonObject{
        {QStringLiteral("now"), m_wishes.nowPlayingTitle()},
        {QStringLiteral("next"), next},
        {QStringLiteral("mine"), mine},
    });
}

// Empty or whitespace-only text searches nothing and answers an empty list with more false. note
// is empty for a song that may be wished, and the script shows a wish button exactly when note is
// empty.
HttpResponse GuestService::search(const QString& text) {
    bool more = false;
    QJsonArray results;
    if (!text.trimmed().isEmpty()) {
        for (const GuestWishes::Found& song : m_wishes.search(text.trimmed(), more)) {
            results.append(QJsonObject{{QStringLiteral("id"), song.id},
                                       {QStringLiteral("title"), song.title},
                                       {QStringLiteral("note"), refusalSentence(song.refusal)}});
        }
    }
    return json(QJsonObject{{QStringLiteral("results"), results}, {QStringLiteral("more"), more}});
}

HttpResponse GuestService::wish(const HttpRequest& request) {
    // A body in any other content type is refused with 415 before it is decoded.
    if (request.contentType != "application/x-www-form-urlencoded") {
        return refusal(415, QStringLiteral("Ungültige Anfrage."), true);
    }
    QList<QPair<QString, QString>> form;
    if (!decodeForm(request.body, form)) {
        return refusal(400, QStringLiteral("Ungültige Anfrage."), true);
    }
    const QString id = formValue(form, QStringLiteral("id"));
    const QString guest = formValue(form, QStringLiteral("g"));
    // Ids from idOf are 16 characters long, so an empty id or one over 32 cannot name a song. The
    // guest id must be valid here, unlike in state, because the wish is filed under it.
    if (id.isEmpty() || id.size() > 32 || !isGuestId(guest)) {
        return refusal(400, QStringLiteral("Ungültige Anfrage."), true);
    }
    // takeRequestToken in handle has already created this entry, so operator[] finds it rather
    // than adding one.
    PeerBudget& budget = m_peers[request.peer];
    const std::int64_t now = m_clock();
    // Wish times are pushed in order, so dropping from the front while older than an hour leaves
    // exactly the last hour's wishes. With 30 left, the 31st is refused until the oldest ages out.
    while (!budget.wishes.empty() && now - budget.wishes.front() >= kHourMs) {
        budget.wishes.pop_front();
    }
    if (budget.wishes.size() >= static_cast<std::size_t>(kWishesPerHour)) {
        return refusal(
            429, QStringLiteral("Von diesem Gerät kamen in der letzten Stunde zu viele Wünsche."),
            true);
    }
    const GuestWishes::Result result = m_wishes.wish(id, guest);
    // UnknownSong (the id is void or the song left the pool) answers 404. The other refusals
    // concern the song's or the guest's current state and answer 409.
    switch (result.refusal) {
        case WishRefusal::None:
            break;
        case WishRefusal::UnknownSong:
            return refusal(404, refusalSentence(result.refusal), true);
        default:
            return refusal(409, refusalSentence(result.refusal), true);
    }
    // Only a wish that was lined up is counted, so refused attempts do not use up the hourly
    // allowance.
    budget.wishes.push_back(now);
    return json(QJsonObject{{QStringLiteral("title"), result.title},
                            {QStringLiteral("place"), static_cast<qint64>(result.place)}});
}

}  // namespace sonavik
