#pragma once
// The list widget of both windows (the overview list and the queue). It
// offers the list operations the player logic relies on: rows of 13 pixels,
// extended selection (click, Ctrl+click, Shift+click), no horizontal
// scrolling, text cut at the right edge so that rows show the titles.

#include <QListView>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

#include "engine/entry_list_model.h"

class QDrag;

namespace sonavik {

class StoredTopRows;

// A list operation refused (for instance an insert at a row that does not exist).
class ListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class EntryList : public QListView {
    Q_OBJECT
  public:
    static constexpr int kRowHeight = 13;

    explicit EntryList(QWidget* parent = nullptr);

    EntryListModel& entries() { return *m_model; }
    const EntryListModel& entries() const { return *m_model; }

    // --- List operations -----------------------------------------------
    int Count() const { return static_cast<int>(m_model->size()); }
    const std::string& Strings(int row) const { return m_model->at(static_cast<std::size_t>(row)); }
    // Appends `text`; in sorted mode it goes to its alphabetical place. Returns its row.
    int Add(std::string text);
    // Puts `text` in as row `row` (-1 or Count() append). Throws ListError
    // "Zeile kann nicht eingefügt werden" for any other row.
    void Insert(int row, std::string text);
    void Delete(int row);
    void Clear();
    bool Selected(int row) const;
    void setSelected(int row, bool selected);
    // The row shown at the top.
    int TopIndex() const;
    // Scrolls so that `row` comes to the top as far as the length allows; a
    // row that does not exist leaves the list unchanged.
    void setTopIndex(int row);
    // The row at `point` (viewport coordinates): -1 outside the client area;
    // below the last row -1 when `existing`, else Count().
    int ItemAtPos(QPoint point, bool existing) const;
    bool Sorted() const { return m_model->sorted(); }
    // On: rows put in alphabetical order. Off: order kept. A change clears
    // the selection and keeps the top row number; setting the present mode
    // again does nothing.
    void setSorted(bool sorted);

    // --- Batch forms -----------------------------------------------------
    // Inserts a block of rows at `row` (0..Count()); same result as inserting
    // them one by one at row, row+1, ...
    void insertBlock(int row, std::vector<std::string> texts);
    std::vector<int> selectedRows() const;  // ascending

    // --- Moving and deleting entries (entry_list_drag.cpp) -----------------
    // Selected rows are dragged within the list or into `partner` (the other
    // window's list). `topRows` is the owning window's stored pair, kept
    // across drops and deletions; `afterDrop` runs after every drop onto
    // this list (the overview caption).
    void setDragPartner(EntryList* partner, StoredTopRows* topRows,
                        std::function<void()> afterDrop);
    // True from a press on one of this list's rows until that drag ends.
    bool dragFromHere() const { return m_dragFromHere; }
    // False after a press outside the rows of either list: then neither list
    // takes a drag until the next press on a row.
    bool dragOverAttached() const { return m_dragOverAttached; }

    // A drag begins with a press at `pressPoint` (viewport coordinates).
    void ListBox1StartDrag(QPoint pressPoint);
    // Whether a drag from `source` may be dropped here: when it is one of
    // the lists.
    bool ListBox1DragOver(const QObject* source) const;
    // An accepted drag released at `releasePoint` (viewport coordinates; a
    // point outside the viewport lies over the border or the scroll bar).
    void ListBox1DragDrop(QPoint releasePoint);
    // The drag that began on this list has ended, dropped or not.
    void ListBox1EndDrag();
    // Qt::Key_Delete removes the selected rows; other keys are left alone.
    void ListBox1KeyDown(int key);

    // Runs a started drag to its end; QDrag::exec by default. Tests on the
    // offscreen platform, which cannot drag, put their own loop here.
    using DragRunner = std::function<Qt::DropAction(QDrag&)>;
    static void setDragRunner(DragRunner runner);

  protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void syncLayout() const;

    // entry_list_drag.cpp
    enum class PressDrag { None, Waiting, Cancelled };
    // While a press waits, the application's events are watched for its end.
    void setPressDrag(PressDrag state);
    // Ends a press that waits or was cancelled; a waiting one ends its drag.
    void endPress();
    void answerDragOver(QDragMoveEvent* event) const;
    void acceptDrop(QDropEvent* event, QPoint releasePoint);
    void runDrag();
    void moveWithin(const ReleaseSpot& spot);
    void moveFrom(EntryList& source, const ReleaseSpot& spot);
    // Drops the selection at once; returns the current row to set again.
    QPersistentModelIndex forgetSelection();
    // Removes the selected rows, `rows` (ascending).
    void removeSelectedRows(const std::vector<int>& rows);
    void showTopRow(int row);
    int visibleRows() const;

    QPointer<EntryList> m_partner;
    StoredTopRows* m_topRows = nullptr;
    std::function<void()> m_afterDrop;
    bool m_dragFromHere = false;
    bool m_dragOverAttached = true;
    PressDrag m_pressDrag = PressDrag::None;
    bool m_viewHasPress = false;  // the view's own press handling ran
    QPoint m_pressPoint;

    EntryListModel* m_model;
};

}  // namespace sonavik
