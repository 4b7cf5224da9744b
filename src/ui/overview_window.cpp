/*
 * Builds the overview window: a fixed-size window with an "Optionen" strip over the entry list,
 * and a popup menu of actions opened by the strip or by a right click. Start-up runs in two steps:
 * FormCreate places the window and treats the first command-line argument as a dropped song,
 * folder or playlist, and the first show turns on drops. Playlists go through readPlaylist and
 * planOverviewPlacement into the list in blocks, with sorting switched off, and the caption is
 * rebuilt from the list's count afterwards.
 */
#include "ui/overview_window.h"

#include <QAction>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "core/folder_scan.h"
#include "core/io_error.h"
#include "ui/appearance.h"
#include "ui/error_report.h"
#include "ui/file_drop.h"
#include "ui/window_placement.h"

namespace sonavik {

namespace {

constexpr int kWidth = 400;
constexpr int kPanelHeight = 17;

// The "Optionen" strip: a left click opens the options menu at the mouse.
class OptionsPanel : public QLabel {
  public:
    OptionsPanel(QWidget* parent, std::function<void()> onClick)
        : QLabel(QStringLiteral("Optionen"), parent), m_onClick(std::move(onClick)) {}

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release must fall inside the strip, so pressing on it and dragging away opens
        // nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_onClick();
        }
        QLabel::mouseReleaseEvent(event);
    }

  private:
    std::function<void()> m_onClick;
};

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kInitialCaption);
    setWindowIcon(AppIcon());
    setFont(SansFont(11));
    setFixedSize(kWidth, 454);

    Panel1 = new OptionsPanel(this, [this] { Guarded([&] { Panel1Click(); }); });
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAlignment(Qt::AlignCenter);
    Panel1->setFont(SerifFont(11, true, true));
    Panel1->setFixedHeight(kPanelHeight);

    ListBox1 = new EntryList(this);
    ListBox1->setAccessibleName(QStringLiteral("Überblick"));
    QPalette listPalette = ListBox1->palette();
    listPalette.setColor(QPalette::Base, kListBackground);
    listPalette.setColor(QPalette::Text, Qt::black);
    ListBox1->setPalette(listPalette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(ListBox1, 1);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    const auto addItem = [this](const char* name, const QString& caption, bool checkable) {
        QAction* action = PopupMenu1->addAction(caption);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(checkable);
        return action;
    };
    Suchen1 = addItem("Suchen1", QStringLiteral("Suchen (in Liste)"), false);
    Alphsortieren1 = addItem("Alphsortieren1", QStringLiteral("Alphab. sortieren"), true);
    AudioCDhinzufgen1 = addItem("AudioCDhinzufgen1", QStringLiteral("Audio-CD hinzufügen"), false);
    neuelisten1 = addItem("neuelisten1", QStringLiteral("Neue Listen anhängen"), true);
    LeereListe1 = addItem("LeereListe1", QStringLiteral("Liste leeren"), false);
    // Options beyond the first five come after one separator, in a fixed
    // order, each kept across starts by the wiring: "Wiederholungen
    // vermeiden", "Überblenden", "Lautstärke angleichen", "Listen beim Start
    // wiederherstellen", "Gästewünsche erlauben".
    PopupMenu1->addSeparator();
    Wiederholungenvermeiden1 =
        addItem("Wiederholungenvermeiden1", QStringLiteral("Wiederholungen vermeiden"), true);
    Ueberblenden1 = addItem("Ueberblenden1", QStringLiteral("Überblenden"), true);
    Lautstrkeangleichen1 =
        addItem("Lautstrkeangleichen1", QStringLiteral("Lautstärke angleichen"), true);
    Listenwiederherstellen1 = addItem("Listenwiederherstellen1",
                                      QStringLiteral("Listen beim Start wiederherstellen"), true);
    Gstewnscheerlauben1 =
        addItem("Gstewnscheerlauben1", QStringLiteral("Gästewünsche erlauben"), true);

    // A right click on the list or the strip opens the menu at the mouse.
    for (QWidget* widget : {static_cast<QWidget*>(ListBox1), static_cast<QWidget*>(Panel1)}) {
        widget->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(widget, &QWidget::customContextMenuRequested, this,
                [this] { PopupMenu1->popup(QCursor::pos()); });
    }
    // A checkable action turns its own mark over before the handler runs; the
    // handlers set the mark themselves, so the action's toggle is undone first.
    connect(Alphsortieren1, &QAction::triggered, this, [this](bool checked) {
        // Example: with sorting off, a click checks the action, this line unchecks it again, and
        // Alphsortieren1Click then reads it as unchecked, sorts the list and sets the mark.
        Alphsortieren1->setChecked(!checked);
        Guarded([&] { Alphsortieren1Click(); });
    });
    connect(neuelisten1, &QAction::triggered, this, [this](bool checked) {
        neuelisten1->setChecked(!checked);
        Guarded([&] { neuelisten1Click(); });
    });
    connect(LeereListe1, &QAction::triggered, this,
            [this] { Guarded([&] { LeereListe1Click(); }); });
    connect(Suchen1, &QAction::triggered, this, [this] { Guarded([&] { Suchen1Click(); }); });
    connect(AudioCDhinzufgen1, &QAction::triggered, this,
            [this] { Guarded([&] { AudioCDhinzufgen1Click(); }); });

    ListBox1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(const std::vector<std::string>& arguments) {
    // The frame 2 pixels inside the available area's top left corner, 30
    // pixels short of its height.
    new WindowPlacement(*this, [](const QRect& area, const QMargins& frame) {
        // With an area at 0,0 of 1920 × 1040 and 8-pixel side frames this gives a frame at 2,2
        // that is 416 wide and 1010 high, so the client area keeps its width of 400.
        return QRect(area.x() + 2, area.y() + 2, kWidth + frame.left() + frame.right(),
                     area.height() - 30);
    });
    if (arguments.empty()) {
        return;
    }
    const std::string& path = arguments.front();
    const DroppedKind kind = classifyDroppedPath(path);
    if (kind == DroppedKind::Song || kind == DroppedKind::Folder) {
        fileDrop().AddDroppedPath(path, QPoint(-1, -1));  // outside the list: at the end
    } else {
        // Anything that is neither song nor folder is tried as a playlist; a file that
        // readPlaylist does not take for one leaves the list unchanged.
        LoadOverviewPlaylist(path);
    }
}

void TForm1::FormShow() {
    setAcceptDrops(true);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again after the window was hidden or minimised; the flag runs FormShow only
    // on the first, so drops are accepted only once the window has been shown.
    if (!m_shownOnce) {
        m_shownOnce = true;
        Guarded([&] { FormShow(); });
    }
}

void TForm1::UpdateOverviewCaption() {
    // With 12 entries the caption reads "12 Songs; bitte per Drag&Drop hinzufügen!".
    setWindowTitle(QString::number(ListBox1->Count()) +
                   QStringLiteral(" Songs; bitte per Drag&Drop hinzufügen!"));
}

void TForm1::LoadOverviewPlaylist(const std::string& path) {
    // The bracket lives to the end of the function, so it also ends when the throw below leaves
    // the function.
    TopRowsBracket bracket(m_topRows);
    PlaylistReadResult playlist = readPlaylist(path);
    if (!playlist.isPlaylist) {
        return;
    }
    // Sorting is switched off before inserting, so each block lands at the row the plan gave it,
    // and the menu's mark is cleared to match.
    ListBox1->setSorted(false);
    Alphsortieren1->setChecked(false);
    const int readError = playlist.readError;
    // The plan is made from the list's current count and the window's category counters; its
    // blocks are inserted in the order returned.
    for (InsertBlock& block : planOverviewPlacement(static_cast<std::size_t>(ListBox1->Count()),
                                                    std::move(playlist.records), m_counters)) {
        ListBox1->insertBlock(static_cast<int>(block.row), std::move(block.entries));
    }
    UpdateOverviewCaption();
    if (readError != 0) {
        // What was read stays in the list; the rest of the file is reported.
        throw IoError(readError, path);
    }
}

void TForm1::LeereListe1Click() {
    ListBox1->Clear();
    ResetCategoryCounters();
}

void TForm1::Alphsortieren1Click() {
    // The mark reads as it was before the click, since the triggered handler undid Qt's toggle;
    // the new state is its opposite.
    const bool sorted = !Alphsortieren1->isChecked();
    ListBox1->setSorted(sorted);
    Alphsortieren1->setChecked(sorted);
}

void TForm1::neuelisten1Click() {
    neuelisten1->setChecked(!neuelisten1->isChecked());
}

void TForm1::Panel1Click() {
    // Opens the same menu at the cursor as a right click does.
    PopupMenu1->popup(QCursor::pos());
}

}  // namespace sonavik
