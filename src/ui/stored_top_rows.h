#pragma once
// Both lists keep their scroll positions across a change: a routine that
// changes a list stores the top rows of both lists first and sets them back
// afterwards. Each window keeps its own stored pair.

#include <exception>

#include "ui/entry_list.h"

namespace sonavik {

class StoredTopRows {
  public:
    void attach(EntryList* overview, EntryList* queue) {
        m_overview = overview;
        m_queue = queue;
    }
    void SaveTopIndexes() {
        m_overviewTop = m_overview->TopIndex();
        m_queueTop = m_queue->TopIndex();
    }
    // A stored row that no longer exists leaves that list as it is.
    void RestoreTopIndexes() {
        m_overview->setTopIndex(m_overviewTop);
        m_queue->setTopIndex(m_queueTop);
    }

  private:
    EntryList* m_overview = nullptr;
    EntryList* m_queue = nullptr;
    int m_overviewTop = 0;
    int m_queueTop = 0;
};

// Saves on construction; restores on leaving the scope normally. When an
// error ends the routine, the lists keep the position the error left them in.
class TopRowsBracket {
  public:
    explicit TopRowsBracket(StoredTopRows& rows) : m_rows(rows) { m_rows.SaveTopIndexes(); }
    ~TopRowsBracket() {
        if (std::uncaught_exceptions() == m_exceptions) {
            m_rows.RestoreTopIndexes();
        }
    }
    TopRowsBracket(const TopRowsBracket&) = delete;
    TopRowsBracket& operator=(const TopRowsBracket&) = delete;

  private:
    StoredTopRows& m_rows;
    int m_exceptions = std::uncaught_exceptions();
};

}  // namespace sonavik
