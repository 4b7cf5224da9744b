// Guests' wishes in the running program: the option in the "Optionen" menu,
// the window with the QR code, switching off, and a wish changing the
// windows exactly as a drag from the pool to the queue's end does. The
// service listens on 127.0.0.1 only.
#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QUrl>
#include <QUrlQuery>
#include <QtTest>

#include <cstdio>

#include "support/http_probe.h"
#include "support/scratch.h"
#include "support/test_windows.h"
#include "ui/guest_window.h"

using namespace sonavik;
using Windows = sonavik::test::TestWindows;
using sonavik::test::getRequest;
using sonavik::test::HttpProbe;
using sonavik::test::postRequest;
using sonavik::test::titles;

namespace {

// Builds a title with a zero-padded three-digit number, for example 7 gives "Lied 007" and 110
// gives "Lied 110", so a search for one title matches a single row among 0 to 299.
std::string songTitle(int i) {
    char title[16];
    std::snprintf(title, sizeof title, "Lied %03d", i);
    return title;
}

// Creates count song rows whose paths are the folder plus the title, and inserts them as one block
// at index 0. Pool and queue rows with equal titles therefore still differ in their paths.
void fill(EntryList& list, const char* folder, int count) {
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back(MakeSongEntry(songTitle(i), std::string(folder) + "/" + songTitle(i)));
    }
    list.insertBlock(0, std::move(rows));
}

// Takes the value of the "k" query item from a guest URL as Latin-1 bytes, so it can be pasted
// into request paths such as "/?k=".
QByteArray keyOf(const QString& url) {
    return QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("k")).toLatin1();
}

// Whether a pixel is plain black or plain white.
bool blackOrWhite(QRgb pixel) {
    return pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255);
}

}  // namespace

// Each private slot runs as one test case, in the order declared. Each test builds its own
// windows, so no state carries over except the environment set below.
class GuestWishesTest : public QObject {
    Q_OBJECT
  private slots:
    // Set once before any test, so every Windows built later picks up the loopback address. The
    // port is 0, so tests read the port in use from guests().port() instead of assuming one.
    void initTestCase() {
        qputenv("SONAVIK_GUEST_ADDRESS", "127.0.0.1");
        qputenv("SONAVIK_GUEST_PORT", "0");
    }

    // Runs after every test, so a message box left open by one case, such as an error report,
    // cannot hang the next.
    void cleanup() { test::closeMessageBoxes(); }

    void tickingOpensTheWindowAndUntickingEndsIt() {
        Windows w;
        QAction* allow = w.overview.Gstewnscheerlauben1;
        QVERIFY(allow->isCheckable());
        QVERIFY(!allow->isChecked());
        GuestWindow& window = w.app.guestWindow();
        QVERIFY(!window.isVisible());

        allow->trigger();
        QVERIFY(w.app.guests().isRunning());
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowTitle(), QStringLiteral("Gästewünsche"));
        const QString url = w.app.guests().url();
        QVERIFY(url.startsWith(QStringLiteral("http://127.0.0.1:")));
        QCOMPARE(window.Address->text(), url);
        QVERIFY(!window.QrCode->pixmap().isNull());
        const quint16 port = w.app.guests().port();
        // With the current key, the page answers 200; the next probes check that the port stops
        // answering once switched off.
        QCOMPARE(HttpProbe(port).exchange(getRequest("/?k=" + keyOf(url))).status, 200);

        allow->trigger();
        QVERIFY(!w.app.guests().isRunning());
        QVERIFY(!window.isVisible());
        QVERIFY(!HttpProbe(port).connected());

        // On again: another key; closing the window switches it off.
        allow->trigger();
        // Turning the service on again must produce a fresh key, so a URL handed out earlier no
        // longer works.
        QVERIFY(keyOf(w.app.guests().url()) != keyOf(url));
        // Closing the window alone must untick the menu option, stop the service and clear the
        // shown address.
        window.close();
        QVERIFY(!allow->isChecked());
        QVERIFY(!w.app.guests().isRunning());
        QVERIFY(window.Address->text().isEmpty());
    }

    // The first Windows is destroyed with the service still running. A new one must still start
    // with the option off and the window hidden.
    void offAtEveryStart() {
        {
            Windows w;
            w.overview.Gstewnscheerlauben1->trigger();
            QVERIFY(w.app.guests().isRunning());
        }
        Windows again;
        QVERIFY(!again.overview.Gstewnscheerlauben1->isChecked());
        QVERIFY(!again.app.guests().isRunning());
        QVERIFY(!again.app.guestWindow().isVisible());
    }

    void aServiceThatCannotStartIsReported() {
        // 70000 is above the largest TCP port, 65535, so the service cannot start. The option must
        // fall back to unchecked, and the error must name the variable.
        test::ScopedEnv port("SONAVIK_GUEST_PORT", "70000");
        Windows w;
        w.overview.Gstewnscheerlauben1->trigger();
        QVERIFY(!w.overview.Gstewnscheerlauben1->isChecked());
        QVERIFY(!w.app.guests().isRunning());
        QVERIFY(!w.app.guestWindow().isVisible());
        QVERIFY(ErrorReport::lastError().contains(QStringLiteral("SONAVIK_GUEST_PORT")));
    }

    // The same pool row once dragged by the host onto the queue's scroll bar
    // (appended at the end), once wished by a guest: the same lists, the same
    // caption, the same top rows.
    void aWishChangesTheWindowsAsADragDoes() {
        Windows dragged;
        Windows wished;
        // Both sets of windows get identical contents, caption and scroll positions, so any later
        // difference comes only from drag versus wish.
        for (Windows* w : {&dragged, &wished}) {
            fill(w->pool(), "/musik/pool", 300);
            fill(w->queue(), "/musik/queue", 60);
            w->overview.UpdateOverviewCaption();
            w->pool().setTopIndex(100);
            w->queue().setTopIndex(20);
        }
        const int row = 110;

        EntryList& source = dragged.pool();
        source.setSelected(row, true);
        // Starts the drag inside the selected row: with top index 100, row 110 is 10 rows down,
        // and 6 pixels are added to land inside that row.
        source.ListBox1StartDrag({30, (row - source.TopIndex()) * EntryList::kRowHeight + 6});
        const QRect queueView = dragged.queue().viewport()->rect();
        // Drops 5 pixels past the viewport's right edge, onto the scroll bar, which appends the
        // row at the queue's end.
        dragged.queue().ListBox1DragDrop({queueView.right() + 5, queueView.center().y()});
        source.ListBox1EndDrag();

        wished.overview.Gstewnscheerlauben1->trigger();
        const QByteArray key = keyOf(wished.app.guests().url());
        const quint16 port = wished.app.guests().port();
        // Searches for the same title over HTTP. The reply object's "results" array holds one
        // entry per hit, each with an "id" used for the wish.
        const QJsonArray found =
            QJsonDocument::fromJson(
                HttpProbe(port)
                    .exchange(getRequest(
                        "/api/search?k=" + key +
                        "&q=" + QUrl::toPercentEncoding(QString::fromStdString(songTitle(row)))))
                    .body)
                .object()[QStringLiteral("results")]
                .toArray();
        QCOMPARE(found.size(), 1);
        const QByteArray id = found[0][QStringLiteral("id")].toString().toLatin1();
        // Posts the wish as a form body holding the found id and a guest name "g".
        const test::HttpReply reply = HttpProbe(port).exchange(
            postRequest("/api/wish?k=" + key, "id=" + id + "&g=gast-im-test"));
        QCOMPARE(reply.status, 200);
        // The queue held 60 rows, so the appended wish lands at place 61.
        QCOMPARE(QJsonDocument::fromJson(reply.body).object()[QStringLiteral("place")].toInt(), 61);

        QCOMPARE(titles(wished.queue()).back(), songTitle(row));
        // Index 60 is the appended row; comparing its full strings checks the pool path came
        // along, not only the title.
        QCOMPARE(wished.queue().Strings(60), dragged.queue().Strings(60));
        QCOMPARE(titles(wished.queue()), titles(dragged.queue()));
        QCOMPARE(titles(wished.pool()), titles(dragged.pool()));
        QCOMPARE(wished.overview.windowTitle(), dragged.overview.windowTitle());
        QCOMPARE(wished.overview.windowTitle(),
                 QStringLiteral("299 Songs; bitte per Drag&Drop hinzufügen!"));
        QCOMPARE(wished.pool().TopIndex(), dragged.pool().TopIndex());
        QCOMPARE(wished.queue().TopIndex(), dragged.queue().TopIndex());
        // Neither path may scroll either list: the top rows stay at 100 and 20.
        QCOMPARE(wished.pool().TopIndex(), 100);
        QCOMPARE(wished.queue().TopIndex(), 20);
    }

    // --- The QR code --------------------------------------------------------------

    void qrCodeHasItsQuietZoneAndSharpModules() {
        const QByteArray url = "http://192.168.1.20:8390/?k=Zm9vYmFyYmF6cXV4cXV1eA";
        const QImage code = MakeQrImage(url);
        QVERIFY(!code.isNull());
        QCOMPARE(code.width(), code.height());
        // The test below checks a white border of 4 pixels per side, so the width minus 8 is the
        // module count, at one pixel per module.
        const int modules = code.width() - 8;
        QCOMPARE((modules - 17) % 4, 0);  // a QR code of version (modules - 17) / 4
        for (int i = 0; i < code.width(); ++i) {
            for (int edge = 0; edge < 4; ++edge) {
                QCOMPARE(code.pixel(i, edge), qRgb(255, 255, 255));
                QCOMPARE(code.pixel(edge, i), qRgb(255, 255, 255));
                QCOMPARE(code.pixel(i, code.width() - 1 - edge), qRgb(255, 255, 255));
                QCOMPARE(code.pixel(code.width() - 1 - edge, i), qRgb(255, 255, 255));
            }
        }
        // The finder pattern in the top left corner: a dark ring round a light
        // ring round a dark square.
        QCOMPARE(code.pixel(4, 4), qRgb(0, 0, 0));
        QCOMPARE(code.pixel(5, 5), qRgb(255, 255, 255));
        QCOMPARE(code.pixel(7, 7), qRgb(0, 0, 0));

        // One byte over kMaxQrBytes gives a null image, and so does empty input.
        QVERIFY(MakeQrImage(QByteArray(kMaxQrBytes + 1, 'a')).isNull());
        QVERIFY(MakeQrImage(QByteArray()).isNull());

        // Shown scaled by whole pixels, without smoothing.
        GuestWindow window;
        window.showAddress(QString::fromLatin1(url));
        const QImage shown =
            window.QrCode->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
        // Whole-pixel scaling makes the shown width an exact multiple of the code width, for
        // example 4 × the code width at scale 4.
        QCOMPARE(shown.width() % code.width(), 0);
        const int scale = shown.width() / code.width();
        QVERIFY(scale >= 4);
        int wrongPixels = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb pixel = shown.pixel(x, y);
                // Each shown pixel must be pure black or white and equal the code pixel it maps to
                // by integer division, so any smoothing or uneven scaling counts as wrong.
                wrongPixels += !blackOrWhite(pixel) || pixel != code.pixel(x / scale, y / scale);
            }
        }
        QCOMPARE(wrongPixels, 0);
    }
};

// Creates the application object the widgets need and runs the slots. The moc include is needed
// because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(GuestWishesTest)
#include "guest_wishes_test.moc"
