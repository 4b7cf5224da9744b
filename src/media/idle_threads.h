#pragma once
// Threads for background work that must never take time from playback:
// idle scheduling (they run only when a core has nothing else to do), all
// on one core.

#include <gst/gst.h>

namespace sonavik {

// Puts the calling thread on idle scheduling, on the core set aside for
// background work (the last core the process may use). Cannot be undone by
// an unprivileged thread: only for threads that do nothing else afterwards.
void moveCurrentThreadToIdle();

// Makes every streaming thread that `pipeline` starts from now on a fresh
// thread of its own on idle scheduling (moveCurrentThreadToIdle), instead of
// one of GStreamer's shared threads, which playback uses as well. Installs
// the bus's sync handler; call before the pipeline leaves the NULL state.
void runOnIdleThreads(GstElement* pipeline);

}  // namespace sonavik
