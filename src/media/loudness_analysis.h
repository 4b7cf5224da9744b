#pragma once
// EBU R128 measurement of a song file: integrated loudness and true peak,
// decoded by GStreamer and measured by libebur128. Blocking, and meant for a
// worker thread: the decoding runs on idle threads of one core
// (idle_threads.h), so playback never waits for it.

#include <atomic>
#include <optional>
#include <string>

#include "core/loudness.h"

namespace sonavik {

enum class AnalysisOutcome {
    Measured,    // the file was decoded to its end
    Unreadable,  // not a file GStreamer can decode as audio
    Cancelled,   // `cancel` was set while it ran
};

struct LoudnessAnalysis {
    AnalysisOutcome outcome = AnalysisOutcome::Unreadable;
    LoudnessMeasurement measurement;  // meaningful when Measured
};

// Decodes the file at `path` and measures it. Returns once the file has been
// read to its end, found unreadable, or `cancel` was seen set (checked at
// least every 100 ms). Initializes GStreamer if nobody has. Throws
// std::logic_error when called on the application's main (GUI) thread,
// which must never wait for it.
LoudnessAnalysis measureLoudness(const std::string& path, const std::atomic<bool>& cancel);

}  // namespace sonavik
