/*
 * Decodes one file and measures its loudness through a pipeline of filesrc, decodebin,
 * audioconvert and appsink. onPadAdded links decodebin's first audio pad to the converter. The
 * appsink hands each float buffer to Measuring::add on the streaming thread, which takes its
 * format from the first buffer and feeds libebur128 and the true-peak meter. Meanwhile the calling
 * thread waits on the bus for end or error and checks `cancel` between waits. The pipeline is
 * brought to NULL before the worker reads the result that Measuring holds.
 */
#include "media/loudness_analysis.h"

#include <ebur128.h>
#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/true_peak.h"
#include "media/gst_util.h"
#include "media/idle_threads.h"

namespace sonavik {

namespace {

// Longest single wait on the bus, so a set `cancel` is seen within about 100 ms.
constexpr GstClockTime kCancelCheck = 100 * GST_MSECOND;

struct Ebur128Free {
    // ebur128_destroy takes the address of a pointer; the unique_ptr calls this only with a
    // non-null state.
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using Ebur128Ptr = std::unique_ptr<ebur128_state, Ebur128Free>;

struct GstSampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
using GstSamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;

// Where a channel counts in the loudness sum. A mono file sounds from both
// speakers, so it counts twice; LFE channels do not count at all.
int ebur128Channel(GstAudioChannelPosition position, int channels) {
    // For example, a file whose only channel is labelled FRONT_LEFT (channels 1) counts as dual
    // mono, while FRONT_LEFT in a stereo file counts as left.
    switch (position) {
        case GST_AUDIO_CHANNEL_POSITION_MONO:
            return EBUR128_DUAL_MONO;
        case GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT:
            return channels == 1 ? EBUR128_DUAL_MONO : EBUR128_LEFT;
        case GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT:
            return EBUR128_RIGHT;
        case GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER:
            return EBUR128_CENTER;
        case GST_AUDIO_CHANNEL_POSITION_REAR_LEFT:
        case GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT:
            return EBUR128_LEFT_SURROUND;
        case GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT:
        case GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT:
            return EBUR128_RIGHT_SURROUND;
        case GST_AUDIO_CHANNEL_POSITION_LFE1:
        case GST_AUDIO_CHANNEL_POSITION_LFE2:
            return EBUR128_UNUSED;
        default:
            // Unlabelled positions count as left in files of at most two channels and are left out
            // in wider ones.
            return channels <= 2 ? EBUR128_LEFT : EBUR128_UNUSED;
    }
}

// What the streaming thread builds up while the worker waits.
struct Measuring {
    Ebur128Ptr state;
    std::optional<TruePeakMeter> peak;
    GstAudioInfo info{};
    bool failed = false;  // the format changed midway, or memory ran out

    // Runs on the streaming thread for every decoded buffer.
    GstFlowReturn add(GstSample* sample) {
        GstCaps* caps = gst_sample_get_caps(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        // A sample without caps or data is skipped, not counted as a failure.
        if (caps == nullptr || buffer == nullptr) {
            return GST_FLOW_OK;
        }
        // The first buffer fixes the format that the whole measurement uses.
        if (!state) {
            if (!gst_audio_info_from_caps(&info, caps) || info.channels <= 0 || info.rate <= 0) {
                failed = true;
                return GST_FLOW_ERROR;
            }
            // The histogram makes the integrated loudness cheap at the end, well
            // within the standard's tolerance. The true peak is measured apart:
            // libebur128's own would cost more than the decoding.
            state.reset(ebur128_init(static_cast<unsigned>(info.channels),
                                     static_cast<unsigned long>(info.rate),
                                     EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM));
            if (!state) {
                failed = true;
                return GST_FLOW_ERROR;
            }
            // The peak meter is sized to the channel count taken from that first buffer.
            peak.emplace(info.channels);
            for (int channel = 0; channel < info.channels; ++channel) {
                ebur128_set_channel(state.get(), static_cast<unsigned>(channel),
                                    ebur128Channel(info.position[channel], info.channels));
            }
        } else {
            GstAudioInfo now;
            // Every later buffer must keep the rate and channel count; anything else fails the
            // run.
            if (!gst_audio_info_from_caps(&now, caps) || now.rate != info.rate ||
                now.channels != info.channels) {
                // One measurement holds one format; a file that changes it
                // midway is rare enough to be left unmeasured.
                failed = true;
                return GST_FLOW_ERROR;
            }
        }
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // A buffer that cannot be mapped is skipped and the measurement goes on.
            return GST_FLOW_OK;
        }
        // The appsink caps force interleaved F32LE, so a frame is channels × 4 bytes; 4096 bytes
        // of stereo make 4096 / 8 = 512 frames.
        const std::size_t frames =
            map.size / (sizeof(float) * static_cast<std::size_t>(info.channels));
        const auto* samples = reinterpret_cast<const float*>(map.data);
        const int added = ebur128_add_frames_float(state.get(), samples, frames);
        peak->add(samples, frames);
        gst_buffer_unmap(buffer, &map);
        // A flow error makes the pipeline post an error message, which ends the wait without a
        // measurement.
        if (added != EBUR128_SUCCESS) {
            failed = true;
            return GST_FLOW_ERROR;
        }
        return GST_FLOW_OK;
    }

    LoudnessMeasurement result() const {
        LoudnessMeasurement measurement;
        // Silence that the gate removes entirely gives a non-finite result, and integratedLufs
        // then keeps its default.
        double loudness = -HUGE_VAL;
        if (ebur128_loudness_global(state.get(), &loudness) == EBUR128_SUCCESS &&
            std::isfinite(loudness)) {
            measurement.integratedLufs = loudness;
        }
        const double highest = peak->peak();
        // A peak of 0.5 gives 20·log10(0.5) ≈ −6.02 dB; a zero peak gives −infinity.
        measurement.truePeakDb = highest > 0 ? 20 * std::log10(highest) : -HUGE_VAL;
        return measurement;
    }
};

GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    const GstSamplePtr sample(gst_app_sink_pull_sample(sink));
    // No sample means the sink is at its end or flushing, so the stream is told to end.
    if (!sample) {
        return GST_FLOW_EOS;
    }
    return static_cast<Measuring*>(data)->add(sample.get());
}

// decodebin's pads come once the file's type is known: the first audio
// stream goes to the converter, anything else (a cover picture) nowhere.
void onPadAdded(GstElement*, GstPad* pad, gpointer converter) {
    const GstPadPtr sink(gst_element_get_static_pad(static_cast<GstElement*>(converter), "sink"));
    // Once the converter is linked, every later pad (a second audio stream or a picture) is
    // ignored.
    if (gst_pad_is_linked(sink.get())) {
        return;
    }
    GstCapsPtr caps(gst_pad_get_current_caps(pad));
    // Before negotiation a pad may have no current caps, so its possible caps decide instead.
    if (!caps) {
        caps.reset(gst_pad_query_caps(pad, nullptr));
    }
    const GstStructure* structure = caps ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    if (structure != nullptr && g_str_has_prefix(gst_structure_get_name(structure), "audio/")) {
        gst_pad_link(pad, sink.get());
    }
}

}  // namespace

LoudnessAnalysis measureLoudness(const std::string& path, const std::atomic<bool>& cancel) {
    // Only checked when a Qt application exists; with none, any thread may call.
    if (const QCoreApplication* app = QCoreApplication::instance();
        app != nullptr && QThread::currentThread() == app->thread()) {
        throw std::logic_error("measureLoudness must not run on the GUI thread");
    }
    LoudnessAnalysis analysis;
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }

    const GstElementPtr pipeline = adoptElement(gst_pipeline_new("loudness"));
    GstElement* source = gst_element_factory_make("filesrc", nullptr);
    GstElement* decoder = gst_element_factory_make("decodebin", nullptr);
    GstElement* converter = gst_element_factory_make("audioconvert", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!pipeline || source == nullptr || decoder == nullptr || converter == nullptr ||
        sink == nullptr) {
        // Elements not yet in a bin hold a floating reference; sinking and then dropping it frees
        // them.
        for (GstElement* element : {source, decoder, converter, sink}) {
            if (element != nullptr) {
                gst_object_unref(gst_object_ref_sink(element));
            }
        }
        // The outcome stays Unreadable.
        return analysis;  // plugins missing: nothing can be measured
    }
    gst_bin_add_many(GST_BIN(pipeline.get()), source, decoder, converter, sink, nullptr);
    g_object_set(source, "location", path.c_str(), nullptr);

    const GstCapsPtr caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE",
                                              "layout", G_TYPE_STRING, "interleaved", nullptr));
    // Not tied to the clock: as fast as the one core allows.
    g_object_set(sink, "caps", caps.get(), "sync", FALSE, "max-buffers", 4u, nullptr);
    Measuring measuring;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &measuring, nullptr);

    g_signal_connect(decoder, "pad-added", G_CALLBACK(onPadAdded), converter);
    // The elements already belong to the bin, so the pipeline handle releases them on this return.
    if (!gst_element_link(source, decoder) || !gst_element_link(converter, sink)) {
        return analysis;
    }
    // This must happen while the pipeline is still in NULL, before any streaming thread starts.
    runOnIdleThreads(pipeline.get());

    const GstBusPtr bus(gst_element_get_bus(pipeline.get()));
    // A pipeline that cannot start leaves the outcome Unreadable.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        return analysis;
    }
    for (;;) {
        const GstMessagePtr message(gst_bus_timed_pop_filtered(
            bus.get(), kCancelCheck,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        // Checked after every wait, so a cancel wins even over an EOS that arrives at the same
        // moment.
        if (cancel.load()) {
            analysis.outcome = AnalysisOutcome::Cancelled;
            break;
        }
        if (!message) {
            continue;
        }
        // An EOS without a state means no audio buffer ever arrived, for example because no audio
        // pad was linked; an error message also leaves the outcome Unreadable.
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS && measuring.state &&
            !measuring.failed) {
            analysis.outcome = AnalysisOutcome::Measured;
        }
        break;
    }
    // The streaming threads stop here; only then is `measuring` left alone.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    // Reading the result is safe only now: after NULL, no streaming thread touches `measuring` any
    // more.
    if (analysis.outcome == AnalysisOutcome::Measured) {
        analysis.measurement = measuring.result();
    }
    return analysis;
}

}  // namespace sonavik
