// Moving entries with the mouse within and between the two lists, the Delete
// key and the clear commands, on the real windows driven by mouse and key
// events.
//
// The offscreen platform has no drag and drop of its own (QDrag::exec
// returns at once), so there the tests put a stand-in for the platform's
// drag loop behind EntryList::setDragRunner. It follows the test's mouse and
// key events the way a platform drag does and sends drag enter, move, leave
// and drop events to the window under the mouse; from there Qt routes them
// to the widgets as it does for a real drag. Everything before (press,
// selection, the 5-pixel start) and after (the handlers) is the real code.
// On a platform that drags, the same tests run the real QDrag, e.g.
//   ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb xvfb-run -a ui_entry_drag_test
#include <QAction>
#include <QDrag>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

#include <array>
#include <deque>
#include <fstream>
#include <random>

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

// Runs the lists' drags: through the platform (QDrag::exec) where it can
// drag, else through a stand-in for the platform's drag loop (see the top of
// the file). Counts the drags and knows whether one runs.
class DragLoop : public QObject {
  public:
    Qt::DropAction run(QDrag& drag) {
        ++m_runs;
        m_active = true;
        const Qt::DropAction result = QGuiApplication::platformName() == QStringLiteral("offscreen")
                                          ? standIn(drag)
                                          : drag.exec(Qt::MoveAction);
        m_active = false;
        return result;
    }

    int m_runs = 0;
    bool m_active = false;
    bool m_timedOut = false;

  private:
    Qt::DropAction standIn(QDrag& drag) {
        m_drag = &drag;
        m_window = nullptr;
        m_accepted = false;
        m_result = Qt::IgnoreAction;
        QEventLoop loop;
        m_loop = &loop;
        qApp->installEventFilter(this);
        // A test that never ends the drag fails instead of hanging.
        QTimer::singleShot(5000, &loop, [this] {
            m_timedOut = true;
            m_loop->quit();
        });
        loop.exec();
        qApp->removeEventFilter(this);
        m_loop = nullptr;
        m_drag = nullptr;
        return m_result;
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget == nullptr || m_loop == nullptr) {
            return false;
        }
        switch (event->type()) {
            case QEvent::MouseMove: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                moveTo(widget, mouse->globalPosition().toPoint(), mouse->buttons(),
                       mouse->modifiers());
                return true;
            }
            case QEvent::MouseButtonRelease: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                moveTo(widget, mouse->globalPosition().toPoint(), Qt::LeftButton,
                       mouse->modifiers());
                if (m_window != nullptr && m_accepted) {
                    QDropEvent drop(m_window->mapFromGlobal(mouse->globalPosition()),
                                    Qt::MoveAction, m_drag->mimeData(), Qt::NoButton,
                                    mouse->modifiers());
                    QCoreApplication::sendEvent(m_window, &drop);
                    m_result = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
                    m_window = nullptr;
                } else {
                    leave();
                }
                m_loop->quit();
                return true;
            }
            case QEvent::KeyPress:
                if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                    leave();
                    m_loop->quit();
                }
                return true;
            case QEvent::MouseButtonPress:
            case QEvent::KeyRelease:
                return true;
            default:
                return false;
        }
    }

  private:
    void moveTo(QWidget* widget, QPoint global, Qt::MouseButtons buttons,
                Qt::KeyboardModifiers modifiers) {
        QWindow* window = widget->window()->windowHandle();
        const QPoint local = window->mapFromGlobal(global);
        if (window != m_window) {
            leave();
            m_window = window;
            QDragEnterEvent enter(local, Qt::MoveAction, m_drag->mimeData(), buttons, modifiers);
            QCoreApplication::sendEvent(window, &enter);
        }
        QDragMoveEvent move(local, Qt::MoveAction, m_drag->mimeData(), buttons, modifiers);
        QCoreApplication::sendEvent(window, &move);
        m_accepted = move.isAccepted();
    }
    void leave() {
        if (m_window != nullptr) {
            QDragLeaveEvent leaveEvent;
            QCoreApplication::sendEvent(m_window, &leaveEvent);
            m_window = nullptr;
        }
    }

    QDrag* m_drag = nullptr;
    QEventLoop* m_loop = nullptr;
    QWindow* m_window = nullptr;
    bool m_accepted = false;
    Qt::DropAction m_result = Qt::IgnoreAction;
};

DragLoop& dragLoop() {
    static DragLoop loop;
    return loop;
}

// The middle of `row` in `list`'s viewport, as the list is scrolled now.
QPoint rowPoint(const EntryList& list, int row) {
    return {30, (row - list.TopIndex()) * EntryList::kRowHeight + 6};
}

void fill(EntryList& list, const std::string& letters) {
    list.Clear();
    std::vector<std::string> rows;
    for (const char c : letters) {
        rows.emplace_back(1, c);
    }
    list.insertBlock(0, std::move(rows));
}

void fillNumbered(EntryList& list, const std::string& prefix, int count) {
    list.Clear();
    std::vector<std::string> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back(prefix + std::to_string(i));
    }
    list.insertBlock(0, std::move(rows));
}

void select(EntryList& list, std::initializer_list<int> rows) {
    list.clearSelection();
    for (const int row : rows) {
        list.setSelected(row, true);
    }
}

std::string joined(const EntryList& list) {
    std::string text;
    for (int i = 0; i < list.Count(); ++i) {
        text += list.Strings(i);
    }
    return text;
}

std::vector<int> selection(const EntryList& list) {
    return list.selectedRows();
}

// Presses on `from` at `press` (with `modifiers`) and moves the mouse 5
// pixels down; if that starts a drag, the mouse goes on to `release` on `to`
// and is released there (or Esc cancels the drag). Returns whether a drag ran.
// With `secondClick`, the press follows a click on the same point at once,
// so that it arrives as a double click.
bool dragAndDrop(EntryList& from, QPoint press, QWidget* to, QPoint release,
                 Qt::KeyboardModifiers modifiers = {}, std::function<void()> beforeRelease = {},
                 bool cancel = false, bool secondClick = false) {
    const int runsBefore = dragLoop().m_runs;
    // The user's part while the drag runs, played from inside its event loop.
    QTimer duringDrag;
    duringDrag.setSingleShot(true);
    QObject::connect(&duringDrag, &QTimer::timeout, [&from, to, release, beforeRelease, cancel] {
        if (!dragLoop().m_active) {
            return;
        }
        QTest::mouseMove(to, release);
        if (beforeRelease) {
            beforeRelease();
        }
        if (cancel) {
            QTest::keyClick(&from, Qt::Key_Escape);
        } else {
            QTest::mouseRelease(to, Qt::LeftButton, {}, release);
        }
    });
    duringDrag.start(0);
    if (secondClick) {
        QTest::mouseClick(from.viewport(), Qt::LeftButton, modifiers, press);
        QTest::mouseDClick(from.viewport(), Qt::LeftButton, modifiers, press);
    } else {
        QTest::mousePress(from.viewport(), Qt::LeftButton, modifiers, press);
    }
    QTest::mouseMove(from.viewport(), press + QPoint(0, 5));
    duringDrag.stop();
    const bool ran = dragLoop().m_runs != runsBefore;
    if (!ran || cancel) {
        QTest::mouseRelease(from.viewport(), Qt::LeftButton, {}, press + QPoint(0, 5));
    }
    // What the drag left queued (a platform drag hands the release on
    // afterwards) is delivered before the user's next action.
    QCoreApplication::processEvents();
    return ran;
}

const QString kCountCaption = QStringLiteral(" Songs; bitte per Drag&Drop hinzufügen!");

// A shown list whose viewport holds `visibleRows` whole rows and 5 pixels
// of the next.
std::unique_ptr<EntryList> makeList(int visibleRows) {
    auto list = std::make_unique<EntryList>();
    list->resize(200, 100);
    list->show();
    const int frame = list->height() - list->viewport()->height();
    list->resize(200, visibleRows * EntryList::kRowHeight + 5 + frame);
    QCoreApplication::processEvents();
    return list;
}

// The drop handler's moves written out entry by entry with the single-row
// list operations: the definition of the result the batched drop must give.
void walkDrop(EntryList& target, EntryList& source, bool withinTarget, QPoint release) {
    if (withinTarget) {
        std::deque<std::string> scratch;
        for (int i = target.Count() - 1; i >= 0; --i) {
            if (target.Selected(i)) {
                scratch.push_front(target.Strings(i));
                target.Delete(i);
            }
        }
        for (std::string& entry : scratch) {
            target.Insert(target.ItemAtPos(release, false), std::move(entry));
        }
        return;
    }
    for (int i = 0; i < source.Count(); ++i) {
        if (source.Selected(i)) {
            target.Insert(target.ItemAtPos(release, false), source.Strings(i));
        }
    }
    for (int i = source.Count() - 1; i >= 0; --i) {
        if (source.Selected(i)) {
            source.Delete(i);
        }
    }
}

// A uri-list drag over a list goes on to the window around it.
class FileDropWindow : public QWidget {
  public:
    FileDropWindow() {
        setAcceptDrops(true);
        resize(300, 300);
        list = new EntryList(this);
        list->setGeometry(10, 10, 200, 200);
        list->insertBlock(0, {"a", "b"});
    }
    EntryList* list;
    int enters = 0;
    int drops = 0;
    QPoint lastDrop;

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        ++enters;
        event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        ++drops;
        lastDrop = event->position().toPoint();
        event->acceptProposedAction();
    }
};

}  // namespace

class EntryDragTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

  private slots:
    void initTestCase() {
        qputenv("HOME", m_home.path().toUtf8());
        EntryList::setDragRunner([](QDrag& drag) { return dragLoop().run(drag); });
    }
    void cleanup() {
        QVERIFY(!dragLoop().m_timedOut);
        closeMessageBoxes();
    }

    void moveWithinAList_data() {
        QTest::addColumn<int>("releaseRow");
        QTest::addColumn<QString>("expected");
        QTest::newRow("on A") << 0 << "CBADE";
        QTest::newRow("on B") << 1 << "ACBDE";
        QTest::newRow("on C, a small drag") << 2 << "ADCBE";
        QTest::newRow("on D") << 3 << "ADECB";
        QTest::newRow("on E") << 4 << "ADEBC";
    }
    void moveWithinAList() {
        QFETCH(int, releaseRow);
        QFETCH(QString, expected);
        Windows w;
        fill(w.queue(), "ABCDE");
        select(w.queue(), {1, 2});
        bool flagsDuringDrag[2] = {};
        QVERIFY(dragAndDrop(w.queue(), rowPoint(w.queue(), 1), w.queue().viewport(),
                            rowPoint(w.queue(), releaseRow), {}, [&] {
                                flagsDuringDrag[0] = w.player.DragFromQueue();
                                flagsDuringDrag[1] = w.overview.DragFromOverview();
                            }));
        QCOMPARE(QString::fromStdString(joined(w.queue())), expected);
        QVERIFY(flagsDuringDrag[0]);
        QVERIFY(!flagsDuringDrag[1]);
        QVERIFY(!w.player.DragFromQueue());
        QVERIFY(selection(w.queue()).empty());
        // A move within the queue still sets the overview caption.
        QCOMPARE(w.overview.windowTitle(), QStringLiteral("0") + kCountCaption);
    }

    void wholeListDroppedOnItsTopRowComesBackReversed() {
        Windows w;
        fillNumbered(w.pool(), "p", 200);
        fillNumbered(w.queue(), "q", 100);
        w.pool().setTopIndex(120);
        w.queue().setTopIndex(30);
        w.pool().selectAll();
        QVERIFY(dragAndDrop(w.pool(), rowPoint(w.pool(), 125), w.pool().viewport(),
                            rowPoint(w.pool(), 120)));
        QCOMPARE(w.pool().Count(), 200);
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(w.pool().Strings(i), "p" + std::to_string(199 - i));
        }
        // Both lists show the same top rows as before.
        QCOMPARE(w.pool().TopIndex(), 120);
        QCOMPARE(w.queue().TopIndex(), 30);
        QCOMPARE(w.overview.windowTitle(), QStringLiteral("200") + kCountCaption);
    }

    void moveBetweenTheLists() {
        Windows w;
        fill(w.queue(), "XY");
        fill(w.pool(), "PQR");
        select(w.queue(), {0});
        select(w.pool(), {0, 2});
        bool flagsDuringDrag[2] = {};
        QVERIFY(dragAndDrop(w.pool(), rowPoint(w.pool(), 0), w.queue().viewport(),
                            rowPoint(w.queue(), 1), {}, [&] {
                                flagsDuringDrag[0] = w.player.DragFromQueue();
                                flagsDuringDrag[1] = w.overview.DragFromOverview();
                            }));
        QCOMPARE(joined(w.queue()), std::string("XRPY"));
        QCOMPARE(joined(w.pool()), std::string("Q"));
        QVERIFY(!flagsDuringDrag[0]);
        QVERIFY(flagsDuringDrag[1]);
        QVERIFY(!w.overview.DragFromOverview());
        // The moved entries arrive unselected; X stays selected; the source keeps none.
        QCOMPARE(selection(w.queue()), std::vector<int>{0});
        QVERIFY(selection(w.pool()).empty());
        QCOMPARE(w.overview.windowTitle(), QStringLiteral("1") + kCountCaption);

        // And back: the queue's selection goes below the overview's last row.
        select(w.queue(), {1, 2});
        QVERIFY(dragAndDrop(w.queue(), rowPoint(w.queue(), 2), w.pool().viewport(),
                            rowPoint(w.pool(), 5)));
        QCOMPARE(joined(w.pool()), std::string("QRP"));
        QCOMPARE(joined(w.queue()), std::string("XY"));
        QCOMPARE(w.overview.windowTitle(), QStringLiteral("3") + kCountCaption);
    }

    void dropOverTheScrollBarOrTheBorderAppends() {
        Windows w;
        QVERIFY(w.queue().frameWidth() > 0);
        const struct {
            QWidget* widget;
            QPoint point;
        } places[] = {
            {w.queue().verticalScrollBar(), w.queue().verticalScrollBar()->rect().center()},
            {&w.queue(), QPoint(0, w.queue().height() / 2)},  // the border
        };
        for (const auto& place : places) {
            fill(w.queue(), "XYZ");
            fill(w.pool(), "PQRS");
            select(w.pool(), {0, 2, 3});
            QVERIFY(dragAndDrop(w.pool(), rowPoint(w.pool(), 2), place.widget, place.point));
            QCOMPARE(joined(w.queue()), std::string("XYZPRS"));
            QCOMPARE(joined(w.pool()), std::string("Q"));
        }
    }

    void pressBelowTheLastRowIsRefusedEverywhere() {
        Windows w;
        fill(w.queue(), "ABC");
        fill(w.pool(), "PQ");
        select(w.pool(), {0});
        const QPoint belowRows = rowPoint(w.queue(), 5);
        for (EntryList* target : {&w.queue(), &w.pool()}) {
            QVERIFY(dragAndDrop(w.queue(), belowRows, target->viewport(), rowPoint(*target, 0)));
            QCOMPARE(joined(w.queue()), std::string("ABC"));
            QCOMPARE(joined(w.pool()), std::string("PQ"));
            QVERIFY(!w.queue().dragOverAttached());
            QVERIFY(!w.pool().dragOverAttached());
            QVERIFY(!w.player.DragFromQueue());
            QCOMPARE(w.overview.windowTitle(), TForm1::kInitialCaption);
        }
        // The next drag from a row is taken again.
        QVERIFY(dragAndDrop(w.pool(), rowPoint(w.pool(), 0), w.queue().viewport(),
                            rowPoint(w.queue(), 0)));
        QCOMPARE(joined(w.queue()), std::string("PABC"));
        QVERIFY(w.queue().dragOverAttached());
        QVERIFY(w.pool().dragOverAttached());
    }

    void noDropWithoutFivePixelsOrAfterEsc() {
        Windows w;
        fill(w.queue(), "ABC");
        select(w.queue(), {0});
        const QPoint press = rowPoint(w.queue(), 0);
        const int runs = dragLoop().m_runs;

        // Pressed and released 4 pixels away: no drag, the flag set at the press is cleared.
        QTest::mousePress(w.queue().viewport(), Qt::LeftButton, {}, press);
        QVERIFY(w.player.DragFromQueue());
        QTest::mouseMove(w.queue().viewport(), press + QPoint(4, 4));
        QTest::mouseRelease(w.queue().viewport(), Qt::LeftButton, {}, press + QPoint(4, 4));
        QVERIFY(!w.player.DragFromQueue());

        // Esc before the drag starts: the mouse may go on moving, no drag.
        QTest::mousePress(w.queue().viewport(), Qt::LeftButton, {}, press);
        QTest::keyClick(&w.queue(), Qt::Key_Escape);
        QVERIFY(!w.player.DragFromQueue());
        QTest::mouseMove(w.queue().viewport(), press + QPoint(0, 20));
        QTest::mouseRelease(w.queue().viewport(), Qt::LeftButton, {}, press + QPoint(0, 20));
        QCOMPARE(dragLoop().m_runs, runs);

        // Esc while the drag runs: no drop.
        QVERIFY(dragAndDrop(w.queue(), press, w.queue().viewport(), rowPoint(w.queue(), 2), {}, {},
                            true));
        QVERIFY(!w.player.DragFromQueue());
        QCOMPARE(joined(w.queue()), std::string("ABC"));
        QCOMPARE(selection(w.queue()), std::vector<int>{0});
        QCOMPARE(w.overview.windowTitle(), TForm1::kInitialCaption);
    }

    void clicksSelectAndAPressOnASelectedRowKeepsTheSelection() {
        Windows w;
        fill(w.queue(), "ABCDEF");
        EntryList& q = w.queue();
        const auto click = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
            QTest::mouseClick(q.viewport(), Qt::LeftButton, modifiers, rowPoint(q, row));
        };
        click(1);
        QCOMPARE(selection(q), std::vector<int>{1});
        click(3, Qt::ControlModifier);
        QCOMPARE(selection(q), (std::vector<int>{1, 3}));
        // A click on a selected row keeps the whole selection (it may be a drag).
        click(3);
        QCOMPARE(selection(q), (std::vector<int>{1, 3}));
        click(1, Qt::ControlModifier);
        QCOMPARE(selection(q), (std::vector<int>{1, 3}));
        click(2);
        QCOMPARE(selection(q), std::vector<int>{2});
        click(4, Qt::ShiftModifier);
        QCOMPARE(selection(q), (std::vector<int>{2, 3, 4}));

        // Ctrl or Shift on a row that is not selected only selects.
        QVERIFY(!dragAndDrop(q, rowPoint(q, 0), q.viewport(), rowPoint(q, 5), Qt::ControlModifier));
        QVERIFY(!dragAndDrop(q, rowPoint(q, 5), q.viewport(), rowPoint(q, 0), Qt::ShiftModifier));
        QCOMPARE(joined(q), std::string("ABCDEF"));
        QVERIFY(!w.player.DragFromQueue());

        // Ctrl on a selected row drags the selection, which stays as it was.
        select(q, {0, 2});
        QVERIFY(dragAndDrop(q, rowPoint(q, 2), q.viewport(), rowPoint(q, 3), Qt::ControlModifier));
        // B D E F are left; the point lies on F, now row 3: A goes in above it, C above A.
        QCOMPARE(joined(q), std::string("BDECAF"));
        QVERIFY(selection(q).empty());
    }

    // A click on a row and at once a press on it again (a double click, as
    // Qt sees it) and a drag: the drag moves the row, within its list or
    // into the other one, instead of sweeping a selection.
    void quickSecondPressDrags_data() {
        QTest::addColumn<bool>("intoTheQueue");
        QTest::newRow("overview list into the queue") << true;
        QTest::newRow("within the overview list") << false;
    }
    void quickSecondPressDrags() {
        QFETCH(bool, intoTheQueue);
        Windows w;
        fill(w.queue(), "XY");
        fill(w.pool(), "PQRS");
        EntryList& target = intoTheQueue ? w.queue() : w.pool();
        QVERIFY(dragAndDrop(w.pool(), rowPoint(w.pool(), 1), target.viewport(),
                            rowPoint(target, intoTheQueue ? 1 : 3), {}, {}, false, true));
        if (intoTheQueue) {
            QCOMPARE(joined(w.queue()), std::string("XQY"));
            QCOMPARE(joined(w.pool()), std::string("PRS"));
        } else {
            // Q has left; the point lies on the row S has moved up into.
            QCOMPARE(joined(w.pool()), std::string("PRSQ"));
        }
        QVERIFY(!w.overview.DragFromOverview());
    }

    // A press whose release never reaches its list (a menu opened with the
    // button held takes it, or it is lost) ends all the same: a later drag
    // from the other list moves that list's entries, not this one's.
    void pressEndsWhereverItsReleaseGoes_data() {
        QTest::addColumn<bool>("releaseToAMenu");
        QTest::newRow("release taken by a menu") << true;
        QTest::newRow("release lost") << false;
    }
    void pressEndsWhereverItsReleaseGoes() {
        QFETCH(bool, releaseToAMenu);
        Windows w;
        fill(w.queue(), "ABC");
        fill(w.pool(), "PQ");
        select(w.queue(), {1});
        select(w.pool(), {0});
        QTest::mousePress(w.queue().viewport(), Qt::LeftButton, {}, rowPoint(w.queue(), 1));
        QVERIFY(w.player.DragFromQueue());
        if (releaseToAMenu) {
            QMenu& menu = *w.player.PopupMenu1;
            menu.popup(w.queue().viewport()->mapToGlobal(rowPoint(w.queue(), 1)));
            const QRect item = menu.actionGeometry(w.player.Alteverschieben1);
            QTest::mouseRelease(&menu, Qt::LeftButton, {}, item.center());
            QVERIFY(!w.player.DragFromQueue());
            menu.close();
        }
        QVERIFY(dragAndDrop(w.pool(), rowPoint(w.pool(), 0), w.queue().viewport(),
                            rowPoint(w.queue(), 0)));
        QCOMPARE(joined(w.queue()), std::string("PABC"));
        QCOMPARE(joined(w.pool()), std::string("Q"));
        QVERIFY(!w.player.DragFromQueue());
        QVERIFY(!w.overview.DragFromOverview());
    }

    // The lists change by rows, not by a reset: the current row (where the
    // keyboard goes on) stays with its entry when other rows are deleted or
    // moved.
    void currentRowStaysWithItsEntry_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("Delete") << "delete";
        QTest::newRow("move within the list") << "within";
        QTest::newRow("move into the other list") << "out";
    }
    void currentRowStaysWithItsEntry() {
        QFETCH(QString, change);
        Windows w;
        fillNumbered(w.queue(), "q", 20);
        fill(w.pool(), "PQ");
        select(w.queue(), {1, 2, 10});
        w.queue().selectionModel()->setCurrentIndex(w.queue().entries().index(5),
                                                    QItemSelectionModel::NoUpdate);
        if (change == QStringLiteral("delete")) {
            QTest::keyClick(&w.queue(), Qt::Key_Delete);
        } else if (change == QStringLiteral("within")) {
            QVERIFY(dragAndDrop(w.queue(), rowPoint(w.queue(), 1), w.queue().viewport(),
                                rowPoint(w.queue(), 12)));
        } else {
            QVERIFY(dragAndDrop(w.queue(), rowPoint(w.queue(), 1), w.pool().viewport(),
                                rowPoint(w.pool(), 0)));
        }
        QCOMPARE(w.queue().Count(), change == QStringLiteral("within") ? 20 : 17);
        const QModelIndex current = w.queue().currentIndex();
        QVERIFY(current.isValid());
        QCOMPARE(w.queue().Strings(current.row()), std::string("q5"));
    }

    void batchedDropEqualsTheEntryByEntryWalk() {
        std::mt19937 random(7);
        const auto pick = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        // Two pairs of lists: the drop handler works on one, the walk on the other.
        auto targetA = makeList(12), sourceA = makeList(12);
        auto targetB = makeList(12), sourceB = makeList(12);
        StoredTopRows topRowsA, topRowsB;
        topRowsA.attach(targetA.get(), sourceA.get());
        topRowsB.attach(targetB.get(), sourceB.get());
        const int height = targetA->viewport()->height();
        const int width = targetA->viewport()->width();

        for (int round = 0; round < 120; ++round) {
            const bool within = round % 2 == 0;
            const bool bracket = round % 4 < 2;
            const int targetRows = round == 60 ? 1500 : pick(0, 60);
            const int sourceRows = round == 61 ? 1500 : pick(0, 60);
            fillNumbered(*targetA, "t", targetRows);
            fillNumbered(*targetB, "t", targetRows);
            fillNumbered(*sourceA, "s", sourceRows);
            fillNumbered(*sourceB, "s", sourceRows);
            for (auto [a, b] : {std::pair{targetA.get(), targetB.get()},
                                std::pair{sourceA.get(), sourceB.get()}}) {
                const int density = pick(0, 4);  // 0: none ... 4: all
                for (int i = 0; i < a->Count(); ++i) {
                    if (pick(1, 4) <= density) {
                        a->setSelected(i, true);
                        b->setSelected(i, true);
                    }
                }
                const int top = pick(0, a->Count());
                a->setTopIndex(top);
                b->setTopIndex(top);
            }
            // Between two user actions the event loop lays the lists out.
            QCoreApplication::processEvents();
            QPoint release(10, pick(0, height - 1));
            switch (pick(0, 5)) {
                case 0:
                    release = QPoint(width + 3, 20);
                    break;  // over the scroll bar
                case 1:
                    release = QPoint(10, height + 1);
                    break;  // over the lower border
                default:
                    break;
            }
            const QString where = QStringLiteral("round %1: %2 rows, %3 rows, release (%4, %5)")
                                      .arg(round)
                                      .arg(targetRows)
                                      .arg(sourceRows)
                                      .arg(release.x())
                                      .arg(release.y());

            targetA->setDragPartner(sourceA.get(), bracket ? &topRowsA : nullptr, {});
            if (within && targetA->Count() > 0) {
                targetA->ListBox1StartDrag(QPoint(5, 5));
            }
            targetA->ListBox1DragDrop(release);
            targetA->ListBox1EndDrag();

            if (bracket) {
                topRowsB.SaveTopIndexes();
            }
            walkDrop(*targetB, *sourceB, within && targetB->Count() > 0, release);
            if (bracket) {
                topRowsB.RestoreTopIndexes();
            }

            QVERIFY2(targetA->entries().entries() == targetB->entries().entries(),
                     qPrintable(where));
            QVERIFY2(sourceA->entries().entries() == sourceB->entries().entries(),
                     qPrintable(where));
            QVERIFY2(selection(*targetA) == selection(*targetB), qPrintable(where));
            QVERIFY2(selection(*sourceA) == selection(*sourceB), qPrintable(where));
            QVERIFY2(targetA->TopIndex() == targetB->TopIndex(), qPrintable(where));
            QVERIFY2(sourceA->TopIndex() == sourceB->TopIndex(), qPrintable(where));
        }
    }

    void fileDragsPassOnToTheWindow() {
        FileDropWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QStringLiteral("/m/a.mp3"))});
        QWindow* handle = window.windowHandle();
        const QPoint overScrollBar = window.list->verticalScrollBar()->geometry().center();
        for (const QPoint inList : {QPoint(20, 20), overScrollBar}) {
            const QPoint at = window.list->mapTo(&window, inList);
            QDragEnterEvent enter(at, Qt::CopyAction, &files, Qt::LeftButton, {});
            QCoreApplication::sendEvent(handle, &enter);
            QDragMoveEvent move(at, Qt::CopyAction, &files, Qt::LeftButton, {});
            QCoreApplication::sendEvent(handle, &move);
            QDropEvent drop(at, Qt::CopyAction, &files, Qt::NoButton, {});
            QCoreApplication::sendEvent(handle, &drop);
            QVERIFY(drop.isAccepted());
            QCOMPARE(window.lastDrop, at);
        }
        QCOMPARE(window.enters, 2);
        QCOMPARE(window.drops, 2);
        QCOMPARE(joined(*window.list), std::string("ab"));
    }

    void deleteRemovesTheSelectedRows_data() {
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Delete") << int(Qt::NoModifier);
        QTest::newRow("Shift+Delete") << int(Qt::ShiftModifier);
        QTest::newRow("Ctrl+Delete") << int(Qt::ControlModifier);
    }
    void deleteRemovesTheSelectedRows() {
        QFETCH(int, modifiers);
        Windows w;
        fillNumbered(w.queue(), "q", 100);
        fillNumbered(w.pool(), "p", 100);
        w.overview.UpdateOverviewCaption();
        const int visible = w.pool().viewport()->height() / EntryList::kRowHeight;
        w.pool().setTopIndex(100 - visible);  // scrolled to the end
        w.queue().setTopIndex(7);
        select(w.pool(), {3, 40, 41, 99});
        QTest::keyClick(&w.pool(), Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(w.pool().Count(), 96);
        QCOMPARE(w.pool().Strings(3), std::string("p4"));
        QCOMPARE(w.pool().Strings(39), std::string("p42"));
        QVERIFY(selection(w.pool()).empty());
        QVERIFY(w.pool().isEnabled());
        // The list is as far down as its new length allows; the queue stays.
        QCOMPARE(w.pool().TopIndex(), 96 - visible);
        QCOMPARE(w.queue().TopIndex(), 7);
        QCOMPARE(w.queue().Count(), 100);
        // The caption keeps the old count.
        QCOMPARE(w.overview.windowTitle(), QStringLiteral("100") + kCountCaption);
    }

    void deleteWithNothingToDelete() {
        Windows w;
        fill(w.queue(), "ABC");
        QTest::keyClick(&w.queue(), Qt::Key_Delete);
        QCOMPARE(joined(w.queue()), std::string("ABC"));
        // Other keys leave the selected rows alone.
        select(w.queue(), {1});
        QTest::keyClick(&w.queue(), Qt::Key_Backspace);
        QTest::keyClick(&w.queue(), Qt::Key_D);
        QCOMPARE(joined(w.queue()), std::string("ABC"));
        // An empty list: nothing happens, no message.
        w.queue().Clear();
        const int errors = ErrorReport::errorCount();
        QTest::keyClick(&w.queue(), Qt::Key_Delete);
        QCOMPARE(w.queue().Count(), 0);
        QVERIFY(w.queue().isEnabled());
        QCOMPARE(ErrorReport::errorCount(), errors);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void deleteKeepsTheKeyboardFocus() {
        Windows w;
        w.player.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.player));
        w.queue().setFocus();
        QVERIFY(w.queue().hasFocus());
        fill(w.queue(), "ABC");
        select(w.queue(), {0});
        QTest::keyClick(&w.queue(), Qt::Key_Delete);
        QCOMPARE(joined(w.queue()), std::string("BC"));
        QVERIFY(w.queue().hasFocus());
        select(w.queue(), {1});
        QTest::keyClick(&w.queue(), Qt::Key_Delete);  // the second press works the same
        QCOMPARE(joined(w.queue()), std::string("B"));
    }

    void clearCommands() {
        Windows w;
        const QString playlist = m_home.filePath(QStringLiteral("tagged.m3u"));
        std::ofstream(playlist.toStdString())
            << "#EXTM3U\n#EXTINF:1,Bee (x1b)\n/m/b.mp3\n#EXTINF:1,Ay (x1a)\n/m/a.mp3\n";
        w.overview.LoadOverviewPlaylist(playlist.toStdString());
        QCOMPARE(w.pool().Count(), 2);
        QVERIFY(w.overview.categoryCounters().value != (std::array<std::size_t, 4>{}));
        fill(w.queue(), "XYZ");
        const std::string playing = w.engine.currentEntry();
        w.player.Timer1->start();

        // "Leere Liste": only the queue; the song plays on.
        w.player.LeereListe1->trigger();
        QCOMPARE(w.queue().Count(), 0);
        QCOMPARE(w.pool().Count(), 2);
        QCOMPARE(w.engine.currentEntry(), playing);
        QVERIFY(w.player.Timer1->isActive());
        QVERIFY(w.overview.categoryCounters().value != (std::array<std::size_t, 4>{}));

        // "Liste leeren": the overview list and the category counters; the caption stays.
        fill(w.queue(), "XYZ");
        w.overview.LeereListe1->trigger();
        QCOMPARE(w.pool().Count(), 0);
        QCOMPARE(w.overview.categoryCounters().value, (std::array<std::size_t, 4>{}));
        QCOMPARE(joined(w.queue()), std::string("XYZ"));
        QCOMPARE(w.overview.windowTitle(), QStringLiteral("2") + kCountCaption);

        // "Alte nach links" does nothing and keeps its mark.
        for (int i = 0; i < 3; ++i) {
            w.player.Alteverschieben1->trigger();
            QVERIFY(w.player.Alteverschieben1->isChecked());
        }
        QCOMPARE(joined(w.queue()), std::string("XYZ"));
        w.player.Timer1->stop();
    }
};

QTEST_MAIN(EntryDragTest)
#include "entry_drag_test.moc"
