#include "ui/entry_list.h"

#include <QCollator>
#include <QCursor>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <numeric>

#include "core/text_encoding.h"

namespace sonavik {

namespace {

// Every row is exactly 13 pixels high, whatever the font says.
class FixedRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, EntryList::kRowHeight};
    }
};

QString displayText(const std::string& bytes) {
    const std::string utf8 = ToDisplayUtf8(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// German collation whatever the process locale: the program speaks German,
// and under a C locale Qt would fall back to code-point order (Ü after Z).
QCollator& collator() {
    static QCollator instance = [] {
        QCollator c(QLocale(QLocale::German, QLocale::Germany));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return instance;
}

}  // namespace

EntryList::EntryList(QWidget* parent) : QListView(parent), m_model(new EntryListModel(this)) {
    setObjectName(QStringLiteral("ListBox1"));
    setModel(m_model);
    setItemDelegate(new FixedRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    setLayoutMode(QListView::SinglePass);
    // Entries dragged between the lists; file drops pass on to the window.
    setAcceptDrops(true);
}

int EntryList::Add(std::string text) {
    int row = Count();
    if (m_sorted) {
        // A bisection after the last equal row. Inserts at chosen places can
        // leave the list out of order; the bisection still ends at some row,
        // where a classic sorted list box would put the entry as well.
        const auto& rows = m_model->entries();
        std::size_t low = 0;
        std::size_t high = rows.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (alphabeticalLess(text, rows[mid])) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        row = static_cast<int>(low);
    }
    insertBlock(row, {std::move(text)});
    return row;
}

void EntryList::Insert(int row, std::string text) {
    if (row == -1) {
        row = Count();
    }
    if (row < 0 || row > Count()) {
        throw ListError("Zeile kann nicht eingefügt werden");
    }
    insertBlock(row, {std::move(text)});
}

void EntryList::insertBlock(int row, std::vector<std::string> texts) {
    m_model->insertEntries(static_cast<std::size_t>(std::clamp(row, 0, Count())), std::move(texts));
}

void EntryList::Delete(int row) {
    if (row >= 0 && row < Count()) {
        m_model->removeEntries(static_cast<std::size_t>(row), 1);
    }
}

void EntryList::Clear() {
    m_model->clear();
}

bool EntryList::Selected(int row) const {
    return selectionModel()->isSelected(m_model->index(row));
}

void EntryList::setSelected(int row, bool selected) {
    selectionModel()->select(m_model->index(row), selected ? QItemSelectionModel::Select
                                                           : QItemSelectionModel::Deselect);
}

std::vector<int> EntryList::selectedRows() const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r) {
            rows.push_back(r);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

void EntryList::syncLayout() const {
    // Qt lays out rows lazily; the scroll range must be current before the
    // top row is read or set right after a change.
    const_cast<EntryList*>(this)->executeDelayedItemsLayout();
}

int EntryList::TopIndex() const {
    syncLayout();
    return Count() == 0 ? 0 : verticalScrollBar()->value();
}

void EntryList::setTopIndex(int row) {
    if (row < 0 || row >= Count()) {
        return;
    }
    syncLayout();
    verticalScrollBar()->setValue(row);
}

int EntryList::ItemAtPos(QPoint point, bool existing) const {
    if (!viewport()->rect().contains(point)) {
        return -1;
    }
    const long long row = static_cast<long long>(TopIndex()) + point.y() / kRowHeight;
    if (row < Count()) {
        return static_cast<int>(row);
    }
    return existing ? -1 : Count();
}

bool EntryList::alphabeticalLess(const std::string& a, const std::string& b) const {
    const int order = collator().compare(displayText(a), displayText(b));
    return order != 0 ? order < 0 : a < b;
}

void EntryList::setSorted(bool sorted) {
    if (sorted == m_sorted) {
        return;  // only a change rebuilds the list (and clears the selection)
    }
    const int top = TopIndex();
    m_sorted = sorted;
    if (sorted) {
        const auto& rows = m_model->entries();
        std::vector<QCollatorSortKey> keys;
        keys.reserve(rows.size());
        for (const auto& row : rows) {
            keys.push_back(collator().sortKey(displayText(row)));
        }
        std::vector<std::size_t> order(rows.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
            const int c = keys[x].compare(keys[y]);
            return c != 0 ? c < 0 : rows[x] < rows[y];
        });
        std::vector<std::string> sortedRows;
        sortedRows.reserve(rows.size());
        for (const std::size_t i : order) {
            sortedRows.push_back(rows[i]);
        }
        m_model->replaceAll(std::move(sortedRows));
    }
    clearSelection();
    setTopIndex(top);
}

QPoint EntryList::DropPoint() const {
    return viewport()->mapFromGlobal(QCursor::pos());
}

}  // namespace sonavik
