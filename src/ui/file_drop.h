#pragma once
// Files dropped from the file manager onto a window. Both windows own one
// FileDrop: a song goes into the window's list at the drop point, a playlist
// to the window's own loader, a folder tree is scanned and its songs added.
//
// A folder is scanned in slices from the event loop, so the window keeps
// repainting and reacting during a large tree; a busy cursor and a count over
// the list's corner show the progress. The place the songs go is fixed when
// the drop happens: before the entry under the drop point (anchored to that
// entry, so rows removed or added meanwhile do not misplace the rest), or at
// the end. Drops that come while a scan runs wait their turn in order.

#include <QLabel>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QPointer>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QTimer;
class QWidget;

namespace sonavik {

class EntryList;
class StoredTopRows;

class FileDrop : public QObject {
    Q_OBJECT
  public:
    // Loads a dropped playlist into the window's list; may throw (IoError).
    using PlaylistLoader = std::function<void(const std::string& path)>;

    // `window` is the drop target, `list` its main list, `topRows` the
    // window's stored pair. The FileDrop is a child of `window`.
    FileDrop(QWidget& window, EntryList& list, StoredTopRows& topRows, PlaylistLoader loadPlaylist);
    ~FileDrop() override;

    // The first local file of the drag's "text/uri-list": a "file:" URL whose
    // host is empty, "localhost" or this machine's name, its path
    // percent-decoded to the file system's bytes. Other schemes, other hosts
    // and comment lines are passed over. Empty when there is none.
    static std::optional<std::string> firstLocalFile(const QMimeData& mime);

    // The window's drag handlers forward here. A drag is accepted, as a copy,
    // when its first local file is a song, a playlist or a folder; every
    // other drag is ignored. Every drop is accepted or ignored, also when its
    // handling fails (the failure is reported).
    void dragEnterEvent(QDragEnterEvent* event);
    void dragMoveEvent(QDragMoveEvent* event);
    void dropEvent(QDropEvent* event);

    // Handles the dropped item `path` at `listPoint` (the drop point in the
    // list's viewport coordinates): a song → its song entry (title
    // FileTitle(path)) at the row under the point (ItemAtPos with Existing
    // false), before that row, or at the end below the last row or outside
    // the list, keeping both lists' top rows; a playlist → the window's loader; a folder →
    // AddDroppedPath; anything else is ignored. While a scan runs, the drop waits (its place
    // already fixed) and is handled after the scan. Throws what the loader throws.
    void WMDropFiles(const std::string& path, QPoint listPoint);

    // Adds `path` at `listPoint`: an MP3 file as one song; a folder by
    // scanning its tree (see FolderScan for the order and the rules) in
    // slices from the event loop; anything else is ignored. Dropped onto a
    // row, the songs end up above it in reverse order of finding; below the
    // last row or outside the list, at the end in order of finding. Folders
    // that could not be read are named in one error report after the scan.
    void AddDroppedPath(const std::string& path, QPoint listPoint);

    // True while a scan runs or drops wait for one.
    bool busy() const { return m_scan != nullptr || !m_waiting.empty(); }

    // A slice of scanning ends after `time`, or after `work` directory
    // entries when that comes first (tests use small slices to force many
    // batches). Defaults: 20 ms, no work limit.
    void setSliceLimits(std::chrono::microseconds time, std::size_t work);

    // The progress label over the list, while a scan runs (tests read it).
    QLabel* progressLabel() const { return m_progress; }

  signals:
    // Every drop has been handled: the last scan ended and none waits.
    void finished();
    // A slice of a scan ended with more to come; `songs` found so far.
    void scanProgress(std::size_t songs);

  private:
    // Where dropped songs go: before an entry, or at the end when `before`
    // is not (or no longer) valid.
    struct Target {
        QPersistentModelIndex before;
        bool atEnd() const { return !before.isValid(); }
    };
    struct Waiting {
        std::string path;
        Target target;
    };
    struct Scan;

    Target targetAt(QPoint listPoint) const;
    void handle(const std::string& path, const Target& target);
    void insertSongs(std::vector<std::string> paths, Target& target);
    void startScan(const std::string& root, const Target& target);
    void runSlice();
    void endScan();
    void handleWaiting();
    void showProgress(std::size_t songs);

    QWidget& m_window;
    EntryList& m_list;
    StoredTopRows& m_topRows;
    PlaylistLoader m_loadPlaylist;

    std::unique_ptr<Scan> m_scan;
    std::deque<Waiting> m_waiting;
    QTimer* m_sliceTimer;
    QPointer<QLabel> m_progress;
    bool m_busyCursor = false;       // the window shows the busy cursor
    bool m_handlingWaiting = false;  // inside handleWaiting()
    std::string m_dragPath;          // the path of the drag now over the window
    bool m_dragWanted = false;       // whether that path is something to add
    std::chrono::microseconds m_sliceTime{20000};
    std::size_t m_sliceWork = 0;  // 0: no limit
};

}  // namespace sonavik
