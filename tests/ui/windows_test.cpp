// The two windows at start-up: their controls, texts, places and menus.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <new>

#include "core/entry.h"
#include "core/playlist.h"
#include "ui/error_report.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

#include "support/fake_media_device.h"
#include "support/test_windows.h"

using namespace sonavik;
using Windows = sonavik::test::TestWindows;
using sonavik::test::closeMessageBoxes;
using sonavik::test::plainMessages;
using sonavik::test::titles;

namespace {

// Lists a menu as "objectName=text", with " [x]" for checked actions. A separator has neither name
// nor text and so appears as "=".
QStringList actionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << action->objectName() + QLatin1Char('=') + action->text() +
                     (action->isChecked() ? QStringLiteral(" [x]") : QString());
    }
    return texts;
}

}  // namespace

// Each slot builds its own TestWindows, so the start-up state is checked fresh every time. cleanup
// closes any boxes a test leaves open.
class WindowsTest : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { closeMessageBoxes(); }

    void startStateOfThePlayerWindow() {
        Windows w;
        TForm2& p = w.player;
        QCOMPARE(p.windowTitle(), QStringLiteral("Sonavik"));
        QCOMPARE(p.Label1->text(), QStringLiteral("MM:SS"));
        QCOMPARE(p.Label2->text(), QStringLiteral("###"));
        // The track bar starts at 0 in a 0 to 180 range with a tick every 10, and it starts
        // disabled.
        QCOMPARE(p.TrackBar1->value(), 0);
        QCOMPARE(p.TrackBar1->minimum(), 0);
        QCOMPARE(p.TrackBar1->maximum(), 180);
        QCOMPARE(p.TrackBar1->tickInterval(), 10);
        QVERIFY(!p.TrackBar1->isEnabled());
        // At start only Play is enabled; Pause and Next are not.
        QVERIFY(p.MediaPlayer1->isEnabled(MediaButton::Play));
        QVERIFY(!p.MediaPlayer1->isEnabled(MediaButton::Pause));
        QVERIFY(!p.MediaPlayer1->isEnabled(MediaButton::Next));
        // The one-second timer is set up but not running.
        QVERIFY(!p.Timer1->isActive());
        QCOMPARE(p.Timer1->interval(), 1000);
        // Nothing is current: no CD track and no entry.
        QCOMPARE(w.engine.cdTrackPlaying(), 0);
        QVERIFY(w.engine.currentEntry().empty());
        // "Alte nach links" starts checked.
        QCOMPARE(actionTexts(p.PopupMenu1),
                 QStringList({QStringLiteral("Alteverschieben1=Alte nach links [x]"),
                              QStringLiteral("LeereListe1=Leere Liste")}));
        // Controls are found by their names, and screen readers by their accessible names.
        QCOMPARE(p.findChild<EntryList*>(QStringLiteral("ListBox1"))->accessibleName(),
                 QStringLiteral("Playlist"));
        QCOMPARE(p.findChild<QToolButton*>(QStringLiteral("SpeedButton1"))->accessibleName(),
                 QStringLiteral("Hilfe"));
        QCOMPARE(p.TrackBar1->accessibleName(), QStringLiteral("Fortschritt"));
        QCOMPARE(p.MediaPlayer1->button(MediaButton::Next)->accessibleName(),
                 QStringLiteral("Next"));
    }

    void startStateOfTheOverviewWindow() {
        Windows w;
        TForm1& o = w.overview;
        QCOMPARE(o.windowTitle(), QStringLiteral("Bitte Playlist per Drag&Drop öffnen!"));
        QCOMPARE(o.Panel1->text(), QStringLiteral("Optionen"));
        QCOMPARE(o.ListBox1->accessibleName(), QStringLiteral("Überblick"));
        QCOMPARE(o.ListBox1->Count(), 0);
        // The menu has eleven items: five options, one separator, then five more options. Of those
        // last five, only "Lautstärke angleichen" and "Listen beim Start wiederherstellen" start
        // checked.
        QCOMPARE(actionTexts(o.PopupMenu1),
                 QStringList({QStringLiteral("Suchen1=Suchen (in Liste)"),
                              QStringLiteral("Alphsortieren1=Alphab. sortieren"),
                              QStringLiteral("AudioCDhinzufgen1=Audio-CD hinzufügen"),
                              QStringLiteral("neuelisten1=Neue Listen anhängen"),
                              QStringLiteral("LeereListe1=Liste leeren"),
                              // Further options after one separator, in their first-start state.
                              QStringLiteral("="),
                              QStringLiteral("Wiederholungenvermeiden1=Wiederholungen vermeiden"),
                              QStringLiteral("Ueberblenden1=Überblenden"),
                              QStringLiteral("Lautstrkeangleichen1=Lautstärke angleichen [x]"),
                              QStringLiteral(
                                  "Listenwiederherstellen1=Listen beim Start wiederherstellen [x]"),
                              QStringLiteral("Gstewnscheerlauben1=Gästewünsche erlauben")}));
        // No close, minimise or maximise button of its own.
        QVERIFY(!(o.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(o.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(o.windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void bothWindowsShowTheInstalledIcon() {
        Windows w;
        const QList<QSize> sizes = w.player.windowIcon().availableSizes();
        // Each listed square size must be in the icon, and the overview's icon must offer exactly
        // the same list of sizes.
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        }
        QCOMPARE(w.overview.windowIcon().availableSizes(), sizes);
    }

    // Measured by the outer frames (the offscreen platform draws one of 2
    // pixels) within the screen less its panels.
    void windowsStandAtTheScreenEdges() {
        Windows w;
        // Available geometry leaves out the panels. Positions are compared with frame geometry, so
        // the 2-pixel frame shows up as the offsets.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect player = w.player.frameGeometry();
        const QRect overview = w.overview.frameGeometry();
        // The player's frame starts 2 pixels below the area's top and ends 2 pixels left of its
        // right edge. For example, on an area reaching x 1023 the frame's right edge is 1021.
        QCOMPARE(player.top(), area.top() + 2);
        QCOMPARE(player.right(), area.right() - 2);
        QCOMPARE(w.player.width(), 400);
        QCOMPARE(overview.topLeft(), area.topLeft() + QPoint(2, 2));
        // The overview's frame is 30 pixels shorter than the area.
        QCOMPARE(overview.height(), area.height() - 30);
        QCOMPARE(w.overview.width(), 400);
        // The player's list fills the full width from y 47 to the bottom, below the first 47
        // pixels.
        QCOMPARE(w.player.ListBox1->geometry(), QRect(0, 47, 400, w.player.height() - 47));
    }

    void helpTextAndItsBox() {
        const QString text = TForm2::helpText();
        // 356 characters with five '\r' separators make six lines, indexed 0 to 5 below. '\n'
        // never appears in the stored text.
        QCOMPARE(text.size(), 356);
        QCOMPARE(text.count(u'\r'), 5);
        QVERIFY(!text.contains(u'\n'));
        const QStringList lines = text.split(u'\r');
        QVERIFY(lines[0].startsWith(QString(7, u' ') + QStringLiteral("Einfachste")));
        QVERIFY(lines[2].endsWith(QStringLiteral("rechtes Fenster: \"echte\" Playlist")));
        QVERIFY(lines[5].startsWith(QString(28, u' ') + QStringLiteral("# abgespielte")));

        Windows w;
        w.player.SpeedButton1->click();
        QCOMPARE(plainMessages().size(), 1);
        QMessageBox* box = nullptr;
        // The last visible QMessageBox among the top-level widgets is taken as the help box;
        // plainMessages has already shown there is exactly one.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* shown = qobject_cast<QMessageBox*>(widget); shown && shown->isVisible()) {
                box = shown;
            }
        }
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Sonavik"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        // The box shows the text with each '\r' turned into '\n'.
        QCOMPARE(box->text(), QString(text).replace(u'\r', u'\n'));
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    }

    // A command-line playlist that cannot be read: one German message, at
    // once, and the windows come up with an empty list. A device (read it
    // and it never ends) or a file too large is not read at all. (A folder
    // named there is no playlist: its songs go into the overview.)
    void unreadablePlaylistIsReportedAndStartUpGoesOn_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // "missing" creates nothing, so it falls through both branches below and the path does not
        // exist.
        QTest::newRow("missing") << "missing"
                                 << "Datei nicht gefunden.";
        QTest::newRow("a link to a device") << "device"
                                            << "Keine normale Datei.";
        QTest::newRow("past the size limit") << "huge"
                                             << "Datei zu groß.";
    }
    void unreadablePlaylistIsReportedAndStartUpGoesOn() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("party.m3u")).toStdString();
        if (kind == QStringLiteral("device")) {
            // The path itself is a link. The expected "Keine normale Datei." shows that the device
            // behind the link is what gets judged.
            QVERIFY(::symlink("/dev/zero", path.c_str()) == 0);
        } else if (kind == QStringLiteral("huge")) {
            std::ofstream(path) << "#EXTM3U\n";
            // truncate extends the file to one byte past kMaxPlaylistBytes without writing the
            // data, so its size alone must be enough to refuse it.
            QVERIFY(::truncate(path.c_str(), static_cast<off_t>(kMaxPlaylistBytes + 1)) == 0);
        }
        const int errorsBefore = ErrorReport::errorCount();
        // The path is handed over as a command-line argument, so the load happens while the
        // windows are built.
        Windows w(std::vector<std::string>{path});
        // Exactly one error is reported, with its German text and a Critical box, and construction
        // still finishes.
        QCOMPARE(ErrorReport::errorCount(), errorsBefore + 1);
        QCOMPARE(ErrorReport::lastError(), message);
        QMessageBox* box = ErrorReport::currentErrorBox();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QVERIFY(w.overview.isVisible());
        QCOMPARE(w.overview.ListBox1->Count(), 0);
        QCOMPARE(w.overview.windowTitle(), TForm1::kInitialCaption);
        // Placement comes before the load, so the error does not keep the overview from its place.
        QCOMPARE(w.overview.pos(), QPoint(2, 2));  // placed before the load
    }

    void aHistoryLogThatCannotBeMadeIsReportedAfterThePlayerIsPlaced() {
        QPoint placed;
        {
            Windows normal;
            placed = normal.player.pos();
        }
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("a file"));
        // Creates a plain file. HOME points below it, so creating any folder under HOME fails,
        // because a path component is not a directory.
        QFile(file).open(QIODevice::WriteOnly);
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", (file + QStringLiteral("/home")).toUtf8());  // no folder can be made there
        const int errorsBefore = ErrorReport::errorCount();
        Windows w;
        // HOME is restored right after construction. The failure happens while the windows are
        // built, and later tests need the real home.
        qputenv("HOME", home);
        QCOMPARE(ErrorReport::errorCount(), errorsBefore + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Pfad nicht gefunden."));
        QVERIFY(w.player.isVisible());
        // The history-log error comes after placement: the player stands exactly where it stood in
        // a normal start.
        QCOMPARE(w.player.pos(), placed);
        QVERIFY(w.overview.isVisible());
    }

    void errorsWhileABoxIsOpenShareIt() {
        // The first error opens the box. Later errors, while that box is open, are folded into its
        // informative text instead of opening new boxes.
        ErrorReport::showError(QStringLiteral("Erster Fehler"), QStringLiteral("/music/a.mp3"));
        QMessageBox* first = ErrorReport::currentErrorBox();
        ErrorReport::showError(QStringLiteral("Zweiter Fehler"));
        ErrorReport::showError(QStringLiteral("Dritter Fehler"), QStringLiteral("/music/c.mp3"));
        QCOMPARE(ErrorReport::currentErrorBox(), first);
        // The message gains a full stop.
        QCOMPARE(first->text(), QStringLiteral("Erster Fehler."));
        // The informative text holds a "2" for the two later errors, and each later message with
        // its file.
        QVERIFY(first->informativeText().contains(QStringLiteral("2")));
        QVERIFY(first->informativeText().contains(QStringLiteral("Dritter Fehler. /music/c.mp3")));
        // The file the box named first is still named.
        QVERIFY(first->informativeText().startsWith(QStringLiteral("/music/a.mp3\n")));
        QCOMPARE(sonavik::test::visibleMessageBoxes(), 1);
        // Timers go on while the box is open: it does not block the caller.
        bool fired = false;
        QTimer::singleShot(10, [&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 2000);
    }

    // A playlist named on the command line by a name that is not UTF-8 (a
    // Latin-1 name from an old Windows disk) is found, and a missing one is
    // named as the program shows names: Windows-1252 where not UTF-8.
    void commandLineNamesKeepTheirBytes() {
        QTemporaryDir dir;
        const std::string folder = dir.path().toStdString();
        // The name carries a byte that is not valid UTF-8; std::string passes it through as plain
        // bytes.
        const std::string latin1 = folder + "/f\xFCr.m3u";
        // The playlist has one #EXTINF line, so a successful load shows the single title "Eins".
        std::ofstream(latin1) << "#EXTM3U\n#EXTINF:1,Eins\n/m/1.mp3\n";
        {
            Windows w(std::vector<std::string>{latin1});
            QCOMPARE(ErrorReport::currentErrorBox(), nullptr);
            QCOMPARE(titles(*w.overview.ListBox1), std::vector<std::string>{"Eins"});
        }
        Windows w(std::vector<std::string>{folder + "/f\xFCr-fehlt.m3u"});
        QMessageBox* box = ErrorReport::currentErrorBox();
        QVERIFY(box);
        // QTemporaryDir gives the folder in UTF-8. The expected name is the displayed form, with
        // the non-UTF-8 byte read as Windows-1252.
        QCOMPARE(box->informativeText(), dir.filePath(QStringLiteral("für-fehlt.m3u")));
    }

    // Out of memory is told in German like the file errors.
    void runningOutOfMemoryIsToldInGerman() {
        // Two failing calls, each run through Guarded; both must end in the same German message.
        for (const auto& fail : std::initializer_list<std::function<void()>>{
                 [] { throw std::bad_alloc(); },
                 [] { std::vector<int>().reserve(~std::size_t{0}); }}) {
            Guarded(fail);
            QCOMPARE(ErrorReport::lastError(), QStringLiteral("Nicht genügend Arbeitsspeicher."));
            // The box is closed, so the second failure opens a fresh box whose last error is
            // checked on its own.
            closeMessageBoxes();
        }
    }

    // While a box waits for its OK, the player's buttons still work: one
    // broken file must not leave the host unable to skip a song.
    void boxesLeaveTheWindowsUsable_data() {
        QTest::addColumn<bool>("error");
        QTest::newRow("error box") << true;
        QTest::newRow("help text") << false;
    }
    void boxesLeaveTheWindowsUsable() {
        QFETCH(bool, error);
        QTemporaryDir dir;
        std::vector<std::string> songs;
        // Two real files of one byte each; the fake device only records the source, so their
        // content does not matter.
        for (const char* name : {"eins", "zwei"}) {
            songs.push_back(dir.path().toStdString() + "/" + name + ".mp3");
            std::ofstream(songs.back()) << "x";
        }
        auto device = std::make_unique<test::FakeMediaDevice>();
        // A reference is kept before ownership of the device moves into the windows, so the test
        // can read its source and mode later.
        test::FakeMediaDevice& song = *device;
        PlayerDevices devices;
        devices.song = std::move(device);
        Windows w(std::move(devices));
        // Clicks go through the window handle, which needs the window exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&w.player));
        w.queue().insertBlock(0,
                              {MakeSongEntry("Eins", songs[0]), MakeSongEntry("Zwei", songs[1])});
        // Clicks go to the window, as the platform delivers them.
        const auto click = [&](MediaButton button) {
            QWidget* widget = w.player.MediaPlayer1->button(button);
            QTest::mouseClick(w.player.windowHandle(), Qt::LeftButton, {},
                              widget->mapTo(&w.player, widget->rect().center()));
        };
        click(MediaButton::Play);
        // Play starts the first queue entry.
        QCOMPARE(song.source(), songs[0]);

        // Either an error box or the help box is open during the clicks that follow.
        if (error) {
            ErrorReport::showError(QStringLiteral("Kaputt"), QStringLiteral("/m/kaputt.mp3"));
        } else {
            w.player.SpeedButton1->click();
        }
        QCOMPARE(sonavik::test::visibleMessageBoxes(), 1);
        // With the box still open, Next moves to the second song, and Pause then pauses it.
        click(MediaButton::Next);
        QCOMPARE(song.source(), songs[1]);
        click(MediaButton::Pause);
        QCOMPARE(song.mode(), MediaMode::Paused);
    }

    void captionCountsTheOverviewList() {
        Windows w;
        w.overview.ListBox1->insertBlock(0, {"a", "b", "c"});
        // The caption is refreshed by an explicit call after the insert; three entries give "3
        // Songs".
        w.overview.UpdateOverviewCaption();
        QCOMPARE(w.overview.windowTitle(),
                 QStringLiteral("3 Songs; bitte per Drag&Drop hinzufügen!"));
    }

    void minimisingThePlayerMinimisesBoth() {
        Windows w;
        // The overview follows the player's window state in both directions. The change may arrive
        // later, hence the retrying checks.
        w.player.showMinimized();
        QTRY_VERIFY(w.overview.isMinimized());
        w.player.showNormal();
        QTRY_VERIFY(!w.overview.isMinimized());
    }

    void menuCommandsOfBothWindows() {
        Windows w;
        // The action starts checked; two triggers turn it off and then on again.
        w.player.Alteverschieben1->trigger();
        w.player.Alteverschieben1->trigger();
        QVERIFY(w.player.Alteverschieben1->isChecked());

        w.player.ListBox1->insertBlock(0, {"q1", "q2"});
        // "Leere Liste" in the player's menu empties the player's list.
        w.player.LeereListe1->trigger();
        QCOMPARE(w.player.ListBox1->Count(), 0);

        w.overview.neuelisten1->trigger();
        QVERIFY(w.overview.neuelisten1->isChecked());
        w.overview.neuelisten1->trigger();
        QVERIFY(!w.overview.neuelisten1->isChecked());

        w.overview.ListBox1->insertBlock(0, {"b", "a"});
        // The caption is set to "2 Songs" before the list is cleared.
        w.overview.UpdateOverviewCaption();
        w.overview.LeereListe1->trigger();
        QCOMPARE(w.overview.ListBox1->Count(), 0);
        // Clearing leaves the caption with the old count.
        QCOMPARE(w.overview.windowTitle(),
                 QStringLiteral("2 Songs; bitte per Drag&Drop hinzufügen!"));
    }
};

// Creates the QApplication and runs the WindowsTest slots.
QTEST_MAIN(WindowsTest)
#include "windows_test.moc"
