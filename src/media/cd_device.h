#pragma once
// The audio-CD device: libcdio reads the disc's table of contents, the drive
// status says whether a disc is in, and GStreamer plays one track at a time
// (cdiocddasrc, which reads the sectors bit-exactly).
//
// The device is the environment variable SONAVIK_CD_DEVICE when it is set (a
// drive such as /dev/sr1, or a CUE sheet whose BIN file has the same name
// with ".bin"), else the system's default drive. The audio output is the same
// as for song files: SONAVIK_AUDIO_SINK, a GStreamer bin description, else
// the system's default.

#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/drive_status.h"
#include "media/gst_playback.h"
#include "media/gst_util.h"
#include "media/media_device.h"

namespace sonavik {

// Text of the DeviceError thrown by open() when there is no drive at all.
inline constexpr const char* kNoCdDriveText = "Kein CD-Laufwerk gefunden";

// One track of the disc, in sectors of 1/75 second counted from the start of
// the disc's program area.
struct CdTrack {
    std::int32_t firstSector = 0;
    std::int32_t sectors = 0;
    bool audio = true;
};

class GstCdDevice : public QObject, public CdDevice {
    Q_OBJECT
  public:
    // gst_init must have run. `statusFactory` makes the drive status for the
    // device that open() finds; tests pass a fake drive. Events are delivered
    // on this object's thread.
    explicit GstCdDevice(DriveStatusFactory statusFactory = makeDriveStatus,
                         QObject* parent = nullptr);
    ~GstCdDevice() override;

    GstCdDevice(const GstCdDevice&) = delete;
    GstCdDevice& operator=(const GstCdDevice&) = delete;

    // The device open() uses: SONAVIK_CD_DEVICE when set and not empty, else
    // the system's default drive; empty when there is none.
    static std::string deviceName();

    // Closes what is open, then opens the device (`source` is ignored) and
    // reads the disc's table of contents when a disc is in. A drive without a
    // disc opens fine; mode() tells. Throws DeviceError when there is no
    // drive (kNoCdDriveText), the named device does not exist, or a disc
    // image cannot be read; the device then stays closed.
    void open(const std::string& source) override;
    // Stops and releases everything; reports of the stopped track are
    // dropped. Does nothing when not open.
    void close() override;
    bool isOpen() const override;
    // Length of the start track; 0 when not open or no audio disc is in.
    std::int64_t length() override;
    // Position within the track that plays; 0 when none plays.
    std::int64_t position() override;
    // NotOpen; the drive's Open or NotReady; else Playing or Paused while a
    // track of ours plays, Stopped when the audio disc is idle.
    MediaMode mode() override;
    // Plays the start track from its beginning to its own end, then reports
    // MediaEvents::ended; returns at once. A track that plays already starts
    // over. Throws DeviceError when not open, when no audio disc is in, when
    // the start track holds data, or when playback cannot start.
    void play() override;
    // Playing → Paused, Paused → Playing, Stopped stays. Throws DeviceError
    // when not open.
    void pauseOrResume() override;
    // Stops the track that plays; its end is not reported. Does nothing
    // when none plays.
    void stop() override;

    // Number of tracks on the disc (audio and data); 0 when no disc is in.
    // Throws DeviceError when not open.
    int tracks() override;
    // Length and start of track `track` (1 ≤ track ≤ tracks()) in
    // milliseconds, truncated; the start counts from the start of the disc.
    // Throws DeviceError when not open or for a track the disc lacks.
    std::int64_t trackLength(int track) override;
    std::int64_t trackPosition(int track) override;
    // Chooses the track that length() measures and play() plays (1 at
    // open). Throws DeviceError when not open or for a track the disc lacks.
    void setStartTrack(int track) override;
    // The disc is read as one stream from the start track on: a track given
    // here (its decimal number) that follows the one that plays on the disc
    // sounds right after it, sample for sample, and `advanced` names it; any
    // other, or none, ends the stream at the end of the track that plays.
    // Taken up to the moment the last sector of that track is read.
    bool joinsSources() const override { return true; }
    void setNext(const std::string& source) override;

  private:
    // Reads the table of contents if it is not known yet; false when no
    // audio disc can be read.
    bool ensureToc();
    const CdTrack& trackInfo(int track);
    void requireOpen() const;
    void stopPlayback();
    void handleMessage(GstMessage* message);
    static GstPadProbeReturn onSector(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    // What the source's streaming thread and this one share.
    struct Handover {
        std::mutex mutex;
        std::vector<CdTrack> toc;
        std::int32_t firstAudioSector = 0;  // where the stream's time 0 lies
        int playing = 0;                    // the track being read
        int next = 0;                       // the track to go on with; 0: none
    };

    DriveStatusFactory m_statusFactory;
    std::unique_ptr<DriveStatus> m_status;
    std::string m_device;
    bool m_image = false;
    bool m_open = false;
    bool m_tocKnown = false;
    std::vector<CdTrack> m_toc;
    int m_startTrack = 1;

    // The track that plays, its output, and the reader of its bus (a child
    // of ours), which drops the reports of a track stopped since.
    GstElementPtr m_pipeline;
    AudioOutput m_output;
    BusReader* m_reader;
    bool m_paused = false;
    std::int64_t m_trackStartMs = 0;  // stream time at which the sounding track began
    Handover m_handover;
};

}  // namespace sonavik
