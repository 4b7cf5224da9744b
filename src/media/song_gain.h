#pragma once
// The song device's gain stage: a bin for playbin's audio filter that
// converts to 32-bit float before a `volume`, so that a boost is never
// clipped on the way (only the final conversion limits it, and the gain is
// chosen to stay below full scale, core/loudness.h), and back to the format
// that came in.
//
// Each stream that begins at the stage (the file opened, or the next one
// joined without a gap) gets its gain from the device's rule just before its
// first sample passes, from the ReplayGain tags that came ahead of that
// sample; it keeps it to its end. So a song never starts with, or keeps, the
// gain of the song before it.

#include <gst/gst.h>

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "core/loudness.h"
#include "media/gst_util.h"
#include "media/media_device.h"

namespace sonavik {

// The ReplayGain track gain and peak in `tags`; none when it has neither.
std::optional<TrackGainTags> gainTagsOf(const GstTagList* tags);

class GainStage {
  public:
    // Makes the bin, at unity gain; with an empty `rule` it stays there.
    // Throws DeviceError when an element is missing.
    explicit GainStage(MediaDevice::GainRule rule);
    ~GainStage();
    GainStage(const GainStage&) = delete;
    GainStage& operator=(const GainStage&) = delete;

    // The bin, for playbin's "audio-filter". The stage must outlive the
    // pipeline's streaming (set it to NULL first).
    GstElement* filter() const { return m_filter.get(); }
    // The file whose stream begins next at the stage: the one opened, then
    // each one joined, in order.
    void expect(std::string path);

  private:
    static GstPadProbeReturn onInput(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn onData(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    GstElementPtr m_filter;
    GstElementPtr m_volume;
    GstElementPtr m_output;  // the capsfilter that gives back the input's format
    MediaDevice::GainRule m_rule;
    std::mutex m_mutex;
    std::deque<std::string> m_expected;
    // The streaming thread's own.
    std::string m_path;
    std::optional<TrackGainTags> m_tags;
    bool m_decided = true;
};

}  // namespace sonavik
