#pragma once
// The program's parts and the one place where they are joined: the playback
// engine, the two windows and the guests' service. The windows know neither
// each other nor how songs are chosen; they show what the engine tells and
// forward what the user does.

#include <QStringList>

#include "engine/jukebox_engine.h"
#include "remote/guest_service.h"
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
    // the first of `arguments`, if any, and is shown.
    void start(const QStringList& arguments);

    JukeboxEngine& engine() { return m_engine; }
    TForm2& player() { return m_player; }
    TForm1& overview() { return m_overview; }
    GuestService& guests() { return m_guests; }
    GuestWindow& guestWindow() { return m_guestWindow; }

  private:
    void connectParts();
    void connectOptions();
    void connectGuests();
    void allowGuests(bool on);

    // Declared in this order: the engine, which plays and holds the
    // devices, goes first when the program ends, before the lists it uses.
    TForm2 m_player;
    TForm1 m_overview;
    JukeboxEngine m_engine;
    // The guests go before the engine they send songs to.
    GuestWindow m_guestWindow;
    GuestService m_guests;
};

}  // namespace sonavik
