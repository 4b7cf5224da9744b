#include "ui/file_drop.h"

#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/entry.h"
#include "core/folder_scan.h"
#include "core/io_error.h"
#include "core/uri.h"
#include "engine/display_text.h"
#include "ui/entry_list.h"
#include "ui/error_report.h"
#include "ui/stored_top_rows.h"

namespace sonavik {

namespace {

// Directory entries per call of FolderScan::step between two looks at the clock.
constexpr std::size_t kStepWork = 64;
// Folders named in the report of unreadable folders; the rest are counted.
constexpr std::size_t kNamedFolders = 10;

// Accepts the drag as a copy (or a link): the file manager must never take
// a dropped file for moved and delete it. Returns false when neither is offered.
bool acceptAsCopy(QDropEvent* event) {
    for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
        if (event->possibleActions() & action) {
            event->setDropAction(action);
            event->accept();
            return true;
        }
    }
    event->ignore();
    return false;
}

void reportUnreadable(const std::vector<std::string>& folders, const std::vector<int>& errors) {
    if (folders.empty()) {
        return;
    }
    // One report for the whole scan; a folder whose error differs from the
    // first one says its own.
    const int first = errors.front();
    QStringList lines;
    for (std::size_t i = 0; i < folders.size() && i < kNamedFolders; ++i) {
        QString line = displayText(folders[i]);
        if (errors[i] != first) {
            line += QStringLiteral(": ") + QString::fromUtf8(IoErrorText(errors[i]));
        }
        lines << line;
    }
    if (folders.size() > kNamedFolders) {
        lines << QStringLiteral("… und %1 weitere Ordner").arg(folders.size() - kNamedFolders);
    }
    ErrorReport::showError(QString::fromUtf8(IoErrorText(first)), lines.join(QLatin1Char('\n')));
}

}  // namespace

struct FileDrop::Scan {
    Scan(const std::string& root, Target target) : scan(root), dropped(target), next(target) {}

    // The place for the next batch: before the song inserted last (so each
    // batch goes above the one before it); when that song is gone, before
    // the entry of the drop; when that is gone too, the end.
    Target& place() {
        if (next.atEnd()) {
            next = dropped;
        }
        return next;
    }

    FolderScan scan;
    Target dropped;
    Target next;
    std::size_t found = 0;
};

FileDrop::FileDrop(QWidget& window, EntryList& list, StoredTopRows& topRows,
                   PlaylistLoader loadPlaylist)
    : QObject(&window),
      m_window(window),
      m_list(list),
      m_topRows(topRows),
      m_loadPlaylist(std::move(loadPlaylist)),
      m_sliceTimer(new QTimer(this)) {
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    connect(m_sliceTimer, &QTimer::timeout, this, [this] {
        if (!Guarded([&] { runSlice(); })) {
            // A failed slice ends its scan; what it inserted stays.
            endScan();
        }
    });
}

FileDrop::~FileDrop() = default;

std::optional<std::string> FileDrop::firstLocalFile(const QMimeData& mime) {
    const QByteArray list = mime.data(QStringLiteral("text/uri-list"));
    std::string_view rest(list.constData(), static_cast<std::size_t>(list.size()));
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::string path = localPathOfUri(line);
        if (!path.empty()) {
            return path;
        }
    }
    return std::nullopt;
}

void FileDrop::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void FileDrop::dragMoveEvent(QDragMoveEvent* event) {
    const std::optional<std::string> path = firstLocalFile(*event->mimeData());
    if (!path) {
        event->ignore();
        return;
    }
    // Moves come often; the kind of the same path is looked up once.
    if (*path != m_dragPath) {
        m_dragPath = *path;
        m_dragWanted = classifyDroppedPath(*path) != DroppedKind::Other;
    }
    if (m_dragWanted) {
        acceptAsCopy(event);
    } else {
        event->ignore();
    }
}

void FileDrop::dropEvent(QDropEvent* event) {
    m_dragPath.clear();
    const std::optional<std::string> path = firstLocalFile(*event->mimeData());
    if (!path || !acceptAsCopy(event)) {
        event->ignore();
        return;
    }
    // The point where the drop happened, as the drag protocol reports it; it
    // is the mouse position at the drop, also where the platform cannot tell
    // the cursor's screen position.
    const QPoint listPoint = m_list.viewport()->mapFrom(&m_window, event->position().toPoint());
    Guarded([&] { WMDropFiles(*path, listPoint); });
}

FileDrop::Target FileDrop::targetAt(QPoint listPoint) const {
    const int row = m_list.ItemAtPos(listPoint, false);
    if (row < 0 || row >= m_list.Count()) {
        return {};
    }
    return {QPersistentModelIndex(m_list.entries().index(row))};
}

void FileDrop::WMDropFiles(const std::string& path, QPoint listPoint) {
    Target target = targetAt(listPoint);
    if (busy()) {
        m_waiting.push_back({path, std::move(target)});
        return;
    }
    handle(path, target);
}

void FileDrop::AddDroppedPath(const std::string& path, QPoint listPoint) {
    Target target = targetAt(listPoint);
    const DroppedKind kind = classifyDroppedPath(path);
    if (kind == DroppedKind::Song) {
        insertSongs({path}, target);
    } else if (kind == DroppedKind::Folder) {
        if (busy()) {
            m_waiting.push_back({path, std::move(target)});
        } else {
            startScan(path, target);
        }
    }
}

void FileDrop::setSliceLimits(std::chrono::microseconds time, std::size_t work) {
    m_sliceTime = time;
    m_sliceWork = work;
}

void FileDrop::handle(const std::string& path, const Target& target) {
    switch (classifyDroppedPath(path)) {
        case DroppedKind::Song: {
            Target place = target;
            insertSongs({path}, place);
            break;
        }
        case DroppedKind::Playlist:
            m_loadPlaylist(path);
            break;
        case DroppedKind::Folder:
            startScan(path, target);
            break;
        case DroppedKind::Other:
            break;
    }
}

void FileDrop::insertSongs(std::vector<std::string> paths, Target& target) {
    if (paths.empty()) {
        return;
    }
    std::vector<std::string> entries;
    entries.reserve(paths.size());
    for (const std::string& path : paths) {
        entries.push_back(MakeSongEntry(FileTitle(path), path));
    }
    TopRowsBracket bracket(m_topRows);
    if (target.atEnd()) {
        m_list.insertBlock(m_list.Count(), std::move(entries));
        return;
    }
    // Inserted one by one at the same row, each song would go above the one
    // before it: the batch goes in reversed, and the next batch above it.
    const int row = target.before.row();
    std::reverse(entries.begin(), entries.end());
    m_list.insertBlock(row, std::move(entries));
    target.before = QPersistentModelIndex(m_list.entries().index(row));
}

void FileDrop::startScan(const std::string& root, const Target& target) {
    m_scan = std::make_unique<Scan>(root, target);
    try {
        // A small folder is done at once, within the drop.
        runSlice();
    } catch (...) {
        endScan();
        throw;
    }
}

void FileDrop::runSlice() {
    if (!m_scan) {
        return;
    }
    Scan& scan = *m_scan;
    const auto deadline = std::chrono::steady_clock::now() + m_sliceTime;
    std::vector<std::string> found;
    std::size_t work = 0;
    bool more = true;
    do {
        const std::size_t budget = m_sliceWork == 0 ? kStepWork : std::min(kStepWork, m_sliceWork);
        more = scan.scan.step(budget, found);
        work += budget;
    } while (more && (m_sliceWork == 0 || work < m_sliceWork) &&
             std::chrono::steady_clock::now() < deadline);
    scan.found += found.size();
    insertSongs(std::move(found), scan.place());
    if (!more) {
        endScan();
        return;
    }
    showProgress(scan.found);
    m_sliceTimer->start();
}

void FileDrop::endScan() {
    m_sliceTimer->stop();
    if (m_progress) {
        m_progress->hide();
    }
    if (m_busyCursor) {
        m_window.unsetCursor();
        m_busyCursor = false;
    }
    if (!m_scan) {
        return;
    }
    const std::unique_ptr<Scan> scan = std::move(m_scan);
    reportUnreadable(scan->scan.unreadable(), scan->scan.unreadableErrors());
    if (!m_handlingWaiting) {
        // Deferred, so that a scan that ended within a drop does not run the
        // next waiting drop inside that drop's handler.
        QTimer::singleShot(0, this, [this] { handleWaiting(); });
    }
}

void FileDrop::handleWaiting() {
    m_handlingWaiting = true;
    while (m_scan == nullptr && !m_waiting.empty()) {
        const Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        Guarded([&] { handle(next.path, next.target); });
    }
    m_handlingWaiting = false;
    if (!busy()) {
        emit finished();
    }
}

void FileDrop::showProgress(std::size_t songs) {
    if (!m_busyCursor) {
        m_window.setCursor(Qt::BusyCursor);
        m_busyCursor = true;
    }
    if (!m_progress) {
        // A child of the list itself, not of its viewport, which would carry
        // it along when the rows scroll.
        m_progress = new QLabel(&m_list);
        m_progress->setObjectName(QStringLiteral("DropProgress"));
        m_progress->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_progress->setFrameShape(QFrame::Box);
        m_progress->setAutoFillBackground(true);
        m_progress->setMargin(2);
        QPalette palette = m_progress->palette();
        palette.setColor(QPalette::Window, QColor(255, 255, 225));
        palette.setColor(QPalette::WindowText, Qt::black);
        m_progress->setPalette(palette);
    }
    m_progress->setText(QStringLiteral("Ordner wird gelesen: %1 Songs").arg(songs));
    m_progress->adjustSize();
    const QRect area = m_list.viewport()->geometry();
    m_progress->move(area.right() - m_progress->width() - 2,
                     area.bottom() - m_progress->height() - 2);
    m_progress->raise();
    m_progress->show();
    emit scanProgress(songs);
}

}  // namespace sonavik
