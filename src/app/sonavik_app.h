#pragma once
// The program's parts and the one place where they are joined: the playback
// engine, the two windows, the guests' service and the desktop's remote
// control. The windows know neither each other nor how songs are chosen;
// they show what the engine tells and forward what the user does.

#include <memory>
#include <string>
#include <vector>

#include "engine/jukebox_engine.h"
#include "engine/list_keeper.h"
#include "engine/loudness_service.h"
#include "remote/guest_service.h"
#include "remote/mpris_service.h"
#include "remote/sleep_inhibitor.h"
#include "ui/guest_window.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

namespace sonavik {

class SonavikApp {
  public:
    // Builds and joins the parts; nothing is shown yet.
    explicit SonavikApp(PlayerDevices devices);
    ~SonavikApp();
    SonavikApp(const SonavikApp&) = delete;
    SonavikApp& operator=(const SonavikApp&) = delete;

    // Start-up: the player window is placed and shown first (it is the main
    // window), then the history log is made (a failure is reported and the
    // start goes on), then the overview window loads the playlist named by
    // the first of `arguments` (the command line's bytes), if any, and is
    // shown. With a `keptListsFolder` (the program passes stateFolder()), the
    // lists of the last run come back first when the option "Listen beim
    // Start wiederherstellen" is on (without a playlist both, with one the
    // queue), and both lists are kept there from then on; without one (tests
    // of other parts) they are neither restored nor kept. Last, the player
    // is offered to the desktop's remote control, when there is a session bus.
    void start(const std::vector<std::string>& arguments, const std::string& keptListsFolder = {});

    JukeboxEngine& engine() { return m_engine; }
    LoudnessService& loudness() { return m_loudness; }
    TForm2& player() { return m_player; }
    TForm1& overview() { return m_overview; }
    // The keeper of the lists; null when they are not kept.
    ListKeeper* keeper() { return m_keeper.get(); }
    GuestService& guests() { return m_guests; }
    GuestWindow& guestWindow() { return m_guestWindow; }

  private:
    void connectParts();
    void connectOptions();
    // Brings the kept lists back into the windows; throws IoError for a kept
    // file that cannot be read, after what was read is back.
    void restoreKeptLists(const std::string& folder, bool playlistGiven);
    void keepLists(const std::string& folder);
    void connectGuests();
    void allowGuests(bool on);
    void connectRemote();
    void raiseWindows();

    // Declared in this order: the engine, which plays and holds the
    // devices, goes first when the program ends, before the lists it uses
    // and the loudness it asks.
    LoudnessService m_loudness;
    TForm2 m_player;
    TForm1 m_overview;
    JukeboxEngine m_engine;
    std::unique_ptr<ListKeeper> m_keeper;  // goes before the lists it copies
    // The guests go before the engine they send songs to.
    GuestWindow m_guestWindow;
    GuestService m_guests;
    // Beside the engine, and gone before it: the desktop's remote control
    // and the locks that keep the machine awake while music sounds.
    MprisService m_remote;
    SleepInhibitor m_keepAwake;
};

}  // namespace sonavik
