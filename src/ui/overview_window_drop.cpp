// Drops from the file manager onto the overview window.

#include <QAction>

#include "ui/file_drop.h"
#include "ui/overview_window.h"

namespace sonavik {

FileDrop& TForm1::fileDrop() {
    if (m_fileDrop == nullptr) {
        m_fileDrop = new FileDrop(*this, *ListBox1, m_topRows, [this](const std::string& path) {
            // A dropped playlist replaces the list unless "Neue Listen
            // anhängen" is checked; its categories count from zero either way.
            if (!neuelisten1->isChecked()) {
                ListBox1->Clear();
            }
            ResetCategoryCounters();
            LoadOverviewPlaylist(path);
        });
    }
    return *m_fileDrop;
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    fileDrop().dragEnterEvent(event);
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    fileDrop().dragMoveEvent(event);
}

void TForm1::dropEvent(QDropEvent* event) {
    fileDrop().dropEvent(event);
}

}  // namespace sonavik
