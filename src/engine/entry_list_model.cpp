#include "engine/entry_list_model.h"

#include <QCollator>
#include <QLocale>
#include <QMimeData>

#include <algorithm>
#include <numeric>

#include "engine/display_text.h"

namespace sonavik {

namespace {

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

EntryListModel::EntryListModel(QObject* parent) : QAbstractListModel(parent) {}

bool EntryListModel::alphabeticalLess(const std::string& a, const std::string& b) {
    const int order = collator().compare(displayText(a), displayText(b));
    return order != 0 ? order < 0 : a < b;
}

std::size_t EntryListModel::add(std::string entry) {
    std::size_t row = m_entries.size();
    if (m_sorted) {
        // A bisection after the last equal row. Inserts at chosen places can
        // leave the list out of order; the bisection still ends at some row,
        // where a sorted list would put the entry as well.
        std::size_t low = 0;
        std::size_t high = m_entries.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (alphabeticalLess(entry, m_entries[mid])) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        row = low;
    }
    std::vector<std::string> one;
    one.push_back(std::move(entry));
    insertEntries(row, std::move(one));
    return row;
}

void EntryListModel::setSorted(bool sorted) {
    if (sorted == m_sorted) {
        return;
    }
    m_sorted = sorted;
    if (!sorted) {
        return;
    }
    std::vector<QCollatorSortKey> keys;
    keys.reserve(m_entries.size());
    for (const auto& row : m_entries) {
        keys.push_back(collator().sortKey(displayText(row)));
    }
    std::vector<std::size_t> order(m_entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const int c = keys[x].compare(keys[y]);
        return c != 0 ? c < 0 : m_entries[x] < m_entries[y];
    });
    permuteRows(order);
}

int EntryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= m_entries.size()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return displayText(m_entries[static_cast<std::size_t>(index.row())]);
    }
    return {};
}

Qt::ItemFlags EntryListModel::flags(const QModelIndex& index) const {
    const Qt::ItemFlags base = QAbstractListModel::flags(index);
    return index.isValid() ? base | Qt::ItemIsDragEnabled : base | Qt::ItemIsDropEnabled;
}

Qt::DropActions EntryListModel::supportedDropActions() const {
    return Qt::MoveAction;
}

QStringList EntryListModel::mimeTypes() const {
    return {QString::fromLatin1(kEntriesMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* EntryListModel::mimeData(const QModelIndexList& indexes) const {
    // The payload of every drag of entries. The drop handler moves the source
    // list's selection itself; the data only marks the drag as ours.
    auto* mime = new QMimeData;  // ownership passes to the drag
    mime->setData(QString::fromLatin1(kEntriesMimeType), QByteArray::number(indexes.size()));
    return mime;
}

void EntryListModel::insertEntries(std::size_t row, std::vector<std::string> entries) {
    if (entries.empty()) {
        return;
    }
    row = std::min(row, m_entries.size());
    const int first = static_cast<int>(row);
    beginInsertRows({}, first, first + static_cast<int>(entries.size()) - 1);
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(row),
                     std::make_move_iterator(entries.begin()),
                     std::make_move_iterator(entries.end()));
    endInsertRows();
}

void EntryListModel::removeEntries(std::size_t first, std::size_t count) {
    if (count == 0 || first >= m_entries.size()) {
        return;
    }
    count = std::min(count, m_entries.size() - first);
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(first + count - 1));
    const auto begin = m_entries.begin() + static_cast<std::ptrdiff_t>(first);
    m_entries.erase(begin, begin + static_cast<std::ptrdiff_t>(count));
    endRemoveRows();
}

void EntryListModel::removeRowSet(std::vector<std::size_t> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    while (!rows.empty() && rows.back() >= m_entries.size()) {
        rows.pop_back();
    }
    if (rows.empty()) {
        return;
    }
    const std::size_t count = rows.size();
    if (rows.back() - rows.front() + 1 != count) {
        // Spread rows: to the end first (a drop outside the list puts them
        // there), so that they leave in one removal.
        ReleaseSpot atEnd;
        atEnd.outside = true;
        permuteRows(orderAfterMoveWithin(m_entries.size(), std::move(rows), atEnd));
        removeEntries(m_entries.size() - count, count);
        return;
    }
    removeEntries(rows.front(), count);
}

void EntryListModel::moveRowSet(std::vector<std::size_t> rows, const ReleaseSpot& spot) {
    permuteRows(orderAfterMoveWithin(m_entries.size(), std::move(rows), spot));
}

void EntryListModel::permuteRows(const std::vector<std::size_t>& order) {
    // Everything that can fail is done before the layout change begins.
    std::vector<std::string> rearranged;
    rearranged.reserve(m_entries.size());
    std::vector<int> newRow(m_entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        newRow[order[i]] = static_cast<int>(i);
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after the signal: its receivers (selection models) make
    // persistent indexes of their own in it.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        to.append(index.isValid()
                      ? createIndex(newRow[static_cast<std::size_t>(index.row())], index.column())
                      : QModelIndex());
    }
    for (const std::size_t row : order) {
        rearranged.push_back(std::move(m_entries[row]));
    }
    m_entries.swap(rearranged);
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void EntryListModel::clear() {
    if (m_entries.empty()) {
        return;
    }
    beginResetModel();
    m_entries.clear();
    endResetModel();
}

void EntryListModel::replaceAll(std::vector<std::string> entries) {
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

}  // namespace sonavik
