#pragma once
// The rows of one list: entry byte strings in a vector, shown as text.
// Batch operations keep bulk changes to one or two model notifications, so
// 65,536-row lists stay fast; they are row changes, never resets, so that
// persistent indexes keep their rows. The list may be kept in alphabetical order
// (sorted mode), which decides where add() puts an entry; the playback
// engine returns played songs through add() without any view.

#include <QAbstractListModel>

#include <string>
#include <vector>

#include "core/move_order.h"

namespace sonavik {

class EntryListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // Private MIME type of a drag that carries our own entries.
    static constexpr const char* kEntriesMimeType = "application/x-sonavik-entries";

    explicit EntryListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    std::size_t size() const { return m_entries.size(); }
    const std::string& at(std::size_t row) const { return m_entries[row]; }
    const std::vector<std::string>& entries() const { return m_entries; }

    // Appends `entry`; in sorted mode it goes to its alphabetical place
    // (after equal rows). Returns its row.
    std::size_t add(std::string entry);
    bool sorted() const { return m_sorted; }
    // On: the rows are put in alphabetical order at once (a layout change).
    // Off: the order is kept. Setting the present mode again does nothing.
    void setSorted(bool sorted);
    // The alphabetical order of sorted mode: German collation of the text as
    // shown, case-insensitive, ties broken by the bytes.
    static bool alphabeticalLess(const std::string& a, const std::string& b);

    // Inserts `entries` as consecutive rows from `row` (0..size()).
    void insertEntries(std::size_t row, std::vector<std::string> entries);
    // Removes rows first..first+count-1.
    void removeEntries(std::size_t first, std::size_t count);
    // Removes the given rows (any order, duplicates and rows past the end
    // allowed) in at most two notifications: the rows go to the end in a
    // layout change, then leave from there.
    void removeRowSet(std::vector<std::size_t> rows);
    // Moves the given rows within the list to `spot`, in the order a drop
    // puts them there one by one (orderAfterMoveWithin), as one layout
    // change. Throws std::out_of_range for a row the list does not have.
    void moveRowSet(std::vector<std::size_t> rows, const ReleaseSpot& spot);
    void clear();
    // Replaces every row at once (a reset: views lose their selection).
    void replaceAll(std::vector<std::string> entries);

  private:
    // Row i becomes the row that was at order[i] (a permutation of the rows),
    // as one layout change. Persistent indexes follow their rows, so a view
    // keeps its current row and a running folder scan its place.
    void permuteRows(const std::vector<std::size_t>& order);

    std::vector<std::string> m_entries;
    bool m_sorted = false;
};

}  // namespace sonavik
