/*
 * Builds the fixed-size player window: media buttons, progress slider, length label, help button,
 * title line and the queue list with its context menu, each handler connected through Guarded. The
 * buttons, the tick and closing hand their work to the JukeboxEngine, so setEngine must run before
 * any of them fires, since m_engine is used without a null check. The engine's reports come back
 * through showSongStarted, showLength, showPosition, showSongCleared and showNotice. Closing the
 * window quits the application, and every minimise or restore is emitted for the other window to
 * follow.
 */
#include "ui/player_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <climits>

#include "core/play_order.h"
#include "engine/jukebox_engine.h"
#include "ui/appearance.h"
#include "ui/error_report.h"
#include "ui/window_placement.h"

namespace sonavik {

namespace {
constexpr int kWidth = 400;
constexpr int kHeight = 453;
// The queue list starts at this y offset and takes the rest of the height: 453 - 47 = 406 pixels.
constexpr int kStripHeight = 47;  // buttons, bar, length, help and title above the queue
}  // namespace

TForm2::TForm2(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(kAppTitle);
    setWindowIcon(AppIcon());
    setFont(SansFont(11));
    setFixedSize(kWidth, kHeight);

    MediaPlayer1 = new MediaButtons(this);
    MediaPlayer1->setGeometry(0, 0, 85, 30);

    TrackBar1 = new QSlider(Qt::Horizontal, this);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setAccessibleName(QStringLiteral("Fortschritt"));
    TrackBar1->setGeometry(88, 0, 233, 33);
    TrackBar1->setEnabled(false);
    // A placeholder range; showLength replaces the maximum with the song's length in seconds when
    // a song starts.
    TrackBar1->setRange(0, 180);
    TrackBar1->setValue(0);
    TrackBar1->setTickInterval(10);
    TrackBar1->setTickPosition(QSlider::TicksBelow);

    // "MM:SS" marks "no length known"; showSongCleared puts it back.
    Label1 = new QLabel(QStringLiteral("MM:SS"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(320, 8, 49, 21);
    Label1->setFont(MonospaceFont(13));

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setAccessibleName(QStringLiteral("Hilfe"));
    SpeedButton1->setToolTip(QStringLiteral("Hilfe"));
    SpeedButton1->setGeometry(368, 4, 23, 22);
    SpeedButton1->setIcon(HelpIcon());
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);

    Label2 = new QLabel(QStringLiteral("###"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setGeometry(0, 32, kWidth, 13);
    Label2->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Plain text, so a title containing markup characters is shown as it is and not rendered.
    Label2->setTextFormat(Qt::PlainText);

    ListBox1 = new EntryList(this);
    ListBox1->setAccessibleName(QStringLiteral("Playlist"));
    ListBox1->setGeometry(0, kStripHeight, kWidth, kHeight - kStripHeight);
    QPalette listPalette = ListBox1->palette();
    listPalette.setColor(QPalette::Base, kListBackground);
    listPalette.setColor(QPalette::Text, Qt::black);
    ListBox1->setPalette(listPalette);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    Alteverschieben1 = PopupMenu1->addAction(QStringLiteral("Alte nach links"));
    Alteverschieben1->setObjectName(QStringLiteral("Alteverschieben1"));
    Alteverschieben1->setCheckable(true);
    Alteverschieben1->setChecked(true);
    LeereListe1 = PopupMenu1->addAction(QStringLiteral("Leere Liste"));
    LeereListe1->setObjectName(QStringLiteral("LeereListe1"));
    ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The request position is relative to the list's viewport, so it is mapped from there to the
    // screen for the popup.
    connect(ListBox1, &QWidget::customContextMenuRequested, this,
            [this](QPoint pos) { PopupMenu1->popup(ListBox1->viewport()->mapToGlobal(pos)); });

    // Each handler runs inside Guarded, which receives what a handler throws, such as the
    // DeviceError a Pause can raise.
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { Guarded([&] { SpeedButton1Click(); }); });
    connect(Alteverschieben1, &QAction::triggered, this,
            [this] { Guarded([&] { Alteverschieben1Click(); }); });
    connect(LeereListe1, &QAction::triggered, this,
            [this] { Guarded([&] { LeereListe1Click(); }); });
    connect(MediaPlayer1, &MediaButtons::clicked, this,
            [this](MediaButton button) { Guarded([&] { MediaPlayer1Click(button); }); });

    ListBox1->setFocus();
}

TForm2::~TForm2() = default;

void TForm2::setEngine(JukeboxEngine* engine) {
    m_engine = engine;
    // The engine is dereferenced here at once, so a null engine is not allowed; Timer1 only
    // borrows the engine's timer.
    Timer1 = &engine->timer();
}

void TForm2::FormCreate() {
    // The frame's right edge 2 pixels inside the available area's, its top 2 below.
    new WindowPlacement(*this, [](const QRect& area, const QMargins& frame) {
        const QSize outer = QSize(kWidth, kHeight).grownBy(frame);
        return QRect(QPoint(area.x() + area.width() - 2 - outer.width(), area.y() + 2), outer);
    });
}

void TForm2::FormShow() {
    setAcceptDrops(true);
}

void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shows after a minimise or hide call showEvent again; FormShow must run only on the first.
    if (!m_shownOnce) {
        m_shownOnce = true;
        Guarded([&] { FormShow(); });
    }
}

void TForm2::closeEvent(QCloseEvent* event) {
    Guarded([&] { FormClose(); });
    // The close is accepted first, and quit is queued with a zero delay so it runs from the event
    // loop after the close has finished.
    event->accept();
    // The player window is the main window: closing it ends the program.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void TForm2::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // Both windows leave the screen together and come back together.
        emit minimizedChanged(isMinimized());
    }
}

// The spaces in front of some lines centre them by hand; SpeedButton1Click turns each CR into a
// line feed before showing the text.
QString TForm2::helpText() {
    const QChar cr(u'\r');
    return QString(7, u' ') +
           QStringLiteral(
               "Einfachste Bedienung: Alles via Drag'n'Drop und Popup-Menüs (rechte Maustaste)!") +
           cr + cr + QString(22, u' ') +
           QStringLiteral("linkes Fenster: nur Überblick <> rechtes Fenster: \"echte\" Playlist") +
           cr + cr +
           QStringLiteral(
               "Abspielreihenfolge: rechtes Fenster [der Reihe nach], danach per Zufall aus dem "
               "linken Fenster") +
           cr + QString(28, u' ') +
           QStringLiteral("# abgespielte Songs werden der linken Liste angehängt #");
}

void TForm2::SpeedButton1Click() {
    QString text = helpText();
    text.replace(u'\r', u'\n');
    ErrorReport::showMessage(text);
}

void TForm2::Alteverschieben1Click() {
    // Kept for its check mark only; the choice has no effect.
    Alteverschieben1->setChecked(true);
}

void TForm2::LeereListe1Click() {
    ListBox1->Clear();
}

void TForm2::MediaPlayer1Click(MediaButton button) {
    if (!MediaPlayer1->isEnabled(button)) {
        // The greyed state comes from MediaButtons itself, e.g. Pause before anything has started.
        return;  // a greyed button does nothing
    }
    if (button == MediaButton::Pause) {
        m_engine->pauseOrResume();
    } else {
        // Any button other than Pause lands here.
        m_engine->playNext();  // Play, before the first start, and Next
    }
}

void TForm2::Timer1Timer() {
    m_engine->tick();
}

void TForm2::FormClose() {
    m_engine->shutdown();
}

void TForm2::showSongStarted(const QString& title, qint64 lengthMs) {
    MediaPlayer1->setPlayOnly(false);
    Label2->setText(title);
    // Minimum and tick interval are set again on every start; the value goes to 0 only after
    // showLength, once the new maximum is in place.
    TrackBar1->setMinimum(0);
    TrackBar1->setTickInterval(10);
    showLength(lengthMs);
    TrackBar1->setValue(0);
}

void TForm2::showSongCleared() {
    Label2->clear();
    Label1->setText(QStringLiteral("MM:SS"));
}

void TForm2::showLength(qint64 lengthMs) {
    // Example: 185400 ms gives 185 seconds, so the bar's maximum is 185; the clamp turns a
    // negative length into 0 and caps a huge one at INT_MAX.
    const qint64 seconds = lengthMs / 1000;
    TrackBar1->setMaximum(static_cast<int>(std::clamp<qint64>(seconds, 0, INT_MAX)));
    Label1->setText(QString::fromStdString(FormatLength(seconds)));
}

void TForm2::showPosition(qint64 positionMs) {
    // Example: 62500 ms moves the bar to 62; whole seconds only, like the maximum.
    TrackBar1->setValue(static_cast<int>(std::clamp<qint64>(positionMs / 1000, 0, INT_MAX)));
}

void TForm2::showNotice(const QString& text) {
    // The tooltip keeps the text reachable on the title line after the box is gone.
    Label2->setToolTip(text);
    ErrorReport::showMessage(text);
}

}  // namespace sonavik
