#pragma once
// The player window (right): media buttons, progress bar, length and title
// of the song now playing, and the queue. It is the main window: closing it
// ends the program, minimising it minimises both windows.

#include <QWidget>

#include <cstdint>
#include <string>

#include "ui/media_buttons.h"
#include "ui/stored_top_rows.h"

class QAction;
class QLabel;
class QMenu;
class QSlider;
class QTimer;
class QToolButton;

namespace sonavik {

class FileDrop;
class JukeboxEngine;

class TForm2 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // Start-up steps, in this order: FormCreate, show() (runs FormShow).
    void FormCreate();
    // The engine the buttons command; its timer becomes Timer1. Set once by
    // the wiring before the window is used.
    void setEngine(JukeboxEngine* engine);

    static QString helpText();  // six lines separated by CR alone, no line feed

    // --- Controls ----------------------------------------------------------
    MediaButtons* MediaPlayer1;
    QSlider* TrackBar1;
    QLabel* Label1;
    EntryList* ListBox1;
    QToolButton* SpeedButton1;
    QMenu* PopupMenu1;
    QAction* LeereListe1;
    QAction* Alteverschieben1;
    QLabel* Label2;
    QTimer* Timer1 = nullptr;  // the engine's one-second tick

    // --- State -------------------------------------------------------------
    StoredTopRows& topRows() { return m_topRows; }
    // A drag began on a row of the queue and has not ended.
    bool DragFromQueue() const { return ListBox1->dragFromHere(); }

    // Appends the playlist at `path` to the queue, in file order. Throws
    // IoError when it cannot be read; a read error in the middle of the file
    // is thrown after what was read has been appended.
    void LoadQueuePlaylist(const std::string& path);
    // Files dropped from the file manager onto this window (file_drop.h).
    FileDrop& fileDrop();

    // --- Handlers ------------------------------------------------------------
    void SpeedButton1Click();
    void Alteverschieben1Click();
    void LeereListe1Click();
    // Play (until the first start) and Next: the engine's next song. Pause:
    // pauses or resumes; throws DeviceError when nothing is open.
    void MediaPlayer1Click(MediaButton button);
    // Once a second: the engine's tick.
    void Timer1Timer();
    // The window closes: the engine stops what plays.
    void FormClose();

    // --- What the engine tells (connected by the wiring) --------------------
    void showSongStarted(const QString& title, qint64 lengthMs);
    void showSongCleared();
    void showLength(qint64 lengthMs);
    void showPosition(qint64 positionMs);
    // Once, without blocking and without covering the title: a plain box the
    // music goes on under, and the same words on the title line's tooltip.
    void showNotice(const QString& text);

  signals:
    // The window was minimised (true) or came back (false).
    void minimizedChanged(bool minimized);

  protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void FormShow();

    JukeboxEngine* m_engine = nullptr;
    StoredTopRows m_topRows;
    FileDrop* m_fileDrop = nullptr;  // a child of the window, made on first use
    bool m_shownOnce = false;
};

}  // namespace sonavik
