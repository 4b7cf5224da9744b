#pragma once
// The player window (right): media buttons, progress bar, length and title
// of the song now playing, and the queue. It is the main window: closing it
// ends the program, minimising it minimises both windows.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "media/media_device.h"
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
class TForm1;

// The devices the player plays through; tests pass fakes.
struct PlayerDevices {
    std::unique_ptr<MediaDevice> song;  // song files
    std::unique_ptr<CdDevice> cd;       // the audio CD
};

class TForm2 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm2(PlayerDevices devices, QWidget* parent = nullptr);
    ~TForm2() override;

    // Start-up steps, in this order: FormCreate, show() (runs FormShow).
    void FormCreate();
    // Connects the overview window; called once it exists.
    void setOverview(TForm1* overview);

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
    QTimer* Timer1;

    // --- State -------------------------------------------------------------
    std::string CurrentEntry;  // entry of the song last started; empty when none
    int CDTrackPlaying = 0;    // track number while a CD track is the current start
    StoredTopRows& topRows() { return m_topRows; }
    TForm1* overview() const { return m_overview; }
    // A drag began on a row of the queue and has not ended.
    bool DragFromQueue() const { return ListBox1->dragFromHere(); }
    MediaDevice& songDevice() { return *m_devices.song; }
    CdDevice& cdDevice() { return *m_devices.cd; }
    CdDevice* cdDeviceOrNull() { return m_devices.cd.get(); }
    void seedRandom(std::uint64_t seed) { m_random.seed(seed); }
    const std::string& historyLog() const { return m_historyLog; }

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

    // --- Playback (player_window_playback.cpp) ------------------------------
    // Ends what plays and returns it to the overview list, then starts the
    // next entry: the queue's top, else a random overview row (never the last
    // one). An entry whose file is missing is dropped; one that cannot start
    // is reported and goes back to the end of the overview list; the pass
    // goes on until something plays or both lists have been tried through.
    void PlayNext();
    // Once a second: moves the bar to the position of what plays, and moves
    // on when it has ended. A tick with nothing open stops the timer.
    void Timer1Timer();
    // Play (until the first start) and Next: PlayNext. Pause: pauses or
    // resumes the song file; throws DeviceError when none is open.
    void MediaPlayer1Click(MediaButton button);
    // The window closes: a playing CD stops, the song file is closed.
    void FormClose();

  protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void FormShow();
    void seedFromClock();
    // Playback helpers (player_window_playback.cpp).
    void connectPlayback();
    bool startSong(const std::string& entry, const std::string& title, const std::string& path);
    bool startCdTrack(const std::string& title);
    void showLength(std::int64_t seconds);
    void stopCdIfPlaying();
    void endOfSong();
    // Ends the song from the event loop; a failure text is reported first.
    void queueEndOfSong(std::optional<std::string> failure);
    void showSilentOutputNotice(const std::string& text);

    PlayerDevices m_devices;
    StoredTopRows m_topRows;
    TForm1* m_overview = nullptr;
    FileDrop* m_fileDrop = nullptr;  // a child of the window, made on first use
    std::string m_historyLog;        // fixed at start-up
    std::mt19937_64 m_random;
    bool m_shownOnce = false;
    // Counts PlayNext passes, so that a queued end of an earlier song never
    // ends the one playing now.
    std::uint64_t m_passes = 0;
    bool m_silentNoticeShown = false;
};

}  // namespace sonavik
