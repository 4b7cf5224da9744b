#pragma once
// The program's parts and the one place where they are joined: the playback
// engine and the two windows. The windows know neither each other nor how
// songs are chosen; they show what the engine tells and forward what the
// user does.

#include <string>
#include <vector>

#include "engine/jukebox_engine.h"
#include "engine/loudness_service.h"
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
    // the first of `arguments` (the command line's bytes), if any, and is shown.
    void start(const std::vector<std::string>& arguments);

    JukeboxEngine& engine() { return m_engine; }
    LoudnessService& loudness() { return m_loudness; }
    TForm2& player() { return m_player; }
    TForm1& overview() { return m_overview; }

  private:
    void connectParts();
    void connectOptions();

    // Declared in this order: the engine, which plays and holds the
    // devices, goes first when the program ends, before the lists it uses
    // and the loudness it asks.
    LoudnessService m_loudness;
    TForm2 m_player;
    TForm1 m_overview;
    JukeboxEngine m_engine;
};

}  // namespace sonavik
