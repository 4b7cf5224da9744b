#pragma once
// The jukebox as the desktop sees a media player (MPRIS 2 on the session
// bus): media keys, the sound menu, playerctl and phone remotes that speak
// MPRIS through the desktop send their commands here. It talks only to the
// engine; bringing the windows to the front and closing them are handed in
// by the wiring, so nothing here knows a window.
//
// The commands act as the player's buttons do: Next skips once something has
// started, Play starts the first song or resumes, Pause and Stop pause (a
// jukebox keeps its song), PlayPause does either. A command that has nothing
// to act on (Pause while nothing plays) does nothing.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <exception>
#include <functional>

namespace sonavik {

class JukeboxEngine;

// What the remote may ask of the windows.
struct WindowActions {
    std::function<void()> raise;  // brings both windows to the front
    std::function<void()> quit;   // does what the player window's close button does
};

class MprisService : public QObject {
    Q_OBJECT
  public:
    MprisService(JukeboxEngine& engine, WindowActions actions, QObject* parent = nullptr);
    ~MprisService() override;
    MprisService(const MprisService&) = delete;
    MprisService& operator=(const MprisService&) = delete;

    // Offers the player on `bus` as org.mpris.MediaPlayer2.sonavik, or with
    // ".instance<pid>" added when another Sonavik holds that name. Returns
    // false, quietly, when the bus is not there or refuses; the program then
    // runs without a remote. Call at most once.
    bool publish(const QDBusConnection& bus);
    // The name held on the bus; empty while not published.
    const QString& busName() const { return m_busName; }

    // --- What the adaptors answer ------------------------------------------------
    // "Playing", "Paused" or "Stopped".
    QString playbackStatus() const;
    // Of what plays: a track id unique to this start (an object path),
    // length in µs, title as the player window shows it, and for a song file
    // its file:// URL. Only the "no track" id while nothing plays.
    QVariantMap metadata() const;
    // Position in µs; 0 while nothing plays.
    qlonglong positionUs() const;
    // Next works once something has started (as the Next button).
    bool canGoNext() const;
    // Something is open to be paused or resumed.
    bool canPause() const;

    // --- Commands from the bus -----------------------------------------------------
    void play();
    void pause();
    void playPause();
    void next();
    void raise();
    void quit();

  signals:
    // A command failed unexpectedly; the wiring hands it to the error report.
    void exceptionRaised(std::exception_ptr error);

  private:
    template <typename Work>
    void guard(Work&& work);
    // The player interface's announced properties as they stand now.
    QVariantMap announcedProperties() const;
    // Tells the bus which of them changed since they were last told. Runs
    // from the event loop, so a song change (cleared, then started) is told
    // once, with its final values.
    void announceChanges();

    JukeboxEngine& m_engine;
    WindowActions m_actions;
    QDBusConnection m_bus{QString()};
    QString m_busName;
    QVariantMap m_announced;
    QTimer m_announceTimer;
};

}  // namespace sonavik
