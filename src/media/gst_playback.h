#pragma once
// What both GStreamer devices need around a pipeline: the audio output
// (SONAVIK_AUDIO_SINK or the system's default), the check whether that
// output really sounds, German texts for GStreamer's errors, the bus read on
// the GUI thread, reports that never reach a later source, and the position.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/gst_util.h"
#include "media/media_device.h"

class QSocketNotifier;

namespace sonavik {

// The audio output a pipeline plays into.
struct AudioOutput {
    GstElementPtr sink;
    bool systemDefault = false;  // autoaudiosink: it picks the device itself
};

// SONAVIK_AUDIO_SINK (a GStreamer bin description) when set and not empty,
// else autoaudiosink. Throws DeviceError when the description does not parse
// or the element is missing.
AudioOutput makeAudioOutput();

// A GStreamer element by factory name; throws DeviceError when it is missing.
GstElementPtr makeElement(const char* factory);

enum class OutputCheck {
    Sounds,  // a real device, or an output chosen through SONAVIK_AUDIO_SINK
    Silent,  // the system has no usable device and never had one: plays silently
    Lost,    // a real device was in use before and is gone now
};

// Looks at the device autoaudiosink picked once the pipeline has prerolled.
// The answer is remembered for the process: silence after real sound means
// the output went away (a sound server restarting, a USB card unplugged).
OutputCheck checkOutput(const AudioOutput& output);

// The DeviceError for a GStreamer error message: a short German text, the
// original text as detail, and whether it came from the audio output
// (`output`, may be null) rather than from the file.
DeviceError deviceErrorFrom(GstMessage* error, GstElement* output);

// The same for a GError with its domain and code, from outside a message.
DeviceError deviceErrorFrom(const GError* error, bool fromOutput);

// Position of `pipeline` in milliseconds; 0 when unknown.
std::int64_t queryPositionMs(GstElement* pipeline);

// How long a device waits for a file to get ready, or a state change to end.
inline constexpr gint64 kOpenTimeoutUs = 5 * G_USEC_PER_SEC;

// Pauses `pipeline` when `mode` is Playing, resumes it when Paused, and
// returns the mode it is in then; other modes stay as they are.
MediaMode pauseOrResumePipeline(GstElement* pipeline, MediaMode mode);

// Reads a pipeline's bus on the thread of its owner whenever messages wait,
// and posts reports that run later on that thread, only while the source
// they belong to is still the current one. invalidate() ends a source: every
// report posted before it is dropped.
class BusReader : public QObject {
    Q_OBJECT
  public:
    explicit BusReader(QObject* parent = nullptr);
    ~BusReader() override;

    // Reads `bus` from now on, handing every message to `handler` on this
    // object's thread. A previous bus is let go first.
    void watch(GstBusPtr bus, std::function<void(GstMessage*)> handler);
    // Stops reading (the notifier goes away later, as it may be calling us).
    void stop();
    GstBus* bus() const { return m_bus.get(); }

    // Queues `report` onto the event loop; it runs only if invalidate() has
    // not been called since.
    void post(std::function<void()> report);
    void invalidate() { ++m_generation; }

  private:
    void drain();

    GstBusPtr m_bus;
    QSocketNotifier* m_notifier = nullptr;  // a child, deleted later
    std::function<void(GstMessage*)> m_handler;
    std::uint64_t m_generation = 0;
};

}  // namespace sonavik
