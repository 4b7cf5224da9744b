// The guests' service over the loopback network, in process: the engine on
// fake devices, the service listening on 127.0.0.1, and raw requests, so
// that malformed ones reach it exactly as sent. Time for the rate limits and
// the replay block is the test's own clock.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <QRegularExpression>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/entry.h"
#include "engine/jukebox_engine.h"
#include "remote/guest_http.h"
#include "remote/guest_service.h"
#include "support/fake_media_device.h"
#include "support/http_probe.h"
#include "support/scratch.h"

using namespace sonavik;
using sonavik::test::getRequest;
using sonavik::test::HttpProbe;
using sonavik::test::HttpReply;
using sonavik::test::postRequest;

namespace fs = std::filesystem;

namespace {

using Titles = std::vector<std::string>;
// The guest id every wish carries unless a test passes another, such as "anderergast" for a second
// browser; the refusal rows splice it into their form bodies as well.
const QByteArray kGuest = "gast0000aaaa";
// The folder the songs lie in; guests must never see its name.
constexpr const char* kSecretFolder = "Geheimordner";

// The engine with songs in its pool, and the service switched on.
struct Party {
    // Serves as HOME and holds the song files; guestsSeeTitlesOnly checks that its path never
    // reaches a reply.
    QTemporaryDir dir;
    // Does not own the device: the unique_ptr is moved into the engine, so this raw pointer is
    // taken before the move.
    test::FakeMediaDevice* song = nullptr;
    // Pool and queue are passed to the engine by reference and are declared before it, so members
    // destroyed in reverse order outlive the engine.
    EntryListModel pool;
    EntryListModel queue;
    std::unique_ptr<JukeboxEngine> engine;
    // Built on *engine and declared after it, so it is destroyed before the engine it refers to.
    std::unique_ptr<GuestService> service;
    // The service's clock, moved by hand: each send adds 200, tests add 5000 for a fresh rate
    // budget and 60*60*1000 for an hour, so time passes only when a test says so.
    std::int64_t now = 1000000;
    // The current "k" value from the service's URL; start() overwrites it, so a copy taken earlier
    // is the void key of a previous switch-on.
    QByteArray key;

    explicit Party(const Titles& titles) {
        // HOME is pointed at the temporary folder before the engine exists.
        qputenv("HOME", dir.path().toUtf8());
        auto device = std::make_unique<test::FakeMediaDevice>();
        // The pointer must be read before std::move empties the unique_ptr.
        song = device.get();
        engine =
            std::make_unique<JukeboxEngine>(PlayerDevices{std::move(device), nullptr}, pool, queue);
        engine->start();
        for (const std::string& title : titles) {
            pool.add(entry(title));
        }
        // The service is built after the pool is filled and gets the test clock before start(), so
        // rate limits and the replay block count test time from the first request on.
        service = std::make_unique<GuestService>(*engine);
        service->setClock([this] { return now; });
        start();
    }

    // Creates an empty file for the title and returns an entry for it; the file name is "datei"
    // plus the hash of the title, so it says nothing of the title, while every path contains
    // kSecretFolder for the leak checks. Equal titles share one file.
    std::string entry(const std::string& title) const {
        const fs::path folder = fs::path(dir.path().toStdString()) / kSecretFolder;
        fs::create_directories(folder);
        const fs::path path =
            folder / ("datei" + std::to_string(std::hash<std::string>{}(title)) + ".mp3");
        // The temporary ofstream creates the file and closes it at the end of the statement.
        std::ofstream(path).flush();
        return MakeSongEntry(title, path.string());
    }

    void start() {
        // Each switch-on yields a URL whose "k" item is the key; the key is read back from it, not
        // from the service.
        service->start();
        key = QUrlQuery(QUrl(service->url())).queryItemValue(QStringLiteral("k")).toLatin1();
    }
    quint16 port() const { return service->port(); }

    // One request on a new connection; the clock moves on a little first,
    // so that only the tests of the rate limit meet it.
    HttpReply send(const QByteArray& raw) {
        // Every request through send moves the clock 200 on, so a row of requests never looks like
        // a burst unless a test sends them another way.
        now += 200;
        // A fresh connection per request keeps the per-address connection limit out of the way.
        return HttpProbe(port()).exchange(raw);
    }
    HttpReply get(const QByteArray& target) { return send(getRequest(target)); }
    // The result has the form path?k=KEY followed by more, so more must begin with "&".
    QByteArray withKey(const QByteArray& path, const QByteArray& more = {}) const {
        return path + "?k=" + key + more;
    }
    // A body that is not a JSON object gives an empty object, whose lookups then yield empty
    // values instead of failing.
    static QJsonObject json(const HttpReply& reply) {
        return QJsonDocument::fromJson(reply.body).object();
    }

    QJsonArray search(const QString& text) {
        // The text is percent-encoded, so blanks and non-ASCII letters arrive as one q value.
        const HttpReply reply = get(withKey("/api/search", "&q=" + QUrl::toPercentEncoding(text)));
        return json(reply)[QStringLiteral("results")].toArray();
    }
    // The id of the pool song with this title, as a guest finds it.
    QByteArray idOf(const std::string& title) {
        // Only an exact title match counts, since search also returns titles that merely contain
        // the text; no match returns an empty id, which tests check with isEmpty.
        for (const QJsonValue result : search(QString::fromStdString(title))) {
            if (result[QStringLiteral("title")].toString().toStdString() == title) {
                return result[QStringLiteral("id")].toString().toLatin1();
            }
        }
        return {};
    }
    HttpReply wish(const QByteArray& id, const QByteArray& guest = kGuest) {
        // A form POST with the id and guest as the body and the key in the query.
        return send(postRequest(withKey("/api/wish"), "id=" + id + "&g=" + guest));
    }

    Titles titles(const EntryListModel& list) const {
        Titles result;
        for (const std::string& e : list.entries()) {
            result.push_back(EntryTitle(e));
        }
        return result;
    }
    // Plays the queue's top (or a pool song) and lets the engine settle.
    void playNext() {
        // Events are processed so that queued engine work has run before the test looks at the
        // lists or the state.
        engine->playNext();
        QCoreApplication::processEvents();
    }
};

// The refusal rows rely on this order: index 2 is "Caesar", which refusals removes from the pool.
const Titles kSongs = {"Anton", "Berta", "Caesar", "Dora", "Emil", "Friedrich"};

// A form POST whose length is filled in once the placeholders are.
QByteArray postLater(const QByteArray& target, const QByteArray& body,
                     const QByteArray& type = "application/x-www-form-urlencoded") {
    // Replaces the computed length with the placeholder LEN, because later substitutions change
    // the body's size; for example "id=ID&g=gast0000aaaa" is 20 bytes, and 34 once ID becomes a
    // 16-letter id. It relies on postRequest writing exactly "Content-Length: N\r\n".
    return postRequest(target, body, type)
        .replace("Content-Length: " + QByteArray::number(body.size()) + "\r\n",
                 "Content-Length: LEN\r\n");
}

void fillInLength(QByteArray& request) {
    // The body begins after the first blank line; everything after it is counted. A request
    // without LEN is left as it is.
    const qsizetype bodyStart = request.indexOf("\r\n\r\n") + 4;
    request.replace("Content-Length: LEN",
                    "Content-Length: " + QByteArray::number(request.size() - bodyStart));
}

}  // namespace

class GuestServiceTest : public QObject {
    Q_OBJECT
  private slots:
    // Every Party listens on the loopback address with the port setting 0;
    // aTakenPortMeansTheNextFreeOne sets its own port through ScopedEnv.
    void initTestCase() {
        qputenv("SONAVIK_GUEST_ADDRESS", "127.0.0.1");
        qputenv("SONAVIK_GUEST_PORT", "0");
    }

    // --- Refusals: each a 4xx, and neither list changes -----------------------

    void refusals_data() {
        QTest::addColumn<QByteArray>("request");  // KEY, OLDKEY, ID, GONE stand for values
        QTest::addColumn<int>("burstBefore");     // requests sent at once before it
        QTest::addColumn<int>("status");

        // The body holds the ID placeholder and the default guest, so a wish request differs from
        // row to row only in its target.
        const QByteArray wishBody = "id=ID&g=" + kGuest;
        const auto wishWith = [&](const QByteArray& target) { return postLater(target, wishBody); };
        QTest::newRow("no key") << getRequest("/api/state") << 0 << 403;
        QTest::newRow("no key, page") << getRequest("/") << 0 << 403;
        QTest::newRow("no key, wish") << wishWith("/api/wish") << 0 << 403;
        QTest::newRow("empty key") << wishWith("/api/wish?k=") << 0 << 403;
        QTest::newRow("wrong key") << wishWith("/api/wish?k=AAAAAAAAAAAAAAAAAAAAAA") << 0 << 403;
        // KEY becomes the real key followed by "x": a key that starts with the right one must
        // still be refused.
        QTest::newRow("key with one more letter") << wishWith("/api/wish?k=KEYx") << 0 << 403;
        QTest::newRow("key of an earlier switch-on") << wishWith("/api/wish?k=OLDKEY") << 0 << 403;
        QTest::newRow("oversized body")
            << postLater("/api/wish?k=KEY", wishBody + "&x=" + QByteArray(5000, 'x')) << 0 << 413;
        // The body holds only "id=", so the 413 has to come from the announced length alone,
        // without waiting for the body; fillInLength finds no LEN and leaves it unchanged.
        QTest::newRow("huge body announced")
            << QByteArray("POST /api/wish?k=KEY HTTP/1.1\r\nContent-Length: 999999999\r\n\r\nid=")
            << 0 << 413;
        QTest::newRow("chunked body")
            << QByteArray(
                   "POST /api/wish?k=KEY HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "5\r\nid=ID\r\n0\r\n\r\n")
            << 0 << 411;
        QTest::newRow("headers too large")
            << QByteArray("GET /?k=KEY HTTP/1.1\r\nX-Fill: " + QByteArray(9000, 'f') + "\r\n\r\n")
            << 0 << 431;
        // A 3000-letter target is refused for its length (414), while 101 search letters in a
        // short target are refused later as bad input (400).
        QTest::newRow("address too long")
            << getRequest("/api/search?k=KEY&q=" + QByteArray(3000, 'a')) << 0 << 414;
        QTest::newRow("unknown path") << wishWith("/api/delete?k=KEY") << 0 << 404;
        QTest::newRow("path trying ..") << getRequest("/../../etc/passwd?k=KEY") << 0 << 404;
        // A path that would lead back to /api/wish once ".." is resolved still gets 404.
        QTest::newRow("wish path through ..") << wishWith("/api/../api/wish?k=KEY") << 0 << 404;
        QTest::newRow("encoded ..") << getRequest("/%2e%2e/%2e%2e/etc/passwd?k=KEY") << 0 << 404;
        // Well-formed lower-case hex that the service never issued.
        QTest::newRow("wish for an id that does not exist")
            << postLater("/api/wish?k=KEY", "id=0123456789abcdef&g=" + kGuest) << 0 << 404;
        QTest::newRow("wish for an id that was removed")
            << postLater("/api/wish?k=KEY", "id=GONE&g=" + kGuest) << 0 << 404;
        QTest::newRow("wish by GET") << getRequest("/api/wish?k=KEY&id=ID&g=" + kGuest) << 0 << 405;
        QTest::newRow("unknown method")
            << QByteArray("DELETE /?k=KEY HTTP/1.1\r\n\r\n") << 0 << 405;
        QTest::newRow("wish without a guest") << postLater("/api/wish?k=KEY", "id=ID") << 0 << 400;
        QTest::newRow("wish with a bad guest id")
            << postLater("/api/wish?k=KEY", "id=ID&g=%3Cscript%3E") << 0 << 400;
        QTest::newRow("wish sent as JSON")
            << postLater("/api/wish?k=KEY", "{\"id\":\"ID\"}", "application/json") << 0 << 415;
        QTest::newRow("broken escape in the body")
            << postLater("/api/wish?k=KEY", "id=ID&g=" + kGuest + "%G1") << 0 << 400;
        // Even two equal values for one name are refused, not merged.
        QTest::newRow("name given twice")
            << postLater("/api/wish?k=KEY", "id=ID&id=ID&g=" + kGuest) << 0 << 400;
        QTest::newRow("broken escape in the query") << wishWith("/api/wish?k=KEY%") << 0 << 400;
        QTest::newRow("not UTF-8") << wishWith("/api/wish?k=KEY&x=%FF") << 0 << 400;
        QTest::newRow("search text too long")
            << getRequest("/api/search?k=KEY&q=" + QByteArray(101, 'a')) << 0 << 400;
        QTest::newRow("no request line") << QByteArray("\r\n\r\n") << 0 << 400;
        QTest::newRow("garbage request line") << QByteArray("HELLO\r\n\r\n") << 0 << 400;
        QTest::newRow("absolute target")
            << QByteArray("GET http://x/?k=KEY HTTP/1.1\r\n\r\n") << 0 << 400;
        QTest::newRow("unknown version") << QByteArray("GET /?k=KEY HTTP/2.0\r\n\r\n") << 0 << 400;
        QTest::newRow("folded header")
            << QByteArray("GET /?k=KEY HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n") << 0 << 400;
        // The two lengths disagree; the body "id=I" fits the second.
        QTest::newRow("two lengths") << QByteArray(
                                            "POST /api/wish?k=KEY HTTP/1.1\r\nContent-Length: 3\r\n"
                                            "Content-Length: 4\r\n\r\nid=I")
                                     << 0 << 400;
        QTest::newRow("negative length")
            << QByteArray("POST /api/wish?k=KEY HTTP/1.1\r\nContent-Length: -1\r\n\r\n") << 0
            << 400;
        // Ten state requests at frozen time all succeed, and the wish after them is refused with
        // 429.
        QTest::newRow("burst beyond the rate limit") << wishWith("/api/wish?k=KEY") << 10 << 429;
    }

    void refusals() {
        QFETCH(QByteArray, request);
        QFETCH(int, burstBefore);
        QFETCH(int, status);
        Party party(kSongs);
        const QByteArray oldKey = party.key;
        // From here on, oldKey holds the key of the first switch-on, which must no longer open
        // anything.
        party.start();  // a second switch-on: the first key is void
        const QByteArray id = party.idOf("Berta");
        // The id of Caesar is taken while Caesar is still in the pool, so GONE is an id the
        // service did issue.
        const QByteArray gone = party.idOf("Caesar");
        QVERIFY(!id.isEmpty() && !gone.isEmpty());
        party.pool.removeEntries(2, 1);  // Caesar leaves the pool
        // Ids are lower-case hex and keys are put in last, so that no value
        // put in is taken for a placeholder.
        request.replace("GONE", gone).replace("ID", id);
        // OLDKEY is swapped for a byte first; otherwise the "KEY" inside "OLDKEY" would become
        // "OLD" followed by the new key.
        request.replace("OLDKEY", "\x01").replace("KEY", party.key).replace("\x01", oldKey);
        // Only after every placeholder is filled is the body's real size known.
        fillInLength(request);
        const Titles pool = party.titles(party.pool);
        const Titles queue = party.titles(party.queue);
        // Spying on listsChanging catches any change to the lists, even one that is undone at
        // once.
        QSignalSpy changes(party.engine.get(), &JukeboxEngine::listsChanging);

        party.now += 5000;  // a full budget, then time stands still
        // These requests go through HttpProbe directly, not send, so the clock does not move
        // between them.
        for (int i = 0; i < burstBefore; ++i) {
            QCOMPARE(
                HttpProbe(party.port()).exchange(getRequest(party.withKey("/api/state"))).status,
                200);
        }
        // Sent directly for the same reason: the burst must still count when the row's request
        // arrives.
        const HttpReply reply = HttpProbe(party.port()).exchange(request);
        QCOMPARE(reply.status, status);
        // Refusals also carry no-store, so no browser keeps them.
        QCOMPARE(reply.header("Cache-Control"), QByteArray("no-store"));
        QVERIFY(!reply.body.contains(kSecretFolder));
        QCOMPARE(party.titles(party.pool), pool);
        QCOMPARE(party.titles(party.queue), queue);
        QCOMPARE(changes.size(), 0);
        // The service answers the next proper request as before.
        party.now += 5000;
        QCOMPARE(party.get(party.withKey("/api/state")).status, 200);
    }

    // --- Wishes ---------------------------------------------------------------

    void aWishMovesTheSongToTheQueuesEnd() {
        Party party(kSongs);
        party.queue.add(party.entry("Zeppelin"));
        // Each of the three signals fires once for one wish.
        QSignalSpy counts(party.engine.get(), &JukeboxEngine::poolCountChanged);
        QSignalSpy changing(party.engine.get(), &JukeboxEngine::listsChanging);
        QSignalSpy changed(party.engine.get(), &JukeboxEngine::listsChanged);

        const HttpReply reply = party.wish(party.idOf("Dora"));
        QCOMPARE(reply.status, 200);
        // Places count from 1: Zeppelin waits at 1, Dora at 2.
        QCOMPARE(Party::json(reply)[QStringLiteral("place")].toInt(), 2);
        QCOMPARE(Party::json(reply)[QStringLiteral("title")].toString(), QStringLiteral("Dora"));
        QCOMPARE(party.titles(party.queue), Titles({"Zeppelin", "Dora"}));
        QCOMPARE(party.titles(party.pool),
                 Titles({"Anton", "Berta", "Caesar", "Emil", "Friedrich"}));
        QCOMPARE(counts.size(), 1);
        QCOMPARE(changing.size(), 1);
        QCOMPARE(changed.size(), 1);

        // The guest's page shows it waiting, with its place.
        const QJsonObject state =
            Party::json(party.get(party.withKey("/api/state", "&g=" + kGuest)));
        QCOMPARE(state[QStringLiteral("next")].toArray(),
                 QJsonArray({QStringLiteral("Zeppelin"), QStringLiteral("Dora")}));
        QCOMPARE(state[QStringLiteral("mine")].toArray(),
                 QJsonArray({QJsonObject{{QStringLiteral("title"), QStringLiteral("Dora")},
                                         {QStringLiteral("place"), 2}}}));
        // Zeppelin plays: Dora moves up.
        party.playNext();
        const QJsonObject later =
            Party::json(party.get(party.withKey("/api/state", "&g=" + kGuest)));
        QCOMPARE(later[QStringLiteral("now")].toString(), QStringLiteral("Zeppelin"));
        QCOMPARE(later[QStringLiteral("mine")].toArray()[0][QStringLiteral("place")].toInt(), 1);
    }

    void fairness_data() {
        QTest::addColumn<QString>("rule");
        QTest::newRow("three waiting per guest") << QStringLiteral("guest");
        QTest::newRow("already in the queue") << QStringLiteral("queued");
        QTest::newRow("playing now") << QStringLiteral("playing");
        QTest::newRow("played within 30 minutes") << QStringLiteral("recent");
    }

    // Each rule refuses with its sentence and changes nothing; once the
    // reason is gone, the same wish goes through.
    void fairness() {
        QFETCH(QString, rule);
        // Both Emil entries share one file, since entry names files by title.
        Party party({"Anton", "Berta", "Caesar", "Dora", "Emil", "Emil"});
        QByteArray id;
        // Every rule wishes as kGuest; the guest rule also wishes once as another browser.
        QByteArray guest = kGuest;
        QString sentence;
        std::function<void()> lift;
        if (rule == QStringLiteral("guest")) {
            // Three granted wishes of kGuest reach its limit of three waiting.
            for (const char* title : {"Anton", "Berta", "Caesar"}) {
                QCOMPARE(party.wish(party.idOf(title)).status, 200);
            }
            id = party.idOf("Dora");
            sentence = QStringLiteral("Du hast schon 3 Wünsche in der Playlist.");
            // Another browser may still wish.
            QCOMPARE(party.wish(party.idOf("Emil"), "anderergast").status, 200);
            lift = [&] { party.playNext(); };  // Anton plays: two left waiting
        } else if (rule == QStringLiteral("queued")) {
            // Two entries of the same song: one waits, the other cannot follow.
            QCOMPARE(party.wish(party.idOf("Emil"), "anderergast").status, 200);
            id = party.idOf("Emil");
            QCOMPARE(party.search(QStringLiteral("emil"))[0][QStringLiteral("note")].toString(),
                     QStringLiteral("Dieses Lied steht schon in der Playlist."));
            sentence = QStringLiteral("Dieses Lied steht schon in der Playlist.");
            // With the queue empty, the Emil entry waits nowhere any more.
            lift = [&] { party.queue.clear(); };
        } else if (rule == QStringLiteral("playing")) {
            // The id is taken while Berta is in the pool; index 1 is Berta, lined up and then
            // played.
            id = party.idOf("Berta");
            party.engine->lineUpFromPool(1);
            party.playNext();
            sentence = QStringLiteral("Dieses Lied läuft gerade.");
            lift = [&] {
                party.playNext();  // back to the pool, and now played recently
                // After playing, Berta also counts as played recently, so half an hour must pass
                // as well.
                party.now += 30 * 60 * 1000;
            };
        } else {
            party.engine->lineUpFromPool(1);
            party.playNext();  // Berta plays …
            // With Berta out of the pool, index 0 is Anton.
            party.engine->lineUpFromPool(0);
            party.playNext();  // … and is back in the pool when Anton starts
            party.now += 29 * 60 * 1000;
            id = party.idOf("Berta");
            QCOMPARE(party.search(QStringLiteral("berta"))[0][QStringLiteral("note")].toString(),
                     QStringLiteral("Dieses Lied lief vor weniger als 30 Minuten."));
            sentence = QStringLiteral("Dieses Lied lief vor weniger als 30 Minuten.");
            // 29 minutes plus this one make 30, and each send adds 200 more, so the "less than 30
            // minutes" rule no longer holds.
            lift = [&] { party.now += 60 * 1000; };
        }
        QVERIFY(!id.isEmpty());
        const Titles pool = party.titles(party.pool);
        const Titles queue = party.titles(party.queue);

        const HttpReply refused = party.wish(id, guest);
        // 409 with the rule's German sentence in "error".
        QCOMPARE(refused.status, 409);
        QCOMPARE(Party::json(refused)[QStringLiteral("error")].toString(), sentence);
        QCOMPARE(party.titles(party.pool), pool);
        QCOMPARE(party.titles(party.queue), queue);

        lift();
        const HttpReply granted = party.wish(id, guest);
        QCOMPARE(granted.status, 200);
        QVERIFY(!party.queue.entries().empty());
        // The granted song is the one now at the queue's end.
        QCOMPARE(QString::fromStdString(EntryTitle(party.queue.entries().back())),
                 Party::json(granted)[QStringLiteral("title")].toString());
    }

    // 30 songs an hour from one address, whatever the browsers say; then 429
    // and nothing changes, until the hour has passed.
    void wishesPerHourPerAddress() {
        Titles titles;
        for (int i = 0; i < 40; ++i) {
            titles.push_back("Lied " + std::to_string(i));
        }
        Party party(titles);
        for (int i = 0; i < GuestService::kWishesPerHour; ++i) {
            // The guest id changes every three wishes (i/3), so the limit of three per guest is
            // never met; only the per-address limit is tested.
            const QByteArray guest = "gast" + QByteArray::number(i / 3) + "xxxxxx";
            QCOMPARE(party.wish(party.idOf(titles[static_cast<std::size_t>(i)]), guest).status,
                     200);
        }
        // A title past those the loop wished for, still in the pool.
        const QByteArray id = party.idOf("Lied 35");
        const Titles queue = party.titles(party.queue);
        const HttpReply refused = party.wish(id, "nochein-gast");
        QCOMPARE(refused.status, 429);
        QCOMPARE(party.titles(party.queue), queue);
        // One hour later the per-address count has run out.
        party.now += 60 * 60 * 1000;
        QCOMPARE(party.wish(id, "nochein-gast").status, 200);
    }

    // --- What guests see --------------------------------------------------------

    void guestsSeeTitlesOnly() {
        // 122 letters plus " Ende" make 127; search must return it untruncated.
        const std::string longTitle = std::string(122, 'L') + " Ende";
        Party party({"Tanz <script>alert(1)</script> & \"so\"", longTitle, "Walzer"});
        party.queue.add(party.entry("Polka"));
        // Polka is the only queued entry, so it plays.
        party.playNext();  // Polka plays

        const HttpReply page = party.get(party.withKey("/"));
        const HttpReply state = party.get(party.withKey("/api/state"));
        const HttpReply found = party.get(party.withKey("/api/search", "&q=e"));
        // None of the three replies may show the folder, the file extension or the temporary path.
        for (const HttpReply* reply : {&page, &state, &found}) {
            QCOMPARE(reply->status, 200);
            QVERIFY(!reply->body.contains(kSecretFolder));
            QVERIFY(!reply->body.contains(".mp3"));
            QVERIFY(!reply->body.contains(party.dir.path().toUtf8()));
        }
        // The page has the playing title in its markup, not only through the API.
        QVERIFY(page.body.contains("<p id=\"now\">Polka</p>"));
        const QJsonArray results = Party::json(found)[QStringLiteral("results")].toArray();
        // "e" is in all three pool titles; results come in pool order, the markup title first and
        // the long title second.
        QCOMPARE(results.size(), 3);
        QCOMPARE(results[1][QStringLiteral("title")].toString().toStdString(), longTitle);
        // A folder name finds nothing.
        QVERIFY(party.search(QString::fromLatin1(kSecretFolder)).isEmpty());
        QVERIFY(party.search(QStringLiteral("mp3")).isEmpty());

        // A title with markup is text, on the page and in JSON.
        QCOMPARE(results[0][QStringLiteral("title")].toString(),
                 QStringLiteral("Tanz <script>alert(1)</script> & \"so\""));
        // Lines up the markup title, so the page lists it as an item of the queue.
        party.engine->lineUpFromPool(0);
        const HttpReply escaped = party.get(party.withKey("/"));
        QVERIFY(escaped.body.contains(
            "<li>Tanz &lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;so&quot;</li>"));
        QVERIFY(!escaped.body.contains("<script>alert"));
        // Scripts are allowed only by hash, so injected inline script could not run even if it got
        // through.
        QCOMPARE(escaped.header("Content-Security-Policy").contains("script-src 'sha256-"), true);
        QVERIFY(!escaped.header("Content-Security-Policy").contains("unsafe-inline"));
    }

    void searchFindsUpToFiftyTitles() {
        Titles titles;
        for (int i = 0; i < 60; ++i) {
            titles.push_back("Rock " + std::to_string(i));
        }
        titles.push_back("Polka");
        Party party(titles);
        // Upper-case "ROCK" finds "Rock …": search ignores case.
        const QJsonObject found = Party::json(party.get(party.withKey("/api/search", "&q=ROCK")));
        QCOMPARE(found[QStringLiteral("results")].toArray().size(), 50);
        QCOMPARE(found[QStringLiteral("more")].toBool(), true);
        const QJsonObject one = Party::json(party.get(party.withKey("/api/search", "&q=polk")));
        QCOMPARE(one[QStringLiteral("results")].toArray().size(), 1);
        QCOMPARE(one[QStringLiteral("more")].toBool(), false);
        // Ids say nothing about the entry and differ from song to song.
        const QString id = one[QStringLiteral("results")][0][QStringLiteral("id")].toString();
        // 16 lower-case hex letters, the form the refusal rows' made-up id also has.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(id).hasMatch());
    }

    // --- Switching ------------------------------------------------------------

    void switchingOffEndsEverythingAtOnce() {
        Party party(kSongs);
        const QByteArray id = party.idOf("Anton");
        // Kept open across requests, so stop() must close an idle connection, not just refuse new
        // ones.
        HttpProbe open(party.port());  // a browser's kept-open connection
        QCOMPARE(open.exchange(getRequest(party.withKey("/api/state"))).status, 200);
        // Before stop() the connection stays open.
        QVERIFY(!open.closedByServer(100));
        const quint16 port = party.port();
        party.service->stop();
        QVERIFY(!party.service->isRunning());
        QVERIFY(party.service->url().isEmpty());
        QVERIFY(open.closedByServer(1000));
        QVERIFY(!HttpProbe(port).connected());

        // On again: a new key, and the old song ids are void.
        const QByteArray oldKey = party.key;
        party.start();
        QVERIFY(party.key != oldKey);
        QCOMPARE(party.key.size(), 22);  // 128 bits
        QCOMPARE(party.get("/api/state?k=" + oldKey).status, 403);
        // Anton is still in the pool, but its id from before the restart is void; the id found
        // anew works.
        QCOMPARE(party.wish(id).status, 404);
        QCOMPARE(party.wish(party.idOf("Anton")).status, 200);
    }

    void aTakenPortMeansTheNextFreeOne() {
        // Holds a port the system picked, which is then named as the service's port.
        QTcpServer blocker;
        QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
        const QByteArray taken = QByteArray::number(blocker.serverPort());
        test::ScopedEnv port("SONAVIK_GUEST_PORT", taken.constData());
        Party party(kSongs);
        QVERIFY(party.port() > blocker.serverPort());
        // The service must settle on a port above the taken one, at most 20 further.
        QVERIFY(party.port() <= blocker.serverPort() + 20);
        QVERIFY(party.service->url().startsWith(
            QStringLiteral("http://127.0.0.1:%1/?k=").arg(party.port())));
    }

    void badSettingsAreToldInGerman() {
        Party party(kSongs);
        {
            test::ScopedEnv port("SONAVIK_GUEST_PORT", "neunzig");
            // ScopedEnv restores the setting when the block ends, so each bad value is tried
            // alone.
            QVERIFY_THROWS_EXCEPTION(GuestServiceError, party.service->start());
        }
        {
            test::ScopedEnv address("SONAVIK_GUEST_ADDRESS", "nirgendwo");
            QVERIFY_THROWS_EXCEPTION(GuestServiceError, party.service->start());
        }
        // Neither failed start leaves the service running.
        QVERIFY(!party.service->isRunning());
    }

    // --- The connection ---------------------------------------------------------

    void keptOpenAndPipelinedRequests() {
        Party party(kSongs);
        HttpProbe probe(party.port());
        const QByteArray state = getRequest(party.withKey("/api/state"));
        const QByteArray missing = getRequest(party.withKey("/nichts"));
        // Three requests written in one go; the replies come back in order on the same connection.
        QCOMPARE(probe.exchange(state + missing + state).status, 200);
        QCOMPARE(probe.read().status, 404);
        const HttpReply third = probe.read();
        QCOMPARE(third.status, 200);
        QVERIFY(!third.closed);
        // A malformed request ends the connection after its answer.
        const HttpReply bad = probe.exchange("BAD\r\n\r\n");
        QCOMPARE(bad.status, 400);
        QVERIFY(bad.closed);
    }

    void connectionsPerAddressAreBounded() {
        Party party(kSongs);
        std::vector<std::unique_ptr<HttpProbe>> probes;
        for (int i = 0; i < GuestHttpServer::kMaxConnectionsPerPeer; ++i) {
            probes.push_back(std::make_unique<HttpProbe>(party.port()));
        }
        HttpProbe oneTooMany(party.port());
        // The next connection from the same address is closed by the server, and the ones already
        // open stay up.
        QVERIFY(oneTooMany.closedByServer(2000));
        QVERIFY(!probes.back()->closedByServer(100));
        // Another address is served.
        HttpProbe other(party.port(), QHostAddress(QStringLiteral("127.0.0.2")));
        QCOMPARE(other.exchange(getRequest(party.withKey("/api/state"))).status, 200);
    }

    void formsAreDecodedStrictly_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("q");
        QTest::newRow("plus is a blank")
            << QByteArray("q=rock+am+ring") << true << QStringLiteral("rock am ring");
        QTest::newRow("escapes") << QByteArray("q=%C3%BCber%26") << true << QStringLiteral("über&");
        // A name without "=" is accepted with an empty value.
        QTest::newRow("no value") << QByteArray("q") << true << QString();
        QTest::newRow("empty pairs skipped")
            << QByteArray("&&q=a&&") << true << QStringLiteral("a");
        QTest::newRow("short escape") << QByteArray("q=%4") << false << QString();
        QTest::newRow("not hex") << QByteArray("q=%zz") << false << QString();
        // %C3 begins a two-byte UTF-8 letter whose second byte is missing.
        QTest::newRow("broken UTF-8") << QByteArray("q=%C3") << false << QString();
        QTest::newRow("twice") << QByteArray("q=a&q=b") << false << QString();
        // Seventeen pairs are too many, even though each one is well formed.
        QTest::newRow("too many")
            << QByteArray(
                   "a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9&j=10&k=11&l=12&m=13&n=14&o=15&p=16&q=17")
            << false << QString();
    }

    void formsAreDecodedStrictly() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(QString, q);
        QList<QPair<QString, QString>> form;
        // decodeForm reports success and fills form with name and value pairs; failed input is
        // only checked for the result.
        QCOMPARE(decodeForm(text, form), ok);
        if (ok) {
            QString value;
            // The value stays null if q is absent; duplicates cannot occur here because they are
            // refused.
            for (const auto& [name, v] : form) {
                if (name == QStringLiteral("q")) {
                    value = v;
                }
            }
            QCOMPARE(value, q);
        }
    }
};

// QTEST_GUILESS_MAIN runs the slots with a QCoreApplication, which the service and the engine's
// events need.
QTEST_GUILESS_MAIN(GuestServiceTest)
#include "guest_service_test.moc"
