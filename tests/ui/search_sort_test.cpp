// The options menu of the overview window: the "Optionen" strip, the search
// with its find dialog, and alphabetic sorting.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <random>

#include "core/entry.h"
#include "ui/entry_list.h"
#include "ui/error_report.h"
#include "ui/find_dialog.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

#include "support/test_windows.h"

using namespace sonavik;
using Windows = sonavik::test::TestWindows;
using sonavik::test::closeMessageBoxes;
using sonavik::test::plainMessages;
using sonavik::test::titles;

namespace {

// Resizes the overview window so that its list shows exactly `rows` rows.
void setVisibleRows(TForm1& overview, int rows) {
    // Height in pixels the list viewport must reach. Rows have the fixed height kRowHeight, so 33
    // rows need 33 times kRowHeight.
    const int wanted = rows * EntryList::kRowHeight;
    // The window grows or shrinks by the gap between that height and the viewport's current one,
    // so frame, strip and margins stay as they are. A fixed height keeps the layout from undoing
    // it.
    overview.setFixedHeight(overview.height() + wanted - overview.ListBox1->viewport()->height());
    // The layout may settle after the resize, so the check retries until the viewport shows
    // exactly the wanted rows. The top-row clamping in the scrolling tests depends on that exact
    // row count.
    QTRY_COMPARE(overview.ListBox1->viewport()->height(), wanted);
}

// 100 rows "Lied n"; rows 10 and 90 hold the word "Treffer".
std::vector<std::string> hundredRows() {
    std::vector<std::string> rows;
    for (int i = 0; i < 100; ++i) {
        // Title and file name agree, so "Treffer" stands in both the title and the path of rows 10
        // and 90 and nowhere else. A search for "treffer" therefore hits only those two rows.
        const std::string title = (i == 10 || i == 90 ? "Treffer " : "Lied ") + std::to_string(i);
        rows.push_back(MakeSongEntry(title, "/musik/" + title + ".mp3"));
    }
    return rows;
}

// Opens the find dialog (as "Suchen (in Liste)" does), enters `text` and
// presses "Weitersuchen" once.
void search(TForm1& overview, const QString& text) {
    // The menu action creates the dialog on first use and reopens it later, so FindDialog1 can
    // only be checked after the trigger.
    overview.Suchen1->trigger();
    QVERIFY(overview.FindDialog1);
    overview.FindDialog1->setFindText(text);
    // The find button is enabled only while the field holds text, so an empty `text` stops the
    // helper here instead of clicking a dead button.
    QVERIFY(overview.FindDialog1->findButton()->isEnabled());
    // One click is one "Weitersuchen" step; each call searches once more from the current top row.
    overview.FindDialog1->findButton()->click();
}

// Returns the selected row indices, which the tests compare against ascending vectors such as {3,
// 20}. A search that adds a row therefore shows up next to the rows selected before.
std::vector<int> selection(const TForm1& overview) {
    return overview.ListBox1->selectedRows();
}

}  // namespace

// Qt Test runs each private slot as a test, in declaration order, and calls cleanup after each
// one. Every test builds its own windows, so no list state carries over from one test to the next.
class SearchSortTest : public QObject {
    Q_OBJECT
  private slots:
    // Message boxes left open, such as the "Leider erfolglos" notice, are closed so they do not
    // turn up in the next test's message checks.
    void cleanup() { closeMessageBoxes(); }

    void menuItemsAndCheckMarks() {
        Windows w;
        TForm1& o = w.overview;
        QStringList items;
        // Each action becomes "objectName=text" plus markers for checkable and checked, so one
        // comparison covers names, captions and toggle state.
        for (const QAction* action : o.PopupMenu1->actions()) {
            items << action->objectName() + QLatin1Char('=') + action->text() +
                         (action->isCheckable() ? QStringLiteral(" [checkable]") : QString()) +
                         (action->isChecked() ? QStringLiteral(" [x]") : QString());
        }
        // Only the first five items are checked here; the items after the separator are covered by
        // the windows test.
        QCOMPARE(items.mid(0, 5),
                 QStringList({QStringLiteral("Suchen1=Suchen (in Liste)"),
                              QStringLiteral("Alphsortieren1=Alphab. sortieren [checkable]"),
                              QStringLiteral("AudioCDhinzufgen1=Audio-CD hinzufügen"),
                              QStringLiteral("neuelisten1=Neue Listen anhängen [checkable]"),
                              QStringLiteral("LeereListe1=Liste leeren")}));

        // Chosen from the menu, each toggle turns its mark over exactly once.
        o.neuelisten1->trigger();
        // The two toggles are independent: turning on "Neue Listen anhängen" leaves sorting off.
        QVERIFY(o.neuelisten1->isChecked());
        QVERIFY(!o.Alphsortieren1->isChecked());
        o.neuelisten1->trigger();
        QVERIFY(!o.neuelisten1->isChecked());
        o.Alphsortieren1->trigger();
        QVERIFY(o.Alphsortieren1->isChecked());
        // The sort action's check mark and the list's Sorted() flag move together, and the lines
        // below show the same on the way back.
        QVERIFY(o.ListBox1->Sorted());
        QVERIFY(!o.neuelisten1->isChecked());
        o.Alphsortieren1->trigger();
        QVERIFY(!o.Alphsortieren1->isChecked());
        QVERIFY(!o.ListBox1->Sorted());
    }

    void menuOpensAtTheMouse() {
        Windows w;
        TForm1& o = w.overview;
        // Mapping to global coordinates and clicking through the window handle both need the
        // window on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&o));
        struct Case {
            const char* name;
            QWidget* target;
            QPoint local;
            Qt::MouseButton button;
        };
        // Three ways open the menu: a left click near the right end of the strip, a right click on
        // the strip, and a right click in the list viewport.
        const Case cases[] = {
            {"left click on the strip", o.Panel1, QPoint(o.Panel1->width() - 30, 8),
             Qt::LeftButton},
            {"right click on the strip", o.Panel1, QPoint(40, 5), Qt::RightButton},
            {"right click on the list", o.ListBox1->viewport(), QPoint(60, 100), Qt::RightButton},
        };
        for (const Case& c : cases) {
            // Clicked through the window, as the platform delivers a click.
            const QPoint global = c.target->mapToGlobal(c.local);
            // The menu is expected at the cursor, so the cursor is moved to the click point first.
            QCursor::setPos(global);
            // The click goes to the QWindow at window coordinates, so Qt routes it to the child
            // widget under the point, as it would a real click.
            QTest::mouseClick(o.windowHandle(), c.button, {}, o.mapFromGlobal(global));
            QTRY_VERIFY2(o.PopupMenu1->isVisible(), c.name);
            // The menu's top-left corner must be exactly the click point, not merely near it.
            QVERIFY2(o.PopupMenu1->geometry().topLeft() == global, c.name);
            // Closing the menu and waiting until it is hidden keeps the next case from passing on
            // a menu still open from this one.
            o.PopupMenu1->close();
            QTRY_VERIFY(!o.PopupMenu1->isVisible());
        }
        // A left click on the list selects; it opens no menu.
        const QPoint onList = o.ListBox1->viewport()->mapTo(&o, QPoint(60, 5));
        QTest::mouseClick(o.windowHandle(), Qt::LeftButton, {}, onList);
        // A short wait gives a wrongly opened menu time to appear before its absence is checked.
        QTest::qWait(20);
        QVERIFY(!o.PopupMenu1->isVisible());
    }

    void findDialogKeepsItsTextAndComesToTheFront() {
        Windows w;
        TForm1& o = w.overview;
        // The dialog is made lazily: no FindDialog child exists until the first trigger.
        QVERIFY(!o.findChild<FindDialog*>(QStringLiteral("FindDialog1")));
        o.Suchen1->trigger();
        FindDialog* dialog = o.findChild<FindDialog*>(QStringLiteral("FindDialog1"));
        QVERIFY(dialog);
        QCOMPARE(dialog, o.FindDialog1);
        QVERIFY(dialog->isVisible());
        // The dialog is non-modal, so the list and the menu stay usable while it is open.
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Suchen"));
        QVERIFY(dialog->findChild<QLabel*>()->text() == QStringLiteral("Suchen nach:"));
        QCOMPARE(dialog->findButton()->text(), QStringLiteral("Weitersuchen"));
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("Abbrechen"));

        // The find button only while the field holds text.
        QLineEdit* field = dialog->findTextField();
        QVERIFY(!dialog->findButton()->isEnabled());
        QTest::keyClicks(field, QStringLiteral("rock"));
        QVERIFY(dialog->findButton()->isEnabled());
        field->clear();
        QVERIFY(!dialog->findButton()->isEnabled());
        // Input is capped at 255 characters: setting 300 characters leaves 255 in FindText().
        field->setText(QString(300, u'x'));
        QCOMPARE(dialog->FindText().size(), 255);
        field->setText(QStringLiteral("Tanz"));

        // Chosen again while open: the same dialog, in front, text kept.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The overview is made active first. The later switch of the active window to the dialog
        // then proves that the second trigger brings the dialog to the front.
        o.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &o);
        o.Suchen1->trigger();
        QTRY_COMPARE(QApplication::activeWindow(), dialog);
        // Triggering again reuses the dialog rather than adding a second child.
        QCOMPARE(o.findChildren<FindDialog*>().size(), 1);
        QCOMPARE(dialog->FindText(), QStringLiteral("Tanz"));

        // "Abbrechen" closes it; the next opening shows the same text.
        dialog->cancelButton()->click();
        QVERIFY(!dialog->isVisible());
        o.Suchen1->trigger();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->FindText(), QStringLiteral("Tanz"));
        QVERIFY(dialog->findButton()->isEnabled());
    }

    void searchOfAnEmptyListShowsNothing() {
        Windows w;
        search(w.overview, QStringLiteral("rock"));
        // Any message box the search queued gets a chance to appear before the checks. On an empty
        // list neither the "Leider erfolglos" notice nor an error box may come.
        QCoreApplication::processEvents();
        QVERIFY(plainMessages().isEmpty());
        QCOMPARE(ErrorReport::currentErrorBox(), nullptr);
    }

    // One entry each: found and selected, or "Leider erfolglos" and nothing changes.
    void findTextMatching_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("findText");
        QTest::addColumn<bool>("found");
        // The entry is copied with its explicit size, so every byte of MakeSongEntry's result
        // reaches the list unchanged.
        const auto song = [](const char* title, const char* path) {
            const std::string e = MakeSongEntry(title, path);
            return QByteArray(e.data(), static_cast<qsizetype>(e.size()));
        };
        // These rows fix the matching rules. The text matches as typed, or with its first ASCII
        // letter capitalised ("rock" finds "Rock am Ring"). It does not match in all capitals, and
        // ü does not find Ü.
        QTest::newRow("lower case") << song("Hard rock", "/m/a.mp3") << "rock" << true;
        QTest::newRow("capital first letter") << song("Rock am Ring", "/m/a.mp3") << "rock" << true;
        QTest::newRow("all capitals") << song("ROCK AM RING", "/m/a.mp3") << "rock" << false;
        QTest::newRow("ü does not find Ü")
            << song("Über den Wolken", "/m/a.mp3") << "über" << false;
        QTest::newRow("ü finds ü") << song("Lieder über alles", "/m/a.mp3") << "über" << true;
        // The whole entry is searched, not just the title: text found only in the path is a match,
        // and so is the "#>" marker.
        QTest::newRow("only in the path")
            << song("Tanz", "/home/anna/Sammlung/Tanz.mp3") << "Sammlung" << true;
        QTest::newRow("the marker") << song("Tanz", "/m/Tanz.mp3") << "#>" << true;
        // An entry made by MakeCDEntry(7) contains "track #7" and is found by it.
        QTest::newRow("CD entry") << QByteArray(MakeCDEntry(7).c_str()) << "track #7" << true;
        // Bytes that are not UTF-8 are read as Windows-1252 before matching. This raw entry is
        // therefore found by a UTF-8 search text, with the first-letter capitalisation rule
        // applied.
        QTest::newRow("Windows-1252 entry") << QByteArray(
                                                   "Gr\xFC\xDF"
                                                   "e aus Wien")
                                            << "grüße" << true;
    }

    void findTextMatching() {
        QFETCH(QByteArray, entry);
        QFETCH(QString, findText);
        QFETCH(bool, found);
        Windows w;
        TForm1& o = w.overview;
        // A single entry at row 0, so the selection state of row 0 tells whether the search found
        // it.
        o.ListBox1->Add(entry.toStdString());
        search(o, findText);
        QCoreApplication::processEvents();
        QCOMPARE(o.ListBox1->Selected(0), found);
        // A miss gives exactly one "Leider erfolglos" notice; a hit gives none.
        QCOMPARE(plainMessages(),
                 found ? QStringList() : QStringList({QStringLiteral("Leider erfolglos")}));
        QCOMPARE(o.ListBox1->TopIndex(), 0);
    }

    void matchOnlyInTheTopRowIsFoundWithoutScrolling() {
        Windows w;
        TForm1& o = w.overview;
        setVisibleRows(o, 33);
        std::vector<std::string> rows = hundredRows();
        rows[10] = rows[90] = MakeSongEntry("Lied", "/musik/lied.mp3");
        rows[20] = MakeSongEntry("Einzig", "/musik/einzig.mp3");
        o.ListBox1->insertBlock(0, std::move(rows));
        // Row 20, the only match, is made the top row.
        o.ListBox1->setTopIndex(20);
        // Row 3 stays selected throughout, because a match is added to the selection rather than
        // replacing it.
        o.ListBox1->setSelected(3, true);
        // Rows below the top row are searched first. When none of them match, the top row itself
        // is still reached, here without any scroll.
        search(o, QStringLiteral("einzig"));
        QCOMPARE(o.ListBox1->TopIndex(), 20);
        QCOMPARE(selection(o), std::vector<int>({3, 20}));
        QVERIFY(plainMessages().isEmpty());
    }

    void repeatedSearchesFollowTheTopRow() {
        Windows w;
        TForm1& o = w.overview;
        setVisibleRows(o, 33);
        o.ListBox1->insertBlock(0, hundredRows());
        // The top index is clamped so the last page stays full: 100 rows minus 33 visible gives
        // 67.
        o.ListBox1->setTopIndex(99);
        QCOMPARE(o.ListBox1->TopIndex(), 67);  // the farthest the list scrolls
        o.ListBox1->setTopIndex(0);

        // From top row 0 the first match is row 10, which is scrolled to the top.
        search(o, QStringLiteral("treffer"));
        QCOMPARE(o.ListBox1->TopIndex(), 10);
        QCOMPARE(selection(o), std::vector<int>({10}));

        // The search starts after top row 10 and finds row 90. Scrolling row 90 to the top is
        // clamped to 67, and row 10 stays selected.
        search(o, QStringLiteral("treffer"));
        QCOMPARE(o.ListBox1->TopIndex(), 67);
        QCOMPARE(selection(o), std::vector<int>({10, 90}));

        // From now on every search starts after row 67 and finds row 90.
        for (int i = 0; i < 2; ++i) {
            // Row 90 is unselected first, so its reselection shows the search found it again. The
            // start follows the top row, not the last match, so the search never moves on to row
            // 10.
            o.ListBox1->setSelected(90, false);
            search(o, QStringLiteral("treffer"));
            QCOMPARE(o.ListBox1->TopIndex(), 67);
            QCOMPARE(selection(o), std::vector<int>({10, 90}));
        }

        // Row 10 again once the top row lies above it.
        o.ListBox1->clearSelection();
        // With row 9 on top, the search starts at row 10, the first match.
        o.ListBox1->setTopIndex(9);
        search(o, QStringLiteral("treffer"));
        QCOMPARE(o.ListBox1->TopIndex(), 10);
        QCOMPARE(selection(o), std::vector<int>({10}));

        // No match: neither scroll position nor selection change.
        search(o, QStringLiteral("nirgends"));
        // The notice gets a chance to appear before plainMessages is read.
        QCoreApplication::processEvents();
        QCOMPARE(plainMessages(), QStringList({QStringLiteral("Leider erfolglos")}));
        QCOMPARE(o.ListBox1->TopIndex(), 10);
        QCOMPARE(selection(o), std::vector<int>({10}));
    }

    void sortingOnAndOff() {
        Windows w;
        TForm1& o = w.overview;
        setVisibleRows(o, 3);
        const std::vector<std::string> unsorted{"delta", "Alpha", "echo", "charlie", "bravo"};
        o.ListBox1->insertBlock(0, unsorted);
        // The top row and a selection are set before sorting, to show what sorting keeps and what
        // it drops.
        o.ListBox1->setTopIndex(1);
        o.ListBox1->setSelected(0, true);
        o.ListBox1->setSelected(4, true);

        // Turning sorting on reorders the entries, clears the selection and keeps the top index at
        // 1.
        o.Alphsortieren1->trigger();
        QVERIFY(o.Alphsortieren1->isChecked());
        QVERIFY(o.ListBox1->Sorted());
        const std::vector<std::string> sorted{"Alpha", "bravo", "charlie", "delta", "echo"};
        QCOMPARE(o.ListBox1->entries().entries(), sorted);
        QVERIFY(selection(o).empty());
        QCOMPARE(o.ListBox1->TopIndex(), 1);

        // Appended entries find their place; inserted ones stay where they are put.
        QCOMPARE(o.ListBox1->Add("Beta"), 1);
        // Insert puts the entry at the given index even when sorted. "zulu" therefore stands at 0,
        // out of order, and "Beta" moves down to 2.
        o.ListBox1->Insert(0, "zulu");
        QCOMPARE(o.ListBox1->Strings(0), std::string("zulu"));
        QCOMPARE(o.ListBox1->Strings(2), std::string("Beta"));

        o.ListBox1->setSelected(2, true);
        // Turning sorting off keeps the current order, the out-of-order "zulu" included. It also
        // clears the selection and keeps the top index.
        o.Alphsortieren1->trigger();
        QVERIFY(!o.Alphsortieren1->isChecked());
        QVERIFY(!o.ListBox1->Sorted());
        const std::vector<std::string> kept{"zulu",    "Alpha", "Beta", "bravo",
                                            "charlie", "delta", "echo"};
        QCOMPARE(o.ListBox1->entries().entries(), kept);
        QVERIFY(selection(o).empty());
        QCOMPARE(o.ListBox1->TopIndex(), 1);
        // Unsorted, Add appends: with seven entries, "aaa" lands at index 7.
        QCOMPARE(o.ListBox1->Add("aaa"), 7);

        // Switching to the mode the list is in already changes nothing.
        o.ListBox1->setSelected(1, true);
        // Setting the mode the list already has leaves even the selection of row 1 as it is.
        o.ListBox1->setSorted(false);
        QCOMPARE(selection(o), std::vector<int>({1}));
    }

    // Sorting and appending in sorted mode use one and the same order: an
    // alphabetical one (case and accents as a reader expects, not byte order).
    void appendingWhileSortedKeepsTheSortOrder() {
        // The texts mix several kinds: case pairs, accented and unaccented words, numbers, leading
        // spaces and a raw byte string. They also include the "#>" marker, song entries with equal
        // titles but different paths, and CD entries.
        const std::vector<std::string> texts{"Zebra",
                                             "über",
                                             "Ufer",
                                             "Apfel",
                                             "apfel",
                                             "Äpfel",
                                             "zebra",
                                             "Übermut",
                                             "10 Lieder",
                                             "9 Lieder",
                                             "Gr\xFC\xDF"
                                             "e",
                                             "Grüße",
                                             "Grusel",
                                             "  Leerzeichen",
                                             "#>",
                                             MakeSongEntry("Tanz", "/m/b.mp3"),
                                             MakeSongEntry("Tanz", "/m/a.mp3"),
                                             MakeSongEntry("Tanzen", "/m/a.mp3"),
                                             MakeCDEntry(7),
                                             MakeCDEntry(12),
                                             "CD"};
        // A bare EntryList, without any window, gives the reference order.
        EntryList all;
        all.insertBlock(0, texts);
        // Sorting the whole block once gives the order that every append round below must
        // reproduce.
        all.setSorted(true);
        const std::vector<std::string> sorted = all.entries().entries();

        // Returns a text's position in the reference order; the texts are distinct, so each has
        // exactly one position.
        const auto at = [&](const std::string& text) {
            return std::find(sorted.begin(), sorted.end(), text) - sorted.begin();
        };
        // In byte order the UTF-8 bytes of "ü" come after every ASCII letter, so "über" before
        // "Zebra" shows a language-aware order.
        QVERIFY(at("über") < at("Zebra"));  // not byte order
        // The accented capital sorts by its base letter, ahead of "G".
        QVERIFY(at("Äpfel") < at("Grüße"));
        // Case variants stand side by side. Which of each pair comes first is left open here, but
        // it must be the same in every round below.
        QCOMPARE(std::abs(at("apfel") - at("Apfel")), 1);
        QCOMPARE(std::abs(at("zebra") - at("Zebra")), 1);

        // A fixed seed makes the five shuffles the same on every run, so a failure can be
        // repeated.
        std::mt19937 random(7);
        for (int round = 0; round < 5; ++round) {
            std::vector<std::string> shuffled = texts;
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            EntryList list;
            // Sorted mode is on before the first Add, so each text is placed as it arrives rather
            // than sorted afterwards.
            list.setSorted(true);
            for (const std::string& text : shuffled) {
                list.Add(text);
            }
            // The result must equal the reference for every insertion order. Ties such as "Apfel"
            // and "apfel" must therefore be broken the same way each time.
            QCOMPARE(list.entries().entries(), sorted);
        }
    }
};

// Creates the QApplication the windows need and runs the slots of SearchSortTest.
QTEST_MAIN(SearchSortTest)
#include "search_sort_test.moc"
