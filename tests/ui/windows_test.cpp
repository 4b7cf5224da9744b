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

#include "ui/error_report.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

#include "support/test_windows.h"

using namespace sonavik;
using Windows = sonavik::test::TestWindows;
using sonavik::test::closeMessageBoxes;
using sonavik::test::plainMessages;
using sonavik::test::titles;

namespace {

QStringList actionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << action->objectName() + QLatin1Char('=') + action->text() +
                     (action->isChecked() ? QStringLiteral(" [x]") : QString());
    }
    return texts;
}

}  // namespace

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
        QCOMPARE(p.TrackBar1->value(), 0);
        QCOMPARE(p.TrackBar1->minimum(), 0);
        QCOMPARE(p.TrackBar1->maximum(), 180);
        QCOMPARE(p.TrackBar1->tickInterval(), 10);
        QVERIFY(!p.TrackBar1->isEnabled());
        QVERIFY(p.MediaPlayer1->isEnabled(MediaButton::Play));
        QVERIFY(!p.MediaPlayer1->isEnabled(MediaButton::Pause));
        QVERIFY(!p.MediaPlayer1->isEnabled(MediaButton::Next));
        QVERIFY(!p.Timer1->isActive());
        QCOMPARE(p.Timer1->interval(), 1000);
        QCOMPARE(w.engine.cdTrackPlaying(), 0);
        QVERIFY(w.engine.currentEntry().empty());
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
        QCOMPARE(actionTexts(o.PopupMenu1),
                 QStringList({QStringLiteral("Suchen1=Suchen (in Liste)"),
                              QStringLiteral("Alphsortieren1=Alphab. sortieren"),
                              QStringLiteral("AudioCDhinzufgen1=Audio-CD hinzufügen"),
                              QStringLiteral("neuelisten1=Neue Listen anhängen"),
                              QStringLiteral("LeereListe1=Liste leeren"),
                              // Further options after one separator; at the first
                              // start only the kept lists come back.
                              QStringLiteral("="),
                              QStringLiteral("Wiederholungenvermeiden1=Wiederholungen vermeiden"),
                              QStringLiteral("Listenwiederherstellen1=Listen beim Start "
                                             "wiederherstellen [x]")}));
        // No close, minimise or maximise button of its own.
        QVERIFY(!(o.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(o.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(o.windowFlags() & Qt::WindowMaximizeButtonHint));
    }

    void windowsStandAtTheScreenEdges() {
        Windows w;
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(w.player.pos(), QPoint(screen.width() - 402, 2));
        QCOMPARE(w.player.width(), 400);
        QCOMPARE(w.overview.pos(), QPoint(2, 2));
        QCOMPARE(w.overview.size(), QSize(400, screen.height() - 30));
        QCOMPARE(w.player.ListBox1->geometry(), QRect(0, 47, 400, w.player.height() - 47));
    }

    void helpTextAndItsBox() {
        const QString text = TForm2::helpText();
        QCOMPARE(text.size(), 356);
        QCOMPARE(text.count(u'\r'), 5);
        QVERIFY(!text.contains(u'\n'));
        const QStringList lines = text.split(u'\r');
        QVERIFY(lines[0].startsWith(QString(7, u' ') + QStringLiteral("Einfachste")));
        QVERIFY(lines[2].endsWith(QStringLiteral("rechtes Fenster: \"echte\" Playlist")));
        QVERIFY(lines[5].startsWith(QString(28, u' ') + QStringLiteral("# abgespielte")));

        Windows w;
        w.player.SpeedButton1->click();
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), QStringLiteral("Sonavik"));
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->text(), QString(text).replace(u'\r', u'\n'));
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    }

    void missingPlaylistIsReportedAndStartUpGoesOn() {
        const int errorsBefore = ErrorReport::errorCount();
        Windows w({QStringLiteral("/nonexistent/party.m3u")});
        QCOMPARE(ErrorReport::errorCount(), errorsBefore + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Datei nicht gefunden."));
        QMessageBox* box = ErrorReport::currentErrorBox();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QVERIFY(w.overview.isVisible());
        QCOMPARE(w.overview.ListBox1->Count(), 0);
        QCOMPARE(w.overview.windowTitle(), TForm1::kInitialCaption);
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
        QFile(file).open(QIODevice::WriteOnly);
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", (file + QStringLiteral("/home")).toUtf8());  // no folder can be made there
        const int errorsBefore = ErrorReport::errorCount();
        Windows w;
        qputenv("HOME", home);
        QCOMPARE(ErrorReport::errorCount(), errorsBefore + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Pfad nicht gefunden."));
        QVERIFY(w.player.isVisible());
        QCOMPARE(w.player.pos(), placed);
        QVERIFY(w.overview.isVisible());
    }

    void errorsWhileABoxIsOpenShareIt() {
        ErrorReport::showError(QStringLiteral("Erster Fehler"), QStringLiteral("/music/a.mp3"));
        QMessageBox* first = ErrorReport::currentErrorBox();
        ErrorReport::showError(QStringLiteral("Zweiter Fehler"));
        ErrorReport::showError(QStringLiteral("Dritter Fehler"), QStringLiteral("/music/c.mp3"));
        QCOMPARE(ErrorReport::currentErrorBox(), first);
        QCOMPARE(first->text(), QStringLiteral("Erster Fehler."));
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

    void captionCountsTheOverviewList() {
        Windows w;
        w.overview.ListBox1->insertBlock(0, {"a", "b", "c"});
        w.overview.UpdateOverviewCaption();
        QCOMPARE(w.overview.windowTitle(),
                 QStringLiteral("3 Songs; bitte per Drag&Drop hinzufügen!"));
    }

    void minimisingThePlayerMinimisesBoth() {
        Windows w;
        w.player.showMinimized();
        QTRY_VERIFY(w.overview.isMinimized());
        w.player.showNormal();
        QTRY_VERIFY(!w.overview.isMinimized());
    }

    void menuCommandsOfBothWindows() {
        Windows w;
        w.player.Alteverschieben1->trigger();
        w.player.Alteverschieben1->trigger();
        QVERIFY(w.player.Alteverschieben1->isChecked());

        w.player.ListBox1->insertBlock(0, {"q1", "q2"});
        w.player.LeereListe1->trigger();
        QCOMPARE(w.player.ListBox1->Count(), 0);

        w.overview.neuelisten1->trigger();
        QVERIFY(w.overview.neuelisten1->isChecked());
        w.overview.neuelisten1->trigger();
        QVERIFY(!w.overview.neuelisten1->isChecked());

        w.overview.ListBox1->insertBlock(0, {"b", "a"});
        w.overview.UpdateOverviewCaption();
        w.overview.LeereListe1->trigger();
        QCOMPARE(w.overview.ListBox1->Count(), 0);
        // Clearing leaves the caption with the old count.
        QCOMPARE(w.overview.windowTitle(),
                 QStringLiteral("2 Songs; bitte per Drag&Drop hinzufügen!"));
    }
};

QTEST_MAIN(WindowsTest)
#include "windows_test.moc"
