// Drops from the file manager onto the player window.

#include "ui/file_drop.h"
#include "ui/player_window.h"

namespace sonavik {

FileDrop& TForm2::fileDrop() {
    if (m_fileDrop == nullptr) {
        // A dropped playlist is added to the queue, which keeps its entries.
        m_fileDrop = new FileDrop(*this, *ListBox1, m_topRows,
                                  [this](const std::string& path) { LoadQueuePlaylist(path); });
    }
    return *m_fileDrop;
}

void TForm2::dragEnterEvent(QDragEnterEvent* event) {
    fileDrop().dragEnterEvent(event);
}

void TForm2::dragMoveEvent(QDragMoveEvent* event) {
    fileDrop().dragMoveEvent(event);
}

void TForm2::dropEvent(QDropEvent* event) {
    fileDrop().dropEvent(event);
}

}  // namespace sonavik
