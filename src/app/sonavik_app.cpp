/*
 * Joins the program's parts. The constructor builds the loudness cache, hands the engine the two
 * list boxes' entries, and wires the parts together in four steps: windows, options, guests and
 * remote control. After that, start() shows the windows, starts the engine and loads the playlist,
 * and with a folder it restores the kept lists before a ListKeeper starts keeping them. Options
 * live in QSettings and are applied at once, both when read and whenever they are toggled.
 */
#include "app/sonavik_app.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QSettings>

#include <cstdio>
#include <functional>

#include "core/io_error.h"
#include "core/kept_lists.h"
#include "ui/error_report.h"

namespace sonavik {

namespace {
const QString kAvoidRepeatsKey = QStringLiteral("Optionen/WiederholungenVermeiden");
const QString kCrossfadeKey = QStringLiteral("Optionen/Ueberblenden");
const QString kLevelLoudnessKey = QStringLiteral("Optionen/LautstaerkeAngleichen");
const QString kRestoreListsKey = QStringLiteral("Optionen/ListenWiederherstellen");

// An unexpected failure inside an engine or remote event, for the error report.
void reportException(const std::exception_ptr& error) {
    // Rethrows the stored exception inside Guarded, so signals that carry an exception_ptr are
    // handled like failures of direct calls.
    Guarded([&] { std::rethrow_exception(error); });
}
}  // namespace

// The engine takes the windows' list entries, so m_player and m_overview must be built before it,
// as their declaration order ensures; WindowActions lets the remote control raise the windows or
// close the player without knowing them.
SonavikApp::SonavikApp(PlayerDevices devices)
    : m_loudness(loudnessCacheFile()),
      m_engine(std::move(devices), m_overview.ListBox1->entries(), m_player.ListBox1->entries()),
      m_guests(m_engine),
      m_remote(m_engine, WindowActions{[this] { raiseWindows(); }, [this] { m_player.close(); }}),
      m_keepAwake(QDBusConnection::sessionBus(), QDBusConnection::systemBus()) {
    connectParts();
    connectOptions();
    connectGuests();
    connectRemote();
}

SonavikApp::~SonavikApp() = default;

void SonavikApp::start(const std::vector<std::string>& arguments,
                       const std::string& keptListsFolder) {
    Guarded([&] { m_player.FormCreate(); });
    m_player.show();
    Guarded([&] { m_engine.start(); });
    Guarded([&] { m_overview.FormCreate(arguments); });
    if (!keptListsFolder.empty()) {
        // Restoring must come before keepLists: the keeper writes the lists as they stand when it
        // is made, so making it first would overwrite the kept files with empty lists before they
        // were read.
        Guarded([&] { restoreKeptLists(keptListsFolder, !arguments.empty()); });
        Guarded([&] { keepLists(keptListsFolder); });
    }
    m_overview.show();
    // Offered to the remote control only after both windows are up.
    m_remote.publish(QDBusConnection::sessionBus());
}

void SonavikApp::connectParts() {
    TForm2* player = &m_player;
    TForm1* overview = &m_overview;
    JukeboxEngine* engine = &m_engine;
    player->setEngine(engine);
    overview->setCdDevice(engine->cdDevice());

    // Each window keeps both lists' top rows across its own changes, and
    // entries are dragged between the two lists.
    player->topRows().attach(overview->ListBox1, player->ListBox1);
    // Both windows attach the same pair of list boxes, so either one can save and restore both top
    // rows.
    overview->topRows().attach(overview->ListBox1, player->ListBox1);
    const auto caption = [overview] { overview->UpdateOverviewCaption(); };
    // Dragging between the lists changes the pool, so each drag ends by refreshing the overview's
    // caption.
    player->ListBox1->setDragPartner(overview->ListBox1, &player->topRows(), caption);
    overview->ListBox1->setDragPartner(player->ListBox1, &overview->topRows(), caption);

    // Minimizing the player takes the overview along; restoring it brings the overview back only
    // if it is minimized.
    QObject::connect(player, &TForm2::minimizedChanged, overview, [overview](bool minimized) {
        if (minimized) {
            overview->showMinimized();
        } else if (overview->isMinimized()) {
            overview->showNormal();
        }
    });

    // What the engine tells, shown.
    QObject::connect(engine, &JukeboxEngine::listsChanging, player,
                     [player] { player->topRows().SaveTopIndexes(); });
    // Paired with listsChanging: the top rows are saved before the engine changes the lists and
    // set again afterwards.
    QObject::connect(engine, &JukeboxEngine::listsChanged, player,
                     [player] { player->topRows().RestoreTopIndexes(); });
    QObject::connect(engine, &JukeboxEngine::poolCountChanged, overview, caption);
    QObject::connect(engine, &JukeboxEngine::songCleared, player, &TForm2::showSongCleared);
    QObject::connect(engine, &JukeboxEngine::songStarted, player, &TForm2::showSongStarted);
    QObject::connect(engine, &JukeboxEngine::lengthChanged, player, &TForm2::showLength);
    QObject::connect(engine, &JukeboxEngine::positionChanged, player, &TForm2::showPosition);
    QObject::connect(engine, &JukeboxEngine::noticeReported, player, &TForm2::showNotice);
    QObject::connect(
        engine, &JukeboxEngine::errorReported, player,
        [](const QString& text, const QString& detail) { ErrorReport::showError(text, detail); });
    QObject::connect(engine, &JukeboxEngine::exceptionRaised, player, reportException);
}

void SonavikApp::connectRemote() {
    QObject::connect(&m_remote, &MprisService::exceptionRaised, &m_player, reportException);
    // Keeps the machine awake only in the Playing state; any other state releases the locks.
    QObject::connect(
        &m_engine, &JukeboxEngine::stateChanged, &m_keepAwake,
        [this](PlaybackState state) { m_keepAwake.setWanted(state == PlaybackState::Playing); });
}

void SonavikApp::raiseWindows() {
    // Both come back and to the front, the player (the main window) on top.
    for (QWidget* window : {static_cast<QWidget*>(&m_overview), static_cast<QWidget*>(&m_player)}) {
        if (window->isMinimized()) {
            window->showNormal();
        }
        window->raise();
    }
    m_player.activateWindow();
}

namespace {
// A check item kept across starts under `key`: read at start (`initial` the
// first time), then saved and handed to `apply` at every change.
void keepOption(QAction* action, const QString& key, bool initial,
                const std::function<void(bool)>& apply) {
    // QSettings yields `initial` when the key is absent; apply is called once here because setting
    // the same state emits no toggled signal.
    action->setChecked(QSettings().value(key, initial).toBool());
    apply(action->isChecked());
    // Connected after the initial setChecked, so the value read at start is not written back; each
    // change is applied before it is stored.
    QObject::connect(action, &QAction::toggled, action, [key, apply](bool on) {
        apply(on);
        QSettings().setValue(key, on);
    });
}
}  // namespace

void SonavikApp::connectOptions() {
    keepOption(m_overview.Wiederholungenvermeiden1, kAvoidRepeatsKey, false,
               [this](bool on) { m_engine.setAvoidRepeats(on); });
    keepOption(m_overview.Ueberblenden1, kCrossfadeKey, false,
               [this](bool on) { m_engine.setCrossfade(on); });
    keepOption(m_overview.Lautstrkeangleichen1, kLevelLoudnessKey, true,
               [this](bool on) { m_loudness.setEnabled(on); });
    m_engine.setLoudness(&m_loudness);
    // Read when the lists come back at start.
    keepOption(m_overview.Listenwiederherstellen1, kRestoreListsKey, true, [](bool) {});
}

void SonavikApp::restoreKeptLists(const std::string& folder, bool playlistGiven) {
    // With the option off, nothing is restored, but the lists are still kept from now on.
    if (!m_overview.Listenwiederherstellen1->isChecked()) {
        return;
    }
    KeptLists kept = readKeptLists(folder);
    // When a playlist was given, the kept pool is dropped and the kept queue is still appended;
    // with none, both are appended after what is already listed.
    if (!playlistGiven && !kept.pool.empty()) {
        m_overview.ListBox1->insertBlock(m_overview.ListBox1->Count(), std::move(kept.pool));
        m_overview.UpdateOverviewCaption();
    }
    m_player.ListBox1->insertBlock(m_player.ListBox1->Count(), std::move(kept.queue));
    // The error is thrown only after what could be read has been inserted.
    if (kept.readError != 0) {
        throw IoError(kept.readError, kept.failedPath);
    }
}

void SonavikApp::keepLists(const std::string& folder) {
    // Made after the lists came back: it writes them at once as they stand.
    m_keeper = std::make_unique<ListKeeper>(m_overview.ListBox1->entries(),
                                            m_player.ListBox1->entries(), folder);
    ListKeeper* keeper = m_keeper.get();
    JukeboxEngine* engine = &m_engine;
    QObject::connect(engine, &JukeboxEngine::songStarted, keeper,
                     [keeper, engine] { keeper->setPlayingEntry(engine->currentEntry()); });
    QObject::connect(engine, &JukeboxEngine::songCleared, keeper,
                     [keeper] { keeper->setPlayingEntry({}); });
    QObject::connect(
        keeper, &ListKeeper::writeFailed, keeper,
        [](const QString& text, const QString& path) { ErrorReport::showError(text, path); });
    // A last synchronous write at quit; its failure can only go to stderr.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, keeper, [keeper] {
        if (!keeper->flushNow()) {
            // No window is left to show it in.
            std::fputs("Sonavik: Die Listen konnten beim Beenden nicht gesichert werden.\n",
                       stderr);
        }
    });
}

void SonavikApp::connectGuests() {
    // Off at every start: the host lets guests in anew each evening.
    QAction* allow = m_overview.Gstewnscheerlauben1;
    // Unchecked before the connection exists, so this does not reach allowGuests at start.
    allow->setChecked(false);
    QObject::connect(allow, &QAction::toggled, &m_guests,
                     [this](bool on) { Guarded([&] { allowGuests(on); }); });
    QObject::connect(&m_guestWindow, &GuestWindow::closed, allow,
                     [allow] { allow->setChecked(false); });
    QObject::connect(&m_guests, &GuestService::exceptionRaised, &m_guestWindow, reportException);
}

void SonavikApp::allowGuests(bool on) {
    if (!on) {
        m_guests.stop();
        m_guestWindow.withdraw();
        return;
    }
    try {
        m_guests.start();
    } catch (...) {
        // Unchecking here re-enters allowGuests(false), which stops the service and withdraws the
        // window; the rethrow then lets Guarded report the failure.
        m_overview.Gstewnscheerlauben1->setChecked(false);
        throw;
    }
    // The address is shown only after the service has started.
    m_guestWindow.showAddress(m_guests.url());
}

}  // namespace sonavik
