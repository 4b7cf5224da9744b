// Moving entries with the mouse, within a list and between the two lists,
// and deleting them with the Delete key. Both windows' lists run this code;
// each knows its partner (the other window's list), its window's stored top
// rows and what follows a drop.
//
// A press on a selected row keeps the selection and drags every selected
// row, also when it comes quickly enough to count as a double click; any
// other press first selects as usual, and with Ctrl or Shift held it only
// selects. The drag starts once the mouse is 5 pixels away from the press;
// Esc or a release before that ends it without a drop. Whatever ends the
// press (a release that went to another window, a menu that took the mouse)
// ends its drag state too, at the latest when the next press begins.
#include <QCoreApplication>
#include <QDrag>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>

#include <cstdlib>
#include <optional>

#include "core/move_order.h"
#include "ui/entry_list.h"
#include "ui/error_report.h"
#include "ui/stored_top_rows.h"

namespace sonavik {

namespace {

constexpr int kDragThreshold = 5;

// The list whose drag runs now; a drop is taken only from one of ours.
QPointer<EntryList>& activeDragSource() {
    static QPointer<EntryList> source;
    return source;
}

EntryList::DragRunner& dragRunner() {
    static EntryList::DragRunner runner = [](QDrag& drag) { return drag.exec(Qt::MoveAction); };
    return runner;
}

bool carriesEntries(const QMimeData* mime) {
    return mime != nullptr &&
           mime->hasFormat(QString::fromLatin1(EntryListModel::kEntriesMimeType));
}

std::vector<std::size_t> asSizes(const std::vector<int>& rows) {
    return {rows.begin(), rows.end()};
}

// Disables the list for the length of a change and enables it again, with
// the keyboard focus back where it was.
class DisabledWhile {
  public:
    explicit DisabledWhile(QWidget& widget) : m_widget(widget), m_hadFocus(widget.hasFocus()) {
        m_widget.setEnabled(false);
    }
    ~DisabledWhile() {
        m_widget.setEnabled(true);
        if (m_hadFocus) {
            m_widget.setFocus(Qt::OtherFocusReason);
        }
    }
    DisabledWhile(const DisabledWhile&) = delete;
    DisabledWhile& operator=(const DisabledWhile&) = delete;

  private:
    QWidget& m_widget;
    bool m_hadFocus;
};

}  // namespace

void EntryList::setDragPartner(EntryList* partner, StoredTopRows* topRows,
                               std::function<void()> afterDrop) {
    m_partner = partner;
    m_topRows = topRows;
    m_afterDrop = std::move(afterDrop);
}

void EntryList::setDragRunner(DragRunner runner) {
    dragRunner() =
        runner ? std::move(runner) : [](QDrag& drag) { return drag.exec(Qt::MoveAction); };
}

// --- Handlers ------------------------------------------------------------

void EntryList::ListBox1StartDrag(QPoint pressPoint) {
    // A drag from outside the rows is refused by both lists, until the next
    // press on a row.
    const bool onRow = ItemAtPos(pressPoint, true) != -1;
    m_dragOverAttached = onRow;
    if (m_partner) {
        m_partner->m_dragOverAttached = onRow;
    }
    if (onRow) {
        m_dragFromHere = true;
    }
}

bool EntryList::ListBox1DragOver(const QObject* source) const {
    return qobject_cast<const EntryList*>(source) != nullptr;
}

void EntryList::ListBox1DragDrop(QPoint releasePoint) {
    std::optional<TopRowsBracket> bracket;
    if (m_topRows != nullptr) {
        bracket.emplace(*m_topRows);
    }
    ReleaseSpot spot;
    spot.outside = !viewport()->rect().contains(releasePoint);
    spot.rowOffset = spot.outside ? 0 : static_cast<std::size_t>(releasePoint.y() / kRowHeight);
    spot.topRow = static_cast<std::size_t>(TopIndex());
    spot.visibleRows = static_cast<std::size_t>(visibleRows());
    // Our own flag alone tells a move within this list from one out of the
    // partner list.
    if (m_dragFromHere) {
        moveWithin(spot);
    } else if (m_partner) {
        moveFrom(*m_partner, spot);
    }
    if (m_afterDrop) {
        m_afterDrop();
    }
}

void EntryList::ListBox1EndDrag() {
    m_dragFromHere = false;
}

void EntryList::ListBox1KeyDown(int key) {
    if (key != Qt::Key_Delete || Count() == 0) {
        return;
    }
    std::optional<TopRowsBracket> bracket;
    if (m_topRows != nullptr) {
        bracket.emplace(*m_topRows);
    }
    DisabledWhile disabled(*this);
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) {
        return;
    }
    removeSelectedRows(rows);
}

// --- The moves -------------------------------------------------------------
// The result equals putting the entries in one by one (see move_order.h); it
// is applied as one or two row changes of each list, never a reset, so the
// current row and the place of a running folder scan stay with their
// entries. The moved entries arrive unselected, the target's own selection
// stays, the source keeps none, and each list's top row ends where the
// one-by-one walk would leave it.

void EntryList::moveWithin(const ReleaseSpot& spot) {
    const std::vector<int> rows = selectedRows();
    if (rows.empty()) {
        return;
    }
    const std::size_t left = static_cast<std::size_t>(Count()) - rows.size();
    // The moved rows arrive unselected; a selection would follow them.
    const QPersistentModelIndex current = forgetSelection();
    entries().moveRowSet(asSizes(rows), spot);
    if (current.isValid()) {
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    }
    // The first row lookup lays the shortened list out, which scrolls it up
    // as far as it got shorter; putting the rows back does not scroll it. A
    // point outside the list is never looked up, so the list keeps its top.
    const std::size_t top =
        spot.outside ? spot.topRow : clampedTopRow(spot.topRow, left, spot.visibleRows);
    showTopRow(static_cast<int>(top));
}

void EntryList::moveFrom(EntryList& source, const ReleaseSpot& spot) {
    const std::vector<int> rows = source.selectedRows();
    if (rows.empty()) {
        return;
    }
    std::vector<std::string> copies;
    copies.reserve(rows.size());
    for (const int row : rows) {
        copies.push_back(source.Strings(row));
    }
    const BlockPlacement place =
        placeDroppedBlock(static_cast<std::size_t>(Count()), copies.size(), spot);
    arrangeBlock(copies, place.inOrder);
    // Every copy is in this list before anything leaves the source.
    insertBlock(static_cast<int>(place.row), std::move(copies));
    source.removeSelectedRows(rows);
}

void EntryList::removeSelectedRows(const std::vector<int>& rows) {
    const std::size_t top = static_cast<std::size_t>(TopIndex());
    const bool hadCurrent = currentIndex().isValid();
    const QPersistentModelIndex current = forgetSelection();
    entries().removeRowSet(asSizes(rows));
    if (current.isValid()) {
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
    } else if (hadCurrent && Count() > 0) {
        // The keyboard goes on from where the first removed row was.
        const int row = std::min(rows.front(), Count() - 1);
        selectionModel()->setCurrentIndex(entries().index(row), QItemSelectionModel::NoUpdate);
    }
    // Removing rows scrolls the list up as far as it got shorter.
    showTopRow(static_cast<int>(clampedTopRow(top, static_cast<std::size_t>(Count()),
                                              static_cast<std::size_t>(visibleRows()))));
}

QPersistentModelIndex EntryList::forgetSelection() {
    // No signal per selected range (there may be tens of thousands): the row
    // change that follows repaints the list anyway. The current row is
    // forgotten too, and handed back to be set again after the change.
    QPersistentModelIndex current(currentIndex());
    selectionModel()->reset();
    return current;
}

void EntryList::showTopRow(int row) {
    syncLayout();
    verticalScrollBar()->setValue(row);
}

int EntryList::visibleRows() const {
    return viewport()->height() / kRowHeight;
}

// --- Mouse and keyboard --------------------------------------------------------

void EntryList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QListView::mousePressEvent(event);
        return;
    }
    // A new press means every earlier one has ended, also where its release
    // went unseen (to a window that took the mouse, or nowhere).
    endPress();
    if (m_partner) {
        m_partner->endPress();
    }
    const QPoint point = event->position().toPoint();
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const int row = ItemAtPos(point, true);
    m_viewHasPress = false;
    if (!shift && row >= 0 && Selected(row)) {
        // A press on a selected row drags the whole selection along.
        event->accept();
    } else {
        QListView::mousePressEvent(event);
        m_viewHasPress = true;
        if (ctrl || shift) {
            return;
        }
    }
    setPressDrag(PressDrag::Waiting);
    m_pressPoint = point;
    Guarded([&] { ListBox1StartDrag(point); });
}

void EntryList::mouseDoubleClickEvent(QMouseEvent* event) {
    // The lists give a double click no meaning: the second press is a press
    // like the first, so a quick press on a selected row drags as well.
    if (event->button() == Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    QListView::mouseDoubleClickEvent(event);
}

void EntryList::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressDrag == PressDrag::None) {
        QListView::mouseMoveEvent(event);
        return;
    }
    event->accept();
    if (m_pressDrag != PressDrag::Waiting) {
        return;
    }
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        // The release went elsewhere: the drag ends without a drop.
        endPress();
        return;
    }
    const QPoint moved = event->position().toPoint() - m_pressPoint;
    if (std::abs(moved.x()) >= kDragThreshold || std::abs(moved.y()) >= kDragThreshold) {
        setPressDrag(PressDrag::None);
        runDrag();
    }
}

void EntryList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_pressDrag == PressDrag::None) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    // Released before the mouse went far enough: no drag.
    endPress();
    if (m_viewHasPress) {
        QListView::mouseReleaseEvent(event);
    } else {
        event->accept();
    }
}

void EntryList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && m_pressDrag == PressDrag::Waiting) {
        setPressDrag(PressDrag::Cancelled);
        Guarded([&] { ListBox1EndDrag(); });
        event->accept();
        return;
    }
    Guarded([&] { ListBox1KeyDown(event->key()); });
    if (event->key() == Qt::Key_Delete) {
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

bool EntryList::eventFilter(QObject* watched, QEvent* event) {
    // Installed on the application while a press waits: a release of the
    // left button that another widget gets (a menu opened with the button
    // held) ends the press as well.
    if (m_pressDrag != PressDrag::None && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && watched->isWidgetType() &&
        watched != this && watched != viewport()) {
        endPress();
    }
    return QListView::eventFilter(watched, event);
}

void EntryList::setPressDrag(PressDrag state) {
    const bool watched = m_pressDrag != PressDrag::None;
    const bool watch = state != PressDrag::None;
    m_pressDrag = state;
    if (watch && !watched) {
        QCoreApplication::instance()->installEventFilter(this);
    } else if (!watch && watched) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

void EntryList::endPress() {
    const bool waiting = m_pressDrag == PressDrag::Waiting;
    setPressDrag(PressDrag::None);
    if (waiting) {
        Guarded([&] { ListBox1EndDrag(); });
    }
}

void EntryList::runDrag() {
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(m_model->mimeData(selectedIndexes()));  // owned by the drag
    activeDragSource() = this;
    dragRunner()(*drag);
    activeDragSource() = nullptr;
    if (drag) {
        drag->deleteLater();
    }
    // The platform's drag took the release; the view's own press ends here.
    setState(NoState);
    m_viewHasPress = false;
    Guarded([&] { ListBox1EndDrag(); });
}

// --- Drag and drop events --------------------------------------------------------
// Events over the viewport come through the view's handlers in viewport
// coordinates; those over the border or the scroll bar reach event() in the
// list's own coordinates. Drags that do not carry our entries (files from
// the file manager) are ignored here, so they go on to the window.

bool EntryList::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
            answerDragOver(static_cast<QDragMoveEvent*>(event));
            return true;
        case QEvent::DragLeave:
            return true;
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            acceptDrop(drop, viewport()->mapFrom(this, drop->position().toPoint()));
            return true;
        }
        default:
            return QListView::event(event);
    }
}

void EntryList::dragEnterEvent(QDragEnterEvent* event) {
    answerDragOver(event);
}

void EntryList::dragMoveEvent(QDragMoveEvent* event) {
    answerDragOver(event);
}

void EntryList::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
}

void EntryList::dropEvent(QDropEvent* event) {
    acceptDrop(event, event->position().toPoint());
}

void EntryList::answerDragOver(QDragMoveEvent* event) const {
    if (carriesEntries(event->mimeData()) && m_dragOverAttached &&
        ListBox1DragOver(activeDragSource().data())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void EntryList::acceptDrop(QDropEvent* event, QPoint releasePoint) {
    if (!carriesEntries(event->mimeData()) || !m_dragOverAttached ||
        !ListBox1DragOver(activeDragSource().data())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
    Guarded([&] { ListBox1DragDrop(releasePoint); });
}

}  // namespace sonavik
