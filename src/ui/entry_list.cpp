#include "ui/entry_list.h"

#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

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
    return static_cast<int>(m_model->add(std::move(text)));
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

void EntryList::setSorted(bool sorted) {
    if (sorted == m_model->sorted()) {
        return;  // only a change rebuilds the list (and clears the selection)
    }
    const int top = TopIndex();
    clearSelection();  // first, so that the rows it had need not be followed
    m_model->setSorted(sorted);
    setTopIndex(top);
}

}  // namespace sonavik
