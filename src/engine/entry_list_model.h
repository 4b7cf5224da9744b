#pragma once
// The rows of one list: entry byte strings in a vector, shown as text.
// Batch operations keep bulk changes to one model notification each, so
// 65,536-row lists stay fast. The list may be kept in alphabetical order
// (sorted mode), which decides where add() puts an entry; the playback
// engine returns played songs through add() without any view.

#include <QAbstractListModel>

#include <functional>
#include <string>
#include <vector>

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
    // On: the rows are put in alphabetical order at once (a reset). Off: the
    // order is kept. Setting the present mode again does nothing.
    void setSorted(bool sorted);
    // The alphabetical order of sorted mode: German collation of the text as
    // shown, case-insensitive, ties broken by the bytes.
    static bool alphabeticalLess(const std::string& a, const std::string& b);

    // Inserts `entries` as consecutive rows from `row` (0..size()).
    void insertEntries(std::size_t row, std::vector<std::string> entries);
    // Removes rows first..first+count-1.
    void removeEntries(std::size_t first, std::size_t count);
    // Removes the given rows (any order, duplicates allowed), in few notifications.
    void removeRowSet(std::vector<std::size_t> rows);
    void clear();
    // Replaces every row at once (a reset: views lose their selection).
    void replaceAll(std::vector<std::string> entries);
    // The same, with the rows `rearrange` makes of the present ones, which it
    // takes over instead of a copy. When it throws, the list is left empty.
    void rearrangeAll(
        const std::function<std::vector<std::string>(std::vector<std::string>)>& rearrange);

  private:
    std::vector<std::string> m_entries;
    bool m_sorted = false;
};

}  // namespace sonavik
