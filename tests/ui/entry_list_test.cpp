// The list widget both windows use: its list operations on a real widget.
#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QtTest>

#include "core/entry.h"
#include "ui/entry_list.h"

using namespace sonavik;

// Each private slot is one Qt Test case on a fresh EntryList or EntryListModel; makeList is the
// shared fixture for cases that need real row geometry, such as TopIndex and ItemAtPos.
class EntryListTest : public QObject {
    Q_OBJECT

    // A shown list whose viewport holds exactly `visibleRows` rows.
    static std::unique_ptr<EntryList> makeList(int rows, int visibleRows = 10) {
        auto list = std::make_unique<EntryList>();
        std::vector<std::string> texts;
        for (int i = 0; i < rows; ++i) {
            texts.push_back("row " + std::to_string(i));
        }
        list->insertBlock(0, std::move(texts));
        // The list is shown once at a small size so the frame, the widget height minus the
        // viewport height, can be measured; the second resize adds exactly that frame, so a
        // viewport for 10 rows is 10 * kRowHeight high.
        list->resize(200, 10);
        list->show();
        const int frame = list->height() - list->viewport()->height();
        list->resize(200, visibleRows * EntryList::kRowHeight + frame);
        // Lets the show and the resizes settle, so the scroll range matches the final viewport
        // before a case reads TopIndex.
        QCoreApplication::processEvents();
        return list;
    }

  private slots:
    void modelKeepsQtContract() {
        EntryList list;
        // The tester checks every insert and remove signal the model sends during the calls below
        // against the item model contract.
        QAbstractItemModelTester tester(&list.entries(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.Insert(0, "b");
        list.Insert(-1, "c");
        list.Insert(0, "a");
        list.insertBlock(1, {"x", "y"});
        // Traced: b, then b c (-1 appends), then a b c, then a x y b c; removing rows 1, 2 and 4
        // drops x, y and c and leaves a b.
        list.entries().removeRowSet({1, 2, 4});
        QCOMPARE(list.Count(), 2);
        QCOMPARE(list.Strings(0), std::string("a"));
        QCOMPARE(list.Strings(1), std::string("b"));
        list.Clear();
        QCOMPARE(list.Count(), 0);
    }

    // Batch changes are row changes the Qt contract allows (checked by the
    // tester), never resets: a persistent index (a view's current row, a
    // folder scan's place) stays with its entry, or ends with it.
    void batchChangesKeepPersistentIndexes_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("expected");
        // The rows start as e a d b c f; removing rows 0, 2 and 5 drops e, d and f.
        QTest::newRow("spread rows removed") << "remove 0 2 5"
                                             << "abc";
        QTest::newRow("one run removed") << "remove 1 2"
                                         << "ebcf";
        // e and b leave their rows and land before c, with b ahead of e.
        QTest::newRow("rows moved within") << "move 0 3"
                                           << "adbecf";
        QTest::newRow("sorted") << "sort"
                                << "abcdef";
    }
    void batchChangesKeepPersistentIndexes() {
        QFETCH(QString, change);
        QFETCH(QString, expected);
        EntryListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        const std::vector<std::string> rows{"e", "a", "d", "b", "c", "f"};
        model.insertEntries(0, rows);
        std::vector<QPersistentModelIndex> places;
        for (int row = 0; row < model.rowCount(); ++row) {
            places.emplace_back(model.index(row));
        }
        // The first word picks the operation, and every further word is a row number read as
        // unsigned.
        QStringList words = change.split(QLatin1Char(' '));
        const QString kind = words.takeFirst();
        std::vector<std::size_t> picked;
        for (const QString& word : words) {
            picked.push_back(word.toULong());
        }
        if (kind == QStringLiteral("remove")) {
            model.removeRowSet(picked);
        } else if (kind == QStringLiteral("move")) {
            model.moveRowSet(picked, ReleaseSpot{false, 2, 0, 10});  // on the row of c
        } else {
            model.setSorted(true);
        }
        std::string now;
        for (const std::string& entry : model.entries()) {
            now += entry;
        }
        QCOMPARE(QString::fromStdString(now), expected);
        // A persistent index must be valid exactly when its entry survives, and then name the row
        // holding the same text; a model reset would invalidate every index. The contains check
        // works because each entry is one letter.
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const bool kept = expected.contains(QString::fromStdString(rows[i]));
            QCOMPARE(places[i].isValid(), kept);
            if (kept) {
                QCOMPARE(model.at(static_cast<std::size_t>(places[i].row())), rows[i]);
            }
        }
    }

    void insertRefusesRowsThatDoNotExist() {
        EntryList list;
        list.Insert(-1, "a");
        list.Insert(1, "b");  // Count appends
        // With two rows, Insert takes 0 to 2 and -1 for append; anything else throws ListError and
        // leaves the count unchanged.
        for (int bad : {-2, 3, 100}) {
            try {
                list.Insert(bad, "x");
                QFAIL("Insert accepted a row that does not exist");
            } catch (const ListError& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         QStringLiteral("Zeile kann nicht eingefügt werden"));
            }
        }
        QCOMPARE(list.Count(), 2);
    }

    void deleteKeepsSelectionOfRowsBelow() {
        auto list = makeList(5);
        list->setSelected(3, true);
        // Selected row 3 moves up to row 2 and keeps its selection; no other row gains one.
        list->Delete(1);
        QVERIFY(list->Selected(2));
        QVERIFY(!list->Selected(3));
        QVERIFY(!list->Selected(0));
    }

    void topIndexScrollsAsFarAsTheLengthAllows() {
        auto list = makeList(100, 33);
        QCOMPARE(list->TopIndex(), 0);
        list->setTopIndex(10);
        QCOMPARE(list->TopIndex(), 10);
        // 100 rows with 33 visible allow a top of at most 100 - 33 = 67; larger requests are
        // clamped, and rows that do not exist are ignored.
        list->setTopIndex(90);  // 33 rows visible: the top can be at most 67
        QCOMPARE(list->TopIndex(), 67);
        list->setTopIndex(100);  // no such row: unchanged
        QCOMPARE(list->TopIndex(), 67);
        list->setTopIndex(-1);
        QCOMPARE(list->TopIndex(), 67);
        // Read right after a change, before any event ran.
        list->entries().removeEntries(0, 80);
        // 20 rows are left, fewer than fit, so the top must already read 0 even though no event
        // has updated the scroll bar yet.
        QCOMPARE(list->TopIndex(), 0);
    }

    void itemAtPosAnswersForRowsBelowAndOutside() {
        auto list = makeList(20, 10);
        list->setTopIndex(5);
        const int h = EntryList::kRowHeight;
        // With top 5, y 0 is row 5 and y 2h + 12 is row 7; points left of, below or right of the
        // viewport give -1.
        QCOMPARE(list->ItemAtPos(QPoint(3, 0), true), 5);
        QCOMPARE(list->ItemAtPos(QPoint(3, 2 * h + 12), true), 7);
        QCOMPARE(list->ItemAtPos(QPoint(-1, 5), false), -1);  // outside the client area
        QCOMPARE(list->ItemAtPos(QPoint(3, list->viewport()->height()), false), -1);
        QCOMPARE(list->ItemAtPos(QPoint(list->viewport()->width(), 5), true), -1);

        auto shortList = makeList(3, 10);
        const QPoint below(3, 5 * h);
        // Below the last row the second argument decides: true gives -1, false gives Count, the
        // place after the last row; for the empty list that place is 0.
        QCOMPARE(shortList->ItemAtPos(below, true), -1);
        QCOMPARE(shortList->ItemAtPos(below, false), 3);
        QCOMPARE(shortList->ItemAtPos(QPoint(3, 2 * h), false), 2);

        EntryList empty;
        empty.resize(100, 100);
        QCOMPARE(empty.ItemAtPos(QPoint(3, 3), false), 0);
        QCOMPARE(empty.ItemAtPos(QPoint(3, 3), true), -1);
    }

    void addInSortedModeGoesToItsPlaceInsertDoesNot() {
        EntryList list;
        for (const char* t : {"delta", "Alpha", "charlie", "bravo"}) {
            list.Add(t);
        }
        list.setSelected(0, true);
        // Sorting orders the rows without regard to case and drops the selection.
        list.setSorted(true);
        QVERIFY(list.selectedRows().empty());
        const std::vector<std::string> sorted{"Alpha", "bravo", "charlie", "delta"};
        QCOMPARE(list.entries().entries(), sorted);
        // In sorted mode Add puts Beta between Alpha and bravo; Insert then puts zulu at row 0
        // anyway, so Beta moves down to row 2.
        QCOMPARE(list.Add("Beta"), 1);
        list.Insert(0, "zulu");  // Insert keeps the chosen place
        QCOMPARE(list.Strings(0), std::string("zulu"));
        QCOMPARE(list.Strings(2), std::string("Beta"));
        list.setSorted(false);
        const int row = list.Add("aaa");
        QCOMPARE(row, list.Count() - 1);  // unsorted: appended
    }

    void sortingKeepsTheTopRowNumber() {
        auto list = makeList(100, 10);
        list->setTopIndex(42);
        list->setSorted(true);
        // Sorting on or off keeps the top row number, not the entry that was at the top.
        QCOMPARE(list->TopIndex(), 42);
        list->setSorted(false);
        QCOMPARE(list->TopIndex(), 42);
    }

    void holdsMoreThan65536Rows() {
        auto list = makeList(0, 10);
        std::vector<std::string> rows(70000, MakeSongEntry("t", "/p.mp3"));
        list->insertBlock(0, std::move(rows));
        // Row numbers past the 16-bit range must work for Insert, Strings, TopIndex and ItemAtPos.
        list->Insert(65536, "marker");
        QCOMPARE(list->Count(), 70001);
        QCOMPARE(list->Strings(65536), std::string("marker"));
        list->setTopIndex(69000);
        // The point one pixel from the top lies in the top row, so ItemAtPos returns TopIndex
        // itself.
        QCOMPARE(list->ItemAtPos(QPoint(2, 1), true), list->TopIndex());
        QVERIFY(list->TopIndex() > 65536);
    }
};

// QTEST_MAIN creates the application object the widgets need and runs every private slot in order.
QTEST_MAIN(EntryListTest)
#include "entry_list_test.moc"
