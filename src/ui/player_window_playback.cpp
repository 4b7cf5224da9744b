// Playback in the player window: choosing and starting the next entry, the
// one-second progress tick, the media buttons and the devices' own reports.
//
// The music keeps going unattended: an entry that cannot play is reported
// (or, when its file is gone, dropped) and the next one is tried in the same
// pass; a song ends at its real end, reported by the device; nothing here
// waits on a message box.

#include <QLabel>
#include <QMetaObject>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/entry.h"
#include "core/history_log.h"
#include "core/io_error.h"
#include "core/play_order.h"
#include "core/text_encoding.h"
#include "media/gst_song_device.h"
#include "ui/error_report.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

namespace sonavik {

namespace {

const QString kNoLength = QStringLiteral("MM:SS");

QString display(std::string_view bytes) {
    return QString::fromStdString(ToDisplayUtf8(bytes));
}

// Only a regular file (or a link to one) is a song file: a FIFO or a device
// node would block the player while it opens, and a folder never plays.
bool isSongFile(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

int clampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

// Entries that could not start during one pass. They go back to the end of
// the overview list when the pass ends, not at once, so that the pass cannot
// draw them again; also when an error ends the pass early, so none is lost.
class HeldBack {
  public:
    explicit HeldBack(EntryList& overview) : m_overview(overview) {}
    HeldBack(const HeldBack&) = delete;
    HeldBack& operator=(const HeldBack&) = delete;
    ~HeldBack() {
        try {
            for (std::string& entry : m_entries) {
                m_overview.Add(std::move(entry));
            }
        } catch (...) {
            // Out of memory while unwinding: nothing better can be done.
        }
    }
    void add(std::string entry) { m_entries.push_back(std::move(entry)); }

  private:
    EntryList& m_overview;
    std::vector<std::string> m_entries;
};

}  // namespace

void TForm2::connectPlayback() {
    connect(MediaPlayer1, &MediaButtons::clicked, this,
            [this](MediaButton button) { Guarded([&] { MediaPlayer1Click(button); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { Guarded([&] { Timer1Timer(); }); });

    // The devices deliver their reports on the event loop, and only for what
    // is open at that moment.
    MediaEvents events;
    events.ended = [this] { queueEndOfSong(std::nullopt); };
    events.failed = [this](const std::string& text) { queueEndOfSong(text); };
    events.silentOutput = [this](const std::string& text) { showSilentOutputNotice(text); };
    if (m_devices.cd) {
        m_devices.cd->setEvents(events);  // a track's length is known from the disc
    }
    events.lengthChanged = [this](std::int64_t milliseconds) {
        if (CDTrackPlaying == 0) {
            // The length of the song was an estimate; the bar follows the better value.
            showLength(milliseconds / 1000);
        }
    };
    if (m_devices.song) {
        m_devices.song->setEvents(std::move(events));
    }
}

void TForm2::PlayNext() {
    if (m_overview == nullptr) {
        throw std::logic_error("PlayNext before the overview window exists");
    }
    EntryList& pool = *m_overview->ListBox1;
    TopRowsBracket bracket(m_topRows);
    ++m_passes;  // from here on, a queued end of what played is stale

    if (m_devices.song) {
        m_devices.song->close();
    }
    if (m_devices.cd) {
        m_devices.cd->close();
    }
    if (!CurrentEntry.empty()) {
        pool.Add(std::exchange(CurrentEntry, {}));
    }
    // The count includes an entry that is about to be drawn from the list.
    m_overview->UpdateOverviewCaption();
    Label2->clear();
    Label1->setText(kNoLength);

    HeldBack heldBack(pool);
    // Every try takes its entry out of its list, to play, to be dropped or to
    // be held back; so the pass tries each entry at most once and ends.
    for (;;) {
        std::string entry;
        if (ListBox1->Count() > 0) {
            entry = ListBox1->Strings(0);
            ListBox1->Delete(0);
        } else if (pool.Count() > 0) {
            const auto row =
                static_cast<int>(drawRandomRow(static_cast<std::size_t>(pool.Count()), m_random));
            entry = pool.Strings(row);
            pool.Delete(row);
        } else {
            break;  // both lists empty (or tried through): nothing plays
        }
        const std::string title = EntryTitle(entry);
        const std::string path = EntryPath(entry);
        if (isSongFile(path)) {
            if (startSong(entry, title, path)) {
                break;
            }
            heldBack.add(std::move(entry));
        } else if (IsCDEntry(title)) {
            if (startCdTrack(title)) {
                break;
            }
            heldBack.add(std::move(entry));
        }
        // Neither a file nor a CD title: the song file is gone; the entry is dropped.
    }
}

bool TForm2::startSong(const std::string& entry, const std::string& title,
                       const std::string& path) {
    MediaDevice* device = m_devices.song.get();
    std::int64_t length = 0;
    try {
        if (device == nullptr) {
            throw DeviceError(kNoDeviceOpenText);
        }
        device->open(path);
        length = device->length();
        device->play();
    } catch (const DeviceError& error) {
        ErrorReport::showError(QString::fromUtf8(error.what()), display(path));
        if (device != nullptr) {
            device->close();
        }
        return false;
    }

    MediaPlayer1->setPlayOnly(false);
    CurrentEntry = entry;
    Label2->setText(display(title));
    const std::int64_t seconds = length / 1000;
    try {
        // Written once the song plays, so the log holds exactly the songs
        // that started. A log that cannot be written must not stop the music.
        appendHistoryRecord(m_historyLog, length, title, path);
    } catch (const IoError&) {
        ErrorReport::reportCurrentException();
    }
    TrackBar1->setMinimum(0);
    TrackBar1->setTickInterval(10);
    showLength(seconds);
    TrackBar1->setValue(0);
    CDTrackPlaying = 0;
    if (!Timer1->isActive()) {
        Timer1->start();  // a timer that runs already keeps its rhythm
    }
    return true;
}

bool TForm2::startCdTrack(const std::string& title) {
    CdDevice* cd = m_devices.cd.get();
    if (cd == nullptr) {
        return false;  // no CD device: the entry waits in the overview list
    }
    const std::optional<int> track = CDTrackNumber(title);
    if (!track) {
        ErrorReport::showError(QStringLiteral("„%1“ ist keine gültige Tracknummer")
                                   .arg(display(std::string_view(title).substr(10, 2))),
                               display(title));
        return false;
    }
    std::int64_t length = 0;
    try {
        cd->open({});
        if (cd->mode() != MediaMode::Stopped) {
            // No disc, tray open or busy: not worth a message; the entry waits.
            cd->close();
            return false;
        }
        length = cd->trackLength(*track);
        cd->setStartTrack(*track);
        cd->play();
    } catch (const DeviceError& error) {
        ErrorReport::showError(QString::fromUtf8(error.what()), display(title));
        cd->close();
        return false;
    }

    MediaPlayer1->setPlayOnly(false);
    CurrentEntry = title;  // for a CD entry, the whole entry
    Label2->setText(display(title));
    // The track plays to its own end, so the bar spans all of it.
    TrackBar1->setMinimum(0);
    TrackBar1->setTickInterval(10);
    showLength(length / 1000);
    TrackBar1->setValue(0);
    CDTrackPlaying = *track;
    if (!Timer1->isActive()) {
        Timer1->start();
    }
    return true;
}

void TForm2::showLength(std::int64_t seconds) {
    TrackBar1->setMaximum(clampToInt(seconds));
    Label1->setText(QString::fromStdString(FormatLength(seconds)));
}

void TForm2::Timer1Timer() {
    MediaDevice* device =
        CDTrackPlaying != 0 ? static_cast<MediaDevice*>(m_devices.cd.get()) : m_devices.song.get();
    if (device == nullptr || !device->isOpen()) {
        // Play or Next started nothing while the timer still ran: there is
        // no position to show; the bar stays where it is.
        Timer1->stop();
        return;
    }
    const MediaMode mode = device->mode();
    if (CDTrackPlaying != 0 && mode == MediaMode::Open) {
        // The tray was opened: the track is over.
        TrackBar1->setValue(TrackBar1->maximum());
        device->stop();
        CDTrackPlaying = 0;
        endOfSong();
        return;
    }
    TrackBar1->setValue(clampToInt(device->position() / 1000));
    if (mode == MediaMode::Playing || mode == MediaMode::Paused) {
        // Also when the bar stands at its end: the length may have been an
        // estimate, and the device reports the real end itself.
        return;
    }
    // Open but no longer playing: the end has come, and its report, still
    // on its way, will find itself stale.
    endOfSong();
}

void TForm2::endOfSong() {
    stopCdIfPlaying();
    Timer1->stop();
    PlayNext();
}

void TForm2::queueEndOfSong(std::optional<std::string> failure) {
    // Never inside the device's report: the next song starts from the event
    // loop, and only if no other pass has run since.
    QMetaObject::invokeMethod(
        this,
        [this, pass = m_passes, failure = std::move(failure)] {
            if (pass != m_passes) {
                return;
            }
            if (failure) {
                const std::string path = EntryPath(CurrentEntry);
                ErrorReport::showError(QString::fromStdString(*failure),
                                       display(path.empty() ? CurrentEntry : path));
            }
            Guarded([&] { endOfSong(); });
        },
        Qt::QueuedConnection);
}

void TForm2::stopCdIfPlaying() {
    CdDevice* cd = m_devices.cd.get();
    if (cd != nullptr && cd->isOpen() && cd->mode() == MediaMode::Playing) {
        cd->stop();
    }
}

void TForm2::MediaPlayer1Click(MediaButton button) {
    if (!MediaPlayer1->isEnabled(button)) {
        return;  // a greyed button does nothing
    }
    if (button == MediaButton::Pause) {
        if (m_devices.song == nullptr) {
            throw DeviceError(kNoDeviceOpenText);
        }
        m_devices.song->pauseOrResume();
        return;
    }
    // Play, before the first start, and Next. (The song-file player's own
    // report that a command completed is not listened to.)
    stopCdIfPlaying();
    PlayNext();
}

void TForm2::FormClose() {
    stopCdIfPlaying();
    if (m_devices.song) {
        m_devices.song->close();
    }
}

void TForm2::showSilentOutputNotice(const std::string& text) {
    if (m_silentNoticeShown) {
        return;
    }
    m_silentNoticeShown = true;
    // Once, without blocking and without covering the title: a plain box the
    // music goes on under, and the same words on the title line's tooltip.
    Label2->setToolTip(QString::fromStdString(text));
    ErrorReport::showMessage(QString::fromStdString(text));
}

}  // namespace sonavik
