#pragma once
// The list widget of both windows (the overview list and the queue). It
// offers the list operations the player logic relies on, with the behaviour
// of a classic list box: rows of 13 pixels, extended selection, no
// horizontal scrolling, text cut at the right edge.

#include <QListView>

#include <string>
#include <vector>

#include "ui/entry_list_model.h"

namespace sonavik {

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
    bool Sorted() const { return m_sorted; }
    // On: rows put in alphabetical order. Off: order kept. A change clears
    // the selection and keeps the top row number; setting the present mode
    // again does nothing.
    void setSorted(bool sorted);

    // --- Batch forms -----------------------------------------------------
    // Inserts a block of rows at `row` (0..Count()); same result as inserting
    // them one by one at row, row+1, ...
    void insertBlock(int row, std::vector<std::string> texts);
    std::vector<int> selectedRows() const;  // ascending

    // The point under the mouse cursor, in this list's viewport coordinates.
    QPoint DropPoint() const;

    // The alphabetical order of sorted mode.
    bool alphabeticalLess(const std::string& a, const std::string& b) const;

  private:
    void syncLayout() const;

    EntryListModel* m_model;
    bool m_sorted = false;
};

}  // namespace sonavik
