#pragma once
// The overview window (left): the pool of songs that random play draws from
// and every played song returns to, with the options strip and its menu.

#include <QWidget>

#include <string>
#include <vector>

#include "core/playlist.h"
#include "ui/stored_top_rows.h"

class QAction;
class QLabel;
class QMenu;

namespace sonavik {

class CdDevice;
class FindDialog;
class FileDrop;

class TForm1 : public QWidget {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Start-up: places the window and loads the playlist named by `arguments`
    // (the first one, if any), the command line's bytes as they are. A song
    // file or a folder named there (the desktop opens them with Sonavik)
    // goes into the list as if dropped.
    void FormCreate(const std::vector<std::string>& arguments);

    // --- Controls ----------------------------------------------------------
    QLabel* Panel1;
    EntryList* ListBox1;
    QMenu* PopupMenu1;
    QAction* Suchen1;
    QAction* Alphsortieren1;
    QAction* AudioCDhinzufgen1;
    QAction* neuelisten1;
    QAction* LeereListe1;
    QAction* Wiederholungenvermeiden1;  // songs of the last starts are not drawn again
    QAction* Ueberblenden1;             // songs overlap at their changes
    QAction* Lautstrkeangleichen1;      // every song at the same loudness
    QAction* Listenwiederherstellen1;   // the lists of the last run come back at start
    QAction* Gstewnscheerlauben1;       // guests wish songs from their phones
    FindDialog* FindDialog1 = nullptr;  // made on the first "Suchen (in Liste)"

    // --- Shared routines -----------------------------------------------------
    // Caption := entry count + " Songs; bitte per Drag&Drop hinzufügen!".
    void UpdateOverviewCaption();
    void ResetCategoryCounters() { m_counters.reset(); }
    const CategoryCounters& categoryCounters() const { return m_counters; }
    StoredTopRows& topRows() { return m_topRows; }
    // The CD device "Audio-CD hinzufügen" lists; null when there is none.
    void setCdDevice(CdDevice* cd) { m_cd = cd; }
    // A drag began on a row of the overview list and has not ended.
    bool DragFromOverview() const { return ListBox1->dragFromHere(); }

    // Reads the playlist at `path` into the overview list, placed by the
    // category tags. Throws IoError when it cannot be read.
    void LoadOverviewPlaylist(const std::string& path);

    // Files dropped from the file manager onto this window (file_drop.h).
    FileDrop& fileDrop();

    // --- Handlers ------------------------------------------------------------
    void LeereListe1Click();
    void Alphsortieren1Click();
    void neuelisten1Click();
    void Panel1Click();
    void AudioCDhinzufgen1Click();
    // Opens the find dialog, or brings it to the front.
    void Suchen1Click();
    // One search of the overview list for the dialog's text, from the row
    // after the top visible row, wrapping round; the top row is tested last.
    void FindDialog1Find();

    static inline const QString kInitialCaption =
        QStringLiteral("Bitte Playlist per Drag&Drop öffnen!");

  protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void FormShow();

    CdDevice* m_cd = nullptr;
    FileDrop* m_fileDrop = nullptr;  // a child of the window, made on first use
    StoredTopRows m_topRows;
    CategoryCounters m_counters;
    bool m_shownOnce = false;
};

}  // namespace sonavik
